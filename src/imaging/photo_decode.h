// Reading photo files: the whole file into memory, then libjpeg on that buffer.
//
// A big phone photo is never decoded at full size when it will be shown smaller:
// libjpeg's DCT scaling decodes at the smallest M/8 that is still at least as large
// as the wanted size, and an area average takes it the rest of the way while the
// scanlines stream in, so neither the full-size nor the scaled image is ever held.
// Output is always 24-bit RGB (greyscale becomes grey RGB); CMYK and YCCK files,
// damaged or truncated files and anything that is not a JPEG fail with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/image.h"

// Headers that claim more pixels than this are refused before any pixel buffer exists.
constexpr int64_t MaxPhotoPixels = 1'000'000'000;

struct FileBytes {
    ByteBuffer data;
    size_t size = 0;
};

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, FileBytes& bytes);

struct PhotoSize {
    bool ok = false;
    int32_t width = 0;   // the photo's own size as the program can hold it: the stored size, or,
    int32_t height = 0;  // for a side over MaxImageSide, the largest DCT-scaled size within it
    std::string error;   // why not, when !ok
};

// Reads only the header.
PhotoSize ReadJpegSize(const uint8_t* data, size_t size);

struct DecodedPhoto {
    bool ok = false;
    Image image;         // 24-bit, exactly the size asked for
    std::string error;   // why not, when !ok
};

// Decodes to exactly width x height, which must lie within ReadJpegSize's size;
// asking for that size itself decodes without any averaging.
DecodedPhoto DecodeJpeg(const uint8_t* data, size_t size, int32_t width, int32_t height);
