/*
 * Writes the benchmark photo as a JPEG one scanline at a time, so only one row of pixels is ever
 * held. Each sample adds a per-column wave, a per-row wave and grain to mid-grey, then clamps it.
 * Returns false if the file cannot be opened or closed.
 */
#include "bench_photo.h"

#include <cmath>
#include <cstdio>

#include <jpeglib.h>

bool WriteBenchPhoto(const std::string& path, const std::vector<uint8_t>& iccProfile) {
    constexpr int32_t PhotoWidth = BenchPhotoWidth, PhotoHeight = BenchPhotoHeight;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = PhotoWidth;
    cinfo.image_height = PhotoHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);  // YCbCr 4:2:0
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts the ICC profile only after compression has started and before the first
    // scanline.
    if (!iccProfile.empty())
        jpeg_write_icc_profile(&cinfo, iccProfile.data(), static_cast<unsigned int>(iccProfile.size()));

    std::vector<float> waveX(PhotoWidth * 3), waveY(PhotoHeight * 3);
    for (int32_t x = 0; x < PhotoWidth; ++x)
        for (int c = 0; c < 3; ++c)
            waveX[3 * x + c] = 60.0f * std::sin(x * (0.0009f + 0.0003f * c) + c) + 8.0f * std::sin(x * 0.045f);
    for (int32_t y = 0; y < PhotoHeight; ++y)
        for (int c = 0; c < 3; ++c)
            waveY[3 * y + c] = 50.0f * std::cos(y * (0.0012f - 0.0002f * c)) + 6.0f * std::sin(y * 0.061f + c);
    std::vector<uint8_t> line(PhotoWidth * 3);
    // A fixed nonzero seed gives the same grain, and so the same file, on every run.
    uint32_t noise = 2463534242u;
    for (int32_t y = 0; y < PhotoHeight; ++y) {
        for (int32_t i = 0; i < PhotoWidth * 3; ++i) {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            // Grain lies in -20..20.
            const float grain = static_cast<float>(noise % 41) - 20.0f;
            // The line interleaves RGB, so i % 3 is the channel: i = 7 is the green of pixel 2.
            const float value = 128.0f + waveX[i] + waveY[3 * y + i % 3] + grain;
            // Clamping before the cast matters, because converting a float outside 0..255 to
            // uint8_t is undefined.
            line[i] = static_cast<uint8_t>(std::fmin(std::fmax(value, 0.0f), 255.0f));
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}
