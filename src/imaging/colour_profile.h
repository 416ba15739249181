// Embedded ICC colour profiles, through Little CMS: photos are shown and cut out as
// sRGB, so a photo tagged with another space (Display P3 from phones, Adobe RGB from
// cameras, a printer's CMYK) is converted once, on the reduced image, with the
// perceptual intent usual for photos. A profile that Little CMS cannot read, or that
// does not fit the photo's colour model, is ignored: the pixels stay as stored.
//
// A profile is opened once per photo, whatever its file format, and may cost only what
// the photo justifies: at most MaxProfileBytes of it are read, and Little CMS works in a
// context of its own whose allocations together may not exceed the photo's memory
// budget. A few KB can declare millions of text records or a lookup table of hundreds of
// MB; such a profile is ignored with a warning, as one too large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/image.h"

// Real profiles take a few KB (phones, cameras) to a few hundred KB (printers' tables);
// the largest press profiles stay under 2 MB.
constexpr size_t MaxProfileBytes = size_t{4} << 20;

// The photo's colours as far as the profile is concerned. Inverted CMYK stores 255 - ink
// (Adobe's marker).
enum class PhotoColours { Rgb, Cmyk, InvertedCmyk };

struct PreparedProfile;

// An embedded profile, opened for one photo, and its conversion to sRGB.
struct ColourConversion {
    std::optional<std::string> description;  // what the profile calls itself; nothing without a readable one
    std::string warning;                     // German, when the profile was ignored for its size or its cost
    PhotoColours colours = PhotoColours::Rgb;
    std::shared_ptr<const PreparedProfile> prepared;  // null: no conversion (RGB) or the plain formula (CMYK)
};

// Opens profile (empty: none) within memoryBudget bytes, describes it and, with convert
// (always for CMYK), prepares its conversion to sRGB.
ColourConversion PrepareColourConversion(const std::vector<uint8_t>& profile, PhotoColours colours,
                                         int64_t memoryBudget, bool convert = true);

// Converts a 24-bit RGB image in place to sRGB. False (pixels untouched) without a
// prepared RGB conversion.
bool ConvertToSrgb(Image& image, const ColourConversion& conversion);

// width CMYK pixels (4 bytes each) to width RGB pixels (3 bytes each): through the CMYK
// profile when one is prepared, otherwise by the plain formula R = (255 - C)(255 - K) / 255.
void ConvertCmykRow(const ColourConversion& conversion, const uint8_t* cmyk, uint8_t* rgb, int32_t width);

// The same for a profile on its own, within a budget meant for a photo of a few MB.
std::optional<std::string> DescribeProfile(const std::vector<uint8_t>& profile);
bool ConvertToSrgb(Image& image, const std::vector<uint8_t>& profile);
