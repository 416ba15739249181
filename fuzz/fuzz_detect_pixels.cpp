// Fuzz target: the automatic selection on raw pixels. The first two bytes choose the
// photo's size (up to 400 x 300), the rest are its RGB bytes, repeated as needed, so
// the fuzzer reaches outlines, curves and votes without first having to make a JPEG.
#include <cstddef>
#include <cstdint>

#include "core/app_state.h"
#include "detect/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int32_t width = 1 + data[0] * 399 / 255, height = 1 + data[1] * 299 / 255;
    const uint8_t* pixels = data + 2;
    const size_t count = size - 2;
    ResetAppState();
    WorkPhoto = AllocateImage(width, height, PixelFormat::Rgb24);
    if (WorkPhoto.Empty()) return 0;
    size_t at = 0;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = WorkPhoto.Row(y);
        for (int32_t x = 0; x < width * 3; ++x, at = at + 1 == count ? 0 : at + 1) row[x] = pixels[at];
    }
    appState.photoLoaded = 1;
    appState.PhotoRect = CanvasRect{0, height, 0, width};
    appState.SelectionRect = appState.PhotoRect;
    RunDetection();
    ResetAppState();
    return 0;
}
