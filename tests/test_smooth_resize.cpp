// The area-average resize: hand-computed means, a brute-force reference and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/smooth_resize.h"

namespace {

// Copies tightly packed RGB bytes into the image one row at a time, because image rows sit
// `stride` bytes apart and may be padded; `rgb` must hold width * height * 3 bytes.
Image FromRows(int32_t width, int32_t height, const std::vector<uint8_t>& rgb) {
    Image image = AllocateImage(width, height, PixelFormat::Rgb24);
    for (int32_t y = 0; y < height; ++y) std::memcpy(image.Row(y), &rgb[static_cast<size_t>(y) * width * 3], width * 3);
    return image;
}

// Collects only the width * 3 pixel bytes of each row and drops any padding, so comparisons see
// the picture alone.
std::vector<uint8_t> Pixels(const Image& image) {
    std::vector<uint8_t> rgb;
    for (int32_t y = 0; y < image.height; ++y) rgb.insert(rgb.end(), image.Row(y), image.Row(y) + image.width * 3);
    return rgb;
}

// Random pixels in rows padded with a sentinel that must never show in a result.
Image NoisyPaddedImage(int32_t width, int32_t height, uint32_t seed) {
    Image image = AllocateImage(width, height, PixelFormat::Rgb24, 16);
    // The whole buffer, padding included, first gets the sentinel 0xEE (238); the pixels then
    // overwrite their part with values below 200. Any mean of such values is also below 200, so a
    // result byte of 238 can only come from read padding.
    std::memset(image.pixels.get(), 0xEE, image.stride * height);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < width * 3; ++i) image.Row(y)[i] = static_cast<uint8_t>(random() % 200);
    return image;
}

// Length of the intersection of two half-open intervals, or zero when they are disjoint; e.g.
// [0,3) and [2,6) share 1.
int64_t Overlap(int64_t lowA, int64_t highA, int64_t lowB, int64_t highB) {
    return std::max<int64_t>(0, std::min(highA, highB) - std::max(lowA, lowB));
}

// Every target pixel straight from its definition: all source pixels, weighted by the area they share.
std::vector<uint8_t> BruteForceAreaMean(const Image& source, int32_t width, int32_t height) {
    // Both axes are scaled so every boundary is an integer: source pixel sx spans [sx*width,
    // (sx+1)*width) and target pixel tx spans [tx*sw, (tx+1)*sw). For 3 -> 2, target 0 is [0,3),
    // so source 0 ([0,2)) weighs 2 and source 1 ([2,4)) weighs 1. The weights of one target pixel
    // add up to sw * sh = den.
    const int64_t sw = source.width, sh = source.height, den = sw * sh;
    std::vector<uint8_t> rgb;
    for (int64_t ty = 0; ty < height; ++ty)
        for (int64_t tx = 0; tx < width; ++tx)
            for (int c = 0; c < 3; ++c) {
                int64_t sum = 0;
                for (int64_t sy = 0; sy < sh; ++sy)
                    for (int64_t sx = 0; sx < sw; ++sx)
                        sum += source.Row(static_cast<int32_t>(sy))[sx * 3 + c] *
                               Overlap(sx * width, (sx + 1) * width, tx * sw, (tx + 1) * sw) *
                               Overlap(sy * height, (sy + 1) * height, ty * sh, (ty + 1) * sh);
                // Adding den / 2 before dividing rounds halves up, so a mean of 15.5 gives 16.
                rgb.push_back(static_cast<uint8_t>((sum + den / 2) / den));
            }
    return rgb;
}

}  // namespace

// The area weights of each target pixel sum to the whole, so a constant colour must survive
// exactly. The cases cover shrinking, enlarging, mixed directions and 1x1 images.
TEST(ResizeSmooth, KeepsAConstantImageExactlyConstant) {
    const struct { int32_t sw, sh, dw, dh; } cases[] = {
        {7, 5, 3, 2}, {5, 5, 13, 11}, {100, 1, 1, 1}, {1, 1, 4, 3}, {97, 61, 23, 60}, {6, 40, 11, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        std::vector<uint8_t> rgb;
        for (int i = 0; i < c.sw * c.sh; ++i) rgb.insert(rgb.end(), {17, 200, 255});
        Image image = FromRows(c.sw, c.sh, rgb);
        ASSERT_TRUE(ResizeSmooth(image, c.dw, c.dh));
        ASSERT_EQ(image.width, c.dw);
        ASSERT_EQ(image.height, c.dh);
        std::vector<uint8_t> expected;
        for (int i = 0; i < c.dw * c.dh; ++i) expected.insert(expected.end(), {17, 200, 255});
        EXPECT_EQ(Pixels(image), expected);
    }
}

TEST(ResizeSmooth, SameSizeLeavesTheImageAsItIs) {
    Image image = NoisyPaddedImage(9, 4, 1);
    const uint8_t* before = image.pixels.get();
    const std::vector<uint8_t> pixels = Pixels(image);
    ASSERT_TRUE(ResizeSmooth(image, 9, 4));
    // An unchanged buffer pointer shows the same-size call reallocated nothing.
    EXPECT_EQ(image.pixels.get(), before);
    EXPECT_EQ(Pixels(image), pixels);
}

TEST(ResizeSmooth, HalvingTakesTheMeanOfEachTwoByTwoBlockRoundedHalfUp) {
    // Left block R 1,2,2,2 (1.75), G 0,0,0,1 (0.25), B 0,1,0,1 (0.5);
    // right block R 255,255,255,254 (254.75), G 10,11,10,11 (10.5), B all 3.
    Image image = FromRows(4, 2, {1, 0, 0, 2, 0, 1, 255, 10, 3, 255, 11, 3,  //
                                  2, 0, 0, 2, 1, 1, 255, 10, 3, 254, 11, 3});
    ASSERT_TRUE(ResizeSmooth(image, 2, 1));
    // Rounded half up, 1.75 -> 2, 0.25 -> 0, 0.5 -> 1, 254.75 -> 255 and 10.5 -> 11.
    EXPECT_EQ(Pixels(image), (std::vector<uint8_t>{2, 0, 1, 255, 11, 3}));
}

TEST(ResizeSmooth, ThreeToTwoWeighsPartlyCoveredPixelsByTheirShare) {
    // Red a..i = 10 20 40 / 30 60 90 / 0 0 255, green = 255 - red, blue 7.
    // Each target pixel covers 1.5 x 1.5 source pixels: weights 4, 2, 2, 1 over 9, e.g.
    // top-left (4a + 2b + 2d + e) / 9 = 200 / 9 -> 22, green (2295 - 200) / 9 = 232.8 -> 233.
    const uint8_t red[9] = {10, 20, 40, 30, 60, 90, 0, 0, 255};
    std::vector<uint8_t> rgb;
    for (uint8_t r : red) rgb.insert(rgb.end(), {r, static_cast<uint8_t>(255 - r), 7});
    Image image = FromRows(3, 3, rgb);
    ASSERT_TRUE(ResizeSmooth(image, 2, 2));
    // red: 200/9, 440/9, 120/9, 1260/9; green: 2095/9, 1855/9, 2175/9, 1035/9.
    EXPECT_EQ(Pixels(image), (std::vector<uint8_t>{22, 233, 7, 49, 206, 7, 13, 242, 7, 140, 115, 7}));
}

TEST(ResizeSmooth, EnlargingSharesTheStraddledPixels) {
    // 2 -> 3: the middle target pixel is half of each source pixel; 15.5 rounds up.
    Image image = FromRows(2, 1, {10, 0, 200, 21, 255, 101});
    ASSERT_TRUE(ResizeSmooth(image, 3, 1));
    EXPECT_EQ(Pixels(image), (std::vector<uint8_t>{10, 0, 200, 16, 128, 151, 21, 255, 101}));
}

TEST(ResizeSmooth, MatchesTheAreaMeanTakenPixelByPixel) {
    const struct { int32_t sw, sh, dw, dh; } cases[] = {
        {37, 23, 11, 7}, {23, 37, 22, 36}, {8, 5, 19, 13}, {31, 3, 5, 17},
        {1, 29, 6, 4},   {40, 40, 1, 1},   {17, 9, 17, 4}};
    // The seed is advanced before each use, so every case gets different noise.
    uint32_t seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        Image image = NoisyPaddedImage(c.sw, c.sh, ++seed);
        // The reference is taken before the call because ResizeSmooth replaces the image in place.
        const std::vector<uint8_t> expected = BruteForceAreaMean(image, c.dw, c.dh);
        ASSERT_TRUE(ResizeSmooth(image, c.dw, c.dh));
        ASSERT_EQ(image.width, c.dw);
        ASSERT_EQ(image.height, c.dh);
        EXPECT_EQ(Pixels(image), expected);
    }
}

TEST(ResizeSmooth, RefusesWhatItCannotDoAndLeavesTheImageEmpty) {
    // Each case has at least one side that is zero, negative or above MaxImageSide. The Rgba32
    // case also starts from another pixel format.
    const struct { int32_t w, h; PixelFormat format; } cases[] = {
        {0, 3, PixelFormat::Rgb24}, {3, -1, PixelFormat::Rgb24}, {MaxImageSide + 1, 2, PixelFormat::Rgb24},
        {0, 2, PixelFormat::Rgba32}};
    for (const auto& c : cases) {
        Image image = CreateZeroImage(4, 4, c.format);
        EXPECT_FALSE(ResizeSmooth(image, c.w, c.h)) << c.w << "x" << c.h;
        // A refused call must still leave the image empty, not half-resized.
        EXPECT_TRUE(image.Empty());
    }
    Image empty;
    // A default-constructed image, with no pixels, is refused too.
    EXPECT_FALSE(ResizeSmooth(empty, 2, 2));
}
