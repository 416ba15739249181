// Shared set-up for tests that drive the program through the headless window.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/app_state.h"
#include "jpeg_fixture.h"
#include "platform/headless/headless.h"
#include "series/series_list.h"
#include "series/series_round.h"
#include "temp_dir.h"

// A fresh program state and a fresh 800 x 600 window (canvas 800 x 580) for every test.
class AppTest : public testing::Test {
protected:
    void SetUp() override { StartScript(HeadlessConfig{}); }

    void StartScript(const HeadlessConfig& config) {
        ResetAppState();
        HeadlessReset(config);
    }

    // Puts the photo on show as a load would have, at canvas (50, 30) in a window
    // large enough for it, with the selection covering it.
    void ShowPhoto(Image photo) {
        HeadlessConfig config;
        config.innerWidth = photo.width + 100;
        config.innerHeight = photo.height + 100;
        StartScript(config);
        WorkPhoto = std::move(photo);
        appState.photoLoaded = 1;
        appState.PhotoRect = CanvasRect{30, 30 + WorkPhoto.height, 50, 50 + WorkPhoto.width};
        appState.SelectionRect = appState.PhotoRect;
    }

    // Writes a test picture of the given size as a JPEG into the test's folder.
    std::string WritePhoto(int32_t width, int32_t height, const std::string& name = "photo.jpg") {
        const std::string path = folder.File(name);
        EXPECT_TRUE(WriteBytes(path, EncodeTestJpeg(MakeTestPicture(width, height))));
        return path;
    }

    // The photos in the test's folder made the series, as `kelvara FOLDER` makes them.
    void SetFolderSeries() {
        std::vector<SeriesPhoto> photos;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(BuildSeries(SeriesRequest{{folder.Path()}, "", false}, photos, notes, error)) << error;
        SetSeries(std::move(photos));
    }

    // Number of canvas pixels of exactly this colour.
    static long CountCanvas(uint32_t colour) {
        const Image& canvas = HeadlessCanvas();
        long count = 0;
        for (int32_t y = 0; y < canvas.height; ++y)
            for (int32_t x = 0; x < canvas.width; ++x) count += HeadlessCanvasPixel(x, y) == colour;
        return count;
    }

    // Packed colour (alpha 0) of a 24-bit image, such as a canvas recorded with a dialog.
    static uint32_t ImagePixel(const Image& image, int32_t x, int32_t y) {
        const uint8_t* p = image.Row(y) + x * 3;
        return PackColour(p[0], p[1], p[2]);
    }

    static long CanvasArea() { return long{HeadlessCanvas().width} * HeadlessCanvas().height; }

    TempDir folder;
};

constexpr uint32_t Background = PackColour(240, 240, 240);
constexpr uint32_t Black = PackColour(0, 0, 0);
constexpr uint32_t Red = PackColour(255, 0, 0);
