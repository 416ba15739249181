// The disc of the cut-out, drawn as spans of a midpoint circle.
//
// Each pass k makes rows r - k and r + k opaque from column r - f to r + f and rows
// r - f and r + f from column r - k to r + k. The first pass uses f = r and so makes
// the whole middle row and the four pixels on the image's edges opaque; every later
// pass takes f from the circle of radius r - 1. Users know these shapes (the four
// small bumps at the edges included), so they are kept exactly.
#include <algorithm>
#include <cmath>

#include "core/rounding.h"
#include "export/export.h"

namespace {

constexpr uint8_t TransparentWhite[4] = {255, 255, 255, 0};

// Puts photo pixel (x, y) back at its own position, opaque.
inline void Copy(const Image& piece, Image& disc, int32_t x, int32_t y) {
    const uint8_t* from = piece.Row(y) + 3 * x;
    uint8_t* to = disc.Row(y) + 4 * x;
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = 255;
}

}  // namespace

Image CutDisc(const Image& piece) {
    const int32_t n = piece.width;
    Image disc = AllocateImage(n, n, PixelFormat::Rgba32);
    if (disc.Empty() || piece.Empty() || piece.height != n || n % 2 == 0) return Image{};
    for (int32_t y = 0; y < n; ++y) {
        uint8_t* row = disc.Row(y);
        for (int32_t x = 0; x < n; ++x) std::copy(TransparentWhite, TransparentWhite + 4, row + 4 * x);
    }
    const int32_t r = (n - 1) / 2;
    int32_t k = 0, f = r;
    for (;;) {
        for (int32_t x = r - k; x <= r + k; ++x) {
            Copy(piece, disc, x, r - f);
            Copy(piece, disc, x, r + f);
        }
        for (int32_t x = r - f; x <= r + f; ++x) {
            Copy(piece, disc, x, r - k);
            Copy(piece, disc, x, r + k);
        }
        ++k;
        const double rest = std::pow(r - 1.0, 2.0) - std::pow(static_cast<double>(k), 2.0);
        if (rest < 0) break;
        // The radius here is r - 1; the root of an integer is never exactly halfway.
        f = RoundNearestEven(std::sqrt(rest));
        if (k > f) break;
    }
    return disc;
}
