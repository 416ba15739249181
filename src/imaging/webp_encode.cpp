#include "imaging/webp_encode.h"

#include <webp/encode.h>

namespace {

int CollectBytes(const uint8_t* data, size_t size, const WebPPicture* picture) {
    auto* out = static_cast<std::vector<uint8_t>*>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
    return 1;
}

}  // namespace

bool EncodeWebp(const Image& rgba, int quality, std::vector<uint8_t>& webp, std::string& error) {
    webp.clear();
    if (rgba.Empty() || rgba.format != PixelFormat::Rgba32 || rgba.width < 1 || rgba.height < 1 ||
        rgba.width > WEBP_MAX_DIMENSION || rgba.height > WEBP_MAX_DIMENSION) {
        error = "kein RGBA-Bild zum Kodieren";
        return false;
    }
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
        error = "libwebp passt nicht zu dieser Version";
        return false;
    }
    config.quality = static_cast<float>(quality);
    config.method = 6;
    // Alpha losslessly compressed: the disc's edge is the PNG's to the last value.
    config.alpha_compression = 1;
    config.alpha_quality = 100;
    config.alpha_filtering = 2;
    // The RGB under fully transparent pixels is invisible; letting the encoder smooth it
    // saves bytes at the disc's edge and changes no pixel anyone sees.
    config.exact = 0;
    config.use_sharp_yuv = 1;
    picture.use_argb = 0;
    picture.width = rgba.width;
    picture.height = rgba.height;
    picture.writer = CollectBytes;
    picture.custom_ptr = &webp;
    bool ok = WebPValidateConfig(&config) &&
              WebPPictureImportRGBA(&picture, rgba.Row(0), static_cast<int>(rgba.stride)) &&
              WebPEncode(&config, &picture);
    if (!ok) {
        error = picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? "nicht genug Speicher zum Kodieren"
                                                                 : "libwebp konnte das Bild nicht kodieren";
        webp.clear();
    }
    WebPPictureFree(&picture);
    return ok;
}
