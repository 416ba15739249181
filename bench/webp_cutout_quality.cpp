// The WebP cut-outs against the PNG ones on real photos: for each photo the plate is
// found as kelvara-batch finds it, both cut-outs are made once and encoded as PNG and as
// WebP at each quality given; the WebP files are decoded with libwebp and compared with
// the PNG's pixels: PSNR over the opaque pixels (all three channels), whether every alpha
// value is the same, and the bytes of the pair against the PNG pair's.
//
// Usage: webp_cutout_quality [-q Q1,Q2,...] PHOTO...   (default: the quality the program writes)
#include <webp/decode.h>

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
    std::vector<int> qualities = {CutoutWebpQuality};
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-q") == 0) {
        qualities.clear();
        for (const char* p = argv[2]; *p;) {
            qualities.push_back(std::atoi(p));
            while (*p && *p != ',') ++p;
            if (*p == ',') ++p;
        }
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: webp_cutout_quality [-q Q1,Q2,...] PHOTO...\n");
        return 2;
    }
    struct Total {
        double ratioSum = 0, minPsnr = 99, psnrSum = 0;
        size_t pngBytes = 0, webpBytes = 0;
        int photos = 0, alphaDiffers = 0;
    };
    std::vector<Total> totals(qualities.size());
    for (int i = first; i < argc; ++i) {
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
        std::vector<uint8_t> largePng, smallPng;
        std::string error;
        if (!MakeCutouts(cutouts) || !EncodePng(cutouts.large, largePng, error) ||
            !EncodePng(cutouts.small, smallPng, error))
            continue;
        std::printf("%s png %zu", argv[i], largePng.size() + smallPng.size());
        for (size_t q = 0; q < qualities.size(); ++q) {
            std::vector<uint8_t> largeWebp, smallWebp;
            EncodeWebp(cutouts.large, qualities[q], largeWebp, error);
            EncodeWebp(cutouts.small, qualities[q], smallWebp, error);
            Comparison large, small;
            Compare(cutouts.large, largeWebp, large);
            Compare(cutouts.small, smallWebp, small);
            const double ratio = double(largeWebp.size() + smallWebp.size()) / double(largePng.size() + smallPng.size());
            const double psnr = std::min(Psnr(large), Psnr(small));
            Total& t = totals[q];
            t.ratioSum += ratio, t.psnrSum += psnr, t.minPsnr = std::min(t.minPsnr, psnr), ++t.photos;
            t.pngBytes += largePng.size() + smallPng.size(), t.webpBytes += largeWebp.size() + smallWebp.size();
            t.alphaDiffers += !(large.alphaSame && small.alphaSame);
            std::printf(" | q%d %zu %.1f%% %.2f dB%s", qualities[q], largeWebp.size() + smallWebp.size(), 100 * ratio,
                        psnr, large.alphaSame && small.alphaSame ? "" : " ALPHA DIFFERS");
        }
        std::printf("\n");
    }
    for (size_t q = 0; q < qualities.size(); ++q) {
        const Total& t = totals[q];
        if (t.photos == 0) continue;
        std::printf("quality %d: %d photos, WebP pair %.1f %% of the PNG pair on average (%zu of %zu bytes in all), "
                    "PSNR on opaque pixels mean %.2f dB, lowest %.2f dB, alpha differs in %d\n",
                    qualities[q], t.photos, 100 * t.ratioSum / t.photos, t.webpBytes, t.pngBytes, t.psnrSum / t.photos,
                    t.minPsnr, t.alphaDiffers);
    }
    return 0;
}
