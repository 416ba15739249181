// The canvas surface of either front, resized the way a window system does it.
#pragma once

#include <cstdint>

#include "core/image.h"

// A new width x height surface (rows padded to four bytes for the window system)
// in the window colour, with the old surface's pixels kept where they were,
// anchored top-left. The empty image when the memory cannot be had.
Image ResizeCanvasSurface(const Image& old, int32_t width, int32_t height, uint32_t windowColour);
