// The smoothing resize of images. A 24-bit image is resized by area averaging:
// every target pixel is the mean of the source area it covers, partly covered
// source pixels counting with the covered fraction, rounded to the nearest value.
// A 32-bit RGBA image is resized by the cubic resampler of cubic_resize.h.
#pragma once

#include <cstdint>

#include "core/image.h"

// Resizes in place. The same size changes nothing and succeeds; on failure (a side
// below 1 or above MaxImageSide, no memory) the image is left empty.
bool ResizeSmooth(Image& image, int32_t width, int32_t height);
