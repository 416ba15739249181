// Exact area averaging of 24-bit rows, fed one source row at a time.
//
// Source pixel i spans [i * targetWidth, (i + 1) * targetWidth) and target pixel X
// spans [X * sourceWidth, (X + 1) * sourceWidth), so every overlap is a whole number
// and a target pixel is sum(value * overlapX * overlapY) / (sourceWidth * sourceHeight),
// rounded half up. Each source row is weighted into column sums for the target row it
// falls in (one multiply-add per byte, which vectorises); when a target row's last source
// row has come, its column sums are reduced horizontally with per-column taps worked out
// once and the row is written. Downscaling, the horizontal taps thus run once per target
// row rather than once per source row. The same code serves the whole-image resize and
// the JPEG decoder, which feeds it scanlines as they stream out of libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/image.h"

struct AreaAverager {
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;

    // Target column X takes `taps` source pixels from byte tapSource[X] on, weighted by
    // tapWeight[X * taps] .. tapWeight[X * taps + taps - 1]; every column has as many taps
    // as the widest needs, the spare ones weighing 0.
    int32_t taps = 0;
    std::unique_ptr<uint32_t[]> tapSource;
    std::unique_ptr<uint32_t[]> tapWeight;

    // Source rows weighted into the target row being gathered, sourceWidth * 3 values of
    // at most 255 * sourceHeight each.
    std::unique_ptr<uint32_t[]> columnSums;
    bool gathering = false;  // columnSums holds a part of the next target row
    bool narrowSums = false; // every target pixel's full sum fits 32 bits
    std::unique_ptr<uint64_t[]> rowTotals;  // the finished target row's full sums, before the division

    int32_t nextSourceRow = 0;
    int32_t nextTargetRow = 0;

    double reciprocal = 0;  // 1 / (sourceWidth * sourceHeight), for the final division (see .cpp)
};

// Prepares averaging from sourceWidth x sourceHeight to targetWidth x targetHeight.
// False for a side outside 1..MaxImageSide or when the memory cannot be had.
bool StartAreaAverage(AreaAverager& averager, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                      int32_t targetHeight);

// Takes the next source row (sourceWidth RGB pixels) and writes every target row it
// completes into target, which must be a targetWidth x targetHeight Rgb24 image.
// Rows past the last one are ignored.
void FeedAreaAverage(AreaAverager& averager, const uint8_t* sourceRow, Image& target);
