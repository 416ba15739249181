// The cut-outs of a selection that reaches outside the photo, made without building the
// area outside it.
//
// The whole way (export_cutouts.cpp) builds the piece under the selection, black outside
// the photo, averages it down to an odd square, cuts the disc and resamples it. For a
// selection thousands of pixels beyond a small photo that is gigabytes of black. Here
// each stage is worked out only where the photo makes a difference, to the same bytes:
//  - the area average is exact integer arithmetic, so its non-black part (the target
//    pixels the photo overlaps) is computed on its own, by the same formula;
//  - the disc row y of the square is opaque on one centred run (DiscHalfWidths), so a
//    square row is transparent white, opaque black and that average, in known columns;
//  - the cubic resampler's horizontal pass gives the same double, and so the same byte,
//    for every window of taps that covers only transparent white, or only opaque black:
//    those are summed once; only windows over a border or the photo are summed per row.
//    Its vertical pass takes the rows in ascending order, each into the output rows whose
//    taps cover it, which keeps every sum in the resampler's order.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/app_state.h"
#include "export/export.h"
#include "imaging/cubic_resize.h"
#include "imaging/smooth_resize.h"

namespace {

constexpr int Channels = 4;

template <typename T>
std::unique_ptr<T[]> NewArray(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// The selection in photo coordinates: top-left (x, y), w x h, reduced to an odd n x n square.
struct Geometry {
    int64_t x = 0, y = 0, w = 0, h = 0;
    int32_t n = 0;
};

// The part of the averaged square the photo reaches: columns [left, right), rows
// [top, bottom), 24-bit, row-major; black everywhere else.
struct AveragedBlock {
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    std::unique_ptr<uint8_t[]> pixels;
    bool Holds(int32_t row, int32_t column) const {
        return row >= top && row < bottom && column >= left && column < right;
    }
    const uint8_t* At(int32_t row, int32_t column) const {
        return pixels.get() + (static_cast<size_t>(row - top) * (right - left) + (column - left)) * 3;
    }
};

// Target indices [first, last) of an average from `source` to `target` pixels that overlap
// source indices [from, to).
void TargetRange(int64_t from, int64_t to, int64_t source, int64_t target, int32_t& first, int32_t& last) {
    first = static_cast<int32_t>(from * target / source);
    last = static_cast<int32_t>((to * target + source - 1) / source);
}

// The overlap of target pixel t ([t * source, (t + 1) * source)) and source pixel s
// ([s * target, (s + 1) * target)): the area averager's weight.
inline int64_t Overlap(int64_t t, int64_t s, int64_t source, int64_t target) {
    return std::max<int64_t>(0, std::min((t + 1) * source, (s + 1) * target) - std::max(t * source, s * target));
}

// The averaged square's non-black part: target pixel (X, Y) is
// floor((sum(value * overlapX * overlapY) + d / 2) / d), d = w * h, as the area averager
// computes it; black selection pixels add nothing.
bool AverageBlock(const Geometry& g, AveragedBlock& block) {
    const int64_t n = g.n;
    // The selection's columns and rows that show the photo.
    const int64_t c0 = std::max<int64_t>(0, -g.x), c1 = std::min<int64_t>(g.w, WorkPhoto.width - g.x);
    const int64_t r0 = std::max<int64_t>(0, -g.y), r1 = std::min<int64_t>(g.h, WorkPhoto.height - g.y);
    if (c0 >= c1 || r0 >= r1) return true;  // all black
    TargetRange(c0, c1, g.w, n, block.left, block.right);
    TargetRange(r0, r1, g.h, n, block.top, block.bottom);
    const size_t columns = static_cast<size_t>(block.right - block.left);
    block.pixels = NewArray<uint8_t>(columns * static_cast<size_t>(block.bottom - block.top) * 3);
    auto reduced = NewArray<uint64_t>(columns * 3);
    auto sums = NewArray<uint64_t>(columns * 3);
    if (!block.pixels || !reduced || !sums) return false;
    const uint64_t d = static_cast<uint64_t>(g.w) * static_cast<uint64_t>(g.h);
    for (int32_t Y = block.top; Y < block.bottom; ++Y) {
        std::fill(sums.get(), sums.get() + columns * 3, 0);
        const int64_t firstRow = std::max(r0, Y * g.h / n), endRow = std::min(r1, ((Y + 1) * g.h + n - 1) / n);
        for (int64_t j = firstRow; j < endRow; ++j) {
            const uint64_t weightY = static_cast<uint64_t>(Overlap(Y, j, g.h, n));
            if (weightY == 0) continue;
            const uint8_t* photoRow = WorkPhoto.Row(static_cast<int32_t>(g.y + j));
            for (int32_t X = block.left; X < block.right; ++X) {
                const int64_t firstColumn = std::max(c0, X * g.w / n);
                const int64_t endColumn = std::min(c1, ((X + 1) * g.w + n - 1) / n);
                uint64_t red = 0, green = 0, blue = 0;
                for (int64_t i = firstColumn; i < endColumn; ++i) {
                    const uint64_t weightX = static_cast<uint64_t>(Overlap(X, i, g.w, n));
                    const uint8_t* p = photoRow + (g.x + i) * 3;
                    red += weightX * p[0], green += weightX * p[1], blue += weightX * p[2];
                }
                uint64_t* s = sums.get() + static_cast<size_t>(X - block.left) * 3;
                s[0] += weightY * red, s[1] += weightY * green, s[2] += weightY * blue;
            }
        }
        uint8_t* out = block.pixels.get() + static_cast<size_t>(Y - block.top) * columns * 3;
        for (size_t e = 0; e < columns * 3; ++e) out[e] = static_cast<uint8_t>((sums[e] + d / 2) / d);
    }
    return true;
}

// The disc square's rows, one at a time, and the resampler's horizontal pass over them.
class DiscRows {
public:
    DiscRows(const AveragedBlock& block, const std::vector<int32_t>& half, int32_t n, const CubicTaps& across)
        : block_(block), half_(half), middle_((n - 1) / 2), across_(across) {}

    bool Prepare() {
        white_ = NewArray<uint8_t>(static_cast<size_t>(across_.outputs) * Channels);
        black_ = NewArray<uint8_t>(static_cast<size_t>(across_.outputs) * Channels);
        window_ = NewArray<double>(static_cast<size_t>(across_.widest) * Channels);
        if (!white_ || !black_ || !window_) return false;
        // A window of one colour sums the same whichever row it is in.
        const double whiteValues[Channels] = {255, 255, 255, 0}, blackValues[Channels] = {0, 0, 0, 255};
        for (int32_t x = 0; x < across_.outputs; ++x) {
            const size_t count = TapCount(x);
            for (size_t j = 0; j < count; ++j) std::memcpy(window_.get() + j * Channels, whiteValues, sizeof whiteValues);
            SumWindow(x, white_.get() + x * Channels);
            for (size_t j = 0; j < count; ++j) std::memcpy(window_.get() + j * Channels, blackValues, sizeof blackValues);
            SumWindow(x, black_.get() + x * Channels);
        }
        return true;
    }

    // Square row `row` through the horizontal pass into out (outputs x 4 bytes).
    void Filter(int32_t row, uint8_t* out) {
        const int32_t opaqueFirst = middle_ - half_[row], opaqueLast = middle_ + half_[row];
        const bool photoRow = row >= block_.top && row < block_.bottom;
        for (int32_t x = 0; x < across_.outputs; ++x) {
            const int32_t first = across_.first[x], last = first + static_cast<int32_t>(TapCount(x)) - 1;
            uint8_t* to = out + x * Channels;
            if (last < opaqueFirst || first > opaqueLast) {
                std::memcpy(to, white_.get() + x * Channels, Channels);
            } else if (first >= opaqueFirst && last <= opaqueLast &&
                       (!photoRow || last < block_.left || first >= block_.right)) {
                std::memcpy(to, black_.get() + x * Channels, Channels);
            } else {
                for (int32_t column = first; column <= last; ++column) {
                    double* value = window_.get() + static_cast<size_t>(column - first) * Channels;
                    if (column < opaqueFirst || column > opaqueLast) {
                        value[0] = value[1] = value[2] = 255, value[3] = 0;
                    } else if (block_.Holds(row, column)) {
                        const uint8_t* p = block_.At(row, column);
                        value[0] = p[0], value[1] = p[1], value[2] = p[2], value[3] = 255;
                    } else {
                        value[0] = value[1] = value[2] = 0, value[3] = 255;
                    }
                }
                SumWindow(x, to);
            }
        }
    }

    // Rows that no photo pixel reaches and that share the disc's run filter alike.
    bool SameAs(int32_t row, int32_t previous) const {
        auto plain = [&](int32_t r) { return r < block_.top || r >= block_.bottom; };
        return previous >= 0 && plain(row) && plain(previous) && half_[row] == half_[previous];
    }

private:
    size_t TapCount(int32_t x) const { return across_.start[x + 1] - across_.start[x]; }

    // The taps of output x over the window's values, in the resampler's order.
    void SumWindow(int32_t x, uint8_t* to) const {
        const double* weight = across_.weight.get() + across_.start[x];
        const size_t count = TapCount(x);
        double sums[Channels] = {0.0, 0.0, 0.0, 0.0};
        for (size_t j = 0; j < count; ++j)
            for (int c = 0; c < Channels; ++c) sums[c] += weight[j] * window_[j * Channels + c];
        for (int c = 0; c < Channels; ++c) to[c] = CubicByte(sums[c]);
    }

    const AveragedBlock& block_;
    const std::vector<int32_t>& half_;
    const int32_t middle_;
    const CubicTaps& across_;
    std::unique_ptr<uint8_t[]> white_, black_;
    std::unique_ptr<double[]> window_;
};

}  // namespace

bool MakeCutoutsBeyondPhoto(Cutouts& cutouts, const CutoutSizes& sizes) {
    cutouts = Cutouts{};
    const CanvasRect& s = appState.SelectionRect;
    const CanvasRect& photo = appState.PhotoRect;
    Geometry g;
    g.x = int64_t{s.left} - photo.left, g.y = int64_t{s.top} - photo.top;
    g.w = int64_t{s.right} - s.left, g.h = int64_t{s.bottom} - s.top;
    if (g.w < 1 || g.h < 1 || g.w > MaxImageSide || g.h > MaxImageSide) return false;
    g.n = static_cast<int32_t>(2 * ((std::min(g.w, g.h) - 1) / 2) + 1);
    const int32_t n = g.n, side = sizes.large;

    AveragedBlock block;
    if (!AverageBlock(g, block)) return false;
    const std::vector<int32_t> half = DiscHalfWidths(n);
    CubicTaps across, down;
    if (!PrepareCubicTaps(across, n, side) || !PrepareCubicTaps(down, n, side)) return false;
    DiscRows rows(block, half, n, across);
    if (!rows.Prepare()) return false;

    // Every output row's sums, filled as the square's rows come in order.
    const size_t rowElements = static_cast<size_t>(side) * Channels;
    auto filtered = NewArray<uint8_t>(rowElements);
    auto sums = NewArray<double>(rowElements * side);
    Image large = AllocateImage(side, side, PixelFormat::Rgba32);
    if (!filtered || !sums || large.Empty()) return false;
    std::fill(sums.get(), sums.get() + rowElements * side, 0.0);
    int32_t firstOpen = 0, previous = -1;  // output rows below firstOpen are finished
    for (int32_t row = 0; row < n; ++row) {
        if (!rows.SameAs(row, previous)) rows.Filter(row, filtered.get());
        previous = row;
        while (firstOpen < side && down.first[firstOpen] + static_cast<int32_t>(down.start[firstOpen + 1] -
                                                                                down.start[firstOpen]) <= row) {
            ++firstOpen;
        }
        for (int32_t out = firstOpen; out < side && down.first[out] <= row; ++out) {
            const double weight = down.weight[down.start[out] + static_cast<size_t>(row - down.first[out])];
            double* sum = sums.get() + static_cast<size_t>(out) * rowElements;
            for (size_t e = 0; e < rowElements; ++e) sum[e] += weight * filtered[e];
        }
    }
    for (int32_t out = 0; out < side; ++out) {
        const double* sum = sums.get() + static_cast<size_t>(out) * rowElements;
        uint8_t* to = large.Row(out);
        for (size_t e = 0; e < rowElements; ++e) to[e] = CubicByte(sum[e]);
    }

    // The small file is made from the large one, as on the whole way.
    Image small = CopyImage(large);
    if (small.Empty() || !ResizeSmooth(small, sizes.small, sizes.small)) return false;
    cutouts.large = std::move(large);
    cutouts.small = std::move(small);
    return true;
}
