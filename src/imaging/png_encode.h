// Encoding 32-bit images as PNG bytes in memory; putting them on disk is the caller's job.
//
// The file is fixed to the last byte by its settings: IHDR with bit depth 8, colour
// type 6 (RGBA), compression 0, filter method 0, no interlacing; every row with filter
// type None; zlib at level 9 with libpng's other defaults; and no chunks besides
// IHDR, IDAT and IEND. Writing to memory lets the caller replace a file atomically.
//
// Pixel layout: Rgba32 only, rows top-down at Row(y) with any stride, each pixel
// R, G, B, A with straight alpha; the bytes go into the file exactly as stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"

// Replaces png with the encoded file. False, with png empty and error saying why, for
// an image that is not a non-empty Rgba32 image or when libpng fails or memory runs out.
bool EncodePng(const Image& rgba, std::vector<uint8_t>& png, std::string& error);
