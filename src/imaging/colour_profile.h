// Embedded ICC colour profiles, through Little CMS: photos are shown and cut out as
// sRGB, so a photo tagged with another space (Display P3 from phones, Adobe RGB from
// cameras, a printer's CMYK) is converted once, on the reduced image, with the
// perceptual intent usual for photos. A profile that Little CMS cannot read, or that
// does not fit the photo's colour model, is ignored: the pixels stay as stored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/image.h"

// The profile's description ("Display P3", ...); nothing for an unreadable profile.
std::optional<std::string> DescribeProfile(const std::vector<uint8_t>& profile);

// Converts a 24-bit image in place from the RGB space of profile to sRGB. False (pixels
// untouched) when the profile is unreadable or not an RGB profile.
bool ConvertToSrgb(Image& image, const std::vector<uint8_t>& profile);

// CMYK scanlines to RGB: through the embedded CMYK profile when there is a usable one,
// otherwise by the plain formula R = (255 - C)(255 - K) / 255.
struct CmykConversion {
    std::shared_ptr<void> transform;  // Little CMS transform to sRGB, or null for the plain formula
    bool inverted = false;            // the file stores 255 - ink (Adobe's marker)
};

CmykConversion PrepareCmykConversion(const std::vector<uint8_t>& profile, bool inverted);
// width CMYK pixels (4 bytes each) to width RGB pixels (3 bytes each).
void ConvertCmykRow(const CmykConversion& conversion, const uint8_t* cmyk, uint8_t* rgb, int32_t width);
