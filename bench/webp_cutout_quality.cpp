// The WebP cut-outs against the PNG ones on real photos: for each photo the plate is
// found as kelvara-batch finds it, both cut-outs are made once and encoded as PNG and as
// WebP the way the program writes them; the WebP files are decoded with libwebp and
// compared with the PNG's pixels: PSNR over the opaque pixels (all three channels), whether
// every alpha value is the same, the bytes of the pair against the PNG pair's, the quality
// the encoder chose for each file and the time the WebP pair took.
//
// Usage: webp_cutout_quality PHOTO...
#include <webp/decode.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "export/export.h"
#include "find/find_command.h"
#include "imaging/png_encode.h"
#include "imaging/webp_encode.h"
#include "intake/intake.h"
#include "platform/headless/headless.h"

namespace {

struct Comparison {
    double squares = 0;
    int64_t opaqueValues = 0;
    bool alphaSame = true;
};

void Compare(const Image& png, const std::vector<uint8_t>& webp, Comparison& into) {
    int width = 0, height = 0;
    uint8_t* rgba = WebPDecodeRGBA(webp.data(), webp.size(), &width, &height);
    if (!rgba || width != png.width || height != png.height) {
        into.alphaSame = false;
        WebPFree(rgba);
        return;
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* want = png.Row(y) + x * 4;
            const uint8_t* got = rgba + (size_t(y) * width + x) * 4;
            if (got[3] != want[3]) into.alphaSame = false;
            if (want[3] != 255) continue;
            for (int c = 0; c < 3; ++c) into.squares += double(got[c] - want[c]) * (got[c] - want[c]);
            into.opaqueValues += 3;
        }
    WebPFree(rgba);
}

double Psnr(const Comparison& c) {
    return c.squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(c.opaqueValues) / c.squares);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: webp_cutout_quality PHOTO...\n");
        return 2;
    }
    double ratioSum = 0, minPsnr = 99, psnrSum = 0, seconds = 0;
    size_t pngBytes = 0, webpBytes = 0;
    int photos = 0, alphaDiffers = 0, lossless = 0;
    std::string worst;
    for (int i = 1; i < argc; ++i) {
        ResetAppState();
        HeadlessReset(HeadlessConfig{1920, 1080, 20, false});
        if (!LoadPhotoQuietly(argv[i], PhotoRendering::Upright, PhotoTypes::Any).loaded) {
            std::fprintf(stderr, "%s: not loaded\n", argv[i]);
            continue;
        }
        appState.photoLoaded = 1;
        PlacePhoto();
        ResetSelection();
        RunPlateFinder();
        Cutouts cutouts;
        std::vector<uint8_t> largePng, smallPng, largeWebp, smallWebp;
        std::string error;
        if (!MakeCutouts(cutouts) || !EncodePng(cutouts.large, largePng, error) ||
            !EncodePng(cutouts.small, smallPng, error))
            continue;
        WebpChoice largeChoice, smallChoice;
        const auto start = std::chrono::steady_clock::now();
        if (!EncodeWebp(cutouts.large, largeWebp, error, &largeChoice) ||
            !EncodeWebp(cutouts.small, smallWebp, error, &smallChoice)) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
            continue;
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Comparison large, small;
        Compare(cutouts.large, largeWebp, large);
        Compare(cutouts.small, smallWebp, small);
        const size_t png = largePng.size() + smallPng.size(), webp = largeWebp.size() + smallWebp.size();
        const double ratio = double(webp) / double(png);
        const double psnr = std::min(Psnr(large), Psnr(small));
        const bool alphaSame = large.alphaSame && small.alphaSame;
        ratioSum += ratio, psnrSum += psnr, seconds += took, ++photos;
        if (psnr < minPsnr) minPsnr = psnr, worst = argv[i];
        pngBytes += png, webpBytes += webp;
        alphaDiffers += !alphaSame;
        lossless += (largeChoice.quality == 0) + (smallChoice.quality == 0);
        const auto quality = [](const WebpChoice& c) {
            std::string text = "lossless";
            if (c.quality) text = std::to_string(c.quality).insert(0, 1, 'q');
            return text;
        };
        std::printf("%s: png %zu, webp %zu (%.1f %%), %s + %s, %.2f dB, %.0f ms%s\n", argv[i], png, webp, 100 * ratio,
                    quality(largeChoice).c_str(), quality(smallChoice).c_str(), psnr, 1000 * took,
                    alphaSame ? "" : ", ALPHA DIFFERS");
    }
    if (photos == 0) return 1;
    std::printf("%d photos: WebP pair %.1f %% of the PNG pair on average (%zu of %zu bytes in all), PSNR on opaque "
                "pixels mean %.2f dB, lowest %.2f dB (%s), alpha differs in %d, %d lossless files, %.0f ms per pair\n",
                photos, 100 * ratioSum / photos, webpBytes, pngBytes, psnrSum / photos, minPsnr, worst.c_str(),
                alphaDiffers, lossless, 1000 * seconds / photos);
    return 0;
}
