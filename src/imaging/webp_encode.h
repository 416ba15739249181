// Encoding the RGBA cut-outs as WebP bytes in memory, for web pages: lossy colour and
// lossless alpha, so the disc's edge and its transparent corners stay exactly those of
// the PNG while the colour takes a fraction of the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"

// The colour quality the cut-outs are written with: about a tenth of the PNG pair's
// bytes on real dish photos, at about 36 dB PSNR on the opaque pixels against the PNG's
// (bench/webp_cutout_quality). 4:2:0 colour caps what any quality reaches near 39 dB;
// quality 100 gains under 2 dB for twice the bytes.
constexpr int CutoutWebpQuality = 90;

// Replaces webp with the encoded file. False, with webp empty and error saying why, for an
// image that is not a non-empty Rgba32 image or when libwebp fails.
bool EncodeWebp(const Image& rgba, int quality, std::vector<uint8_t>& webp, std::string& error);
