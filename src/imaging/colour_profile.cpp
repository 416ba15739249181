// Little CMS transforms to sRGB, made per photo and used on the reduced pixels.
#include "imaging/colour_profile.h"

#include <lcms2.h>

namespace {

struct ProfileCloser {
    void operator()(void* profile) const {
        if (profile) cmsCloseProfile(profile);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

Profile OpenProfile(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return Profile();
    return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

std::shared_ptr<void> TransformToSrgb(const std::vector<uint8_t>& bytes, cmsColorSpaceSignature space,
                                      cmsUInt32Number inputFormat) {
    const Profile source = OpenProfile(bytes);
    if (!source || cmsGetColorSpace(source.get()) != space) return nullptr;
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
    const cmsHTRANSFORM transform =
        cmsCreateTransform(source.get(), inputFormat, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!transform) return nullptr;
    return std::shared_ptr<void>(transform, [](void* t) { cmsDeleteTransform(t); });
}

}  // namespace

std::optional<std::string> DescribeProfile(const std::vector<uint8_t>& bytes) {
    const Profile profile = OpenProfile(bytes);
    if (!profile) return std::nullopt;
    char text[256] = {};
    const cmsUInt32Number length = cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    if (length == 0) return std::string();
    return std::string(text);
}

bool ConvertToSrgb(Image& image, const std::vector<uint8_t>& profile) {
    if (image.Empty() || image.format != PixelFormat::Rgb24) return false;
    const std::shared_ptr<void> transform = TransformToSrgb(profile, cmsSigRgbData, TYPE_RGB_8);
    if (!transform) return false;
    // Whole rows at a time, strides apart; Little CMS converts in place.
    const cmsUInt32Number rowBytes = static_cast<cmsUInt32Number>(image.stride);
    cmsDoTransformLineStride(transform.get(), image.pixels.get(), image.pixels.get(),
                             static_cast<cmsUInt32Number>(image.width), static_cast<cmsUInt32Number>(image.height),
                             rowBytes, rowBytes, 0, 0);
    return true;
}

CmykConversion PrepareCmykConversion(const std::vector<uint8_t>& profile, bool inverted) {
    CmykConversion conversion;
    conversion.inverted = inverted;
    // TYPE_CMYK_8_REV reads 255 as no ink, which is how Adobe's files store it.
    conversion.transform = TransformToSrgb(profile, cmsSigCmykData, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8);
    return conversion;
}

void ConvertCmykRow(const CmykConversion& conversion, const uint8_t* cmyk, uint8_t* rgb, int32_t width) {
    if (conversion.transform) {
        cmsDoTransform(conversion.transform.get(), cmyk, rgb, static_cast<cmsUInt32Number>(width));
        return;
    }
    for (int32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // Free of ink is 255 - value in a plain file and the value itself in an inverted one.
        const uint32_t key = conversion.inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const uint32_t free = conversion.inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = static_cast<uint8_t>((free * key + 127) / 255);
        }
    }
}
