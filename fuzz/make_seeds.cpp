// Writes the load target's extra seeds: small photos of a plate with what real photos
// carry and the plain seeds lack: an EXIF orientation (each of 1-8), an embedded profile
// (a matrix-shaper, a lookup table, a CMYK table), CMYK as written plainly, CMYK with
// Adobe's marker (stored inverted) and YCCK, made with the tests' JPEG fixture.
// Usage: make_seeds FOLDER
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <lcms2.h>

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
    return ok ? 0 : 1;
}
