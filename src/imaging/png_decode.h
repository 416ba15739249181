// Reading PNG photos with libpng, row by row to the size on show.
//
// Every kind of PNG becomes 8-bit RGB: palettes and grey are expanded, 16-bit samples are
// scaled with rounding (not cut to their high byte), and transparency (an alpha channel or
// a tRNS colour) is laid on the backdrop. An iCCP profile and an eXIf orientation are
// reported like a JPEG's. Only an interlaced file is held whole before averaging.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/photo_decode.h"

// Both as ReadPhotoHeader and DecodePhoto, which checks the wanted size first.

PhotoHeader ReadPngHeader(const uint8_t* data, size_t size);
DecodedPhoto DecodePng(const uint8_t* data, size_t size, const PhotoHeader& header, int32_t width, int32_t height,
                       RgbColour backdrop);
