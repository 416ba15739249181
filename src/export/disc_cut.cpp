// The disc of the cut-out, drawn as spans of a midpoint circle.
//
// Each pass k makes rows r - k and r + k opaque from column r - f to r + f and rows
// r - f and r + f from column r - k to r + k. The first pass uses f = r and so makes
// the whole middle row and the four pixels on the image's edges opaque; every later
// pass takes f from the circle of radius r - 1. Users know these shapes (the four
// small bumps at the edges included), so they are kept exactly.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/rounding.h"
#include "export/export.h"

namespace {

constexpr uint8_t TransparentWhite[4] = {255, 255, 255, 0};

}  // namespace

std::vector<int32_t> DiscHalfWidths(int32_t n) {
    std::vector<int32_t> half(static_cast<size_t>(n > 0 ? n : 0), -1);
    if (n < 1 || n % 2 == 0) return half;
    // Every span of a pass is centred on column r, so a row's opaque pixels are one run:
    // the widest span any pass gives it.
    auto widen = [&](int32_t row, int32_t h) {
        if (h > half[row]) half[row] = h;
    };
    const int32_t r = (n - 1) / 2;
    int32_t k = 0, f = r;
    for (;;) {
        widen(r - f, k);
        widen(r + f, k);
        widen(r - k, f);
        widen(r + k, f);
        ++k;
        const double rest = std::pow(r - 1.0, 2.0) - std::pow(static_cast<double>(k), 2.0);
        if (rest < 0) break;
        // The radius here is r - 1; the root of an integer is never exactly halfway.
        f = RoundNearestEven(std::sqrt(rest));
        if (k > f) break;
    }
    return half;
}

Image CutDisc(const Image& piece) {
    const int32_t n = piece.width;
    Image disc = AllocateImage(n, n, PixelFormat::Rgba32);
    if (disc.Empty() || piece.Empty() || piece.height != n || n % 2 == 0) return Image{};
    const std::vector<int32_t> half = DiscHalfWidths(n);
    const int32_t r = (n - 1) / 2;
    for (int32_t y = 0; y < n; ++y) {
        uint8_t* row = disc.Row(y);
        const uint8_t* from = piece.Row(y);
        for (int32_t x = 0; x < n; ++x) {
            uint8_t* to = row + 4 * x;
            if (x < r - half[y] || x > r + half[y]) {
                std::copy(TransparentWhite, TransparentWhite + 4, to);
            } else {
                to[0] = from[3 * x], to[1] = from[3 * x + 1], to[2] = from[3 * x + 2], to[3] = 255;
            }
        }
    }
    return disc;
}
