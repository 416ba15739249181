// Cubic resampling of 32-bit RGBA images, the smoothing resize for pictures with alpha.
//
// The filter is the Mitchell-Netravali cubic with B = C = 1/3 (D. P. Mitchell and
// A. N. Netravali, "Reconstruction Filters in Computer Graphics", SIGGRAPH 1988).
// Fully transparent pixels are first made transparent white, so that their hidden
// colour cannot bleed into visible neighbours; colour is then filtered without
// alpha weighting. The work is separable: one pass along one axis into an
// intermediate image of bytes, then one along the other. The pass that makes the
// intermediate image smaller goes first (vertical first when dw * sh > dh * sw).
// When shrinking, the kernel is stretched by 1 / scale so that every source pixel
// contributes; weights are renormalised wherever they do not sum to 1 (the borders).
//
// Every byte is defined to the last bit: sums run in double precision, tap by tap
// in ascending source order, and a value v becomes the byte trunc(v + 0.5) clamped
// to 0..255. The build forbids contraction into fused multiply-adds for this reason.
//
// Pixel layout: Rgba32 only, rows top-down at Row(y) with any stride, each pixel
// R, G, B, A with straight alpha. The result is a fresh, tightly packed image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/image.h"

// Resizes rgba in place to width x height. The same size changes nothing and
// succeeds (transparent pixels are not even whitened). On failure (not an Rgba32
// image, a side outside 1..MaxImageSide, no memory) the image is left empty.
bool ResizeCubic(Image& rgba, int32_t width, int32_t height);

// One pass's taps, for code that runs a pass over rows it makes itself: output index i
// takes source indices first[i] .. first[i] + (start[i + 1] - start[i]) - 1 with weights
// weight[start[i]] .. weight[start[i + 1] - 1], summed in that order, in double precision,
// each tap as sum += weight * value; CubicByte makes the sum a byte.
struct CubicTaps {
    int32_t outputs = 0;
    int32_t widest = 0;  // the most taps any output index has
    std::unique_ptr<int32_t[]> first;
    std::unique_ptr<size_t[]> start;  // outputs + 1 entries
    std::unique_ptr<double[]> weight;
};
// The taps from sourceLength to targetLength pixels; false when memory runs out.
bool PrepareCubicTaps(CubicTaps& taps, int32_t sourceLength, int32_t targetLength);
uint8_t CubicByte(double value);
