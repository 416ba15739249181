// A picture with transparency laid on a checkerboard, the way image programs show
// what is transparent, for the preview window of either front.
#pragma once

#include <cstdint>

#include "core/image.h"

// Side of one checkerboard square, and its two greys.
constexpr int32_t CheckerSquare = 8;
constexpr uint8_t CheckerLight = 255;
constexpr uint8_t CheckerDark = 204;

// A width x height 24-bit image: the checkerboard (a light square at the top-left),
// with the RGBA picture centred on it, its straight alpha blended and rounded to
// the nearest value. The empty image when the memory cannot be had.
Image LayOnCheckerboard(const Image& picture, int32_t width, int32_t height);
