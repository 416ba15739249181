/*
 * Paints the checkerboard over the whole target first. An RGBA picture, and nothing else, is then
 * blended on top, centred and cut to the target.
 */
#include "platform/checkerboard.h"

#include <algorithm>

namespace {

uint8_t CheckerAt(int32_t x, int32_t y) {
    // Squares are counted by whole divisions, so pixel (9, 3) is in square (1, 0). That sum is
    // odd, so it is dark, while square (0, 0) is light.
    return (x / CheckerSquare + y / CheckerSquare) % 2 == 0 ? CheckerLight : CheckerDark;
}

}  // namespace

Image LayOnCheckerboard(const Image& picture, int32_t width, int32_t height) {
    Image shown = AllocateImage(width, height, PixelFormat::Rgb24);
    if (shown.Empty()) return shown;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = shown.Row(y);
        for (int32_t x = 0; x < width; ++x) std::fill(row + 3 * x, row + 3 * x + 3, CheckerAt(x, y));
    }
    if (picture.Empty() || picture.format != PixelFormat::Rgba32) return shown;
    // The offsets go negative when the picture is larger than the target. The loops then start at
    // -top and -left, so only the overlap is drawn.
    const int32_t left = (width - picture.width) / 2, top = (height - picture.height) / 2;
    for (int32_t py = std::max(0, -top); py < picture.height && top + py < height; ++py) {
        const uint8_t* from = picture.Row(py);
        uint8_t* to = shown.Row(top + py);
        for (int32_t px = std::max(0, -left); px < picture.width && left + px < width; ++px) {
            const uint8_t* p = from + 4 * px;
            uint8_t* q = to + 3 * (left + px);
            const uint32_t alpha = p[3];
            // Alpha 128 of red 255 over a dark 204 gives (255*128 + 204*127 + 127) / 255 = 58675 /
            // 255, which is 230.
            for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((p[c] * alpha + q[c] * (255 - alpha) + 127) / 255);
        }
    }
    return shown;
}
