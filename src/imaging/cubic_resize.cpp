// Cubic resampling of 32-bit RGBA images: tap tables worked out once per pass, then
// two passes over contiguous memory. See cubic_resize.h for the rules and the
// reference (Mitchell & Netravali 1988).
//
// The weights of an output index do not depend on the row or column being filtered,
// so each pass first tabulates, for every output index, its first source index and
// its renormalised weights. The horizontal pass walks a row converted to doubles
// once (a byte converts to a double exactly, so this changes no sum); the vertical
// pass adds whole source rows into a row of double accumulators, which keeps every
// pixel's sum in ascending tap order while the inner loop runs along memory.
//
// Pixel layout: Rgba32, rows top-down at Row(y), four bytes R, G, B, A per pixel,
// straight alpha; sources may have padded strides, results are tightly packed.
#include "imaging/cubic_resize.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

constexpr int Channels = 4;

// Two lanes of doubles (a GCC/Clang vector extension). Each lane does exactly the scalar
// multiply and add, so the bytes are unchanged; the compiler just stops shuffling single
// channels in and out of registers, which made the horizontal pass a third slower.
typedef double Pair __attribute__((vector_size(16)));

// Mitchell-Netravali, B = C = 1/3, written term by term as defined: the bytes depend
// on the exact rounding of each operation, so no term is folded or reordered.
double MitchellKernel(double t) {
    if (t < 1.0) return (7.0 * (t * t * t) - 12.0 * (t * t) + 16.0 / 3.0) / 6.0;
    if (t < 2.0) return (-7.0 / 3.0 * (t * t * t) + 12.0 * (t * t) - 20.0 * t + 32.0 / 3.0) / 6.0;
    return 0.0;
}

struct PassGeometry {
    double scale;    // D / S
    double support;  // a: how far from the centre, in source pixels, taps are taken
    double stretch;  // u: kernel argument and weight factor
};

PassGeometry GeometryOf(int32_t sourceLength, int32_t targetLength) {
    const double scale = static_cast<double>(targetLength) / static_cast<double>(sourceLength);
    if (scale >= 1.0) return {scale, 2.0, 1.0};
    return {scale, 2.0 / scale, scale};
}

double CentreOf(int32_t index, const PassGeometry& g) { return (static_cast<double>(index) + 0.5) / g.scale - 0.5; }

// The first and last source index of an output index, kept inside the source.
void TapRange(double centre, const PassGeometry& g, int32_t sourceLength, int32_t& low, int32_t& high) {
    const double from = std::floor(centre - g.support);
    const double to = std::ceil(centre + g.support);
    low = from < 0.0 ? 0 : static_cast<int32_t>(from);
    high = to > static_cast<double>(sourceLength - 1) ? sourceLength - 1 : static_cast<int32_t>(to);
}

}  // namespace

bool PrepareCubicTaps(CubicTaps& taps, int32_t sourceLength, int32_t targetLength) {
    const PassGeometry g = GeometryOf(sourceLength, targetLength);
    taps.outputs = targetLength;
    taps.first.reset(new (std::nothrow) int32_t[targetLength]);
    taps.start.reset(new (std::nothrow) size_t[static_cast<size_t>(targetLength) + 1]);
    if (!taps.first || !taps.start) return false;

    size_t total = 0;
    taps.widest = 0;
    for (int32_t i = 0; i < targetLength; ++i) {
        int32_t low = 0, high = 0;
        TapRange(CentreOf(i, g), g, sourceLength, low, high);
        const int32_t count = high >= low ? high - low + 1 : 0;
        taps.first[i] = low;
        taps.start[i] = total;
        total += static_cast<size_t>(count);
        if (count > taps.widest) taps.widest = count;
    }
    taps.start[targetLength] = total;
    taps.weight.reset(new (std::nothrow) double[total == 0 ? 1 : total]);
    if (!taps.weight) return false;

    for (int32_t i = 0; i < targetLength; ++i) {
        const double centre = CentreOf(i, g);
        double* weight = taps.weight.get() + taps.start[i];
        const size_t count = taps.start[i + 1] - taps.start[i];
        double sum = 0.0;
        for (size_t j = 0; j < count; ++j) {
            const double k = static_cast<double>(taps.first[i] + static_cast<int32_t>(j));
            weight[j] = MitchellKernel(std::fabs(centre - k) * g.stretch) * g.stretch;
            sum += weight[j];
        }
        // Near the borders part of the kernel falls outside the source; renormalising keeps flat areas flat.
        if (sum > 0.0 && sum != 1.0)
            for (size_t j = 0; j < count; ++j) weight[j] /= sum;
    }
    return true;
}

uint8_t CubicByte(double value) {
    const double rounded = value + 0.5;
    if (!(rounded >= 1.0)) return 0;  // truncation toward zero gives 0 or less
    if (rounded >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int32_t>(rounded));
}

namespace {

// Each row of source (taps.outputs wide after the pass) into the same row of target.
void HorizontalPass(const Image& source, const CubicTaps& taps, double* rowValues, Image& target) {
    const int32_t rowElements = source.width * Channels;
    for (int32_t y = 0; y < source.height; ++y) {
        const uint8_t* in = source.Row(y);
        for (int32_t e = 0; e < rowElements; ++e) rowValues[e] = in[e];
        uint8_t* out = target.Row(y);
        for (int32_t x = 0; x < taps.outputs; ++x) {
            const double* value = rowValues + static_cast<size_t>(taps.first[x]) * Channels;
            const double* weight = taps.weight.get() + taps.start[x];
            const size_t count = taps.start[x + 1] - taps.start[x];
            Pair redGreen = {0.0, 0.0}, blueAlpha = {0.0, 0.0};
            for (size_t j = 0; j < count; ++j, value += Channels) {
                Pair rg, ba;
                std::memcpy(&rg, value, sizeof rg);
                std::memcpy(&ba, value + 2, sizeof ba);
                const Pair w = {weight[j], weight[j]};
                redGreen += w * rg;
                blueAlpha += w * ba;
            }
            const double red = redGreen[0], green = redGreen[1], blue = blueAlpha[0], alpha = blueAlpha[1];
            out[x * Channels + 0] = CubicByte(red);
            out[x * Channels + 1] = CubicByte(green);
            out[x * Channels + 2] = CubicByte(blue);
            out[x * Channels + 3] = CubicByte(alpha);
        }
    }
}

// Every column of source, taps.outputs rows after the pass, one target row at a time.
void VerticalPass(const Image& source, const CubicTaps& taps, double* sums, Image& target) {
    const int32_t rowElements = source.width * Channels;
    for (int32_t y = 0; y < taps.outputs; ++y) {
        const double* weight = taps.weight.get() + taps.start[y];
        const size_t count = taps.start[y + 1] - taps.start[y];
        for (int32_t e = 0; e < rowElements; ++e) sums[e] = 0.0;
        for (size_t j = 0; j < count; ++j) {
            const uint8_t* in = source.Row(taps.first[y] + static_cast<int32_t>(j));
            const double w = weight[j];
            for (int32_t e = 0; e < rowElements; ++e) sums[e] += w * in[e];
        }
        uint8_t* out = target.Row(y);
        for (int32_t e = 0; e < rowElements; ++e) out[e] = CubicByte(sums[e]);
    }
}

// A transparent pixel's colour is invisible but would still be filtered into its neighbours.
void WhitenTransparentPixels(Image& rgba) {
    for (int32_t y = 0; y < rgba.height; ++y) {
        uint8_t* pixel = rgba.Row(y);
        for (int32_t x = 0; x < rgba.width; ++x, pixel += Channels)
            if (pixel[3] == 0) pixel[0] = pixel[1] = pixel[2] = 255;
    }
}

bool Fail(Image& rgba) {
    rgba = Image{};
    return false;
}

}  // namespace

bool ResizeCubic(Image& rgba, int32_t width, int32_t height) {
    if (rgba.Empty() || rgba.format != PixelFormat::Rgba32 || width < 1 || height < 1 || width > MaxImageSide ||
        height > MaxImageSide)
        return Fail(rgba);
    if (rgba.width == width && rgba.height == height) return true;

    const int32_t sourceWidth = rgba.width, sourceHeight = rgba.height;
    const bool verticalFirst =
        static_cast<int64_t>(width) * sourceHeight > static_cast<int64_t>(height) * sourceWidth;
    CubicTaps across, down;
    if (!PrepareCubicTaps(across, sourceWidth, width) || !PrepareCubicTaps(down, sourceHeight, height))
        return Fail(rgba);

    // One scratch row serves both passes: the horizontal pass's converted source row
    // and the vertical pass's accumulators are never needed at the same time.
    const int32_t widestRow = sourceWidth > width ? sourceWidth : width;
    std::unique_ptr<double[]> scratch(new (std::nothrow) double[static_cast<size_t>(widestRow) * Channels]);
    Image between = verticalFirst ? AllocateImage(sourceWidth, height, PixelFormat::Rgba32)
                                  : AllocateImage(width, sourceHeight, PixelFormat::Rgba32);
    if (!scratch || between.Empty()) return Fail(rgba);

    WhitenTransparentPixels(rgba);
    if (verticalFirst)
        VerticalPass(rgba, down, scratch.get(), between);
    else
        HorizontalPass(rgba, across, scratch.get(), between);
    rgba = Image{};  // the source is spent; freeing it first lowers the peak

    Image result = AllocateImage(width, height, PixelFormat::Rgba32);
    if (result.Empty()) return Fail(rgba);
    if (verticalFirst)
        HorizontalPass(between, across, scratch.get(), result);
    else
        VerticalPass(between, down, scratch.get(), result);
    rgba = std::move(result);
    return true;
}
