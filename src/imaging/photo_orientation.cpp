// Reading the orientation tag with libexif and moving pixels to match it.
#include "imaging/photo_orientation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <libexif/exif-data.h>

int ExifOrientation(const uint8_t* block, size_t size) {
    static const uint8_t ExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!block) return 1;
    // libexif reads the TIFF structure only behind the APP1 header.
    const bool bareTiff = size >= 4 && (std::memcmp(block, "II*\0", 4) == 0 || std::memcmp(block, "MM\0*", 4) == 0);
    std::vector<uint8_t> withHeader;
    if (bareTiff) {
        withHeader.assign(ExifHeader, ExifHeader + sizeof ExifHeader);
        withHeader.insert(withHeader.end(), block, block + size);
    }
    const uint8_t* app1 = bareTiff ? withHeader.data() : block;
    size = bareTiff ? withHeader.size() : size;
    if (size < sizeof ExifHeader || std::memcmp(app1, ExifHeader, sizeof ExifHeader) != 0) return 1;
    ExifData* exif = exif_data_new();
    if (!exif) return 1;
    // Read as it is: no tags added, removed or "corrected" on the way in.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif, app1, static_cast<unsigned int>(size));
    int orientation = 1;
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data && entry->size >= 2) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        if (value >= 1 && value <= 8) orientation = value;
    }
    exif_data_unref(exif);
    return orientation;
}

namespace {

void MirrorRows(Image& image) {
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* left = image.Row(y);
        uint8_t* right = left + (image.width - 1) * 3;
        for (; left < right; left += 3, right -= 3) std::swap_ranges(left, left + 3, right);
    }
}

void FlipColumns(Image& image) {
    const size_t rowBytes = static_cast<size_t>(image.width) * 3;
    for (int32_t top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(image.Row(top), image.Row(top) + rowBytes, image.Row(bottom));
}

}  // namespace

bool TurnUpright(Image& image, int orientation) {
    if (image.Empty() || orientation < 2 || orientation > 8) return true;
    if (!SwapsSides(orientation)) {
        if (orientation == 2 || orientation == 3) MirrorRows(image);
        if (orientation == 3 || orientation == 4) FlipColumns(image);
        return true;
    }
    Image upright = AllocateImage(image.height, image.width, PixelFormat::Rgb24);
    if (upright.Empty()) return false;
    // Upright pixel (u, v) comes from stored pixel (x, y); walking the stored rows in order
    // keeps the reads sequential, the writes go down a column.
    const int32_t w = image.width, h = image.height;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* from = image.Row(y);
        for (int32_t x = 0; x < w; ++x, from += 3) {
            int32_t u = 0, v = 0;
            switch (orientation) {
                case 5: u = y, v = x; break;                  // transpose
                case 6: u = h - 1 - y, v = x; break;          // quarter turn clockwise
                case 7: u = h - 1 - y, v = w - 1 - x; break;  // transverse
                default: u = y, v = w - 1 - x; break;         // 8: quarter turn anticlockwise
            }
            uint8_t* to = upright.Row(v) + static_cast<size_t>(u) * 3;
            to[0] = from[0], to[1] = from[1], to[2] = from[2];
        }
    }
    image = std::move(upright);
    return true;
}
