// As with libjpeg, each libpng call sequence runs in one C-style function whose frame
// holds no C++ objects: libpng's errors, and a SIGBUS from a file that shrank while its
// mapping is read, jump back to its sigsetjmp.
#include "imaging/png_decode.h"

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <png.h>
#include <zlib.h>

#include "imaging/colour_profile.h"
#include "imaging/photo_orientation.h"
#include "os/mapping_guard.h"

namespace {

// Deflate turns one byte into at most 1032; image data that inflates to more than this
// many bytes per byte of its IDAT chunks cannot hold the rows its header claims.
constexpr int64_t MaxInflation = 1032;
constexpr int64_t InflationSlack = 1024;
// A profile or EXIF block beyond this is no photo's (the profile is cut there anyway).
constexpr png_alloc_size_t MaxChunkBytes = MaxProfileBytes;
// Ancillary chunks libpng keeps beyond the ones read here: a photo has a handful.
constexpr png_uint_32 MaxCachedChunks = 32;
// Text and suggested palettes are never used, and a file may hold thousands of them, each
// inflating to megabytes: they are skipped unread.
constexpr png_byte SkippedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0";

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool ranOut;
};

struct PngErrors {
    sigjmp_buf jump;  // saved with the signal mask, which a jump from the SIGBUS handler restores
    MappingGuard guard;
    char message[200];
    char damagedChunk[5];  // the first chunk whose checksum is wrong, empty while none is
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
    siglongjmp(errors->jump, 1);
}

void NoteDamage(PngErrors* errors, const uint8_t* type) {
    if (errors->damagedChunk[0]) return;
    for (int i = 0; i < 4; ++i) errors->damagedChunk[i] = std::isalpha(type[i]) ? static_cast<char>(type[i]) : '?';
}

// Only a wrong checksum matters: libpng's other warnings are about oddities it mends.
void OnWarning(png_structp png, png_const_charp message) {
    if (!std::strstr(message, "CRC error") || std::strlen(message) < 4) return;
    NoteDamage(static_cast<PngErrors*>(png_get_error_ptr(png)), reinterpret_cast<const uint8_t*>(message));
}

uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// What the chunk list holds beyond libpng's reach: the bytes of all IDAT chunks, and
// the checksums of the chunks after the image data, which a decode never reads.
void ScanChunks(const PngSource* source, PngErrors* errors, int64_t* imageDataBytes) {
    bool seenImageData = false;
    for (size_t at = 8; source->size - at >= 12;) {
        const uint8_t* chunk = source->data + at;
        const uint32_t length = BigEndian32(chunk);
        if (length > source->size - at - 12) break;
        const bool imageData = std::memcmp(chunk + 4, "IDAT", 4) == 0;
        if (imageData) {
            *imageDataBytes += length;
            seenImageData = true;
        } else if (seenImageData) {
            const uLong crc = crc32(crc32(0, nullptr, 0), chunk + 4, length + 4);
            if (crc != BigEndian32(chunk + 8 + length)) NoteDamage(errors, chunk + 4);
        }
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) break;
        at += size_t{length} + 12;
    }
}

struct PngInfo {
    uint32_t width;
    uint32_t height;
    bool alpha;
    bool interlaced;
    size_t fileRowBytes;  // a row as stored, before expansion
    size_t rowBytes;      // a row as decoded, 8-bit RGB or RGBA
    int64_t imageDataBytes;
    uint8_t* icc;  // malloc'ed copies, freed by the caller
    uint32_t iccSize;
    uint8_t* exif;
    uint32_t exifSize;
};

// One decode; with rows set the rows are streamed into it, otherwise only the header
// and the chunks before the image data are read into info.
enum class PngStatus { Ok, Unreadable, Truncated, NoMemory, Shrank };

void SetUp(png_structp png, png_infop info) {
    png_set_user_limits(png, MaxImageSide, MaxImageSide);
    png_set_chunk_malloc_max(png, MaxChunkBytes);
    png_set_chunk_cache_max(png, MaxCachedChunks);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, SkippedChunks, 4);
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_USE);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
}

// An interlaced file's passes 1 to 6 fill only the even rows and the last pass only the
// odd ones, so the even rows are held (half the image) and the odd rows go straight on:
// every row leaves in order, during the last pass, as soon as it is final.
void ReadInterlaced(png_structp png, int passes, uint32_t height, size_t rowBytes, uint8_t* evenRows, uint8_t* oddRow,
                    DecodedRows* rows) {
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = y % 2 ? oddRow : evenRows + size_t{y / 2} * rowBytes;
            png_read_row(png, row, nullptr);
            if (pass == passes - 1) TakeDecodedRow(*rows, row);
        }
}

PngStatus RunPng(PngSource* source, PngInfo* out, DecodedRows* rows, uint8_t* evenRows, PngErrors* errors) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, errors, OnError, OnWarning);
    if (!png) return PngStatus::NoMemory;
    png_infop info = png_create_info_struct(png);
    // Set after sigsetjmp and read after a jump: volatile, so the jump cannot lose them.
    uint8_t* volatile row = nullptr;
    volatile PngStatus status = PngStatus::Ok;
    if (!info) {
        status = PngStatus::NoMemory;
    } else if (sigsetjmp(errors->jump, 1) == 0) {
        EnterMappingGuard(errors->guard, &errors->jump, source->data, source->size);
        png_set_read_fn(png, source, ReadFromMemory);
        SetUp(png, info);
        out->fileRowBytes = png_get_rowbytes(png, info);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        out->width = png_get_image_width(png, info);
        out->height = png_get_image_height(png, info);
        out->alpha = png_get_channels(png, info) == 4;
        out->interlaced = passes > 1;
        out->rowBytes = png_get_rowbytes(png, info);
        if (!rows) ScanChunks(source, errors, &out->imageDataBytes);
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
        const size_t rowBytes = out->rowBytes;
        if (rows && rowBytes != static_cast<size_t>(rows->sourceWidth) * rows->channels) {
            status = PngStatus::Unreadable;
            std::snprintf(errors->message, sizeof errors->message, "unerwartete Zeilenlänge");
        } else if (rows && (passes > 1) != (evenRows != nullptr)) {
            status = PngStatus::Unreadable;
            std::snprintf(errors->message, sizeof errors->message, "unerwartete Zeilenfolge");
        } else if (rows) {
            row = static_cast<uint8_t*>(std::malloc(rowBytes));
            if (!row) {
                status = PngStatus::NoMemory;
            } else if (evenRows) {
                ReadInterlaced(png, passes, out->height, rowBytes, evenRows, row, rows);
            } else {
                for (uint32_t y = 0; y < out->height; ++y) {
                    png_read_row(png, row, nullptr);
                    TakeDecodedRow(*rows, row);
                }
            }
        }
    } else {
        status = errors->guard.shrank ? PngStatus::Shrank : source->ranOut ? PngStatus::Truncated : PngStatus::Unreadable;
    }
    LeaveMappingGuard(errors->guard);
    std::free(row);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return status;
}

std::string Reason(PngStatus status, const PngErrors& errors) {
    switch (status) {
        case PngStatus::Ok: return {};
        case PngStatus::Truncated: return "Die Datei ist unvollständig (vorzeitiges Ende)";
        case PngStatus::NoMemory: return "Für das Bild ist nicht genug Speicher frei";
        case PngStatus::Shrank: return ShrankReason;
        case PngStatus::Unreadable: break;
    }
    return std::string("Die Datei ist kein lesbares PNG-Bild (") + errors.message + ")";
}

std::string DamageWarning(const PngErrors& errors) {
    if (!errors.damagedChunk[0]) return {};
    return std::string("Die Datei ist beschädigt (Prüfsumme des Abschnitts „") + errors.damagedChunk +
           "“ falsch); das Bild kann Fehler zeigen.";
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
    // Each stored row inflates from the IDAT chunks with its filter byte in front.
    if (int64_t(info.height) * int64_t(info.fileRowBytes + 1) > info.imageDataBytes * MaxInflation + InflationSlack) {
        header.error = "Die Datei ist beschädigt (ihr Inhalt passt nicht zur angegebenen Bildgröße)";
        return header;
    }
    const int64_t held = info.interlaced ? int64_t(info.height / 2 + info.height % 2) * int64_t(info.rowBytes) : 0;
    const int64_t budget = PhotoMemoryBudget(size_t(info.imageDataBytes));
    if (held > budget) {
        header.error = OverBudgetReason(held, budget);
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
    // An interlaced file's even rows are held; their cost was checked against the budget in the header.
    std::unique_ptr<uint8_t[]> evenRows;
    const PngStatus probe = RunPng(&source, &info, nullptr, nullptr, &errors);
    std::free(info.exif);
    std::free(info.icc);
    if (probe == PngStatus::Ok && info.interlaced) {
        evenRows.reset(new (std::nothrow) uint8_t[size_t(header.height / 2 + header.height % 2) * info.rowBytes]);
        if (!evenRows) {
            result.error = "Für das Bild ist nicht genug Speicher frei";
            return result;
        }
    }
    const std::string headerWarning = DamageWarning(errors);
    source = PngSource{data, size, 0, false};
    info = PngInfo{};
    errors = PngErrors{};
    const PngStatus status = probe != PngStatus::Ok ? probe : RunPng(&source, &info, &rows, evenRows.get(), &errors);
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
    result.warning = errors.damagedChunk[0] ? DamageWarning(errors) : headerWarning;
    return result;
}
