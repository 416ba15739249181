// Exact area averaging, one source row at a time: vertical weights, then horizontal taps.
#include "imaging/area_average.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <new>

namespace {

// The final division floor(t / d), t = sum + d / 2, without a divide per value. Every t is a
// whole number below 2^38 (at most 255.5 * d, d = sw * sh < 2^30), so it converts to a
// double exactly: or-ing it into the mantissa of 2^52 and taking 2^52 away is a
// conversion the compiler can vectorise. With r = 1/d rounded, t * r is within 2^-44 of
// t / d (quotients stay below 256), and adding 2^-36 lifts an exact quotient k safely
// above k while a quotient below k + 1 stays below, as it is at most k + 1 - 1/d and
// 1/d > 2^-30. Truncating then gives floor(t / d) exactly, for every t and d here.
constexpr uint64_t ExponentOf2Pow52 = 0x4330000000000000;
constexpr double QuotientLift = 0x1p-36;

inline uint8_t Divide(uint64_t t, double reciprocal) {
    const double exact = std::bit_cast<double>(t | ExponentOf2Pow52) - 0x1p52;
    return static_cast<uint8_t>(static_cast<int32_t>(exact * reciprocal + QuotientLift));
}

template <typename T>
std::unique_ptr<T[]> NewArray(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Adds weight * the source row to the column sums of the target row being gathered (or starts them).
void GatherRow(AreaAverager& a, uint32_t weight, const uint8_t* source) {
    const size_t count = static_cast<size_t>(a.sourceWidth) * 3;
    uint32_t* sums = a.columnSums.get();
    if (a.gathering) {
        for (size_t i = 0; i < count; ++i) sums[i] += weight * source[i];
    } else {
        for (size_t i = 0; i < count; ++i) sums[i] = weight * source[i];
    }
    a.gathering = true;
}

// Reduces the gathered column sums to the target row's full sums. Sum is the type they
// fit in; with the tap count fixed at compile time the inner loop unrolls.
template <typename Sum, int FixedTaps>
void ReduceRowWith(const AreaAverager& a) {
    const int taps = FixedTaps > 0 ? FixedTaps : a.taps;
    const uint32_t* tapSource = a.tapSource.get();
    const uint32_t* weight = a.tapWeight.get();
    const uint32_t* sums = a.columnSums.get();
    uint64_t* totals = a.rowTotals.get();
    for (int32_t x = 0; x < a.targetWidth; ++x, weight += taps, totals += 3) {
        const uint32_t* column = sums + tapSource[x];
        Sum red = 0, green = 0, blue = 0;
        for (int tap = 0; tap < taps; ++tap) {
            red += static_cast<Sum>(weight[tap]) * column[3 * tap];
            green += static_cast<Sum>(weight[tap]) * column[3 * tap + 1];
            blue += static_cast<Sum>(weight[tap]) * column[3 * tap + 2];
        }
        totals[0] = red;
        totals[1] = green;
        totals[2] = blue;
    }
}

template <typename Sum>
void ReduceRowIn(const AreaAverager& a) {
    switch (a.taps) {
        case 1: return ReduceRowWith<Sum, 1>(a);
        case 2: return ReduceRowWith<Sum, 2>(a);
        case 3: return ReduceRowWith<Sum, 3>(a);
        case 4: return ReduceRowWith<Sum, 4>(a);
        default: return ReduceRowWith<Sum, 0>(a);
    }
}

// Writes the finished target row; the division runs as a loop of its own, which vectorises.
void WriteRow(AreaAverager& a, uint8_t* out) {
    if (a.narrowSums)
        ReduceRowIn<uint32_t>(a);
    else
        ReduceRowIn<uint64_t>(a);
    const size_t count = static_cast<size_t>(a.targetWidth) * 3;
    const uint64_t* totals = a.rowTotals.get();
    const uint64_t half = static_cast<uint64_t>(a.sourceWidth) * static_cast<uint64_t>(a.sourceHeight) / 2;
    const double reciprocal = a.reciprocal;
    for (size_t i = 0; i < count; ++i) out[i] = Divide(totals[i] + half, reciprocal);
    a.gathering = false;
}

}  // namespace

bool StartAreaAverage(AreaAverager& a, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                      int32_t targetHeight) {
    a = AreaAverager{};
    for (int32_t side : {sourceWidth, sourceHeight, targetWidth, targetHeight})
        if (side < 1 || side > MaxImageSide) return false;

    // A target column overlaps at most ceil(sw / dw) + 1 source pixels. Where a column's
    // window would run past the row end it is moved left, its extra taps weighing 0.
    const int64_t sw = sourceWidth, dw = targetWidth;
    int64_t taps = 1;
    for (int64_t x = 0; x < dw; ++x) taps = std::max(taps, ((x + 1) * sw - 1) / dw - x * sw / dw + 1);
    const size_t columns = static_cast<size_t>(targetWidth);
    a.tapSource = NewArray<uint32_t>(columns);
    a.tapWeight = NewArray<uint32_t>(columns * static_cast<size_t>(taps));
    a.columnSums = NewArray<uint32_t>(static_cast<size_t>(sourceWidth) * 3);
    a.rowTotals = NewArray<uint64_t>(columns * 3);
    if (!a.tapSource || !a.tapWeight || !a.columnSums || !a.rowTotals) {
        a = AreaAverager{};
        return false;
    }
    uint32_t* weight = a.tapWeight.get();
    for (int64_t x = 0; x < dw; ++x, weight += taps) {
        const int64_t start = x * sw, end = start + sw;
        const int64_t first = std::min(start / dw, sw - taps);
        a.tapSource[x] = static_cast<uint32_t>(first * 3);
        for (int64_t k = 0; k < taps; ++k) {
            const int64_t low = (first + k) * dw, high = low + dw;
            weight[k] = static_cast<uint32_t>(std::max<int64_t>(0, std::min(end, high) - std::max(start, low)));
        }
    }

    a.taps = static_cast<int32_t>(taps);
    a.sourceWidth = sourceWidth;
    a.sourceHeight = sourceHeight;
    a.targetWidth = targetWidth;
    a.targetHeight = targetHeight;
    a.reciprocal = 1.0 / (static_cast<double>(sourceWidth) * static_cast<double>(sourceHeight));
    a.narrowSums = 255 * sw * static_cast<int64_t>(sourceHeight) <= int64_t{UINT32_MAX};
    return true;
}

void FeedAreaAverage(AreaAverager& a, const uint8_t* sourceRow, Image& target) {
    if (a.nextSourceRow >= a.sourceHeight) return;
    // Source row j spans [j * dh, (j + 1) * dh); target row Y spans [Y * sh, (Y + 1) * sh).
    const int64_t sh = a.sourceHeight, dh = a.targetHeight;
    const int64_t low = a.nextSourceRow * dh, high = low + dh;
    while (a.nextTargetRow < a.targetHeight) {
        const int64_t targetLow = a.nextTargetRow * sh, targetHigh = targetLow + sh;
        if (targetLow >= high) break;
        GatherRow(a, static_cast<uint32_t>(std::min(high, targetHigh) - std::max(low, targetLow)), sourceRow);
        if (targetHigh > high) break;
        WriteRow(a, target.Row(a.nextTargetRow));
        ++a.nextTargetRow;
    }
    ++a.nextSourceRow;
}
