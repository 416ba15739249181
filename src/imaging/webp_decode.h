// Reading WebP photos with libwebp: lossy and lossless, with or without alpha, scaled by
// libwebp itself to the size on show so a large photo is never held whole. Transparency
// is laid on the backdrop; the ICCP profile and the EXIF orientation are reported like a
// JPEG's. Animations are refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/photo_decode.h"

// Both as ReadPhotoHeader and DecodePhoto, which checks the wanted size first.

PhotoHeader ReadWebpHeader(const uint8_t* data, size_t size);
DecodedPhoto DecodeWebp(const uint8_t* data, size_t size, const PhotoHeader& header, int32_t width, int32_t height,
                        RgbColour backdrop);
