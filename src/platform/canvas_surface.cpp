/*
 * Fills a fresh padded surface with the window colour, then draws the old surface at (0, 0) so its
 * pixels keep their places.
 */
#include "platform/canvas_surface.h"

#include "platform/raster.h"

Image ResizeCanvasSurface(const Image& old, int32_t width, int32_t height, uint32_t windowColour) {
    Image fresh = AllocateImage(width, height, PixelFormat::Rgb24, 4);
    if (fresh.Empty()) return fresh;
    DrawPass pass;
    StartImageDrawing(pass, fresh);
    BoxWithColour(pass, 0, 0, fresh.width, fresh.height, windowColour);
    DrawImage(pass, old, 0, 0);
    StopDrawing(pass);
    return fresh;
}
