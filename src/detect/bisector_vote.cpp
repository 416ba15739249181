// Stage 3: the plate's centre from chord bisectors.
//
// The perpendicular bisector of any chord of a circle passes through its centre.
// Every pair of cells on one curve that lie ChordSpan apart (the larger of row and
// column distance) draws its bisector into VoteGrid, one vote per column (or row)
// crossed, starting VoteStartSteps from the chord's midpoint; where many bisectors
// cross is the centre. The bisector is walked in single precision with one add per
// step and never recomputed: the rounding it accumulates is part of the result.
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <cmath>
#include <cstdlib>

#include "core/rounding.h"
#include "detect/detect.h"

namespace {

// The nearest integer, ties to even; out of range (or NaN) gives a value no grid admits.
inline int32_t NearestEven(float v) {
#if defined(__SSE__)
    return _mm_cvtss_si32(_mm_set_ss(v));  // the default MXCSR rounding: nearest, ties to even
#else
    const float r = std::nearbyint(v);
    return (r > -2147483520.0f && r < 2147483520.0f) ? static_cast<int32_t>(r) : INT32_MIN;
#endif
}

inline void AddVotes(int16_t& cell, int16_t weight) {
    const int32_t sum = cell + weight;
    cell = static_cast<int16_t>(sum > MaxVotes ? MaxVotes : sum);
}

// One half of a bisector: `steps` cells along the walking axis from `first` in
// direction `dir`, the other coordinate advanced by `slope` per step.
// Case A walks columns and computes rows; case B walks rows and computes columns.
template <bool WalkColumns>
void WalkHalf(VoteView vote, float running, float slope, int32_t first, int32_t last, int32_t dir, int16_t weight) {
    const int32_t limit = WalkColumns ? vote.height : vote.width;
    for (int32_t t = first; dir < 0 ? t >= last : t <= last; t += dir) {
        running = dir < 0 ? running - slope : running + slope;
        const int32_t other = NearestEven(running);
        if (other <= 0 || other >= limit) continue;  // only the computed coordinate is tested
        if (WalkColumns)
            AddVotes(vote.At(other, t), weight);
        else
            AddVotes(vote.At(t, other), weight);
    }
}

}  // namespace

void VoteBisector(VoteView vote, int32_t row1, int32_t col1, int32_t row2, int32_t col2, int16_t weight) {
    const int8_t drow = static_cast<int8_t>(row1 - row2);
    const int8_t dcol = static_cast<int8_t>(col1 - col2);
    const int16_t midrow = static_cast<int16_t>((row1 + row2) / 2);
    const int16_t midcol = static_cast<int16_t>((col1 + col2) / 2);
    if (std::abs(drow) > std::abs(dcol)) {
        // Steeper than 45 degrees: the bisector is flatter, walk over columns.
        const float k = -(static_cast<float>(dcol) / static_cast<float>(drow));
        // The start holds 251 slope steps and 0.5; exact in double, then stored as float.
        const float left = static_cast<float>(midrow - 251.0 * k + 0.5);
        const float right = static_cast<float>(midrow + 251.0 * k + 0.5);
        WalkHalf<true>(vote, left, k, midcol - VoteStartSteps, 0, -1, weight);
        WalkHalf<true>(vote, right, k, midcol + VoteStartSteps, vote.width - 1, +1, weight);
    } else {
        const float k = -(static_cast<float>(drow) / static_cast<float>(dcol));
        const float upper = static_cast<float>(midcol - 251.0 * k + 0.5);
        const float lower = static_cast<float>(midcol + 251.0 * k + 0.5);
        WalkHalf<false>(vote, upper, k, midrow - VoteStartSteps, 0, -1, weight);
        WalkHalf<false>(vote, lower, k, midrow + VoteStartSteps, vote.height - 1, +1, weight);
    }
}

namespace {

// The cells VoteBisector steps over for this chord, worked out without walking.
int64_t BisectorSteps(int32_t width, int32_t height, int32_t row1, int32_t col1, int32_t row2, int32_t col2) {
    const bool walkColumns = std::abs(row1 - row2) > std::abs(col1 - col2);
    const int32_t length = walkColumns ? width : height;
    const int32_t middle = static_cast<int16_t>(walkColumns ? (col1 + col2) / 2 : (row1 + row2) / 2);
    const int64_t before = int64_t{middle} - VoteStartSteps + 1, after = int64_t{length} - middle - VoteStartSteps;
    return (before > 0 ? before : 0) + (after > 0 ? after : 0);
}

// Calls chord(row1, col1, row2, col2, weight) for every chord that votes, in voting order,
// until it returns false. A chord with both ends in the scanned window is met from each
// end and would be voted twice with identical votes (midpoint and slope do not depend on
// the order of the ends); it is offered once, from its earlier end, with weight two.
template <typename Chord>
void ForEachChord(EdgeView edge, Chord chord) {
    const int32_t w = edge.width, h = edge.height, d = ChordSpan;
    const int32_t firstRow = d, lastRow = h - 1 - d, firstColumn = d, lastColumn = w - 1 - d;
    auto inWindow = [&](int32_t r, int32_t c) {
        return r >= firstRow && r <= lastRow && c >= firstColumn && c <= lastColumn;
    };
    bool going = true;
    auto consider = [&](int32_t y, int32_t x, int32_t r, int32_t c) {
        if (!going) return;
        if (!inWindow(r, c))
            going = chord(y, x, r, c, int16_t{1});
        else if (r > y || (r == y && c > x))
            going = chord(y, x, r, c, int16_t{2});
    };
    for (int32_t y = firstRow; y <= lastRow && going; ++y) {
        for (int32_t x = firstColumn; x <= lastColumn && going; ++x) {
            const uint8_t label = edge.At(y, x);
            if (label < FirstLabel) continue;
            // The ring at distance d: the left and right columns top to bottom, then the
            // top and bottom rows left to right without their corners.
            for (int32_t r = y - d; r <= y + d; ++r) {
                if (edge.At(r, x - d) == label) consider(y, x, r, x - d);
                if (edge.At(r, x + d) == label) consider(y, x, r, x + d);
            }
            for (int32_t c = x - d + 1; c <= x + d - 1; ++c) {
                if (edge.At(y - d, c) == label) consider(y, x, y - d, c);
                if (edge.At(y + d, c) == label) consider(y, x, y + d, c);
            }
        }
    }
}

}  // namespace

int64_t VotingSteps(EdgeView edge, int64_t limit) {
    int64_t steps = 0;
    ForEachChord(edge, [&](int32_t y, int32_t x, int32_t r, int32_t c, int16_t) {
        steps += BisectorSteps(edge.width, edge.height, y, x, r, c);
        return steps <= limit;
    });
    return steps;
}

int64_t VoteChords(EdgeView edge, VoteView vote, int64_t stepBudget) {
    // Counting first costs one scan of the rings, a small part of the walks, and lets an
    // over-budget photo fail at once instead of after the budget's worth of walking.
    if (VotingSteps(edge, stepBudget) > stepBudget) return -1;
    int64_t walks = 0;
    ForEachChord(edge, [&](int32_t y, int32_t x, int32_t r, int32_t c, int16_t weight) {
        VoteBisector(vote, y, x, r, c, weight);
        ++walks;
        return true;
    });
    return walks;
}

PlateCentre FindCentre(VoteView vote) {
    const int32_t w = vote.width, h = vote.height, firstColumn = ChordSpan;
    int16_t maximum = 0;
    for (int32_t y = 0; y < h; ++y) {
        const int16_t* row = vote.Row(y);
        for (int32_t x = firstColumn; x < w; ++x)
            if (row[x] > maximum) maximum = row[x];
    }
    const int64_t threshold = RoundNearestEven(maximum * 0.97);
    int32_t count = 0;
    int64_t rowSum = 0, columnSum = 0;
    for (int32_t y = 0; y < h; ++y) {
        const int16_t* row = vote.Row(y);
        for (int32_t x = firstColumn; x < w; ++x) {
            if (row[x] < threshold) continue;
            ++count;
            rowSum += y;
            columnSum += x;
        }
    }
    PlateCentre centre;
    if (count != 0) {
        centre.row = static_cast<int16_t>(rowSum / count);
        centre.column = static_cast<int16_t>(columnSum / count);
    }
    return centre;
}
