// The EXIF orientation of a photo, and turning a decoded photo upright.
//
// The tag (1-8) says how the stored pixels must be turned or mirrored to stand upright:
// 1 as stored, 2 mirrored left-right, 3 turned half round, 4 mirrored top-bottom,
// 5 transposed (mirrored along the main diagonal), 6 turned a quarter clockwise,
// 7 transversed (mirrored along the other diagonal), 8 turned a quarter anticlockwise.
// From 5 on the sides swap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image.h"

// The orientation in an EXIF block, read with libexif: a JPEG's APP1 block ("Exif\0\0"
// and a TIFF structure) or the bare TIFF structure other formats store. 1 for a missing,
// damaged or out-of-range tag: a bad block never fails a load.
int ExifOrientation(const uint8_t* exif, size_t size);

// True when the orientation swaps width and height.
constexpr bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Turns a 24-bit image upright; orientation 1 (or anything outside 2-8) leaves it as it is.
// False, with the image untouched, when memory for a swapped copy cannot be had.
bool TurnUpright(Image& image, int orientation);
