// JPEG and other files made on the fly for tests, so no test depends on photos on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"

// Cmyk and Ycck store ink as Adobe's files do (255 - ink), with Adobe's marker;
// PlainCmyk stores the ink itself, without the marker.
enum class FixtureColour { Rgb, Grey, Cmyk, Ycck, PlainCmyk };

// Markers written after the header, an APP1 block (e.g. ExifBlock) and an ICC profile,
// and for a greyscale photo optionally a long progressive scan script.
struct FixtureExtras {
    std::vector<uint8_t> app1;
    std::vector<uint8_t> iccProfile;
    // From 0 on: the DC scan, then for every AC coefficient on its own a first scan at
    // successive approximation acScanBits and acScanBits refinement scans, so
    // 1 + 63 * (acScanBits + 1) scans in all, each of them legal.
    int acScanBits = -1;
};

// Encodes a 24-bit image as a baseline (or progressive) JPEG in memory.
std::vector<uint8_t> EncodeTestJpeg(const Image& rgb, int quality = 92, FixtureColour colour = FixtureColour::Rgb,
                                    bool progressive = false, const FixtureExtras& extras = {});

// An APP1 EXIF block whose first IFD holds only the orientation tag, in either byte order.
std::vector<uint8_t> ExifBlock(int orientation, bool bigEndian = false);

// A w x h test picture with an asymmetric pattern (gradients plus a block in one corner),
// so flips, transposes and channel swaps show.
Image MakeTestPicture(int32_t width, int32_t height);

// A Display P3 colour profile (P3 primaries, D65 white, the sRGB tone curve), as phones
// embed it, made with Little CMS and carrying the given description.
std::vector<uint8_t> DisplayP3Profile(const char* description);
// Adobe RGB (its primaries, D65, gamma 563/256) as cameras embed it.
std::vector<uint8_t> AdobeRgbProfile();
// Display P3 with its black lifted to 2 % light, which the perceptual intent compensates.
std::vector<uint8_t> LiftedBlackP3Profile();
// What Little CMS's own transform to sRGB (perceptual intent, 8 bit) makes of the picture.
Image LittleCmsToSrgb(const Image& rgb, const std::vector<uint8_t>& profile);

// The JPEG with stray bytes before its frame header: damaged, yet all image data is there.
std::vector<uint8_t> WithStrayBytes(std::vector<uint8_t> jpeg);

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
