// Reading photo files: the file mapped into memory, then libjpeg on those bytes.
//
// A big phone photo is never decoded at full size when it will be shown smaller:
// libjpeg's DCT scaling decodes at the smallest M/8 that is still at least as large
// as the wanted size, and an area average takes it the rest of the way while the
// scanlines stream in, so neither the full-size nor the scaled image is ever held.
// Output is always 24-bit RGB as stored: greyscale becomes grey RGB, CMYK and YCCK
// are turned into RGB on the way (see colour_profile.h); turning the photo upright
// and into sRGB is left to the caller, on the reduced image.
//
// A file's decoding may cost only what its size justifies: coefficient memory and the
// work of all scans together are budgeted from the file size (see photo_decode.cpp),
// so a tiny file claiming a huge progressive image, or one with thousands of scans,
// fails quickly with a reason instead of taking gigabytes or minutes. The embedded
// colour profile gets the same memory budget (see colour_profile.h).
//
// The header is read once: ReadJpegHeader keeps libjpeg's decompressor with what it
// found, and DecodeJpeg goes on from there. The mapping is read under a guard (see
// mapping_guard.h), so a file that shrinks meanwhile fails the load with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/image.h"
#include "imaging/colour_profile.h"
#include "imaging/decoded_rows.h"
#include "imaging/photo_format.h"

// Headers that claim more pixels than this are refused before any pixel buffer exists.
constexpr int64_t MaxPhotoPixels = 1'000'000'000;
// Far above any real photo (a dozen or so scans), far below what makes a decode crawl.
constexpr int MaxProgressiveScans = 300;
// WebP and HEIF files are read into memory whole; no photo of either comes near this.
constexpr size_t MaxCopiedFileBytes = size_t{128} << 20;

// A photo file's bytes. JPEG and PNG are mapped read-only: the pages come straight from
// the file cache, no fresh buffer has to be faulted in before decoding starts, and their
// decoders read the mapping under a guard (a file that shrinks meanwhile fails the load).
// libwebp and libheif cannot be jumped out of, so their files are read into memory of
// their own instead, where a shortened file is noticed by the read itself.
struct MappedFile {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::unique_ptr<uint8_t[]> copy;  // set when data is a copy rather than a mapping

    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
};

// What decoding a file of fileSize bytes may allocate, for the pixels as for the profile.
// The formats other than JPEG measure it against their image data alone (PNG's IDAT
// chunks, WebP's image chunk, the HEIF tiles' coded bytes), so padding buys nothing.
int64_t PhotoMemoryBudget(size_t fileSize);

// The reason given for a file that got shorter (or unreadable) while it was read.
extern const char* const ShrankReason;

// The reason given for a photo whose decoding would need more than its budget.
std::string OverBudgetReason(int64_t needed, int64_t budget);

// Which files MapPhotoFile takes: JPEG only (the window's "Bild laden"), or any photo
// format the program reads.
enum class PhotoTypes { JpegOnly, Any };

// Maps (or, for WebP and HEIF, reads) a regular file that starts with the signature of an
// accepted format; anything else is refused after reading at most its first
// PhotoSignatureBytes bytes. False with a German reason in error.
bool MapPhotoFile(const std::string& path, MappedFile& file, std::string& error,
                  PhotoTypes types = PhotoTypes::JpegOnly);

struct JpegSession;

struct PhotoHeader {
    bool ok = false;
    PhotoFormat format = PhotoFormat::Jpeg;
    int32_t width = 0;   // the photo's own size as the program can hold it: the stored size, or,
    int32_t height = 0;  // for a side over MaxImageSide, the largest DCT-scaled size within it
    int orientation = 1;              // the EXIF orientation, 1-8; 1 without a usable tag
    std::vector<uint8_t> iccProfile;  // the embedded colour profile, empty without one
    bool cmyk = false;                // stored as CMYK or YCCK
    bool invertedCmyk = false;        // with Adobe's marker, whose CMYK files store 255 - ink
    ColourConversion colour;          // the profile, opened once: description, warning, conversion to sRGB
    bool alpha = false;               // has transparency, laid on the backdrop while decoding
    std::string error;                // why not, when !ok
    std::shared_ptr<JpegSession> session;  // the decompressor that read this header, for one DecodeJpeg
};

// What a header reader does with the embedded profile of an RGB photo: only describe it,
// or also prepare its conversion to sRGB. A CMYK photo's is always prepared.
enum class ProfileUse { Describe, Convert };

// Reads only the header and the markers before the image data.
PhotoHeader ReadJpegHeader(const uint8_t* data, size_t size, ProfileUse profileUse = ProfileUse::Convert);

struct DecodedPhoto {
    bool ok = false;
    Image image;          // 24-bit, exactly the size asked for, as stored (not turned upright)
    std::string error;    // why not, when !ok
    std::string warning;  // set when the data was damaged but complete: the photo may show faults
};

// Decodes to exactly width x height, which must lie within the header's size; asking
// for that size itself decodes without any averaging. header is ReadJpegHeader's
// answer for the same bytes; its decompressor is used up by the first decode, a further
// one reads the header again.
DecodedPhoto DecodeJpeg(const uint8_t* data, size_t size, const PhotoHeader& header, int32_t width, int32_t height);
// The same, reading the header itself.
DecodedPhoto DecodeJpeg(const uint8_t* data, size_t size, int32_t width, int32_t height);

// Any format the program reads, told by the bytes (see photo_format.h). A HEIF photo's
// own rotation, mirroring and crop are part of its image, as its size says: the coded
// picture under them is padded and cropped, no photo anyone took. Its orientation stays
// 1: the EXIF orientation such files also carry describes the same turn, and applying
// it too would turn the photo twice.
// The embedded profile (ICC, or HEIF's nclx primaries as one) is opened as ReadJpegHeader
// opens a JPEG's, within the same memory budget.
PhotoHeader ReadPhotoHeader(const uint8_t* data, size_t size, ProfileUse profileUse = ProfileUse::Convert);

// Decodes to exactly width x height within the header's size, transparency laid on
// backdrop; header is ReadPhotoHeader's answer for the same bytes.
DecodedPhoto DecodePhoto(const uint8_t* data, size_t size, const PhotoHeader& header, int32_t width, int32_t height,
                         RgbColour backdrop);
