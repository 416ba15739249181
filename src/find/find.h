// The plate finder: the plate in a photo as an ellipse, for photos of any kind.
//
// Beside the automatic selection (detect/), not instead of it: that one is fixed to
// the bit; this one is free to be right. It looks at a small copy of the photo, keeps
// the gradients of the strongest colour channel, evens out local contrast so that a
// faint rim on white cloth counts as much as a hard edge on dark wood, and fits
// ellipses to the convex arcs of the edge chains. The best few candidates, those most
// of whose outline lies on a strong edge, are refitted and put to the test: a rim is
// one clean edge (not one among many, as on texture, a flower or water) that follows a
// true ellipse closely, and an outline flattened by tilt must have a rim that narrows with
// it (an oval platter's rim keeps its width). The best of those that pass is the plate; its
// confidence also weighs the rim's contrast, the plate's size and how regularly the edge
// strays from the ellipse (the corners of a polygon, the lobes of a fruit).
//
// Coordinates are in the photo's pixels, x to the right and y down, with pixel
// (0, 0)'s centre at (0, 0). The stages live in find_stages.h.
#pragma once

#include <cstdint>

#include "core/image.h"

struct PlateEllipse {
    double cx = 0, cy = 0;  // centre
    double a = 0, b = 0;    // semi-axes, a >= b
    double angle = 0;       // degrees from the x axis to the a axis, turning towards y, in [0, 180)
};

// Whether a found plate can be trusted as it is or should be looked at by a person.
enum class PlateReview : uint8_t { Ok, Check };

struct PlateFinding {
    bool found = false;
    PlateEllipse ellipse;   // valid when found
    double confidence = 0;  // 0..1: how likely the ellipse is the plate's rim; orders results
    PlateReview review = PlateReview::Ok;  // Check when confidence is below the trusted level
};

// The plate in a 24-bit photo, or found = false. Pure: the same pixels give the same result.
PlateFinding FindPlate(const Image& photo);

// Whether the plate is found in the same place again on a working copy 0.8 times as large,
// or nothing is found there: a rim is the best outline at any scale, an outline that leans
// on a few edges of food, cutlery or the frame gives way to another when the pixels shift.
// FindPlate flags a plate that fails this for a person's look.
bool FoundAgainAtSmallerScale(const Image& photo, const PlateEllipse& plate);

// Half the width and half the height of the ellipse's axis-aligned bounding box.
void EllipseHalfExtents(const PlateEllipse& e, double& halfWidth, double& halfHeight);
