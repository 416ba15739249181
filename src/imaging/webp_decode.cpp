#include "imaging/webp_decode.h"

#include <cstring>
#include <new>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>

#include "imaging/photo_orientation.h"

namespace {

// The lossless decoder (and the alpha plane of a lossy file) holds the whole image,
// 4 bytes a pixel, whatever the output size. Beyond this many pixels the file must be
// large enough to plausibly describe them: a photo needs far more than a byte per
// thousand pixels, a tiny file claiming 16383 x 16383 does not get a gigabyte.
constexpr int64_t FreeWholeImagePixels = 16'000'000;
constexpr int64_t MaxPixelsPerByte = 1000;

std::string StatusReason(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA: return "Die Datei ist unvollständig (vorzeitiges Ende)";
        case VP8_STATUS_OUT_OF_MEMORY: return "Für das Bild ist nicht genug Speicher frei";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "Die Datei ist ein WebP-Bild einer nicht unterstützten Art";
        default: break;
    }
    return "Die Datei ist kein lesbares WebP-Bild (beschädigte Daten)";
}

std::vector<uint8_t> Chunk(WebPDemuxer* demux, const char* fourcc) {
    std::vector<uint8_t> bytes;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) {
        bytes.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    return bytes;
}

}  // namespace

PhotoHeader ReadWebpHeader(const uint8_t* data, size_t size) {
    PhotoHeader header;
    header.format = PhotoFormat::Webp;
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK) {
        header.error = StatusReason(status);
        return header;
    }
    if (features.has_animation) {
        header.error = "Die Datei ist ein animiertes WebP-Bild; es werden nur Einzelbilder geladen";
        return header;
    }
    const int64_t pixels = int64_t{features.width} * features.height;
    if ((features.format == 2 || features.has_alpha) && pixels > FreeWholeImagePixels &&
        pixels > int64_t(size) * MaxPixelsPerByte) {
        header.error = "Die Datei ist beschädigt (ihr Inhalt passt nicht zur angegebenen Bildgröße)";
        return header;
    }
    const WebPData whole{data, size};
    if (WebPDemuxer* demux = WebPDemux(&whole)) {
        header.iccProfile = Chunk(demux, "ICCP");
        std::vector<uint8_t> exif = Chunk(demux, "EXIF");
        // The chunk holds the TIFF structure; some writers put JPEG's "Exif\0\0" before it.
        if (exif.size() < 6 || std::memcmp(exif.data(), "Exif\0", 6) != 0)
            exif.insert(exif.begin(), {'E', 'x', 'i', 'f', 0, 0});
        if (exif.size() > 6) header.orientation = ExifOrientation(exif.data(), exif.size());
        WebPDemuxDelete(demux);
    }
    header.ok = true;
    header.width = features.width;
    header.height = features.height;
    header.alpha = features.has_alpha;
    return header;
}

DecodedPhoto DecodeWebp(const uint8_t* data, size_t size, const PhotoHeader& header, int32_t width, int32_t height,
                        RgbColour backdrop) {
    DecodedPhoto result;
    Image image = AllocateImage(width, height, PixelFormat::Rgb24);
    std::unique_ptr<uint8_t[]> rgba;
    const size_t rgbaStride = size_t(width) * 4;
    if (header.alpha) rgba.reset(new (std::nothrow) uint8_t[rgbaStride * height]);
    WebPDecoderConfig config;
    if (image.Empty() || (header.alpha && !rgba) || !WebPInitDecoderConfig(&config)) {
        result.error = "Für das Bild ist nicht genug Speicher frei";
        return result;
    }
    if (width != header.width || height != header.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    // Premultiplied, so that the scaler weighs each colour by its alpha.
    config.output.colorspace = header.alpha ? MODE_rgbA : MODE_RGB;
    config.output.is_external_memory = 1;
    WebPRGBABuffer& out = config.output.u.RGBA;
    out.rgba = header.alpha ? rgba.get() : image.pixels.get();
    out.stride = static_cast<int>(header.alpha ? rgbaStride : image.stride);
    out.size = header.alpha ? rgbaStride * height : image.stride * size_t(height);
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        result.error = StatusReason(status);
        return result;
    }
    if (header.alpha)
        for (int32_t y = 0; y < height; ++y) CompositeRow(rgba.get() + y * rgbaStride, image.Row(y), width, backdrop, true);
    result.ok = true;
    result.image = std::move(image);
    return result;
}
