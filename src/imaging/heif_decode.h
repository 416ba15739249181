// Reading HEIC/HEIF photos with libheif: the primary image, decoded whole (HEVC has no
// cheaper reduced decode; the embedded thumbnails are too small and not exact) and then
// area-averaged to the size on show. libheif applies the file's own rotation, mirroring
// and crop (see ReadPhotoHeader). An ICC profile is reported as it is;
// an nclx colour description with other primaries than sRGB's (Display P3, BT.2020) is
// turned into an equivalent profile, so the caller converts either the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/photo_decode.h"

// Both as ReadPhotoHeader and DecodePhoto, which checks the wanted size first.

// Before starting workers that each take a core: libheif then decodes a grid's tiles one
// after another on the caller's thread instead of spreading them over threads of its own.
void DecodeHeifOnOneThread();

PhotoHeader ReadHeifHeader(const uint8_t* data, size_t size);
DecodedPhoto DecodeHeif(const uint8_t* data, size_t size, const PhotoHeader& header, int32_t width, int32_t height,
                        RgbColour backdrop);
