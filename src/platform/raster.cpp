// Software rasteriser: boxes, outlines, the midpoint ellipse and image copies.
// The ellipse is the integer error-term ellipse of A. Zingl, "A Rasterizing
// Algorithm for Drawing Curves" (2012): its extreme pixels are exactly the
// bounding columns and rows, which the selection overlay relies on.
#include "platform/raster.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes one pixel that is known to lie inside the target.
inline void Put(const DrawPass& pass, uint8_t* row, int32_t x, uint32_t colour) {
    // Bytes go to memory in the order red, green, blue (then alpha), at x * 3 on a 24-bit row and
    // at x * 4 on a 32-bit one.
    const Image& t = *pass.target;
    if (t.format == PixelFormat::Rgb24) {
        uint8_t* p = row + x * 3;
        p[0] = RedOf(colour);
        p[1] = GreenOf(colour);
        p[2] = BlueOf(colour);
        return;
    }
    // Ordinary painting on a 32-bit image is opaque; only the all-channels mode passes alpha through.
    if (pass.mode != DrawMode::AllChannels) colour |= 0xFF000000u;
    uint8_t* p = row + x * 4;
    p[0] = RedOf(colour);
    p[1] = GreenOf(colour);
    p[2] = BlueOf(colour);
    p[3] = AlphaOf(colour);
}

// Drops any pixel outside the target, so callers may pass coordinates that lie off the image.
inline void PutClipped(const DrawPass& pass, int32_t x, int32_t y, uint32_t colour) {
    Image& t = *pass.target;
    if (x < 0 || y < 0 || x >= t.width || y >= t.height) return;
    Put(pass, t.Row(y), x, colour);
}

// The columns are clamped to the row; a span wholly off the row leaves x0 > x1, and the loop
// writes nothing.
void FillSpan(const DrawPass& pass, int32_t y, int32_t x0, int32_t x1, uint32_t colour) {
    Image& t = *pass.target;
    if (y < 0 || y >= t.height) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, t.width - 1);
    uint8_t* row = t.Row(y);
    for (int32_t x = x0; x <= x1; ++x) Put(pass, row, x, colour);
}

// Works in 64 bits so that x + width - 1 cannot overflow int32; once clamped to the target, the
// bounds fit int32 again. For example, x = -5 and width 10 on an 8-wide target fill columns 0 to
// 4.
void FillRect(const DrawPass& pass, int64_t x, int64_t y, int64_t width, int64_t height, uint32_t colour) {
    if (!pass.target || width < 1 || height < 1) return;
    const Image& t = *pass.target;
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + width - 1, t.width - 1);
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(y + height - 1, t.height - 1);
    if (x0 > x1 || y0 > y1) return;
    for (int64_t row = y0; row <= y1; ++row)
        FillSpan(pass, static_cast<int32_t>(row), static_cast<int32_t>(x0), static_cast<int32_t>(x1), colour);
}

}  // namespace

// The pass is reset first, so a new pass starts in mode Filled with colour 0 and no onStop; a
// window pass sets onStop only after this returns.
bool StartImageDrawing(DrawPass& pass, Image& image) {
    pass = DrawPass{};
    if (image.Empty()) return false;
    pass.target = &image;
    return true;
}

// onStop is copied before the pass is cleared, so the callback runs with the pass already closed.
void StopDrawing(DrawPass& pass) {
    void (*onStop)() = pass.onStop;
    pass = DrawPass{};
    if (onStop) onStop();
}

void SetDrawMode(DrawPass& pass, DrawMode mode) { pass.mode = mode; }

void SetFrontColour(DrawPass& pass, uint32_t colour) { pass.frontColour = colour; }

void BoxWithColour(DrawPass& pass, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    FillRect(pass, x, y, width, height, colour);
}

// The outline is four one-pixel boxes, with corners written twice and no effect from that. For
// example, x 2, y 3, width 4 and height 2 give row 3 and row 4 over columns 2 to 5, plus columns 2
// and 5.
void Box(DrawPass& pass, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!pass.target || width < 1 || height < 1) return;
    if (pass.mode != DrawMode::Outline) {
        FillRect(pass, x, y, width, height, pass.frontColour);
        return;
    }
    const int64_t right = int64_t{x} + width - 1, bottom = int64_t{y} + height - 1;
    FillRect(pass, x, y, width, 1, pass.frontColour);
    FillRect(pass, x, bottom, width, 1, pass.frontColour);
    FillRect(pass, x, y, 1, height, pass.frontColour);
    FillRect(pass, right, y, 1, height, pass.frontColour);
}

// Always an outline whatever the mode, in the front colour; radius 0 on both axes plots just the
// centre.
void Ellipse(DrawPass& pass, int32_t centreX, int32_t centreY, int32_t radiusX, int32_t radiusY) {
    if (!pass.target || radiusX < 0 || radiusY < 0) return;
    const uint32_t colour = pass.frontColour;
    const int64_t a = radiusX, b = radiusY, xm = centreX, ym = centreY;
    auto plot = [&](int64_t px, int64_t py) {
        // Coordinates are range-checked before the narrowing cast, so a centre plus a radius
        // beyond int32 cannot wrap into the target.
        if (px < 0 || py < 0 || px > MaxImageSide || py > MaxImageSide) return;
        PutClipped(pass, static_cast<int32_t>(px), static_cast<int32_t>(py), colour);
    };
    // Walks the second quadrant from (-a, 0) to (0, b), mirroring each step into all four.
    int64_t x = -a, y = 0;
    int64_t e2 = b * b, err = x * (2 * e2 + x) + e2;
    // Example with a = 2 and b = 1: err starts at 1, and the walk plots (±2, 0), (±1, ±1) and (0,
    // ±1), so the extremes are columns xm ± 2 and rows ym ± 1.
    do {
        plot(xm - x, ym + y);
        plot(xm + x, ym + y);
        plot(xm + x, ym - y);
        plot(xm - x, ym - y);
        e2 = 2 * err;
        // Both tests use e2, taken before either step, so one iteration may step x and y together
        // (a diagonal move).
        if (e2 >= (x * 2 + 1) * b * b) err += (++x * 2 + 1) * b * b;
        if (e2 <= (y * 2 + 1) * a * a) err += (++y * 2 + 1) * a * a;
    } while (x <= 0);
    // Very flat ellipses stop early; finish their tips.
    while (y++ < b) {
        plot(xm, ym + y);
        plot(xm, ym - y);
    }
}

// Raw bytes are copied regardless of mode or colour. The x1 and y1 bounds are exclusive, and x0 -
// x skips clipped source columns. For example, x = -3 with a 10-wide image on a 5-wide target
// copies 5 pixels, starting at source column 3.
void DrawImage(DrawPass& pass, const Image& image, int32_t x, int32_t y) {
    if (!pass.target || image.Empty()) return;
    Image& t = *pass.target;
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t{x} + image.width, t.width);
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t{y} + image.height, t.height);
    if (x0 >= x1 || y0 >= y1) return;
    const int sbpp = image.BytesPerPixel(), tbpp = t.BytesPerPixel();
    const size_t count = static_cast<size_t>(x1 - x0);
    for (int64_t ty = y0; ty < y1; ++ty) {
        const uint8_t* src = image.Row(static_cast<int32_t>(ty - y)) + (x0 - x) * sbpp;
        uint8_t* dst = t.Row(static_cast<int32_t>(ty)) + x0 * tbpp;
        if (sbpp == tbpp) {
            std::memcpy(dst, src, count * sbpp);
        } else if (tbpp == 3) {
            // 32-bit to 24-bit drops alpha; the other branch makes 24-bit pixels opaque.
            for (size_t i = 0; i < count; ++i, src += 4, dst += 3) std::memcpy(dst, src, 3);
        } else {
            for (size_t i = 0; i < count; ++i, src += 3, dst += 4) {
                std::memcpy(dst, src, 3);
                dst[3] = 0xFF;
            }
        }
    }
}

uint32_t ReadPixel(const DrawPass& pass, int32_t x, int32_t y) {
    if (!pass.target) return 0;
    const Image& t = *pass.target;
    if (x < 0 || y < 0 || x >= t.width || y >= t.height) return 0;
    const uint8_t* p = t.Row(y) + x * t.BytesPerPixel();
    // Unpacks in the same byte order that Put writes.
    return PackColour(p[0], p[1], p[2], t.format == PixelFormat::Rgba32 ? p[3] : 0);
}

// Goes through Put, so outside mode AllChannels a 32-bit target gets alpha 0xFF.
void PlotPixel(DrawPass& pass, int32_t x, int32_t y, uint32_t colour) {
    if (!pass.target) return;
    PutClipped(pass, x, y, colour);
}
