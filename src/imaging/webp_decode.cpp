#include "imaging/webp_decode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>

#include "imaging/photo_orientation.h"

namespace {

// The lossless decoder holds the whole canvas, 4 bytes a pixel, whatever the output size,
// and a lossy file's alpha plane about 2 bytes a pixel (the plane and its lossless
// decoder's rows). Beyond this many pixels that chunk must be large enough to plausibly
// describe them: a photo needs far more than a byte per thousand pixels, and 32 bytes of
// image padded to any size claiming 16383 x 16383 does not get a gigabyte.
constexpr int64_t FreeWholeImagePixels = 16'000'000;
constexpr int64_t MaxPixelsPerByte = 1000;
constexpr int64_t LosslessBytesPerPixel = 4;
constexpr int64_t AlphaBytesPerPixel = 2;

uint32_t LittleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// The sizes of the chunks that hold the image: its coded picture (VP8 or VP8L) and its
// alpha plane (ALPH), read from the RIFF chunk list.
struct ImageChunks {
    int64_t picture = 0;
    int64_t alpha = 0;
};

ImageChunks FindImageChunks(const uint8_t* data, size_t size) {
    ImageChunks chunks;
    // A chunk of odd length is padded to even, and the pad may be the byte past the end.
    for (size_t at = 12; at <= size && size - at >= 8;) {
        const uint8_t* chunk = data + at;
        const int64_t length = LittleEndian32(chunk + 4);
        const int64_t present = std::min<int64_t>(length, int64_t(size - at - 8));
        if (std::memcmp(chunk, "VP8 ", 4) == 0 || std::memcmp(chunk, "VP8L", 4) == 0) {
            if (chunks.picture == 0) chunks.picture = present;
        } else if (std::memcmp(chunk, "ALPH", 4) == 0) {
            if (chunks.alpha == 0) chunks.alpha = present;
        }
        if (length > int64_t(size - at - 8)) break;
        at += 8 + size_t(length) + (length & 1);
    }
    return chunks;
}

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
    const bool lossless = features.format == 2;
    const ImageChunks chunks = FindImageChunks(data, size);
    // The chunk that makes the decoder hold the whole canvas: the lossless picture, or the alpha plane.
    const int64_t wholeImageData = lossless ? chunks.picture : features.has_alpha ? chunks.alpha : -1;
    if (wholeImageData >= 0 && pixels > FreeWholeImagePixels && pixels > wholeImageData * MaxPixelsPerByte) {
        header.error = "Die Datei ist beschädigt (ihr Inhalt passt nicht zur angegebenen Bildgröße)";
        return header;
    }
    const int64_t held = lossless ? pixels * LosslessBytesPerPixel : features.has_alpha ? pixels * AlphaBytesPerPixel : 0;
    const int64_t budget = PhotoMemoryBudget(size_t(chunks.picture + chunks.alpha));
    if (held > budget) {
        header.error = OverBudgetReason(held, budget);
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
