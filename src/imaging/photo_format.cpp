/*
 * Tells a photo's format from its leading bytes. JPEG, PNG and WebP are recognised by fixed
 * signatures; HEIF is recognised by its ftyp box's major brand, or, when that brand is generic, by
 * the absence of an AVIF brand. PhotoFormatName gives each format's display name.
 */
#include "imaging/photo_format.h"

#include <cstring>

namespace {

// False when the buffer ends before at + length, so callers can probe any offset without reading
// past the end.
bool StartsWith(const uint8_t* bytes, size_t size, size_t at, const char* text, size_t length) {
    return size >= at + length && std::memcmp(bytes + at, text, length) == 0;
}

// Major brands of HEVC-coded still images.
bool IsHeifBrand(const uint8_t* brand) {
    static const char* const Brands[] = {"heic", "heix", "heim", "heis"};
    for (const char* known : Brands)
        if (std::memcmp(brand, known, 4) == 0) return true;
    return false;
}

bool IsHeif(const uint8_t* bytes, size_t size) {
    if (!StartsWith(bytes, size, 4, "ftyp", 4) || size < 16) return false;
    // The box size is big-endian. Sixteen bytes hold size, type, major brand and minor version,
    // and brands follow in four-byte entries.
    const uint32_t boxSize = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    if (boxSize < 16 || boxSize % 4 != 0) return false;
    // The major brand decides; only a generic one ("mif1") lets the compatible brands
    // say which codec: an AVIF file is mif1 too, with avif among its brands.
    const uint8_t* major = bytes + 8;
    if (std::memcmp(major, "mif1", 4) != 0 && std::memcmp(major, "msf1", 4) != 0) return IsHeifBrand(major);
    // Brands are scanned only within both the box and the buffer. For example, boxSize 24 with 32
    // bytes checks offsets 16 and 20.
    const size_t end = boxSize < size ? boxSize : size;
    for (size_t at = 16; at + 4 <= end; at += 4)
        if (std::memcmp(bytes + at, "avif", 4) == 0 || std::memcmp(bytes + at, "avis", 4) == 0) return false;
    return true;
}

}  // namespace

PhotoFormat SniffPhotoFormat(const uint8_t* bytes, size_t size) {
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return PhotoFormat::Jpeg;
    if (StartsWith(bytes, size, 0, "\x89PNG\r\n\x1A\n", 8)) return PhotoFormat::Png;
    if (StartsWith(bytes, size, 0, "RIFF", 4) && StartsWith(bytes, size, 8, "WEBP", 4)) return PhotoFormat::Webp;
    if (IsHeif(bytes, size)) return PhotoFormat::Heif;
    return PhotoFormat::Unknown;
}

const char* PhotoFormatName(PhotoFormat format) {
    switch (format) {
        case PhotoFormat::Jpeg: return "JPEG";
        case PhotoFormat::Png: return "PNG";
        case PhotoFormat::Webp: return "WebP";
        case PhotoFormat::Heif: return "HEIF";
        case PhotoFormat::Unknown: break;
    }
    // Unknown, and any value not listed, gets the German fallback name.
    return "unbekannt";
}
