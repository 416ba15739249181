// The shared rasteriser: outlines, the ellipse's exact bounds, clipped copies and channel handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/raster.h"

namespace {

// Only red, green and blue are given, and a 24-bit pixel reads back with alpha 0, so a drawn
// 24-bit pixel matches exactly while a zero-filled one never does.
constexpr uint32_t Ink = PackColour(1, 2, 3);

// The image as ASCII art: '#' where the pixel holds Ink, '.' elsewhere.
std::vector<std::string> Art(Image& image) {
    DrawPass pass;
    StartImageDrawing(pass, image);
    std::vector<std::string> rows;
    for (int32_t y = 0; y < image.height; ++y) {
        std::string row;
        // Exact equality, so on a 32-bit image a pixel drawn with a different alpha shows as '.'.
        for (int32_t x = 0; x < image.width; ++x) row += ReadPixel(pass, x, y) == Ink ? '#' : '.';
        rows.push_back(row);
    }
    StopDrawing(pass);
    return rows;
}

}  // namespace

TEST(Raster, OutlineBoxDrawsOnlyItsBorderAndClips) {
    Image image = CreateZeroImage(7, 5, PixelFormat::Rgb24);
    DrawPass pass;
    ASSERT_TRUE(StartImageDrawing(pass, image));
    SetDrawMode(pass, DrawMode::Outline);
    SetFrontColour(pass, Ink);
    // Box takes x, y, width and height: this one covers columns 1..4 and rows 1..3.
    Box(pass, 1, 1, 4, 3);
    // Columns 5..13, rows -2..1: only its left edge at column 5 (rows 0 and 1) and its bottom edge
    // at row 1 (columns 5 and 6) land.
    Box(pass, 5, -2, 9, 4);   // reaches past the top and right edges
    Box(pass, 0, 0, -3, 2);   // no width: nothing
    StopDrawing(pass);
    const std::vector<std::string> expected = {
        ".....#.",
        ".######",
        ".#..#..",
        ".####..",
        ".......",
    };
    EXPECT_EQ(Art(image), expected);
}

TEST(Raster, FilledBoxAndBoxWithColourFillTheInterior) {
    Image image = CreateZeroImage(5, 4, PixelFormat::Rgb24);
    DrawPass pass;
    StartImageDrawing(pass, image);
    SetDrawMode(pass, DrawMode::Filled);
    SetFrontColour(pass, Ink);
    Box(pass, 0, 0, 2, 2);
    // Columns 3..7 and rows 1..5, clipped to columns 3..4 and rows 1..3.
    BoxWithColour(pass, 3, 1, 5, 5, Ink);
    StopDrawing(pass);
    const std::vector<std::string> expected = {"##...", "##.##", "...##", "...##"};
    EXPECT_EQ(Art(image), expected);
}

// The selection overlay relies on the ellipse reaching exactly its bounding columns and rows.
class EllipseBounds : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(EllipseBounds, ReachesExactlyTheBoundsSymmetricAndClosed) {
    const auto [rx, ry] = GetParam();
    const int cx = 40, cy = 30;
    // 81 by 61 with the centre at 40, 30 keeps every mirrored index 2 * c - v inside the image for
    // any drawn pixel.
    Image image = CreateZeroImage(81, 61, PixelFormat::Rgb24);
    DrawPass pass;
    StartImageDrawing(pass, image);
    SetDrawMode(pass, DrawMode::Outline);
    SetFrontColour(pass, Ink);
    Ellipse(pass, cx, cy, rx, ry);
    StopDrawing(pass);
    const std::vector<std::string> art = Art(image);
    // Start values no drawn pixel can keep, so an empty drawing fails all four bound checks.
    int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (art[y][x] == '#') {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
                // Mirrored across the centre row; the next check mirrors across the centre column.
                EXPECT_EQ(art[2 * cy - y][x], '#') << "not mirrored at " << x << "," << y;
                EXPECT_EQ(art[y][2 * cx - x], '#') << "not mirrored at " << x << "," << y;
            }
    EXPECT_EQ(minX, cx - rx);
    EXPECT_EQ(maxX, cx + rx);
    EXPECT_EQ(minY, cy - ry);
    EXPECT_EQ(maxY, cy + ry);
    // Closed outline: every row and every column within the bounds is crossed.
    for (int y = minY; y <= maxY; ++y) EXPECT_NE(art[y].find('#'), std::string::npos) << "row " << y;
    for (int x = minX; x <= maxX; ++x) {
        bool hit = false;
        for (int y = minY; y <= maxY; ++y) hit = hit || art[y][x] == '#';
        EXPECT_TRUE(hit) << "column " << x;
    }
    // Only with both radii at least 2 is the centre expected to stay empty.
    if (rx >= 2 && ry >= 2) {
        EXPECT_EQ(art[cy][cx], '.') << "an outline leaves the interior untouched";
    }
}

// Zero radii give a point or a straight line; 39 and 29 reach within one pixel of the image edges.
INSTANTIATE_TEST_SUITE_P(Radii, EllipseBounds,
                         testing::Values(std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}, std::pair{1, 1},
                                         std::pair{1, 7}, std::pair{2, 3}, std::pair{10, 10}, std::pair{39, 29},
                                         std::pair{39, 2}, std::pair{3, 29}),
                         [](const auto& info) {
                             // Names such as rx39_ry29.
                             return "rx" + std::to_string(info.param.first) + "_ry" +
                                    std::to_string(info.param.second);
                         });

TEST(Raster, NegativeRadiusDrawsNothing) {
    Image image = CreateZeroImage(9, 9, PixelFormat::Rgb24);
    DrawPass pass;
    StartImageDrawing(pass, image);
    SetFrontColour(pass, Ink);
    Ellipse(pass, 4, 4, -1, 3);
    Ellipse(pass, 4, 4, 3, -1);
    StopDrawing(pass);
    for (const std::string& row : Art(image)) EXPECT_EQ(row, ".........");
}

TEST(Raster, HugeEllipseFarOutsideIsClippedSafely) {
    Image image = CreateZeroImage(20, 20, PixelFormat::Rgb24);
    DrawPass pass;
    StartImageDrawing(pass, image);
    SetFrontColour(pass, Ink);
    // -30000 + 30005 = 5, and the tip lies on the centre row 10.
    Ellipse(pass, -30000, 10, 30005, 30000);  // its right tip passes through column 5
    StopDrawing(pass);
    EXPECT_EQ(Art(image)[10][5], '#');
}

TEST(Raster, DrawImageCopiesOnlyTheOverlapAndMakesColourOpaqueOn32Bit) {
    Image source = AllocateImage(3, 2, PixelFormat::Rgb24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = source.Row(y) + 3 * x;
            p[0] = static_cast<uint8_t>(10 * x + y), p[1] = 100, p[2] = 200;
        }
    Image target = CreateZeroImage(4, 4, PixelFormat::Rgba32);
    DrawPass pass;
    StartImageDrawing(pass, target);
    // Target x is source x - 1, so source column 0 is clipped; source row 1 would land in row 4,
    // outside the 4-row target.
    DrawImage(pass, source, -1, 3);  // only source column 1..2 of row 0 lands, in target row 3
    // p[0] = 10 * x + y: source column 1, row 0 gives 10 and column 2 gives 20; the 24-bit colour
    // gets alpha 255 on the 32-bit target.
    EXPECT_EQ(ReadPixel(pass, 0, 3), PackColour(10, 100, 200, 255));
    EXPECT_EQ(ReadPixel(pass, 1, 3), PackColour(20, 100, 200, 255));
    EXPECT_EQ(ReadPixel(pass, 2, 3), 0u);
    EXPECT_EQ(ReadPixel(pass, 0, 2), 0u);
    DrawImage(pass, Image{}, 0, 0);  // the empty image draws nothing
    EXPECT_EQ(ReadPixel(pass, 0, 0), 0u);
    StopDrawing(pass);
}

TEST(Raster, AllChannelsModeWritesAlphaAsPassedOtherModesPaintOpaque) {
    Image image = CreateZeroImage(3, 1, PixelFormat::Rgba32);
    DrawPass pass;
    StartImageDrawing(pass, image);
    SetDrawMode(pass, DrawMode::AllChannels);
    PlotPixel(pass, 0, 0, PackColour(255, 255, 255, 0));
    // Width 1 and height 1: the single pixel at column 1.
    BoxWithColour(pass, 1, 0, 1, 1, PackColour(9, 8, 7, 128));
    SetDrawMode(pass, DrawMode::Filled);
    // Filled mode replaces the passed alpha 0 with 255, as the reads below check.
    PlotPixel(pass, 2, 0, PackColour(1, 2, 3, 0));
    PlotPixel(pass, 5, 0, Ink);  // outside: ignored
    EXPECT_EQ(ReadPixel(pass, 0, 0), PackColour(255, 255, 255, 0));
    EXPECT_EQ(ReadPixel(pass, 1, 0), PackColour(9, 8, 7, 128));
    EXPECT_EQ(ReadPixel(pass, 2, 0), PackColour(1, 2, 3, 255));
    StopDrawing(pass);

    Image photo = CreateZeroImage(1, 1, PixelFormat::Rgb24);
    StartImageDrawing(pass, photo);
    PlotPixel(pass, 0, 0, PackColour(4, 5, 6, 77));
    EXPECT_EQ(ReadPixel(pass, 0, 0), PackColour(4, 5, 6)) << "a 24-bit pixel reads with alpha 0";
    StopDrawing(pass);
}

TEST(Raster, DrawingOnTheEmptyImageCannotStart) {
    Image empty;
    DrawPass pass;
    EXPECT_FALSE(StartImageDrawing(pass, empty));
    // A failed start leaves the pass without a target.
    EXPECT_EQ(pass.target, nullptr);
}
