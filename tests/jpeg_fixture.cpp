// Test JPEGs encoded in memory with libjpeg; the data is always valid, so its
// standard error handling (which ends the program) never comes into play.
#include "jpeg_fixture.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

std::vector<uint8_t> EncodeTestJpeg(const Image& rgb, int quality, FixtureColour colour, bool progressive) {
    if (rgb.Empty() || rgb.format != PixelFormat::Rgb24) return {};
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);

    cinfo.image_width = static_cast<JDIMENSION>(rgb.width);
    cinfo.image_height = static_cast<JDIMENSION>(rgb.height);
    switch (colour) {
        case FixtureColour::Rgb: cinfo.input_components = 3; cinfo.in_color_space = JCS_RGB; break;
        case FixtureColour::Grey: cinfo.input_components = 1; cinfo.in_color_space = JCS_GRAYSCALE; break;
        case FixtureColour::Cmyk: cinfo.input_components = 4; cinfo.in_color_space = JCS_CMYK; break;
    }
    jpeg_set_defaults(&cinfo);
    if (colour == FixtureColour::Cmyk) jpeg_set_colorspace(&cinfo, JCS_CMYK);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);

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
                    line[x] = static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
                    break;
                case FixtureColour::Cmyk:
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
    const int32_t spanX = width > 1 ? width - 1 : 1, spanY = height > 1 ? height - 1 : 1;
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
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
