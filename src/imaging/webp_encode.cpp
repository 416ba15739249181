#include "imaging/webp_encode.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <cmath>

namespace {

// Measured on the 31 plate photos of the test collection (bench/webp_cutout_quality): the
// lowest quality that reaches the PSNR varies from below 70 (a pale dish) to over 100
// (beans, peppers), so one fixed quality either misses it on a third of the photos or
// pays a third more bytes on the rest. Below 80 the savings are small (1.5 % of the PNG
// pair) and PSNR says less about block edges.
constexpr int LowestQuality = 80;
constexpr int QualityStep = 2;

int CollectBytes(const uint8_t* data, size_t size, const WebPPicture* picture) {
    auto* out = static_cast<std::vector<uint8_t>*>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
    return 1;
}

struct Picture {
    WebPPicture picture;
    Picture() { WebPPictureInit(&picture); }
    ~Picture() { WebPPictureFree(&picture); }
};

// PSNR of the decoded file's opaque pixels against the image's; decoded is scratch space.
double OpaquePsnr(const Image& rgba, const std::vector<uint8_t>& webp, std::vector<uint8_t>& decoded) {
    const size_t rowBytes = size_t(rgba.width) * 4;
    decoded.resize(rowBytes * size_t(rgba.height));
    if (!WebPDecodeRGBAInto(webp.data(), webp.size(), decoded.data(), decoded.size(), int(rowBytes))) return 0;
    double squares = 0;
    int64_t values = 0;
    for (int32_t y = 0; y < rgba.height; ++y) {
        const uint8_t* want = rgba.Row(y);
        const uint8_t* got = decoded.data() + size_t(y) * rowBytes;
        for (int32_t x = 0; x < rgba.width * 4; x += 4) {
            if (want[x + 3] != 255) continue;
            for (int c = 0; c < 3; ++c) squares += double(got[x + c] - want[x + c]) * (got[x + c] - want[x + c]);
            values += 3;
        }
    }
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(values) / squares);
}

bool Import(const Image& rgba, WebPPicture& picture, std::vector<uint8_t>& out) {
    picture.use_argb = 1;
    picture.width = rgba.width;
    picture.height = rgba.height;
    picture.writer = CollectBytes;
    picture.custom_ptr = &out;
    return WebPPictureImportRGBA(&picture, rgba.Row(0), static_cast<int>(rgba.stride));
}

bool Failed(const WebPPicture& picture, std::vector<uint8_t>& webp, std::string& error) {
    error = picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? "nicht genug Speicher zum Kodieren"
                                                              : "libwebp konnte das Bild nicht kodieren";
    webp.clear();
    return false;
}

}  // namespace

bool EncodeWebp(const Image& rgba, std::vector<uint8_t>& webp, std::string& error, WebpChoice* choice) {
    webp.clear();
    if (rgba.Empty() || rgba.format != PixelFormat::Rgba32 || rgba.width < 1 || rgba.height < 1 ||
        rgba.width > WEBP_MAX_DIMENSION || rgba.height > WEBP_MAX_DIMENSION) {
        error = "kein RGBA-Bild zum Kodieren";
        return false;
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        error = "libwebp passt nicht zu dieser Version";
        return false;
    }
    // Method 4: method 6 saves 4 % of the bytes at ten times the time, and every
    // quality tried costs an encode. No spatial noise shaping: it moves bits to where
    // the eye is said to need them and away from the PSNR the quality is chosen by.
    config.method = 4;
    config.sns_strength = 0;
    // Alpha losslessly compressed: the disc's edge is the PNG's to the last value.
    // Filtering the alpha plane gains nothing on a disc and doubles the time.
    config.alpha_compression = 1;
    config.alpha_quality = 100;
    config.alpha_filtering = 0;
    // The RGB under fully transparent pixels is invisible; letting the encoder smooth it
    // saves bytes at the disc's edge and changes no pixel anyone sees.
    config.exact = 0;
    config.use_sharp_yuv = 1;

    std::vector<uint8_t> trial, decoded;
    trial.reserve(size_t(rgba.width) * size_t(rgba.height) / 4);
    Picture yuv;
    // The sharp conversion to 4:2:0 (1 dB more than the plain one on these photos) is
    // done once for all the qualities tried.
    bool ok = Import(rgba, yuv.picture, trial) && WebPPictureSharpARGBToYUVA(&yuv.picture);
    WebpChoice best;
    for (int low = 0, high = (100 - LowestQuality) / QualityStep; ok && low <= high;) {
        const int step = (low + high) / 2;
        config.quality = float(LowestQuality + step * QualityStep);
        trial.clear();
        ok = WebPValidateConfig(&config) && WebPEncode(&config, &yuv.picture);
        const double psnr = ok ? OpaquePsnr(rgba, trial, decoded) : 0;
        if (ok && psnr >= CutoutWebpPsnr) {
            best = {int(config.quality), psnr};
            webp.swap(trial);
            high = step - 1;
        } else {
            low = step + 1;
        }
    }
    if (ok && best.quality == 0) {
        // Colours too fine for 4:2:0: the lossless file, still a third to a half of the PNG's.
        Picture argb;
        config.lossless = 1;
        config.quality = 75;
        webp.clear();
        ok = Import(rgba, argb.picture, webp) && WebPValidateConfig(&config) && WebPEncode(&config, &argb.picture);
        if (!ok) return Failed(argb.picture, webp, error);
        best = {0, 99};
    }
    if (!ok) return Failed(yuv.picture, webp, error);
    if (choice) *choice = best;
    return true;
}
