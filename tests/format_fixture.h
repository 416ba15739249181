// PNG and WebP files made with the libraries' own writers, for the tests and the fuzz seeds.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

#include "core/image.h"

// A PNG written with libpng's own writer: 8 or 16 bits a sample (16-bit samples are the
// 8-bit ones times 257, so both stand for the same colour), RGB or RGBA, optionally
// interlaced and with iCCP and eXIf chunks (exif as a JPEG's APP1 block, "Exif\0\0" first).
// With palette, an RGB image is stored as indices into 256 colours: index v stands for
// (v, 9v/10, 8v/10), and each pixel's red value is its index.
struct PngWrite {
    std::vector<uint8_t> bytes;
};
void CollectPng(png_structp png, png_bytep data, png_size_t length);
std::vector<uint8_t> WritePng(const Image& image, int bits, bool interlaced, const std::vector<uint8_t>& icc,
                              const std::vector<uint8_t>& exif, bool palette = false);

// A WebP of an RGBA image, lossless or lossy (quality 95), with ICCP and EXIF chunks
// when given (which makes it the extended format, VP8X).
std::vector<uint8_t> WriteWebp(const Image& rgba, bool lossless, const std::vector<uint8_t>& icc,
                               const std::vector<uint8_t>& exif);
