// Stage 4: the plate's radius from outline cells at exact integer distances.
//
// Every outline cell is counted under its exact squared distance from the centre;
// only perfect squares r * r with 10 <= r <= h / 2 are looked at. The best radius is
// the middle of the first window of five consecutive radii holding the most cells.
#include "core/rounding.h"
#include "core/zero_array.h"
#include "detect/detect.h"

bool FindBestRadius(EdgeView edge, PlateCentre centre, int32_t& bestRadius) {
    const int32_t w = edge.width, h = edge.height;
    bestRadius = 0;
    // (h / 2)^2 converted to the nearest integer: floor(h * h / 4).
    const int64_t largestSquare = RoundNearestEven((h / 2.0) * (h / 2.0));
    ZeroArray<int32_t> histogram;
    ZeroArray<int32_t> squares;
    if (!histogram.Reset(static_cast<size_t>(largestSquare) + 2) || !squares.Reset(static_cast<size_t>(h / 2) + 1))
        return false;
    for (int32_t r = 10; r <= h / 2; ++r) squares[r] = r * r;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = edge.Row(y);
        const int64_t dy = y - centre.row;
        for (int32_t x = 0; x < w; ++x) {
            if (row[x] == 0) continue;
            const int64_t dx = x - centre.column;
            const int64_t d = dy * dy + dx * dx;
            if (d <= largestSquare) ++histogram[static_cast<size_t>(d)];
        }
    }
    int32_t bestSum = 0;
    for (int32_t r = 12; r <= h / 2 - 2; ++r) {
        const int32_t sum = histogram[squares[r - 2]] + histogram[squares[r - 1]] + histogram[squares[r]] +
                            histogram[squares[r + 1]] + histogram[squares[r + 2]];
        if (sum > bestSum) {  // strictly greater: among equal windows the smallest radius wins
            bestSum = sum;
            bestRadius = r;
        }
    }
    return true;
}
