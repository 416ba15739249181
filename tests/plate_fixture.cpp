/*
 * Paints synthetic 24-bit photos for the plate-detection tests: round plates, tilted or odd-shaped
 * dishes on wood or a checked cloth, and plain patterns such as rings, stripes, noise and one
 * colour. Every painter writes through Put, which clamps each channel to 0..255. The textured
 * painters take one noise draw per pixel, in row order, from a xorshift generator seeded from the
 * scene, so a given scene yields the same pixels on every run. MakeEllipsePlatePhoto measures each
 * pixel with OutlineLevel, a level that is 1 on the dish's outer edge, and uses that level's local
 * gradient to blend one pixel of rim into the table.
 */
#include "plate_fixture.h"

#include <algorithm>
#include <cmath>

namespace {

// A small deterministic generator, so fixtures are the same on every machine.
struct Random {
    // Must not start at 0: shifting and xoring 0 gives 0, so the generator would return 0 for
    // ever.
    uint32_t state;
    // One xorshift step with shifts 13, 17 and 5. The new state is also the result, so the order
    // of draws fixes the picture.
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Writes one pixel of a 3-byte-per-pixel image, clamping each channel so callers can add noise,
// grain or knots without range checks. x and y are not checked and must lie inside the image.
void Put(Image& image, int32_t x, int32_t y, int r, int g, int b) {
    uint8_t* p = image.Row(y) + 3 * x;
    p[0] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    p[1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
    p[2] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
}

// Food: red sauce with green and yellow pieces.
void PutFood(Image& image, int32_t x, int32_t y, int noise) {
    // Diagonal patches 23 by 17 pixels cycle through three colours. For example x = 50, y = 40
    // gives 2 + 2 = 4, so patch 1, the green piece.
    const int patch = static_cast<int>((x / 23 + y / 17) % 3);
    if (patch == 0) Put(image, x, y, 180 + noise, 40 + noise, 30 + noise);
    else if (patch == 1) Put(image, x, y, 70 + noise, 140 + noise, 50 + noise);
    else Put(image, x, y, 220 + noise, 180 + noise, 40 + noise);
}

}  // namespace

Image MakePlatePhoto(const PlateScene& scene) {
    Image image = AllocateImage(scene.width, scene.height, PixelFormat::Rgb24);
    // Scaling the seed spreads nearby seeds apart. The + 1 makes seed 0 start from state 1 rather
    // than the stuck state 0.
    Random random{scene.seed * 2654435761u + 1};
    // Zone radii for the default radius 380: rim from 296.4 to 380, well from 209 to 296.4, food
    // inside 209.
    const double rimInner = scene.radius * 0.78, food = scene.radius * 0.55;
    for (int32_t y = 0; y < scene.height; ++y) {
        for (int32_t x = 0; x < scene.width; ++x) {
            const double dx = x - scene.centreX, dy = y - scene.centreY;
            const double d = std::sqrt(dx * dx + dy * dy);
            // One draw per pixel in row order, so each pixel's noise depends only on its position
            // and the seed; it lies in -6..6, and the plate zones damp it to -3..3 or -2..2.
            const int noise = static_cast<int>(random.Next() % 13) - 6;
            if (d > scene.radius) {
                // Wood: brown stripes with grain.
                const int grain = static_cast<int>(20 * std::sin(y * 0.07 + std::sin(x * 0.01) * 3));
                // A sine of the row, bent by a slow sine of the column, gives wavy stripes. grain
                // lies in -20..20, and green takes half of it.
                Put(image, x, y, 120 + grain + noise, 75 + grain / 2 + noise, 40 + noise);
            } else if (d > rimInner) {
                Put(image, x, y, 225 + noise / 2, 225 + noise / 2, 222 + noise / 2);  // the rim
            } else if (d > food) {
                Put(image, x, y, 244 + noise / 3, 244 + noise / 3, 241 + noise / 3);  // the plate's well
            } else {
                PutFood(image, x, y, noise);
            }
        }
    }
    return image;
}

Image MakeRingsPhoto(int32_t width, int32_t height, int32_t spacing) {
    Image image = AllocateImage(width, height, PixelFormat::Rgb24);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double dx = x - width / 2.0, dy = y - height / 2.0;
            // The ring index is the distance divided by spacing, truncated, and even rings are
            // light. With spacing 4, distances from 0 to under 4 are light and from 4 to under 8
            // dark.
            const bool light = static_cast<int64_t>(std::sqrt(dx * dx + dy * dy) / spacing) % 2 == 0;
            Put(image, x, y, light ? 240 : 60, light ? 240 : 60, light ? 235 : 70);
        }
    return image;
}

Image MakeNoisePhoto(int32_t width, int32_t height, uint32_t seed) {
    Image image = AllocateImage(width, height, PixelFormat::Rgb24);
    // Or-ing in 1 makes the state odd, hence never 0.
    Random random{seed | 1};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = random.Next();
            Put(image, x, y, v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF);
        }
    return image;
}

Image MakeUniformPhoto(int32_t width, int32_t height, uint32_t colour) {
    Image image = AllocateImage(width, height, PixelFormat::Rgb24);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) Put(image, x, y, RedOf(colour), GreenOf(colour), BlueOf(colour));
    return image;
}

Image MakeStripesPhoto(int32_t width, int32_t height, int32_t period) {
    Image image = AllocateImage(width, height, PixelFormat::Rgb24);
    // band is both the dark border on every side and the height of the strip that joins the bars.
    // bar is the lit width within each period.
    const int32_t band = period, bar = period / 2;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Rows band to 2 * band - 1, lit across the inner width, join the tops of the bars
            // into one outline.
            const bool joined = y >= band && y < 2 * band && x >= band && x < width - band;
            // With period 20, the lit columns are x = 20..29, 40..49 and so on, below width - 20,
            // from row 20 down to height - 21.
            const bool inBar = y >= band && y < height - band && x >= band && x < width - band && x % period < bar;
            const bool light = joined || inBar;
            Put(image, x, y, light ? 240 : 60, light ? 240 : 60, light ? 235 : 70);
        }
    return image;
}

namespace {

// Wood: stripes with grain, and dark knots every few hundred pixels.
void PutWood(Image& image, int32_t x, int32_t y, int noise) {
    const int grain = static_cast<int>(20 * std::sin(y * 0.07 + std::sin(x * 0.01) * 3));
    // Knot cells are 230 wide and 160 high. y / 160 is integer division, so each band of 160 rows
    // shifts its cells 37 pixels to the right. kx and ky are offsets from the cell's middle.
    const double kx = std::fmod(x + 37.0 * (y / 160), 230.0) - 115, ky = std::fmod(y, 160.0) - 80;
    // Inside the ellipse of half-width 20 and half-height 10 around the cell's middle, red and
    // green drop by 45 and blue by 22.
    const int knot = kx * kx / 400 + ky * ky / 100 < 1 ? 45 : 0;
    Put(image, x, y, 120 + grain + noise - knot, 75 + grain / 2 + noise - knot, 40 + noise - knot / 2);
}

// A checked cloth: red bands across white both ways, pink where they cross.
void PutGingham(Image& image, int32_t x, int32_t y, int32_t checkSide, int noise) {
    // Counts how many of the two axes put the point in an odd check: 0, 1 or 2, which picks a row
    // of the table. With checkSide 10, x = 15 and y = 3 give 1 + 0 = 1.
    const int bands = ((x / checkSide) % 2) + ((y / checkSide) % 2);
    static constexpr int colours[3][3] = {{208, 206, 204}, {204, 140, 128}, {196, 72, 58}};
    Put(image, x, y, colours[bands][0] + noise, colours[bands][1] + noise, colours[bands][2] + noise);
}

}  // namespace

namespace {

constexpr double Pi = 3.14159265358979323846;

// How far out a point lies on the dish's outline scaled to pass through it: 1 on the
// outer edge. u and v are along the a and b axes, in shares of a and b.
double OutlineLevel(const EllipsePlateScene& scene, double u, double v) {
    // Every shape's level grows in proportion along each ray from the centre, so doubling u and v
    // doubles it. Level 1 traces the outline, and the gradient used for the soft edge stays
    // meaningful.
    switch (scene.shape) {
        case DishShape::RoundedSquare:
            // A superellipse of this power is a square whose corners are rounded over about a
            // fifth of the side.
            return std::pow(std::pow(std::abs(u), 6) + std::pow(std::abs(v), 6), 1.0 / 6);
        case DishShape::Hexagon: {
            double level = 0;
            for (int32_t k = 0; k < 6; ++k)
                level = std::max(level, u * std::cos(k * Pi / 3) + v * std::sin(k * Pi / 3));
            // Dividing by cos 30° puts the corners, at 30°, 90° and so on, at level 1. (0, 1)
            // gives 0.866 / 0.866 = 1, whereas (1, 0) is the middle of a side and gives 1.155.
            return level / std::cos(Pi / 6);
        }
        // An ellipse leaves the switch for the round outline below.
        case DishShape::Ellipse: break;
    }
    // With wobble 0 the level is the plain radius in shares of a and b. With wobble 0.1 and 3
    // lobes the edge lies at 1.1 where sin(3 × angle) = 1, for example at 30°.
    return std::sqrt(u * u + v * v) / (1 + scene.wobble * std::sin(scene.lobes * std::atan2(v, u)));
}

}  // namespace

Image MakeEllipsePlatePhoto(const EllipsePlateScene& scene) {
    Image image = AllocateImage(scene.width, scene.height, PixelFormat::Rgb24);
    // Offset 7 rather than MakePlatePhoto's 1, the same as MakeTablePhoto, so both draw the same
    // noise sequence for the same seed.
    Random random{scene.seed * 2654435761u + 7};
    const double phi = scene.angleDegrees * Pi / 180;
    const double c = std::cos(phi), s = std::sin(phi);
    auto level = [&](double dx, double dy) {
        return OutlineLevel(scene, (dx * c + dy * s) / scene.a, (-dx * s + dy * c) / scene.b);
    };
    for (int32_t y = 0; y < scene.height; ++y) {
        for (int32_t x = 0; x < scene.width; ++x) {
            const int noise = static_cast<int>(random.Next() % 13) - 6;
            const double dx = x - scene.centreX, dy = y - scene.centreY;
            const double d = level(dx, dy);
            const double u = dx * c + dy * s, v = -dx * s + dy * c;
            const bool deep = scene.wellLift > 0;
            // Three rules for the rim's inner edge. With rimWidth, it is an ellipse rimWidth
            // pixels inside the outer semi-axes. For a deep plate, it is an ellipse at 0.72 of
            // them, centred wellLift × b towards negative v. Otherwise it is the outline's own 0.8
            // level. Everything beyond the inner edge counts, the table included.
            const bool rim = scene.rimWidth > 0 ? std::hypot(u / (scene.a - scene.rimWidth), v / (scene.b - scene.rimWidth)) > 1
                             : deep             ? std::hypot(u / (0.72 * scene.a), (v + scene.wellLift * scene.b) / (0.72 * scene.b)) > 1
                                                : d > 0.8;
            // The outer wall: outside the outline, inside it moved down by the wall's height.
            const bool wall = scene.wallHeight > 0 && d > 1 && dy > 0 && level(dx, dy - scene.wallHeight) <= 1;
            // Distance to the outer edge in pixels, near the edge: (d - 1) over the gradient of d.
            const double slope = std::hypot(level(dx + 0.5, dy) - level(dx - 0.5, dy), level(dx, dy + 0.5) - level(dx, dy - 0.5));
            // slope is the change in level over one pixel, so (d - 1) / slope is the signed
            // distance in pixels past the edge. The + 0.5 gives a pixel centred on the edge half
            // weight. For a round plate with a = 220, a pixel at radius 220.2 gets 0.7 of the
            // table, one at 219 none and one at 221 all of it.
            const double outside = slope > 0 ? std::clamp((d - 1) / slope + 0.5, 0.0, 1.0) : 0.0;
            // A given plateGrey makes the well 8 levels lighter than the rim. 0 keeps 222 for the
            // rim and 244 for the well.
            const int rimGrey = scene.plateGrey > 0 ? scene.plateGrey : 222;
            const int wellGrey = scene.plateGrey > 0 ? scene.plateGrey + 8 : 244;
            // Rim and table pixels share this branch. The table or wall is painted first, then
            // mixed with rim grey by outside, which is 0 inside the outline and 1 a pixel beyond
            // it.
            if (rim || wall) {
                // The rim, blended into the table (or the wall below it) across the edge.
                if (wall) Put(image, x, y, 150 + noise, 148 + noise, 145 + noise);
                else if (scene.checkSide > 0) PutGingham(image, x, y, scene.checkSide, noise);
                else PutWood(image, x, y, noise);
                uint8_t* p = image.Row(y) + 3 * x;
                // (1 - d) / slope is the distance in pixels inside the edge, so the lip is the
                // outermost lipWidth pixels of the rim.
                const bool lip = scene.lipWidth > 0 && slope > 0 && (1 - d) / slope < scene.lipWidth;
                const int rim = rimGrey + (lip ? scene.lipLift : 0) + noise / 2;
                // Blue sits 3 below red and green, and lround rounds the blend to the nearest
                // level.
                for (int k = 0; k < 3; ++k)
                    p[k] = static_cast<uint8_t>(std::lround(outside * p[k] + (1 - outside) * (rim + (k == 2 ? -3 : 0))));
            } else if (scene.insideColour != 0) {
                // insideColour is split as 0xRRGGBB and fills everything inside the rim, in place
                // of well and food.
                const int r = static_cast<int>(scene.insideColour >> 16), g = static_cast<int>((scene.insideColour >> 8) & 0xff),
                          b = static_cast<int>(scene.insideColour & 0xff);
                Put(image, x, y, r + noise / 3, g + noise / 3, b + noise / 3);
            } else if (d > 0.5 || (deep && d > 0.4)) {
                const int well = deep ? rimGrey - 30 : wellGrey;
                Put(image, x, y, well + noise / 3, well + noise / 3, well - 3 + noise / 3);
            } else {
                PutFood(image, x, y, noise);
            }
        }
    }
    return image;
}

Image MakeTablePhoto(int32_t width, int32_t height, uint32_t seed) {
    Image image = AllocateImage(width, height, PixelFormat::Rgb24);
    // Same seed formula, and one draw per pixel in row order, as MakeEllipsePlatePhoto. So for the
    // same size and seed, that picture's wood pixels a pixel or more beyond the plate match this
    // one exactly.
    Random random{seed * 2654435761u + 7};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) PutWood(image, x, y, static_cast<int>(random.Next() % 13) - 6);
    return image;
}
