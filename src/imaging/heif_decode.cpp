#include "imaging/heif_decode.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include <dlfcn.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include "imaging/heif_items.h"

namespace {

// libheif is opened with the first HEIF photo: linked, it brings its HEVC and AV1 codecs
// (x265, libde265, aom, dav1d) into every process start, 6 ms that each JPEG load paid too.
#define KELVARA_HEIF_FUNCTIONS(X) \
    X(heif_context_alloc) \
    X(heif_context_free) \
    X(heif_context_get_primary_image_handle) \
    X(heif_context_read_from_memory_without_copy) \
    X(heif_context_set_maximum_image_size_limit) \
    X(heif_context_set_max_decoding_threads) \
    X(heif_have_decoder_for_format) \
    X(heif_decode_image) \
    X(heif_decoding_options_alloc) \
    X(heif_decoding_options_free) \
    X(heif_image_get_bits_per_pixel_range) \
    X(heif_image_get_height) \
    X(heif_image_get_plane_readonly) \
    X(heif_image_get_width) \
    X(heif_image_handle_get_chroma_bits_per_pixel) \
    X(heif_image_handle_get_color_profile_type) \
    X(heif_image_handle_get_height) \
    X(heif_image_handle_get_luma_bits_per_pixel) \
    X(heif_image_handle_get_nclx_color_profile) \
    X(heif_image_handle_get_raw_color_profile) \
    X(heif_image_handle_get_raw_color_profile_size) \
    X(heif_image_handle_get_width) \
    X(heif_image_handle_has_alpha_channel) \
    X(heif_image_handle_release) \
    X(heif_image_release) \
    X(heif_nclx_color_profile_free)

struct Libheif {
#define KELVARA_HEIF_POINTER(name) decltype(&::name) name = nullptr;
    KELVARA_HEIF_FUNCTIONS(KELVARA_HEIF_POINTER)
#undef KELVARA_HEIF_POINTER
};

// The library's functions, or null when it cannot be opened; looked up once per process.
const Libheif* OpenLibheif() {
    static const Libheif* const library = []() -> const Libheif* {
        void* handle = dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        static Libheif table;
        bool complete = true;
#define KELVARA_HEIF_LOOKUP(name) \
    table.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    complete = complete && table.name;
        KELVARA_HEIF_FUNCTIONS(KELVARA_HEIF_LOOKUP)
#undef KELVARA_HEIF_LOOKUP
        return complete ? &table : nullptr;
    }();
    return library;
}

// Only after Open succeeded.
const Libheif& Heif() { return *OpenLibheif(); }

// HEVC codes a flat area in a few bits per 64 x 64 block; beyond this many pixels decoded
// per byte of coded data (every tile reference counted, each tile's bytes once) a file's
// size claim cannot be honest, and decoding it would take memory (the whole image,
// several bytes a pixel) and time out of all proportion.
constexpr int64_t FreePixels = 16'000'000;
constexpr int64_t MaxPixelsPerByte = 20'000;

std::atomic<bool> oneThread{false};

struct ContextFree {
    void operator()(heif_context* context) const { Heif().heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { Heif().heif_image_handle_release(handle); }
};
struct ImageFree {
    void operator()(heif_image* image) const { Heif().heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { Heif().heif_decoding_options_free(options); }
};

struct OpenHeif {
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleFree> handle;
    std::string error;
};

std::string Reason(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error && error.subcode == heif_suberror_Security_limit_exceeded)
        return std::string("Das Bild ist zu groß (") + error.message + ")";
    if (error.code == heif_error_Memory_allocation_error) return "Für das Bild ist nicht genug Speicher frei";
    if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype)
        return std::string("Die Datei ist ein HEIF-Bild einer nicht unterstützten Art (") + error.message + ")";
    return std::string("Die Datei ist kein lesbares HEIF-Bild (") + error.message + ")";
}

OpenHeif Open(const uint8_t* data, size_t size) {
    OpenHeif open;
    if (!OpenLibheif()) {
        open.error = "HEIF-Bilder können nicht gelesen werden: libheif fehlt (Paket libheif1)";
        return open;
    }
    open.context.reset(Heif().heif_context_alloc());
    if (!open.context) {
        open.error = "Für das Bild ist nicht genug Speicher frei";
        return open;
    }
    // Refused by libheif while reading the boxes, before any pixel memory exists.
    Heif().heif_context_set_maximum_image_size_limit(open.context.get(), MaxImageSide);
    if (oneThread) Heif().heif_context_set_max_decoding_threads(open.context.get(), 0);
    heif_error error = Heif().heif_context_read_from_memory_without_copy(open.context.get(), data, size, nullptr);
    heif_image_handle* handle = nullptr;
    if (error.code == heif_error_Ok) error = Heif().heif_context_get_primary_image_handle(open.context.get(), &handle);
    if (error.code != heif_error_Ok) {
        open.error = Reason(error);
        return open;
    }
    open.handle.reset(handle);
    return open;
}

// An sRGB-like profile with the nclx primaries: most phones describe the curve as sRGB's or
// BT.709's, which differ little in the shadows and not at all in what a plate looks like.
std::vector<uint8_t> ProfileForNclx(const heif_color_profile_nclx& nclx) {
    const cmsCIExyY white{nclx.color_primary_white_x, nclx.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE primaries{{nclx.color_primary_red_x, nclx.color_primary_red_y, 1.0},
                                    {nclx.color_primary_green_x, nclx.color_primary_green_y, 1.0},
                                    {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1.0}};
    const bool linear = nclx.transfer_characteristics == heif_transfer_characteristic_linear;
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = linear ? cmsBuildGamma(nullptr, 1.0) : cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    std::vector<uint8_t> bytes;
    if (!curve) return bytes;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile) return bytes;
    const char* name = nclx.color_primaries == heif_color_primaries_SMPTE_EG_432_1   ? "Display P3 (nclx)"
                       : nclx.color_primaries == heif_color_primaries_ITU_R_BT_2020_2_and_2100_0 ? "BT.2020 (nclx)"
                                                                                    : "nclx";
    if (cmsMLU* description = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(description, "en", "US", name);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    cmsUInt32Number length = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &length) && length > 0) {
        bytes.resize(length);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &length)) bytes.clear();
    }
    cmsCloseProfile(profile);
    return bytes;
}

std::vector<uint8_t> ColourProfile(heif_image_handle* handle) {
    std::vector<uint8_t> bytes;
    const heif_color_profile_type type = Heif().heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        bytes.resize(Heif().heif_image_handle_get_raw_color_profile_size(handle));
        if (bytes.empty() || Heif().heif_image_handle_get_raw_color_profile(handle, bytes.data()).code != heif_error_Ok)
            bytes.clear();
        return bytes;
    }
    heif_color_profile_nclx* nclx = nullptr;
    // For some odd values libheif hands back a description together with an error; it is ours to free either way.
    const heif_error error = Heif().heif_image_handle_get_nclx_color_profile(handle, &nclx);
    if (error.code != heif_error_Ok || !nclx) {
        if (nclx) Heif().heif_nclx_color_profile_free(nclx);
        return bytes;
    }
    // sRGB's own primaries (BT.709) and "unspecified" need no conversion.
    const heif_color_primaries primaries = nclx->color_primaries;
    if (primaries != heif_color_primaries_ITU_R_BT_709_5 && primaries != heif_color_primaries_unspecified)
        bytes = ProfileForNclx(*nclx);
    Heif().heif_nclx_color_profile_free(nclx);
    return bytes;
}


// What the item kinds libheif may lack a decoder for are called in a message.
struct CodedKind {
    const char* type;
    heif_compression_format format;
    const char* name;
};
constexpr CodedKind CodedKinds[] = {
    {"hvc1", heif_compression_HEVC, "HEVC-Bilddaten"},   {"hev1", heif_compression_HEVC, "HEVC-Bilddaten"},
    {"avc1", heif_compression_AVC, "AVC-Bilddaten"},     {"jpeg", heif_compression_JPEG, "JPEG-Bilddaten"},
    {"av01", heif_compression_AV1, "AV1-Bilddaten"},     {"vvc1", heif_compression_VVC, "VVC-Bilddaten"},
    {"evc1", heif_compression_EVC, "EVC-Bilddaten"},     {"j2k1", heif_compression_JPEG2000, "JPEG-2000-Bilddaten"},
};

std::string Printable(const std::string& type) {
    std::string text;
    for (char c : type) text += c >= 0x20 && c < 0x7F ? c : '?';
    return text;
}

// Empty when the installed libheif can decode items of this kind (or derives them itself).
std::string UnsupportedKind(const std::string& type) {
    if (type == "grid" || type == "iovl" || type == "iden") return {};
    for (const CodedKind& kind : CodedKinds)
        if (type == kind.type) return Heif().heif_have_decoder_for_format(kind.format) ? std::string() : kind.name;
    if (type == "unci") return "unkomprimierte Bilddaten";
    return "Bilddaten der Art „" + Printable(type) + "“";
}


// Empty when what the boxes say a decode takes is within reason and the photo's budget.
std::string CostRefusal(const HeifItemLayout& layout, bool alpha) {
    if (layout.width > MaxImageSide || layout.height > MaxImageSide)
        return "Das Bild ist zu groß (Seite über 32767 Pixel) oder hat keine Größe";
    if (!layout.gridConsistent ||
        (layout.decodedPixels > FreePixels && layout.decodedPixels > layout.codedBytes * MaxPixelsPerByte))
        return "Die Datei ist beschädigt (ihr Inhalt passt nicht zur angegebenen Bildgröße)";
    const int64_t needed = HeifDecodeBytes(layout, alpha);
    const int64_t budget = PhotoMemoryBudget(size_t(layout.codedBytes));
    return needed > budget ? OverBudgetReason(needed, budget) : std::string();
}

}  // namespace

void DecodeHeifOnOneThread() { oneThread = true; }

PhotoHeader ReadHeifHeader(const uint8_t* data, size_t size) {
    PhotoHeader header;
    header.format = PhotoFormat::Heif;
    // The boxes are judged before libheif reads them: a grid of thousands of tiles takes it a while.
    const HeifItemLayout layout = ReadHeifItemLayout(data, size);
    const bool measured = layout.ok && layout.width > 0 && layout.height > 0;
    if (layout.ok && OpenLibheif()) {
        std::string kind = UnsupportedKind(layout.type);
        if (kind.empty() && layout.type == "grid" && !layout.tileType.empty()) kind = UnsupportedKind(layout.tileType);
        if (!kind.empty()) {
            header.error = "Die Datei ist ein HEIF-Bild einer nicht unterstützten Art (" + kind + ")";
            return header;
        }
        header.error = measured ? CostRefusal(layout, layout.alphaPixels > 0) : std::string();
        if (!header.error.empty()) return header;
    }
    const OpenHeif open = Open(data, size);
    if (!open.handle) {
        header.error = open.error;
        return header;
    }
    heif_image_handle* handle = open.handle.get();
    const int64_t width = Heif().heif_image_handle_get_width(handle);
    const int64_t height = Heif().heif_image_handle_get_height(handle);
    if (width < 1 || height < 1 || width > MaxImageSide || height > MaxImageSide) {
        header.error = "Das Bild ist zu groß (Seite über 32767 Pixel) oder hat keine Größe";
        return header;
    }
    header.alpha = Heif().heif_image_handle_has_alpha_channel(handle);
    // Where the boxes do not say what is decoded (an overlay, say), the declared size in the
    // costliest layout stands for it, against the whole file.
    HeifItemLayout cost = layout;
    if (!measured) {
        cost.width = width, cost.height = height;
        cost.decodedPixels = width * height;
        cost.codedBytes = int64_t(size);
        cost.coding = HeifCoding{3, 16};
        cost.transformed = true;
        cost.alphaPixels = header.alpha ? width * height : 0;
    }
    header.error = CostRefusal(cost, header.alpha);
    // The coded image must be the one the header describes, turned or cropped.
    const bool sizeFits = (cost.width >= width && cost.height >= height) || (cost.width >= height && cost.height >= width);
    if (header.error.empty() && !sizeFits)
        header.error = "Die Datei ist beschädigt (ihr Inhalt passt nicht zur angegebenen Bildgröße)";
    if (!header.error.empty()) return header;
    header.ok = true;
    header.width = static_cast<int32_t>(width);
    header.height = static_cast<int32_t>(height);
    header.iccProfile = ColourProfile(handle);
    return header;
}

DecodedPhoto DecodeHeif(const uint8_t* data, size_t size, const PhotoHeader& header, int32_t width, int32_t height,
                        RgbColour backdrop) {
    DecodedPhoto result;
    const OpenHeif open = Open(data, size);
    if (!open.handle) {
        result.error = open.error;
        return result;
    }
    std::unique_ptr<heif_decoding_options, OptionsFree> options(Heif().heif_decoding_options_alloc());
    if (!options) {
        result.error = "Für das Bild ist nicht genug Speicher frei";
        return result;
    }
    options->convert_hdr_to_8bit = 1;
    // libheif turns every decoded image into planar RGB before anything else; asking for
    // those planes (8-bit photos) spares it a second, interleaved copy (36 MB for 12
    // megapixels, more than the rest of the work after decoding). A deeper photo is asked
    // for interleaved: only that conversion brings it to 8 bits.
    const bool planar = Heif().heif_image_handle_get_luma_bits_per_pixel(open.handle.get()) == 8 &&
                        Heif().heif_image_handle_get_chroma_bits_per_pixel(open.handle.get()) == 8;
    const int channels = header.alpha ? 4 : 3;
    heif_image* decoded = nullptr;
    const heif_error error = Heif().heif_decode_image(
        open.handle.get(), &decoded, heif_colorspace_RGB,
        planar ? heif_chroma_444 : header.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
        options.get());
    const std::unique_ptr<heif_image, ImageFree> image(decoded);
    if (error.code != heif_error_Ok || !image) {
        result.error = Reason(error);
        return result;
    }
    const heif_channel planes[4] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
    const uint8_t* plane[4] = {};
    int stride[4] = {};
    bool expected = true;
    for (int c = 0; c < (planar ? channels : 1); ++c) {
        const heif_channel channel = planar ? planes[c] : heif_channel_interleaved;
        plane[c] = Heif().heif_image_get_plane_readonly(image.get(), channel, &stride[c]);
        expected = expected && plane[c] && Heif().heif_image_get_width(image.get(), channel) == header.width &&
                   Heif().heif_image_get_height(image.get(), channel) == header.height &&
                   Heif().heif_image_get_bits_per_pixel_range(image.get(), channel) == 8;
    }
    if (!expected) {
        result.error = "Die Datei ist kein lesbares HEIF-Bild (unerwartete Ausgabe von libheif)";
        return result;
    }
    DecodedRows rows;
    std::unique_ptr<uint8_t[]> row(planar ? new (std::nothrow) uint8_t[size_t(header.width) * channels] : nullptr);
    if ((planar && !row) || !StartDecodedRows(rows, header.width, header.height, channels, width, height, backdrop)) {
        result.error = "Für das Bild ist nicht genug Speicher frei";
        return result;
    }
    for (int32_t y = 0; y < header.height; ++y) {
        if (!planar) {
            TakeDecodedRow(rows, plane[0] + size_t(y) * stride[0]);
            continue;
        }
        for (int c = 0; c < channels; ++c) {
            const uint8_t* from = plane[c] + size_t(y) * stride[c];
            uint8_t* to = row.get() + c;
            for (int32_t x = 0; x < header.width; ++x, to += channels) *to = from[x];
        }
        TakeDecodedRow(rows, row.get());
    }
    result.ok = true;
    result.image = std::move(rows.image);
    return result;
}
