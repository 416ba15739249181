// The cubic resize of RGBA images: hand-computed rows, flat and transparent areas,
// whitening, and a per-pixel reference that shows the pass order and the bytes
// stored between the passes both matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/cubic_resize.h"
#include "imaging/smooth_resize.h"

namespace {

Image FromPixels(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
    Image image = AllocateImage(width, height, PixelFormat::Rgba32);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image.Row(y), &rgba[static_cast<size_t>(y) * width * 4], static_cast<size_t>(width) * 4);
    return image;
}

std::vector<uint8_t> Pixels(const Image& image) {
    std::vector<uint8_t> rgba;
    for (int32_t y = 0; y < image.height; ++y) rgba.insert(rgba.end(), image.Row(y), image.Row(y) + image.width * 4);
    return rgba;
}

std::vector<uint8_t> Repeated(int32_t count, std::vector<uint8_t> pixel) {
    std::vector<uint8_t> rgba;
    for (int32_t i = 0; i < count; ++i) rgba.insert(rgba.end(), pixel.begin(), pixel.end());
    return rgba;
}

// Random pixels, about one in four fully transparent, in rows padded with a sentinel
// that must never reach a result.
Image NoisyPaddedImage(int32_t width, int32_t height, uint32_t seed) {
    Image image = AllocateImage(width, height, PixelFormat::Rgba32, 16);
    std::memset(image.pixels.get(), 0xEE, image.stride * height);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = image.Row(y) + x * 4;
            for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(random());
            if (random() % 4 == 0) p[3] = 0;
        }
    return image;
}

// ---- The reference: every output value straight from the definition, weights worked out per pixel.

double Kernel(double t) {
    if (t < 1.0) return (7.0 * (t * t * t) - 12.0 * (t * t) + 16.0 / 3.0) / 6.0;
    if (t < 2.0) return (-7.0 / 3.0 * (t * t * t) + 12.0 * (t * t) - 20.0 * t + 32.0 / 3.0) / 6.0;
    return 0.0;
}

double ToByte(double value) {
    const double truncated = std::trunc(value + 0.5);
    return truncated < 0.0 ? 0.0 : truncated > 255.0 ? 255.0 : truncated;
}

struct Plane {  // w x h pixels, four values each
    int32_t w, h;
    std::vector<double> v;
    double& At(int32_t x, int32_t y, int c) { return v[(static_cast<size_t>(y) * w + x) * 4 + c]; }
};

// Resamples along one axis from S to D values.
Plane Pass(Plane in, bool vertical, int32_t target, bool storeBytes) {
    const int32_t S = vertical ? in.h : in.w;
    const int32_t D = target;
    Plane out{vertical ? in.w : D, vertical ? D : in.h, {}};
    out.v.resize(static_cast<size_t>(out.w) * out.h * 4);
    const double s = static_cast<double>(D) / S;
    const double a = s >= 1.0 ? 2.0 : 2.0 / s;
    const double u = s >= 1.0 ? 1.0 : s;
    for (int32_t y = 0; y < out.h; ++y)
        for (int32_t x = 0; x < out.w; ++x) {
            const int32_t i = vertical ? y : x;
            const double e = (i + 0.5) / s - 0.5;
            const int32_t low = std::max(0, static_cast<int32_t>(std::floor(e - a)));
            const int32_t high = std::min(S - 1, static_cast<int32_t>(std::ceil(e + a)));
            std::vector<double> w;
            double sum = 0.0;
            for (int32_t k = low; k <= high; ++k) {
                w.push_back(Kernel(std::fabs(e - k) * u) * u);
                sum += w.back();
            }
            if (sum > 0.0 && sum != 1.0)
                for (double& weight : w) weight /= sum;
            for (int c = 0; c < 4; ++c) {
                double value = 0.0;
                for (int32_t k = low; k <= high; ++k)
                    value += w[k - low] * (vertical ? in.At(x, k, c) : in.At(k, y, c));
                out.At(x, y, c) = storeBytes ? ToByte(value) : value;
            }
        }
    return out;
}

enum class Order { ByRule, HorizontalFirst, VerticalFirst };

std::vector<uint8_t> Reference(const Image& source, int32_t dw, int32_t dh, Order order = Order::ByRule,
                               bool bytesBetweenPasses = true) {
    Plane plane{source.width, source.height, {}};
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x) {
            const uint8_t* p = source.Row(y) + x * 4;
            const bool transparent = p[3] == 0;
            for (int c = 0; c < 4; ++c) plane.v.push_back(transparent && c < 3 ? 255.0 : p[c]);
        }
    const bool verticalFirst = order == Order::ByRule
                                   ? static_cast<int64_t>(dw) * source.height > static_cast<int64_t>(dh) * source.width
                                   : order == Order::VerticalFirst;
    plane = Pass(plane, verticalFirst, verticalFirst ? dh : dw, bytesBetweenPasses);
    plane = Pass(plane, !verticalFirst, verticalFirst ? dw : dh, true);
    return std::vector<uint8_t>(plane.v.begin(), plane.v.end());
}

struct Size {
    int32_t sw, sh, dw, dh;
};

std::ostream& operator<<(std::ostream& out, const Size& s) {
    return out << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
}

}  // namespace

TEST(ResizeCubic, MatchesHandComputedRows) {
    // 2 -> 3, enlarging (a = 2, u = 1). Output 0 sits at e = -1/6: K(1/6) = 1087/1296 and
    // K(7/6) = -25/3888, renormalised to 3261/3236 and -25/3236. Output 1 sits halfway (1/2 each).
    // Red 100, 200: 321100/3236 = 99.2 (undershoot), 150, 649700/3236 = 200.8 (overshoot).
    // Green 0, 255 and blue 255, 0 overshoot past both ends and are clamped; 127.5 rounds up.
    Image up = FromPixels(2, 1, {100, 0, 255, 255, 200, 255, 0, 255});
    ASSERT_TRUE(ResizeCubic(up, 3, 1));
    EXPECT_EQ(Pixels(up), (std::vector<uint8_t>{99, 0, 255, 255, 150, 128, 128, 255, 201, 255, 0, 255}));

    // 4 -> 1, shrinking (s = 1/4: a = 8, u = 1/4). The centre is e = 1.5, so the kernel is read at
    // 3/8, 1/8, 1/8, 3/8 and weighs 0.21881, 0.28119, 0.28119, 0.21881 after renormalising.
    // Red 0, 0, 0, 255: 55.8 -> 56 (unstretched, at 1.5 and 0.5, it would be clamped to 0).
    Image down = FromPixels(4, 1, {0, 255, 10, 200, 0, 255, 20, 200, 0, 255, 30, 200, 255, 0, 40, 200});
    ASSERT_TRUE(ResizeCubic(down, 1, 1));
    EXPECT_EQ(Pixels(down), (std::vector<uint8_t>{56, 199, 25, 200}));
}

TEST(ResizeCubic, KeepsFlatAreasExactlyFlat) {
    // Renormalised weights sum to 1 at the borders too; a fully transparent area is transparent white.
    const struct { Size size; std::vector<uint8_t> pixel, expected; } cases[] = {
        {{7, 5, 13, 11}, {0, 17, 255, 255}, {0, 17, 255, 255}},
        {{40, 30, 3, 7}, {0, 17, 255, 255}, {0, 17, 255, 255}},
        {{1, 1, 5, 4}, {9, 99, 199, 128}, {9, 99, 199, 128}},
        {{33, 2, 1, 1}, {9, 99, 199, 128}, {9, 99, 199, 128}},
        {{199, 199, 350, 350}, {255, 255, 255, 0}, {255, 255, 255, 0}},
        {{350, 350, 190, 190}, {255, 255, 255, 0}, {255, 255, 255, 0}},
        {{11, 6, 4, 9}, {30, 0, 220, 0}, {255, 255, 255, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size);
        Image image = FromPixels(c.size.sw, c.size.sh, Repeated(c.size.sw * c.size.sh, c.pixel));
        ASSERT_TRUE(ResizeCubic(image, c.size.dw, c.size.dh));
        ASSERT_EQ(image.width, c.size.dw);
        ASSERT_EQ(image.height, c.size.dh);
        EXPECT_EQ(Pixels(image), Repeated(c.size.dw * c.size.dh, c.expected));
    }
}

TEST(ResizeCubic, WhitensOnlyFullyTransparentPixelsBeforeFiltering) {
    // Opaque white with a transparent black pixel at (3, 3) and an almost transparent one at (14, 3).
    Image image = FromPixels(18, 7, Repeated(18 * 7, {255, 255, 255, 255}));
    std::memset(image.Row(3) + 3 * 4, 0, 4);
    std::memset(image.Row(3) + 14 * 4, 0, 3);
    image.Row(3)[14 * 4 + 3] = 1;
    ASSERT_TRUE(ResizeCubic(image, 27, 11));
    uint8_t leftDarkest = 255, leftAlpha = 255, rightDarkest = 255;
    for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < 27; ++x) {
            const uint8_t* p = image.Row(y) + x * 4;
            uint8_t& darkest = x < 13 ? leftDarkest : rightDarkest;
            darkest = std::min({darkest, p[0], p[1], p[2]});
            if (x < 13) leftAlpha = std::min(leftAlpha, p[3]);
        }
    EXPECT_EQ(leftDarkest, 255) << "the hidden black of a transparent pixel bled into its neighbours";
    EXPECT_LT(leftAlpha, 100) << "the transparent pixel left no hole";
    EXPECT_LT(rightDarkest, 200) << "a pixel with alpha 1 keeps its colour";
}

TEST(ResizeCubic, MatchesThePerPixelDefinition) {
    const Size sizes[] = {
        {1, 1, 3, 2},    {5, 1, 1, 1},     {1, 7, 4, 3},   {2, 2, 1, 1},   {7, 5, 13, 11},
        {37, 23, 11, 7}, {23, 37, 22, 36}, {8, 5, 19, 3},  {31, 3, 5, 17}, {6, 4, 9, 6},
        {9, 9, 9, 4},    {64, 3, 7, 3},    {100, 80, 3, 2}};
    uint32_t seed = 11;
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size);
        Image image = NoisyPaddedImage(size.sw, size.sh, ++seed);
        const std::vector<uint8_t> expected = Reference(image, size.dw, size.dh);
        ASSERT_TRUE(ResizeCubic(image, size.dw, size.dh));
        ASSERT_EQ(image.width, size.dw);
        ASSERT_EQ(image.height, size.dh);
        EXPECT_EQ(Pixels(image), expected);
    }
}

TEST(ResizeCubic, MatchesThePerPixelDefinitionThroughTheExportChain) {
    // The export's sizes: a 199-pixel square to 350, and that result to 190.
    Image image = NoisyPaddedImage(199, 199, 5);
    const std::vector<uint8_t> large = Reference(image, 350, 350);
    ASSERT_TRUE(ResizeCubic(image, 350, 350));
    EXPECT_EQ(Pixels(image), large);
    const std::vector<uint8_t> small = Reference(image, 190, 190);
    ASSERT_TRUE(ResizeCubic(image, 190, 190));
    EXPECT_EQ(Pixels(image), small);
}

TEST(ResizeCubic, TheAspectRuleChoosesWhichPassGoesFirst) {
    // Vertical first exactly when dw * sh > dh * sw; a tie goes horizontal first.
    const struct { Size size; Order first, other; } cases[] = {
        {{8, 5, 19, 3}, Order::VerticalFirst, Order::HorizontalFirst},    // 95 > 24
        {{31, 3, 5, 17}, Order::HorizontalFirst, Order::VerticalFirst},   // 15 < 527
        {{6, 4, 9, 6}, Order::HorizontalFirst, Order::VerticalFirst},     // 36 = 36
        {{12, 12, 7, 7}, Order::HorizontalFirst, Order::VerticalFirst}};  // square to square
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size);
        Image image = NoisyPaddedImage(c.size.sw, c.size.sh, 3);
        const std::vector<uint8_t> right = Reference(image, c.size.dw, c.size.dh, c.first);
        const std::vector<uint8_t> wrong = Reference(image, c.size.dw, c.size.dh, c.other);
        ASSERT_NE(right, wrong) << "the fixture cannot tell the orders apart";
        ASSERT_TRUE(ResizeCubic(image, c.size.dw, c.size.dh));
        EXPECT_EQ(Pixels(image), right);
    }
}

TEST(ResizeCubic, StoresTheFirstPassAsBytes) {
    // Overshoot clamped after the first pass, and rounding there, both show in the second.
    Image image = NoisyPaddedImage(13, 13, 21);
    const std::vector<uint8_t> asBytes = Reference(image, 24, 24);
    const std::vector<uint8_t> asDoubles = Reference(image, 24, 24, Order::ByRule, false);
    ASSERT_NE(asBytes, asDoubles) << "the fixture cannot tell the two apart";
    ASSERT_TRUE(ResizeCubic(image, 24, 24));
    EXPECT_EQ(Pixels(image), asBytes);
}

TEST(ResizeCubic, RefusesWhatItCannotDoAndLeavesTheImageEmpty) {
    const struct { int32_t w, h; PixelFormat format; } cases[] = {
        {0, 3, PixelFormat::Rgba32}, {3, -1, PixelFormat::Rgba32}, {MaxImageSide + 1, 2, PixelFormat::Rgba32},
        {2, MaxImageSide + 1, PixelFormat::Rgba32}, {2, 2, PixelFormat::Rgb24}};
    for (const auto& c : cases) {
        Image image = CreateZeroImage(4, 4, c.format);
        EXPECT_FALSE(ResizeCubic(image, c.w, c.h)) << c.w << "x" << c.h;
        EXPECT_TRUE(image.Empty());
    }
    Image empty;
    EXPECT_FALSE(ResizeCubic(empty, 2, 2));
}

TEST(ResizeCubic, ResizeSmoothSendsRgbaHereAndLeavesTheSameSizeAlone) {
    Image direct = NoisyPaddedImage(17, 9, 8);
    Image smooth = NoisyPaddedImage(17, 9, 8);
    ASSERT_TRUE(ResizeCubic(direct, 6, 12));
    ASSERT_TRUE(ResizeSmooth(smooth, 6, 12));
    EXPECT_EQ(Pixels(smooth), Pixels(direct));

    // The same size is no resize at all: transparent pixels keep their colour, the buffer stays.
    for (bool viaSmooth : {true, false}) {
        Image same = NoisyPaddedImage(5, 4, 2);
        const std::vector<uint8_t> before = Pixels(same);
        const uint8_t* buffer = same.pixels.get();
        ASSERT_TRUE(viaSmooth ? ResizeSmooth(same, 5, 4) : ResizeCubic(same, 5, 4));
        EXPECT_EQ(same.pixels.get(), buffer);
        EXPECT_EQ(Pixels(same), before);
    }
}
