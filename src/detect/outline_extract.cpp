// Stage 1: from photo pixels to thin outline marks in EdgeGrid.
//
// A light, colourless plate is a large area of BrightTone; both sides of every tone
// boundary are marked; one pass of the first Zhang-Suen sub-iteration (with B >= 3
// and cells cleared at once, so the row-major scan order matters) thins the marks;
// then 15 x 15 blocks crowded with marks, which is texture rather than outline, are
// wiped out.
#include <cstring>

#include "detect/detect.h"

void ClassifyTones(const Image& photo, ToneView tone) {
    const int32_t w = tone.width, h = tone.height;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = photo.Row(y);
        uint8_t* out = tone.Row(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            const int32_t r = p[0], g = p[1], b = p[2];
            const int32_t mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
            const int32_t mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
            // Saturation ((mx - mn) * 255) / mx, truncated, is at most 39 exactly when
            // (mx - mn) * 255 < 40 * mx; this avoids a division per pixel.
            const bool colourless = (mx - mn) * 255 < (MaxPlateSaturation + 1) * mx;
            out[x] = (colourless && mx >= MinPlateBrightness) ? BrightTone : 0;
        }
    }
}

void MarkToneBoundaries(ToneView tone, EdgeView edge) {
    const int32_t w = tone.width, h = tone.height;
    for (int32_t y = 1; y <= h - 2; ++y) {
        const uint8_t* up = tone.Row(y - 1);
        const uint8_t* mid = tone.Row(y);
        const uint8_t* down = tone.Row(y + 1);
        uint8_t* out = edge.Row(y);
        for (int32_t x = 1; x <= w - 2; ++x) {
            const int32_t neighbours = up[x - 1] + up[x] + up[x + 1] + mid[x + 1] + down[x - 1] + down[x] +
                                       down[x + 1] + mid[x - 1];
            if (8 * mid[x] - neighbours != 0) out[x] = 1;
        }
    }
}

void ClearBorder(EdgeView edge) {
    const int32_t w = edge.width, h = edge.height;
    if (w < 1 || h < 1) return;
    for (int32_t y = 0; y < h; ++y) {
        edge.At(y, 0) = 0;
        edge.At(y, w - 1) = 0;
    }
    for (int32_t x = 1; x <= w - 2; ++x) {
        edge.At(0, x) = 0;
        edge.At(h - 1, x) = 0;
    }
}

void ThinOnce(EdgeView edge) {
    const int32_t w = edge.width, h = edge.height;
    for (int32_t y = 1; y <= h - 2; ++y) {
        uint8_t* up = edge.Row(y - 1);
        uint8_t* mid = edge.Row(y);
        uint8_t* down = edge.Row(y + 1);
        for (int32_t x = 1; x <= w - 2; ++x) {
            if (mid[x] == 0) continue;
            const int n = up[x], ne = up[x + 1], e = mid[x + 1], se = down[x + 1];
            const int s = down[x], sw = down[x - 1], west = mid[x - 1], nw = up[x - 1];
            const int b = n + ne + e + se + s + sw + west + nw;
            if (b < 3 || b > 6) continue;
            // 0 -> 1 transitions once around the ring NW, N, NE, E, SE, S, SW, W, back to NW.
            const int a = (!nw && n) + (!n && ne) + (!ne && e) + (!e && se) + (!se && s) + (!s && sw) +
                          (!sw && west) + (!west && nw);
            if (a != 1) continue;
            if (s && e && (n || west)) continue;
            mid[x] = 0;  // counts as 0 at once for the cells scanned after it
        }
    }
}

void FilterBlocks(EdgeView edge) {
    const int32_t w = edge.width, h = edge.height;
    // A block fails when it plus one more row and column does not fit in the photo, and
    // a failing block clears everything from its corner to the photo's bottom right.
    // Failing blocks are exactly those of the last block row and column, and what they
    // clear belongs only to failing blocks, so the net effect is two strips: rows from
    // lastRow down and columns from lastColumn rightwards.
    int32_t lastRow = 0;
    while (lastRow + 16 <= h) lastRow += BlockSide;
    int32_t lastColumn = 0;
    while (lastColumn + 16 <= w) lastColumn += BlockSide;
    for (int32_t y0 = 0; y0 < lastRow; y0 += BlockSide) {
        for (int32_t x0 = 0; x0 < lastColumn; x0 += BlockSide) {
            int32_t marks = 0;
            for (int32_t y = y0; y < y0 + BlockSide; ++y) {
                const uint8_t* row = edge.Row(y) + x0;
                for (int32_t x = 0; x < BlockSide; ++x) marks += row[x];
            }
            if (marks <= MaxBlockMarks) continue;
            for (int32_t y = y0; y < y0 + BlockSide; ++y) std::memset(edge.Row(y) + x0, 0, BlockSide);
        }
        if (lastColumn < w) {
            for (int32_t y = y0; y < y0 + BlockSide; ++y) std::memset(edge.Row(y) + lastColumn, 0, w - lastColumn);
        }
    }
    for (int32_t y = lastRow; y < h; ++y) std::memset(edge.Row(y), 0, w);
}
