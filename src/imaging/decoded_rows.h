// Rows of a decoded photo on their way to the size on show: RGBA rows are laid on the
// backdrop, then every row is copied straight into the image or, when the photo is
// larger, fed to the area average. Shared by the decoders that produce whole rows
// (PNG, HEIF); JPEG has its own scanline loop and WebP scales in libwebp.
#pragma once

#include <cstdint>
#include <memory>

#include "core/image.h"
#include "imaging/area_average.h"

// The colour a photo's transparent parts are laid on: the window's background, so that
// a PNG or WebP with alpha looks in the window as it would in a viewer on that colour.
struct RgbColour {
    uint8_t red = 0, green = 0, blue = 0;
};

// width RGBA pixels laid on backdrop into width RGB pixels. With premultiplied the colour
// channels already carry their alpha (as libwebp's scaler delivers them).
void CompositeRow(const uint8_t* rgba, uint8_t* rgb, int32_t width, RgbColour backdrop, bool premultiplied);

struct DecodedRows {
    Image image;              // the target, targetWidth x targetHeight Rgb24
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int channels = 3;         // 3 (RGB) or 4 (RGBA) per source pixel
    bool premultiplied = false;
    RgbColour backdrop;
    AreaAverager averager;    // used when the source is larger than the target
    std::unique_ptr<uint8_t[]> rgbRow;  // one composited source row
    int32_t rowsTaken = 0;
};

// Prepares for sourceWidth x sourceHeight rows of channels bytes per pixel, to become a
// targetWidth x targetHeight image (no larger than the source). False when memory runs out
// or the sizes do not fit.
bool StartDecodedRows(DecodedRows& rows, int32_t sourceWidth, int32_t sourceHeight, int channels,
                      int32_t targetWidth, int32_t targetHeight, RgbColour backdrop);

// Takes the next source row. Rows past the last are ignored.
void TakeDecodedRow(DecodedRows& rows, const uint8_t* row);

// True once every source row has come and the image is complete.
bool DecodedRowsComplete(const DecodedRows& rows);
