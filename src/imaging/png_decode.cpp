// As with libjpeg, each libpng call sequence runs in one C-style function whose frame
// holds no C++ objects: libpng's errors longjmp back to its setjmp.
#include "imaging/png_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <png.h>

#include "imaging/colour_profile.h"
#include "imaging/photo_orientation.h"

namespace {

// Deflate turns one byte into at most 1032; a file whose pixels need more than this many
// bytes per byte of the file cannot hold them, whatever its header claims.
constexpr int64_t MaxInflation = 1100;
// A profile or EXIF block beyond this is no photo's (the profile is cut there anyway).
constexpr png_alloc_size_t MaxChunkBytes = MaxProfileBytes;

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool ranOut;
};

struct PngErrors {
    std::jmp_buf jump;
    char message[200];
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->size - source->at < length) {
        source->ranOut = true;
        png_error(png, "unexpected end of file");
    }
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

void OnError(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
    std::longjmp(errors->jump, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct PngInfo {
    uint32_t width;
    uint32_t height;
    bool alpha;
    bool interlaced;
    uint8_t* icc;  // malloc'ed copies, freed by the caller
    uint32_t iccSize;
    uint8_t* exif;
    uint32_t exifSize;
};

// One decode; with rows set the rows are streamed into it, otherwise only the header
// and the chunks before the image data are read into info.
enum class PngStatus { Ok, Unreadable, Truncated, NoMemory };

void SetUp(png_structp png, png_infop info) {
    png_set_user_limits(png, MaxImageSide, MaxImageSide);
    png_set_chunk_malloc_max(png, MaxChunkBytes);
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_USE);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
}

PngStatus RunPng(PngSource* source, PngInfo* out, DecodedRows* rows, uint8_t* whole, PngErrors* errors) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, errors, OnError, OnWarning);
    if (!png) return PngStatus::NoMemory;
    png_infop info = png_create_info_struct(png);
    // Set after setjmp and read after a longjmp: volatile, so the jump cannot lose them.
    uint8_t* volatile row = nullptr;
    volatile PngStatus status = PngStatus::Ok;
    if (!info) {
        status = PngStatus::NoMemory;
    } else if (setjmp(errors->jump) == 0) {
        png_set_read_fn(png, source, ReadFromMemory);
        SetUp(png, info);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        out->width = png_get_image_width(png, info);
        out->height = png_get_image_height(png, info);
        out->alpha = png_get_channels(png, info) == 4;
        out->interlaced = passes > 1;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profileSize = 0;
        if (!rows && png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) && profileSize > 0 &&
            (out->icc = static_cast<uint8_t*>(std::malloc(profileSize)))) {
            std::memcpy(out->icc, profile, profileSize);
            out->iccSize = profileSize;
        }
        png_bytep exif = nullptr;
        png_uint_32 exifSize = 0;
        if (!rows && png_get_eXIf_1(png, info, &exifSize, &exif) && exifSize > 0 &&
            (out->exif = static_cast<uint8_t*>(std::malloc(exifSize + 6)))) {
            std::memcpy(out->exif, "Exif\0\0", 6);
            std::memcpy(out->exif + 6, exif, exifSize);
            out->exifSize = exifSize + 6;
        }
        const size_t rowBytes = png_get_rowbytes(png, info);
        if (rows && rowBytes != static_cast<size_t>(rows->sourceWidth) * rows->channels) {
            status = PngStatus::Unreadable;
            std::snprintf(errors->message, sizeof errors->message, "unerwartete Zeilenlänge");
        } else if (rows && whole) {
            // Interlaced: the passes fill the whole image before any row is final.
            for (int pass = 0; pass < passes; ++pass)
                for (uint32_t y = 0; y < out->height; ++y) png_read_row(png, whole + y * rowBytes, nullptr);
            for (uint32_t y = 0; y < out->height; ++y) TakeDecodedRow(*rows, whole + y * rowBytes);
        } else if (rows) {
            row = static_cast<uint8_t*>(std::malloc(rowBytes));
            if (!row) {
                status = PngStatus::NoMemory;
            } else {
                for (uint32_t y = 0; y < out->height; ++y) {
                    png_read_row(png, row, nullptr);
                    TakeDecodedRow(*rows, row);
                }
            }
        }
    } else {
        status = source->ranOut ? PngStatus::Truncated : PngStatus::Unreadable;
    }
    std::free(row);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return status;
}

std::string Reason(PngStatus status, const PngErrors& errors) {
    switch (status) {
        case PngStatus::Ok: return {};
        case PngStatus::Truncated: return "Die Datei ist unvollständig (vorzeitiges Ende)";
        case PngStatus::NoMemory: return "Für das Bild ist nicht genug Speicher frei";
        case PngStatus::Unreadable: break;
    }
    return std::string("Die Datei ist kein lesbares PNG-Bild (") + errors.message + ")";
}

}  // namespace

PhotoHeader ReadPngHeader(const uint8_t* data, size_t size) {
    PhotoHeader header;
    header.format = PhotoFormat::Png;
    PngSource source{data, size, 0, false};
    PngInfo info{};
    PngErrors errors{};
    const PngStatus status = RunPng(&source, &info, nullptr, nullptr, &errors);
    if (info.exif) header.orientation = ExifOrientation(info.exif, info.exifSize);
    if (info.icc) header.iccProfile.assign(info.icc, info.icc + info.iccSize);
    std::free(info.exif);
    std::free(info.icc);
    if (status != PngStatus::Ok) {
        header = PhotoHeader{};
        header.format = PhotoFormat::Png;
        header.error = Reason(status, errors);
        return header;
    }
    const int64_t pixels = int64_t{info.width} * info.height;
    if (pixels > MaxPhotoPixels) {
        header.error = "Das Bild ist zu groß (mehr als 1000 Megapixel)";
        return header;
    }
    if (pixels * (info.alpha ? 4 : 3) > int64_t(size) * MaxInflation) {
        header.error = "Die Datei ist beschädigt (ihr Inhalt passt nicht zur angegebenen Bildgröße)";
        return header;
    }
    header.ok = true;
    header.width = static_cast<int32_t>(info.width);
    header.height = static_cast<int32_t>(info.height);
    header.alpha = info.alpha;
    return header;
}

DecodedPhoto DecodePng(const uint8_t* data, size_t size, const PhotoHeader& header, int32_t width, int32_t height,
                       RgbColour backdrop) {
    DecodedPhoto result;
    DecodedRows rows;
    if (!StartDecodedRows(rows, header.width, header.height, header.alpha ? 4 : 3, width, height, backdrop)) {
        result.error = "Für das Bild ist nicht genug Speicher frei";
        return result;
    }
    PngSource source{data, size, 0, false};
    PngInfo info{};
    PngErrors errors{};
    // An interlaced file is held whole; its size was checked against the file's in the header.
    std::unique_ptr<uint8_t[]> whole;
    const PngStatus probe = RunPng(&source, &info, nullptr, nullptr, &errors);
    std::free(info.exif);
    std::free(info.icc);
    if (probe == PngStatus::Ok && info.interlaced) {
        whole.reset(new (std::nothrow) uint8_t[size_t(header.width) * header.height * rows.channels]);
        if (!whole) {
            result.error = "Für das Bild ist nicht genug Speicher frei";
            return result;
        }
    }
    source = PngSource{data, size, 0, false};
    info = PngInfo{};
    const PngStatus status = probe != PngStatus::Ok ? probe : RunPng(&source, &info, &rows, whole.get(), &errors);
    std::free(info.exif);
    std::free(info.icc);
    if (status != PngStatus::Ok) {
        result.error = Reason(status, errors);
        return result;
    }
    if (int64_t(info.width) != header.width || int64_t(info.height) != header.height || !DecodedRowsComplete(rows)) {
        result.error = "Die Datei ist kein lesbares PNG-Bild (unerwartete Ausgabe von libpng)";
        return result;
    }
    result.ok = true;
    result.image = std::move(rows.image);
    return result;
}
