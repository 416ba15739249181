// What the canvas shows: background, photo, and the selection overlay's exact pixels.
#include <algorithm>

#include "app_fixture.h"
#include "canvas/canvas.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

constexpr uint32_t Blue = PackColour(0, 0, 200);

struct Bounds {
    // Start values no canvas coordinate reaches: if the colour is absent, minX stays 1 << 30 and
    // maxX stays -1, so every expected bound fails.
    int32_t minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
};

// Scans every canvas pixel and widens the box around each match, giving the colour's inclusive
// extent.
Bounds BoundsOf(uint32_t colour) {
    Bounds b;
    const Image& canvas = HeadlessCanvas();
    for (int32_t y = 0; y < canvas.height; ++y)
        for (int32_t x = 0; x < canvas.width; ++x)
            if (HeadlessCanvasPixel(x, y) == colour) {
                b.minX = std::min(b.minX, x), b.maxX = std::max(b.maxX, x);
                b.minY = std::min(b.minY, y), b.maxY = std::max(b.maxY, y);
            }
    return b;
}

}  // namespace

class CanvasPaint : public AppTest {
protected:
    // A uniform blue photo shown at PhotoRect, selection as given.
    void ShowBluePhoto(CanvasRect photo, CanvasRect selection) {
        // CanvasRect braces read top, bottom, left, right, so {20, 400, 50, 500} gives a 450 by
        // 380 photo with its top-left at (50, 20).
        WorkPhoto = AllocateImage(photo.right - photo.left, photo.bottom - photo.top, PixelFormat::Rgb24);
        DrawPass pass;
        StartImageDrawing(pass, WorkPhoto);
        BoxWithColour(pass, 0, 0, WorkPhoto.width, WorkPhoto.height, Blue);
        StopDrawing(pass);
        appState.photoLoaded = 1;
        appState.PhotoRect = photo;
        appState.SelectionRect = selection;
        // Clearing first matters: a redraw alone leaves overlay pixels outside the photo, as a
        // later test shows.
        ClearCanvas();
        RedrawCanvas();
    }
};

// A selection is set, yet with no photo shown none of it is drawn.
TEST_F(CanvasPaint, WithoutAPhotoARepaintLeavesOnlyTheBackground) {
    appState.SelectionRect = CanvasRect{10, 100, 10, 100};
    HandleEvent(RepaintEvent);
    EXPECT_EQ(CountCanvas(Background), CanvasArea());
    EXPECT_EQ(HeadlessCanvas().height, 580) << "InnerHeight counts a 20-pixel menu bar";
}

TEST_F(CanvasPaint, FrameBandLinesAndEllipseOfTheSelection) {
    // L 100, R 300, T 50, B 251: centre (200, 150), radii 99 and 100.
    ShowBluePhoto(CanvasRect{20, 400, 50, 500}, CanvasRect{50, 251, 100, 300});
    for (int32_t y : {50, 150, 250}) {
        EXPECT_EQ(HeadlessCanvasPixel(100, y), Black) << "left frame, row " << y;
        // At the centre row the ellipse covers the right frame; the width 200 is even, so it stops
        // at x 101 and the left frame stays Black.
        EXPECT_EQ(HeadlessCanvasPixel(299, y), y == 150 ? Red : Black) << "right frame, row " << y;
        EXPECT_EQ(HeadlessCanvasPixel(125, y), Black) << "left band line";
        EXPECT_EQ(HeadlessCanvasPixel(274, y), Black) << "right band line";
        EXPECT_EQ(HeadlessCanvasPixel(300, y), Blue) << "right is exclusive";
    }
    for (int32_t x : {100, 200, 299}) {
        EXPECT_EQ(HeadlessCanvasPixel(x, 75), Black) << "top band line";
        EXPECT_EQ(HeadlessCanvasPixel(x, 225), Black) << "bottom band line";
        EXPECT_EQ(HeadlessCanvasPixel(x, 251), Blue) << "bottom is exclusive";
    }
    // Just inside where the left and top band lines cross, the photo shows, so each line is one
    // pixel thick.
    EXPECT_EQ(HeadlessCanvasPixel(126, 76), Blue);
    EXPECT_EQ(HeadlessCanvasPixel(200, 150), Blue) << "the ellipse is an outline";
    const Bounds red = BoundsOf(Red);
    EXPECT_EQ(red.minX, 101);
    EXPECT_EQ(red.maxX, 299);
    // Height 201 is odd, so the ellipse touches both row 50 and row 250.
    EXPECT_EQ(red.minY, 50);
    EXPECT_EQ(red.maxY, 250);
    // One pixel left of and above the photo's corner (50, 20).
    EXPECT_EQ(HeadlessCanvasPixel(49, 19), Background);
}

// Selection size and the expected inclusive extent of the red ellipse inside it.
struct ParityCase {
    int32_t width, height;
    int32_t minX, maxX, minY, maxY;  // relative to the selection's left and top
};

class EllipseParity : public CanvasPaint, public testing::WithParamInterface<ParityCase> {};

TEST_P(EllipseParity, OddSidesTouchBothFramesEvenSidesOnlyTheFarOne) {
    const ParityCase c = GetParam();
    ShowBluePhoto(CanvasRect{10, 570, 10, 790}, CanvasRect{40, 40 + c.height, 60, 60 + c.width});
    const Bounds red = BoundsOf(Red);
    EXPECT_EQ(red.minX - 60, c.minX);
    EXPECT_EQ(red.maxX - 60, c.maxX);
    EXPECT_EQ(red.minY - 40, c.minY);
    EXPECT_EQ(red.maxY - 40, c.maxY);
}

// Side 201 gives 0..200, touching both frames; side 200 gives 1..199, missing the near one; 301 by
// 120 mixes the two per axis.
INSTANTIATE_TEST_SUITE_P(Sides, EllipseParity,
                         testing::Values(ParityCase{201, 201, 0, 200, 0, 200}, ParityCase{200, 200, 1, 199, 1, 199},
                                         ParityCase{301, 120, 0, 300, 1, 119}, ParityCase{120, 301, 1, 119, 0, 300}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(CanvasPaint, RedrawLeavesOverlayOutsideThePhotoUntilTheNextClear) {
    // The selection's top at 90 lies above the photo's top at 100, so that frame row is drawn on
    // the background.
    ShowBluePhoto(CanvasRect{100, 300, 100, 300}, CanvasRect{90, 300, 100, 300});
    EXPECT_EQ(HeadlessCanvasPixel(150, 90), Black);
    appState.SelectionRect = CanvasRect{100, 300, 100, 300};
    RedrawCanvas();
    EXPECT_EQ(HeadlessCanvasPixel(150, 90), Black) << "outside the photo, not removed by a redraw";
    ClearCanvas();
    RedrawCanvas();
    EXPECT_EQ(HeadlessCanvasPixel(150, 90), Background);
}

TEST_F(CanvasPaint, LoadedButEmptyPhotoShowsBackgroundAndOverlayOnly) {
    ShowBluePhoto(CanvasRect{100, 300, 100, 300}, CanvasRect{100, 300, 100, 300});
    // photoLoaded stays 1 but the photo is empty, so the repaint fills its area with background
    // and still draws the frame.
    WorkPhoto = Image{};
    HandleEvent(RepaintEvent);
    EXPECT_EQ(HeadlessCanvasPixel(150, 150), Background);
    EXPECT_EQ(HeadlessCanvasPixel(100, 150), Black);
    EXPECT_EQ(CountCanvas(Blue), 0);
}

TEST_F(CanvasPaint, NoCanvasMeansNoDrawingAndNoHarm) {
    HeadlessConfig config;
    // With the canvas turned off, window drawing cannot start and showing a photo records no
    // window passes.
    config.canvas = false;
    StartScript(config);
    DrawPass pass;
    EXPECT_FALSE(StartWindowDrawing(pass));
    ShowBluePhoto(CanvasRect{0, 10, 0, 10}, CanvasRect{0, 10, 0, 10});
    EXPECT_EQ(HeadlessWindowPasses(), 0);
}
