// Encoding 24-bit images as baseline JPEG bytes in memory (the batch tool's previews).
//
// Pixel layout: Rgb24 only, rows top-down at Row(y) with any stride, R, G, B.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"

// Replaces jpeg with the encoded file at the given quality (1..100). False, with jpeg
// empty and error saying why, for an image that is not a non-empty Rgb24 image or
// when libjpeg fails or memory runs out.
bool EncodeJpeg(const Image& rgb, int quality, std::vector<uint8_t>& jpeg, std::string& error);
