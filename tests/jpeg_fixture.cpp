// Test JPEGs encoded in memory with libjpeg; the data is always valid, so its
// standard error handling (which ends the program) never comes into play.
#include "jpeg_fixture.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <lcms2.h>

std::vector<uint8_t> EncodeTestJpeg(const Image& rgb, int quality, FixtureColour colour, bool progressive,
                                    const FixtureExtras& extras) {
    // Only 24-bit RGB input is accepted; anything else yields an empty vector.
    if (rgb.Empty() || rgb.format != PixelFormat::Rgb24) return {};
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buffer itself; once the bytes are copied out it is released with
    // std::free.
    jpeg_mem_dest(&cinfo, &buffer, &size);

    cinfo.image_width = static_cast<JDIMENSION>(rgb.width);
    cinfo.image_height = static_cast<JDIMENSION>(rgb.height);
    switch (colour) {
        case FixtureColour::Rgb: cinfo.input_components = 3; cinfo.in_color_space = JCS_RGB; break;
        case FixtureColour::Grey: cinfo.input_components = 1; cinfo.in_color_space = JCS_GRAYSCALE; break;
        case FixtureColour::Cmyk:
        case FixtureColour::Ycck:
        case FixtureColour::PlainCmyk: cinfo.input_components = 4; cinfo.in_color_space = JCS_CMYK; break;
    }
    jpeg_set_defaults(&cinfo);
    // jpeg_set_defaults picks the stored colour space from in_color_space, so the CMYK and YCCK
    // choices have to come after it.
    if (colour == FixtureColour::Cmyk || colour == FixtureColour::PlainCmyk) jpeg_set_colorspace(&cinfo, JCS_CMYK);
    if (colour == FixtureColour::Ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    // Without the Adobe marker nothing marks the values as inverted, which is why PlainCmyk stores
    // plain ink amounts below.
    if (colour == FixtureColour::PlainCmyk) cinfo.write_Adobe_marker = FALSE;
    // TRUE limits the quantisation tables to baseline 8-bit values.
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    std::vector<jpeg_scan_info> scans;
    // For grey images with acScanBits set, this builds a successive-approximation script: one DC
    // scan, then for each of the 63 AC coefficients a first scan at that shift and refinement
    // scans one bit lower each time. With acScanBits 2, each coefficient k gets (Ah 0, Al 2), (2,
    // 1) and (1, 0), which makes 190 scans in all.
    if (extras.acScanBits >= 0 && colour == FixtureColour::Grey) {
        scans.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
        for (int k = 1; k <= 63; ++k) {
            scans.push_back({1, {0, 0, 0, 0}, k, k, 0, extras.acScanBits});
            for (int al = extras.acScanBits - 1; al >= 0; --al) scans.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
        }
        // libjpeg reads scan_info through this pointer during compression, so scans stays alive
        // until the function returns.
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Markers go after jpeg_start_compress and before the first scanline is written.
    if (!extras.app1.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, extras.app1.data(), static_cast<unsigned int>(extras.app1.size()));
    if (!extras.iccProfile.empty())
        jpeg_write_icc_profile(&cinfo, extras.iccProfile.data(), static_cast<unsigned int>(extras.iccProfile.size()));

    // A single row buffer is sized for four components so it serves every colour type.
    std::vector<uint8_t> line(static_cast<size_t>(rgb.width) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* in = rgb.Row(static_cast<int32_t>(cinfo.next_scanline));
        for (int32_t x = 0; x < rgb.width; ++x) {
            const uint8_t r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
            switch (colour) {
                case FixtureColour::Rgb:
                    line[3 * x] = r, line[3 * x + 1] = g, line[3 * x + 2] = b;
                    break;
                case FixtureColour::Grey:
                    // Integer luma with weights 0.299, 0.587 and 0.114, rounded: pure red 255
                    // gives (76245 + 500) / 1000 = 76.
                    line[x] = static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
                    break;
                case FixtureColour::Cmyk:
                case FixtureColour::Ycck:
                    // Ink C = 255 - R and so on, no black; stored inverted: the colour itself, K 255.
                    line[4 * x] = r, line[4 * x + 1] = g, line[4 * x + 2] = b, line[4 * x + 3] = 255;
                    break;
                case FixtureColour::PlainCmyk:
                    // Ink amounts are stored directly with no black: red 255 gives C 0, and blue 0
                    // gives Y 255.
                    line[4 * x] = 255 - r, line[4 * x + 1] = 255 - g, line[4 * x + 2] = 255 - b, line[4 * x + 3] = 0;
                    break;
            }
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

Image MakeTestPicture(int32_t width, int32_t height) {
    Image picture = AllocateImage(width, height, PixelFormat::Rgb24);
    if (picture.Empty()) return picture;
    // The spans keep 1-pixel sizes from dividing by zero; with width 5, x runs from 0 to 4 and red
    // goes 20, 73, 127, 181, 235.
    const int32_t spanX = width > 1 ? width - 1 : 1, spanY = height > 1 ? height - 1 : 1;
    // Blocks are at least one pixel, so even a 1 x 1 picture has its one pixel marked blue.
    const int32_t blockW = width / 4 > 0 ? width / 4 : 1, blockH = height / 4 > 0 ? height / 4 : 1;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = picture.Row(y);
        for (int32_t x = 0; x < width; ++x) {
            // Red rises to the right, green downwards; blue marks the top-left block.
            row[3 * x] = static_cast<uint8_t>(20 + 215 * x / spanX);
            row[3 * x + 1] = static_cast<uint8_t>(20 + 215 * y / spanY);
            row[3 * x + 2] = (x < blockW && y < blockH) ? 220 : 40;
        }
    }
    return picture;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // An empty vector writes nothing and still counts as written; the file is closed in every
    // case, and a failing close fails the call.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// Builds the Exif\0\0 header and a TIFF structure with one IFD holding only the orientation tag,
// in the chosen byte order: MM for big-endian, II for little-endian.
std::vector<uint8_t> ExifBlock(int orientation, bool bigEndian) {
    std::vector<uint8_t> block;
    for (char c : {'E', 'x', 'i', 'f', '\0', '\0', bigEndian ? 'M' : 'I', bigEndian ? 'M' : 'I'})
        block.push_back(static_cast<uint8_t>(c));
    auto put16 = [&](uint32_t value) {
        block.push_back(static_cast<uint8_t>(bigEndian ? value >> 8 : value & 0xFF));
        block.push_back(static_cast<uint8_t>(bigEndian ? value & 0xFF : value >> 8));
    };
    auto put32 = [&](uint32_t value) {
        // The two halves are written in the file's byte order, so 8 in little-endian comes out as
        // 08 00 00 00.
        put16(bigEndian ? value >> 16 : value & 0xFFFF);
        put16(bigEndian ? value & 0xFFFF : value >> 16);
    };
    put16(42);
    put32(8);       // the first IFD right after the TIFF header
    put16(1);       // one entry:
    put16(0x0112);  // orientation,
    put16(3);       // SHORT,
    put32(1);       // one value,
    // A SHORT sits left-aligned in the 4-byte value field, so two zero bytes pad it out.
    put16(static_cast<uint32_t>(orientation)), put16(0);
    put32(0);       // no further IFD
    return block;
}

namespace {

// An RGB matrix-shaper profile with a D65 white, made with Little CMS.
std::vector<uint8_t> RgbProfile(const char* description, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsUInt32Number size = 0;
    // The first call passes a null buffer and only reports the size needed.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsMLUfree(text);
    // The curve passed in is freed here after the profile is built from it, so callers hand it
    // over and do not free it themselves.
    cmsFreeToneCurve(curve);
    cmsCloseProfile(profile);
    return bytes;
}

const cmsCIExyYTRIPLE P3Primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};

}  // namespace

std::vector<uint8_t> DisplayP3Profile(const char* description) {
    // Parametric type 4 with these values is the sRGB transfer curve: a 2.4 power segment above
    // 0.04045 and a linear slope of 1/12.92 below it.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return RgbProfile(description, P3Primaries, cmsBuildParametricToneCurve(nullptr, 4, srgbCurve));
}

std::vector<uint8_t> AdobeRgbProfile() {
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    // A plain gamma of 563/256, which is about 2.2.
    return RgbProfile("Test Adobe RGB", primaries, cmsBuildGamma(nullptr, 563.0 / 256));
}

std::vector<uint8_t> LiftedBlackP3Profile() {
    // The sRGB curve raised by 2 % light: no value is darker than that.
    const cmsFloat64Number lifted[7] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045, 0.02, 0.02};
    return RgbProfile("Test lifted black", P3Primaries, cmsBuildParametricToneCurve(nullptr, 5, lifted));
}

Image LittleCmsToSrgb(const Image& rgb, const std::vector<uint8_t>& profile) {
    Image converted = CopyImage(rgb);
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Converts in place, row by row, with the perceptual intent and TYPE_RGB_8 on both sides, so
    // the input has to be 24-bit RGB.
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    for (int32_t y = 0; y < converted.height; ++y)
        cmsDoTransform(transform, converted.Row(y), converted.Row(y), static_cast<cmsUInt32Number>(converted.width));
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return converted;
}

std::vector<uint8_t> WithStrayBytes(std::vector<uint8_t> jpeg) {
    // The search starts past the SOI marker and stops at the first SOF0 or SOF2 marker, inserting
    // three bytes before it so that they sit between segments.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg.insert(jpeg.begin() + static_cast<long>(i), {0x12, 0x34, 0x56});
            break;
        }
    return jpeg;
}
