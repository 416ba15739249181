// The benchmarks' 24-megapixel photo: 6000 x 4000, smooth gradients with grain,
// quality 90, 4:2:0, written row by row so that not even the benchmark holds it whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t BenchPhotoWidth = 6000, BenchPhotoHeight = 4000;

// With a profile, it is embedded (the photo is then "tagged" with that colour space).
bool WriteBenchPhoto(const std::string& path, const std::vector<uint8_t>& iccProfile);
