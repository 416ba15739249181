// Generated photos for the plate detection: a plate with food on a textured table.
#pragma once

#include <cstdint>

#include "core/image.h"

struct PlateScene {
    int32_t width = 1200, height = 900;
    int32_t centreX = 600, centreY = 450;
    int32_t radius = 380;     // outer edge of the plate
    uint32_t seed = 1;
};

// A dark wooden texture, a light grey plate with a slightly darker rim ring, and
// coloured food in its middle. 24-bit.
Image MakePlatePhoto(const PlateScene& scene);

// Fine concentric rings around the centre: many long outline curves and a great many votes.
Image MakeRingsPhoto(int32_t width, int32_t height, int32_t spacing);

// Bright vertical bars joined along the top, like a ribbed mat: one outline folded back
// and forth across the whole photo, whose cells make a great many chords.
Image MakeStripesPhoto(int32_t width, int32_t height, int32_t period);

// Every pixel a random colour: thousands of short outlines.
Image MakeNoisePhoto(int32_t width, int32_t height, uint32_t seed);

// One colour everywhere.
Image MakeUniformPhoto(int32_t width, int32_t height, uint32_t colour);

// The outline of a dish: a round plate (an ellipse when tipped) or one that is not round.
enum class DishShape : uint8_t {
    Ellipse,
    RoundedSquare,  // a square plate with well rounded corners, a and b its half sides
    Hexagon,        // a and b its corner radii
};

// A plate seen from above or at an angle: an elliptical outline with a soft one-pixel
// edge, a rim ring, a bright well and food, on wood with knots.
struct EllipsePlateScene {
    int32_t width = 900, height = 600;
    double centreX = 450, centreY = 300;
    double a = 220, b = 220;    // semi-axes of the plate's outer edge
    double angleDegrees = 0;    // from the x axis to the a axis, turning towards y
    uint32_t seed = 1;
    // Not a plate but a roughly round thing: the outline's radius swells and shrinks by
    // this share, `lobes` times round.
    double wobble = 0;
    int32_t lobes = 0;
    DishShape shape = DishShape::Ellipse;
    // An oval platter's rim: this many pixels wide all round. 0: a round plate's rim, a fifth
    // of the radius, narrowed by the tilt as much as the outline.
    double rimWidth = 0;
    // The table: wood, or (above 0) a red and white checked cloth with checks this many pixels wide.
    int32_t checkSide = 0;
    // The plate's rim in grey levels, its well a little lighter; 0: a white plate.
    int32_t plateGrey = 0;
    // Not a plate but a glass or a dip bowl seen from above: inside its rim one colour
    // (0xRRGGBB) instead of a well and food. 0: a plate.
    uint32_t insideColour = 0;
    // A deep plate seen at a tilt: the inner edge of its rim band (at 0.72 of the outline)
    // lies this share of b up in the photo, as the band shows wider at the front; the well
    // inside is a shade darker than the band. 0: a flat plate.
    double wellLift = 0;
    // Below the near rim the plate's outer wall shows as a darker band this many pixels high.
    double wallHeight = 0;
    // The lip: just inside the outline a line this many pixels wide all round, the rim's grey
    // plus lipLift (a dark plate's lip shows darker than its rim).
    double lipWidth = 0;
    int32_t lipLift = 0;
};
Image MakeEllipsePlatePhoto(const EllipsePlateScene& scene);

// The wood of MakeEllipsePlatePhoto with no plate on it.
Image MakeTablePhoto(int32_t width, int32_t height, uint32_t seed);
