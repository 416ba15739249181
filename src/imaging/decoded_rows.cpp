/*
 * Turns decoded source rows into the target Rgb24 image: StartDecodedRows checks the sizes and
 * allocates, then TakeDecodedRow is called once per source row, top to bottom, and
 * DecodedRowsComplete tells whether the image is finished. Each call works out afresh whether
 * source and target sizes match; if they do, each row goes straight into its image row, otherwise
 * through rgbRow into the area averager, which writes target rows itself.
 */
#include "imaging/decoded_rows.h"

#include <cstring>
#include <new>

void CompositeRow(const uint8_t* rgba, uint8_t* rgb, int32_t width, RgbColour backdrop, bool premultiplied) {
    const uint32_t back[3] = {backdrop.red, backdrop.green, backdrop.blue};
    for (int32_t x = 0; x < width; ++x, rgba += 4, rgb += 3) {
        const uint32_t alpha = rgba[3], rest = 255 - alpha;
        for (int c = 0; c < 3; ++c) {
            // Rounded to nearest; both forms give exactly the colour for alpha 255 and the backdrop for 0.
            const uint32_t value = premultiplied ? rgba[c] * 255 + back[c] * rest : rgba[c] * alpha + back[c] * rest;
            // Adding 127 before dividing rounds to nearest: colour 200 at alpha 128 on black gives
            // 25600, and (25600 + 127) / 255 = 100.
            rgb[c] = static_cast<uint8_t>((value + 127) / 255);
        }
    }
}

bool StartDecodedRows(DecodedRows& rows, int32_t sourceWidth, int32_t sourceHeight, int channels,
                      int32_t targetWidth, int32_t targetHeight, RgbColour backdrop) {
    // Resetting first means a failed start leaves no sizes, buffers or row count from an earlier
    // photo.
    rows = DecodedRows{};
    if (sourceWidth < 1 || sourceHeight < 1 || sourceWidth > MaxImageSide || sourceHeight > MaxImageSide ||
        targetWidth > sourceWidth || targetHeight > sourceHeight || (channels != 3 && channels != 4))
        return false;
    rows.sourceWidth = sourceWidth;
    rows.sourceHeight = sourceHeight;
    rows.channels = channels;
    rows.backdrop = backdrop;
    rows.image = AllocateImage(targetWidth, targetHeight, PixelFormat::Rgb24);
    if (rows.image.Empty()) return false;
    const bool straight = targetWidth == sourceWidth && targetHeight == sourceHeight;
    if (!straight && !StartAreaAverage(rows.averager, sourceWidth, sourceHeight, targetWidth, targetHeight))
        return false;
    if (channels == 4 || !straight) {
        rows.rgbRow.reset(new (std::nothrow) uint8_t[static_cast<size_t>(sourceWidth) * 3]);
        if (!rows.rgbRow) return false;
    }
    return true;
}

void TakeDecodedRow(DecodedRows& rows, const uint8_t* row) {
    // Surplus rows are dropped, so rowsTaken never passes sourceHeight and no image row past the
    // last is written.
    if (rows.rowsTaken >= rows.sourceHeight) return;
    const bool straight = rows.image.width == rows.sourceWidth && rows.image.height == rows.sourceHeight;
    uint8_t* rgb = straight ? rows.image.Row(rows.rowsTaken) : rows.rgbRow.get();
    if (rows.channels == 4)
        CompositeRow(row, rgb, rows.sourceWidth, rows.backdrop, rows.premultiplied);
    else
        std::memcpy(rgb, row, static_cast<size_t>(rows.sourceWidth) * 3);
    if (!straight) FeedAreaAverage(rows.averager, rgb, rows.image);
    ++rows.rowsTaken;
}

bool DecodedRowsComplete(const DecodedRows& rows) {
    const bool straight = rows.image.width == rows.sourceWidth && rows.image.height == rows.sourceHeight;
    // When shrinking, the source rows alone are not enough: the averager must also have emitted
    // every target row.
    return rows.rowsTaken == rows.sourceHeight && (straight || rows.averager.nextTargetRow == rows.image.height);
}
