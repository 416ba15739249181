// Writes the load target's extra seeds: small photos of a plate with what real photos
// carry and the plain seeds lack: an EXIF orientation (each of 1-8), an embedded profile
// (a matrix-shaper, a lookup table, a CMYK table), CMYK as written plainly, CMYK with
// Adobe's marker (stored inverted) and YCCK, made with the tests' JPEG fixture; and the
// plate in the other formats read: PNG (8 and 16 bits, palette, interlaced, with iCCP and
// eXIf), WebP (lossy, lossless, with alpha, the extended form with ICCP and EXIF) and,
// where libheif has an HEVC encoder, HEIC (plain, with alpha, turned, a grid of tiles).
// Usage: make_seeds FOLDER
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <lcms2.h>
#include <libheif/heif.h>

#include "format_fixture.h"
#include "heif_fixture.h"
#include "jpeg_fixture.h"

namespace {

constexpr int Width = 64, Height = 48;

// A light plate on a darker table, slightly oval, with a darker rim.
Image PlatePicture() {
    Image picture = AllocateImage(Width, Height, PixelFormat::Rgb24);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x) {
            const double dx = (x - 33) / 22.0, dy = (y - 24) / 18.0, r = std::sqrt(dx * dx + dy * dy);
            const int value = r < 0.85 ? 225 : r < 1.0 ? 150 : 70 + (x * 7 + y * 3) % 30;
            uint8_t* pixel = picture.Row(y) + 3 * x;
            pixel[0] = static_cast<uint8_t>(value), pixel[1] = static_cast<uint8_t>(value * 9 / 10),
            pixel[2] = static_cast<uint8_t>(value * 8 / 10);
        }
    return picture;
}

std::vector<uint8_t> Saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile) cmsCloseProfile(profile);
    return bytes;
}

// A table with a few grid points from the device space to Lab, the kind of profile that
// has no matrix: a CLUT over `inputs` channels, sampled from a simple formula.
cmsHPROFILE TableProfile(cmsColorSpaceSignature space, int inputs) {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, space == cmsSigCmykData ? cmsSigOutputClass : cmsSigDisplayClass);
    cmsSetColorSpace(profile, space);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(inputs), 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 3, static_cast<cmsUInt32Number>(inputs), 3, nullptr);
    cmsStageSampleCLut16bit(clut, [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        const int inputs = *static_cast<int*>(cargo);
        double light = inputs == 4 ? (65535.0 - in[3]) * (65535.0 - (in[0] + in[1] + in[2]) / 3.0) / 65535.0
                                   : (in[0] + in[1] + in[2]) / 3.0;
        out[0] = static_cast<cmsUInt16Number>(light);
        out[1] = static_cast<cmsUInt16Number>(32768 + (in[0] - in[1]) / 4);
        out[2] = static_cast<cmsUInt16Number>(32768 + (in[1] - in[2]) / 4);
        return TRUE;
    }, &inputs, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", inputs == 4 ? "Seed CMYK" : "Seed table");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return profile;
}

bool WriteSeed(const std::string& path, FixtureColour colour, const FixtureExtras& extras, bool progressive = false) {
    return WriteBytes(path, EncodeTestJpeg(PlatePicture(), 75, colour, progressive, extras));
}

// The plate with alpha: opaque on the plate, fading towards the corners.
Image PlateWithAlpha() {
    const Image rgb = PlatePicture();
    Image rgba = AllocateImage(Width, Height, PixelFormat::Rgba32);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x) {
            uint8_t* to = rgba.Row(y) + 4 * x;
            std::copy_n(rgb.Row(y) + 3 * x, 3, to);
            const double dx = (x - 33) / 32.0, dy = (y - 24) / 24.0;
            to[3] = static_cast<uint8_t>(std::clamp(255.0 * (1.6 - dx * dx - dy * dy), 0.0, 255.0));
        }
    return rgba;
}

Image Opaque(const Image& rgba) {
    Image copy = CopyImage(rgba);
    for (int32_t y = 0; y < copy.height; ++y)
        for (int32_t x = 0; x < copy.width; ++x) copy.Row(y)[4 * x + 3] = 255;
    return copy;
}

std::vector<uint8_t> encoded;
heif_error Collect(heif_context*, const void* data, size_t size, void*) {
    encoded.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// One HEIC of the picture (RGB or RGBA), turned by orientation; empty without an HEVC encoder.
std::vector<uint8_t> EncodeHeic(const Image& picture, heif_orientation orientation) {
    const bool alpha = picture.format == PixelFormat::Rgba32;
    heif_image* image = nullptr;
    heif_image_create(picture.width, picture.height, heif_colorspace_RGB,
                      alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, picture.width, picture.height, 8);
    int stride = 0;
    uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int32_t y = 0; y < picture.height; ++y)
        std::copy_n(picture.Row(y), size_t(picture.width) * picture.BytesPerPixel(), pixels + size_t(y) * stride);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    encoded.clear();
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, 60);
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->image_orientation = orientation;
        heif_writer writer{1, Collect};
        if (heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok)
            heif_context_write(context, &writer, nullptr);
        heif_encoding_options_free(options);
        heif_encoder_release(encoder);
    }
    heif_image_release(image);
    heif_context_free(context);
    return encoded;
}

// The plate twice side by side, each coded on its own as a tile (libheif pads each to
// whole 64 x 64 blocks; the grid shows the plate's rows), the whole turned a quarter.
std::vector<uint8_t> HeicGrid() {
    std::vector<HeifPicture> tiles;
    for (const Image& picture : {PlatePicture(), PlatePicture()}) {
        const std::vector<uint8_t> file = EncodeHeic(picture, heif_orientation_normal);
        tiles.push_back(ReadHeifPrimaryPicture(file.data(), file.size()));
        if (tiles.back().coded.empty()) return {};
    }
    HeifGridLayout grid;
    grid.rows = 1;
    grid.columns = 2;
    grid.outputWidth = 2 * Width;
    grid.outputHeight = Height;
    grid.rotation = 3;
    return WriteHeifGrid(tiles, grid);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    for (int orientation = 1; orientation <= 8; ++orientation)
        ok &= WriteSeed(folder + "/exif_" + std::to_string(orientation) + ".jpg", FixtureColour::Rgb,
                        {ExifBlock(orientation, orientation % 2 == 0), {}});
    ok &= WriteSeed(folder + "/icc_matrix.jpg", FixtureColour::Rgb, {{}, AdobeRgbProfile()});
    ok &= WriteSeed(folder + "/icc_table.jpg", FixtureColour::Rgb, {{}, Saved(TableProfile(cmsSigRgbData, 3))}, true);
    ok &= WriteSeed(folder + "/cmyk_plain.jpg", FixtureColour::PlainCmyk, {});
    ok &= WriteSeed(folder + "/cmyk_adobe.jpg", FixtureColour::Cmyk, {});
    ok &= WriteSeed(folder + "/cmyk_adobe_icc.jpg", FixtureColour::Cmyk,
                    {ExifBlock(6, true), Saved(TableProfile(cmsSigCmykData, 4))});
    ok &= WriteSeed(folder + "/ycck.jpg", FixtureColour::Ycck, {});

    const Image plate = PlatePicture(), withAlpha = PlateWithAlpha();
    const std::vector<uint8_t> profile = AdobeRgbProfile(), turn = ExifBlock(6);
    ok &= WriteBytes(folder + "/plate8.png", WritePng(plate, 8, false, {}, {}));
    ok &= WriteBytes(folder + "/plate16_alpha.png", WritePng(withAlpha, 16, false, {}, {}));
    ok &= WriteBytes(folder + "/plate_palette.png", WritePng(plate, 8, false, {}, {}, true));
    ok &= WriteBytes(folder + "/plate_interlaced_alpha.png", WritePng(withAlpha, 8, true, {}, {}));
    ok &= WriteBytes(folder + "/plate_icc_exif.png", WritePng(plate, 8, false, profile, turn));
    ok &= WriteBytes(folder + "/plate_lossy.webp", WriteWebp(Opaque(withAlpha), false, {}, {}));
    ok &= WriteBytes(folder + "/plate_lossless.webp", WriteWebp(Opaque(withAlpha), true, {}, {}));
    ok &= WriteBytes(folder + "/plate_lossy_alpha.webp", WriteWebp(withAlpha, false, {}, {}));
    ok &= WriteBytes(folder + "/plate_vp8x_icc_exif.webp", WriteWebp(withAlpha, true, profile, turn));
    // HEIC only where an encoder is installed; the seeds kept in the corpus were made with one.
    const std::pair<const char*, std::vector<uint8_t>> heics[] = {
        {"plate.heic", EncodeHeic(plate, heif_orientation_normal)},
        {"plate_alpha.heic", EncodeHeic(withAlpha, heif_orientation_normal)},
        {"plate_turned.heic", EncodeHeic(plate, heif_orientation_rotate_90_cw)},
        {"plate_grid.heic", HeicGrid()}};
    for (const auto& [name, bytes] : heics)
        if (!bytes.empty()) ok &= WriteBytes(folder + "/" + name, bytes);
    return ok ? 0 : 1;
}
