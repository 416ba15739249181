// JPEG and other files made on the fly for tests, so no test depends on photos on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"

enum class FixtureColour { Rgb, Grey, Cmyk };

// Encodes a 24-bit image as a baseline (or progressive) JPEG in memory.
std::vector<uint8_t> EncodeTestJpeg(const Image& rgb, int quality = 92, FixtureColour colour = FixtureColour::Rgb,
                                    bool progressive = false);

// A w x h test picture with an asymmetric pattern (gradients plus a block in one corner),
// so flips, transposes and channel swaps show.
Image MakeTestPicture(int32_t width, int32_t height);

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
