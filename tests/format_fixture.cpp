/*
 * Builds PNG and WebP files in memory. WritePng drives libpng's writer with CollectPng as the
 * output callback, which appends every block of bytes to a PngWrite buffer. WriteWebp encodes with
 * libwebp, then runs the bitstream through WebPMux to attach ICC and Exif chunks before assembling
 * the final file.
 */
#include "format_fixture.h"

#include <csetjmp>

#include <webp/encode.h>
#include <webp/mux.h>

void CollectPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<PngWrite*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + length);
}

std::vector<uint8_t> WritePng(const Image& image, int bits, bool interlaced, const std::vector<uint8_t>& icc,
                              const std::vector<uint8_t>& exif, bool palette) {
    PngWrite out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to here; the partial output is dropped and an empty
    // vector is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, CollectPng, nullptr);
    // A palette is written only for 8-bit RGB input; in every other case the request is ignored
    // and the image's own channels are written.
    palette = palette && image.BytesPerPixel() == 3 && bits == 8;
    const int channels = palette ? 1 : image.BytesPerPixel();
    const int type = palette ? PNG_COLOR_TYPE_PALETTE : channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, image.width, image.height, bits, type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int v = 0; v < 256; ++v)
        colours[v] = png_color{static_cast<png_byte>(v), static_cast<png_byte>(v * 9 / 10), static_cast<png_byte>(v * 8 / 10)};
    if (palette) png_set_PLTE(png, info, colours, 256);
    if (!icc.empty()) png_set_iCCP(png, info, "P3", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
    // The exif argument carries the JPEG APP1 form with the six-byte Exif\0\0 prefix, and eXIf
    // takes only the TIFF data after it, hence the offset of 6.
    if (!exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size() - 6), const_cast<uint8_t*>(exif.data() + 6));
    png_write_info(png, info);
    if (bits == 16) png_set_swap(png);  // rows below are little-endian 16-bit samples
    const size_t samples = size_t(image.width) * channels;
    std::vector<std::vector<uint8_t>> rows(image.height, std::vector<uint8_t>(samples * bits / 8));
    std::vector<png_bytep> pointers;
    for (int32_t y = 0; y < image.height; ++y) {
        // Palette mode takes each pixel's red byte as its index. 16-bit mode writes each 8-bit
        // sample into both bytes, so 0xAB becomes 0xABAB, which is the value times 257.
        for (size_t i = 0; i < samples; ++i) {
            if (palette) rows[y][i] = image.Row(y)[i * 3];
            else if (bits == 8) rows[y][i] = image.Row(y)[i];
            else rows[y][2 * i] = rows[y][2 * i + 1] = image.Row(y)[i];
        }
        pointers.push_back(rows[y].data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.bytes;
}

std::vector<uint8_t> WriteWebp(const Image& rgba, bool lossless, const std::vector<uint8_t>& icc,
                               const std::vector<uint8_t>& exif) {
    uint8_t* encoded = nullptr;
    const size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.Row(0), rgba.width, rgba.height, int(rgba.stride), &encoded)
                                 : WebPEncodeRGBA(rgba.Row(0), rgba.width, rgba.height, int(rgba.stride), 95, &encoded);
    WebPData image{encoded, size};
    // Copy flag 1 makes the mux keep its own copy of the bitstream, so the encoder's buffer can be
    // freed straight after.
    WebPMux* mux = WebPMuxCreate(&image, 1);
    WebPFree(encoded);
    if (!icc.empty()) {
        const WebPData chunk{icc.data(), icc.size()};
        WebPMuxSetChunk(mux, "ICCP", &chunk, 1);
    }
    if (!exif.empty()) {
        // The same six-byte Exif\0\0 prefix is skipped here, so the EXIF chunk starts at the TIFF
        // header.
        const WebPData chunk{exif.data() + 6, exif.size() - 6};
        WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    }
    WebPData assembled{};
    WebPMuxAssemble(mux, &assembled);
    std::vector<uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return bytes;
}

