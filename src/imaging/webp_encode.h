// Encoding the RGBA cut-outs as WebP bytes in memory, for web pages: lossy colour and
// lossless alpha, so the disc's edge and its transparent corners stay exactly those of
// the PNG while the colour takes a fraction of the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"

// How close every cut-out's opaque pixels come to the PNG's: PSNR over their red, green
// and blue values. 37 dB is visually lossless for these photos; WebP's 4:2:0 colour caps
// lossy files near 39-41 dB, and on the most colourful dishes below 37 dB at any quality.
constexpr double CutoutWebpPsnr = 37.0;

struct WebpChoice {
    int quality = 0;        // the colour quality written; 0 for a lossless file
    double psnr = 0;        // of the opaque pixels against the image given; 99 for identical
};

// Replaces webp with the encoded file: the lowest colour quality from 80 up (in steps of
// 2) whose opaque pixels reach CutoutWebpPsnr, or, where even quality 100 does not, the
// lossless file. Alpha is lossless either way. False, with webp empty and error saying
// why, for an image that is not a non-empty Rgba32 image or when libwebp fails.
bool EncodeWebp(const Image& rgba, std::vector<uint8_t>& webp, std::string& error, WebpChoice* choice = nullptr);
