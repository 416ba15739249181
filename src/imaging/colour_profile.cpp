// Conversions to sRGB, made per photo and used on the reduced pixels: Little CMS
// transforms, and for the common matrix-shaper profiles a plain loop over its numbers.
#include "imaging/colour_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <lcms2_plugin.h>

namespace {

struct ProfileCloser {
    void operator()(void* profile) const {
        if (profile) cmsCloseProfile(profile);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Little CMS allocates as a profile's tags ask: a text tag's record count or a table's
// grid size decides, not the bytes present. Each photo's profile gets a context whose
// allocations are counted, and refused once together they would pass the budget; Little
// CMS then fails the read like any other, and the profile is ignored.
struct AllocationBudget {
    int64_t limit = 0;
    int64_t live = 0;
    bool refused = false;
};

// Each block carries its size and budget in front, so that freeing gives it back.
struct alignas(16) CountedBlock {
    AllocationBudget* budget;
    size_t size;
};

bool Refuses(AllocationBudget* budget, int64_t more) {
    if (!budget || more <= budget->limit - budget->live) return false;
    budget->refused = true;
    return true;
}

void* CountedMalloc(cmsContext context, cmsUInt32Number size) {
    // Little CMS makes the context itself before it holds the budget: that block goes uncounted.
    auto* budget = static_cast<AllocationBudget*>(cmsGetContextUserData(context));
    if (Refuses(budget, size)) return nullptr;
    auto* block = static_cast<CountedBlock*>(std::malloc(sizeof(CountedBlock) + size));
    if (!block) return nullptr;
    block->budget = budget;
    block->size = size;
    if (budget) budget->live += size;
    return block + 1;
}

void CountedFree(cmsContext, void* pointer) {
    if (!pointer) return;
    CountedBlock* block = static_cast<CountedBlock*>(pointer) - 1;
    if (block->budget) block->budget->live -= static_cast<int64_t>(block->size);
    std::free(block);
}

void* CountedRealloc(cmsContext context, void* pointer, cmsUInt32Number size) {
    if (!pointer) return CountedMalloc(context, size);
    CountedBlock* block = static_cast<CountedBlock*>(pointer) - 1;
    AllocationBudget* budget = block->budget;
    const int64_t growth = static_cast<int64_t>(size) - static_cast<int64_t>(block->size);
    if (growth > 0 && Refuses(budget, growth)) return nullptr;
    auto* moved = static_cast<CountedBlock*>(std::realloc(block, sizeof(CountedBlock) + size));
    if (!moved) return nullptr;
    moved->size = size;
    if (budget) budget->live += growth;
    return moved + 1;
}

cmsPluginMemHandler CountedMemory = {
    {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, nullptr}, CountedMalloc, CountedFree, CountedRealloc,
    nullptr, nullptr, nullptr};

cmsHTRANSFORM TransformToSrgb(cmsContext context, cmsHPROFILE source, cmsColorSpaceSignature space,
                              cmsUInt32Number inputFormat) {
    if (!source || cmsGetColorSpace(source) != space) return nullptr;
    const Profile srgb(cmsCreate_sRGBProfileTHR(context));
    if (!srgb) return nullptr;
    return cmsCreateTransformTHR(context, source, inputFormat, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
}

// The profiles phones and cameras embed (Display P3, Adobe RGB) are three tone curves and a
// matrix. For those the conversion is the arithmetic Little CMS runs for them in 8 bit
// (curves into 1.14 fixed point, one matrix, a table back out), with the numbers read from
// the profiles through Little CMS, but as one plain loop: its general per-pixel machinery
// costs several times the arithmetic, some 10 ms for a photo on a 1920 x 1080 screen.
constexpr int FixedOne = 1 << 14;
// Matrix entries up to this size keep every sum of three products within 32 bits.
constexpr double MaxMatrixEntry = 2.5;

struct MatrixShaper {
    // Each input value's share of each output channel: matrix[out][in] * light[in][value],
    // with the photo's linear RGB to linear sRGB matrix and the curves' linear light both
    // in fixed point (FixedOne = 1), so the result carries FixedOne squared.
    int32_t share[3][3][256];
    uint8_t toSrgb[FixedOne + 1];  // linear sRGB light to the 8-bit sRGB value
};

bool ReadColumns(cmsHPROFILE profile, double columns[3][3]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (!xyz) return false;
        columns[0][c] = xyz->X, columns[1][c] = xyz->Y, columns[2][c] = xyz->Z;
    }
    return true;
}

bool Invert(const double m[3][3], double inverse[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

// The sRGB end, the same for every photo: XYZ to linear sRGB, and the linear light at
// which each 8-bit value gives way to the next (the curve half-way between them).
struct SrgbEnd {
    bool ok = false;
    double fromXyz[3][3];
    float nextValueFrom[255];
};

const SrgbEnd& Srgb() {
    static const SrgbEnd end = [] {
        SrgbEnd made;
        const Profile srgb(cmsCreate_sRGBProfile());
        double columns[3][3];
        if (!srgb || !ReadColumns(srgb.get(), columns) || !Invert(columns, made.fromXyz)) return made;
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), cmsSigRedTRCTag));
        if (!curve) return made;
        for (int v = 0; v < 255; ++v) made.nextValueFrom[v] = cmsEvalToneCurveFloat(curve, (v + 0.5f) / 255.0f);
        made.ok = true;
        return made;
    }();
    return end;
}

// Null unless the profile is an RGB matrix-shaper that Little CMS would use as one for a
// photo (no lookup table for the intent) and whose black is black, so that the intent
// adds no black-point shift either.
std::unique_ptr<MatrixShaper> PrepareMatrixShaper(cmsHPROFILE source) {
    const SrgbEnd& srgb = Srgb();
    if (!srgb.ok || cmsGetColorSpace(source) != cmsSigRgbData || cmsGetPCS(source) != cmsSigXYZData ||
        !cmsIsMatrixShaper(source) || cmsIsTag(source, cmsSigAToB0Tag) || cmsIsTag(source, cmsSigDToB0Tag))
        return nullptr;
    double columns[3][3];
    if (!ReadColumns(source, columns)) return nullptr;
    const cmsTagSignature curveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    const cmsToneCurve* curves[3];
    for (int c = 0; c < 3; ++c) {
        curves[c] = static_cast<const cmsToneCurve*>(cmsReadTag(source, curveTags[c]));
        if (!curves[c] || cmsEvalToneCurveFloat(curves[c], 0) != 0) return nullptr;
    }

    int32_t matrix[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double entry = 0;
            for (int k = 0; k < 3; ++k) entry += srgb.fromXyz[r][k] * columns[k][c];
            if (!(std::fabs(entry) <= MaxMatrixEntry)) return nullptr;
            matrix[r][c] = static_cast<int32_t>(std::lround(entry * FixedOne));
        }
    int32_t light[3][256];
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            if (c > 0 && curves[c] == curves[c - 1]) {  // one curve shared by the channels
                light[c][v] = light[c - 1][v];
                continue;
            }
            const float linear = std::clamp(cmsEvalToneCurveFloat(curves[c], v / 255.0f), 0.0f, 1.0f);
            light[c][v] = static_cast<int32_t>(std::lround(linear * FixedOne));
        }
    auto shaper = std::make_unique<MatrixShaper>();
    for (int out = 0; out < 3; ++out)
        for (int in = 0; in < 3; ++in)
            for (int v = 0; v < 256; ++v) shaper->share[out][in][v] = matrix[out][in] * light[in][v];
    int value = 0;
    for (int step = 0; step <= FixedOne; ++step) {
        while (value < 255 && srgb.nextValueFrom[value] * FixedOne <= static_cast<float>(step)) ++value;
        shaper->toSrgb[step] = static_cast<uint8_t>(value);
    }
    return shaper;
}

void RunMatrixShaper(const MatrixShaper& shaper, Image& image) {
    const auto& share = shaper.share;
    const uint8_t* toSrgb = shaper.toSrgb;
    auto encode = [toSrgb](int32_t sum) { return toSrgb[std::clamp((sum + FixedOne / 2) >> 14, 0, FixedOne)]; };
    const int32_t width = image.width, height = image.height;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* pixel = image.Row(y);
        for (int32_t x = 0; x < width; ++x, pixel += 3) {
            const uint8_t r = pixel[0], g = pixel[1], b = pixel[2];
            // The three results are stored together: a byte store may alias the tables.
            const uint8_t red = encode(share[0][0][r] + share[0][1][g] + share[0][2][b]);
            const uint8_t green = encode(share[1][0][r] + share[1][1][g] + share[1][2][b]);
            const uint8_t blue = encode(share[2][0][r] + share[2][1][g] + share[2][2][b]);
            pixel[0] = red, pixel[1] = green, pixel[2] = blue;
        }
    }
}

std::string Describe(cmsHPROFILE profile) {
    char text[256] = {};
    const cmsUInt32Number length = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    return length == 0 ? std::string() : std::string(text);
}

// Building a transform runs the profile's pipeline for every point of a sampling grid,
// tens of thousands of times, so its cost grows with the pipeline's elements as its
// memory does with their tables. A real profile has a handful of elements (curves, a
// matrix, curves, a table, curves); a chain of thousands would take seconds to minutes.
constexpr cmsUInt32Number MaxPipelineStages = 64;
// An element's work per sample, roughly: a table's interpolation visits up to 2^inputs
// of its grid points for each output, the others touch each channel once or twice.
constexpr int64_t MaxPipelineWork = 1 << 14;

int64_t StageWork(cmsStage* stage) {
    const int64_t inputs = cmsStageInputChannels(stage), outputs = cmsStageOutputChannels(stage);
    if (cmsStageType(stage) == cmsSigCLutElemType) return (int64_t{1} << std::min<int64_t>(inputs, 20)) * outputs;
    return inputs * outputs + inputs + outputs;
}

uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The tables a transform may be built from (for any intent, in either of their forms).
constexpr cmsTagSignature TableTags[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag,
                                         cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag};

// Little CMS reads a chain of elements in time that grows with the square of their
// number (seconds for 10,000), so the count each chain declares is read from the bytes
// first, before any of it is parsed.
bool DeclaresLongChain(const std::vector<uint8_t>& bytes) {
    constexpr size_t TagTable = 128;
    if (bytes.size() < TagTable + 4) return false;
    const size_t tags = std::min<size_t>(BigEndian32(&bytes[TagTable]), (bytes.size() - TagTable - 4) / 12);
    for (size_t i = 0; i < tags; ++i) {
        const uint8_t* entry = &bytes[TagTable + 4 + 12 * i];
        const uint32_t signature = BigEndian32(entry), offset = BigEndian32(entry + 4);
        if (std::find(std::begin(TableTags), std::end(TableTags), signature) == std::end(TableTags)) continue;
        if (offset > bytes.size() || bytes.size() - offset < 16) continue;
        const uint8_t* tag = &bytes[offset];
        if (std::memcmp(tag, "mpet", 4) == 0 && BigEndian32(tag + 12) > MaxPipelineStages) return true;
    }
    return false;
}

// True when a table the transform would be built from has more elements or more work
// than any real profile.
bool TooCostlyToBuild(cmsHPROFILE profile) {
    for (const cmsTagSignature tag : TableTags) {
        if (!cmsIsTag(profile, tag)) continue;
        auto* pipeline = static_cast<cmsPipeline*>(cmsReadTag(profile, tag));
        if (!pipeline) continue;
        if (cmsPipelineStageCount(pipeline) > MaxPipelineStages) return true;
        int64_t work = 0;
        for (cmsStage* stage = cmsPipelineGetPtrToFirstStage(pipeline); stage; stage = cmsStageNext(stage))
            work += StageWork(stage);
        if (work > MaxPipelineWork) return true;
    }
    return false;
}

// Enough for any real profile, and a photo of a few MB gets about this much for its pixels.
constexpr int64_t StandaloneProfileBudget = 64LL << 20;

}  // namespace

struct PreparedProfile {
    AllocationBudget budget;
    cmsContext context = nullptr;
    std::unique_ptr<MatrixShaper> shaper;  // for RGB matrix-shapers
    cmsHTRANSFORM transform = nullptr;     // otherwise

    PreparedProfile() = default;
    PreparedProfile(const PreparedProfile&) = delete;
    PreparedProfile& operator=(const PreparedProfile&) = delete;
    ~PreparedProfile() {
        if (transform) cmsDeleteTransform(transform);
        if (context) cmsDeleteContext(context);
    }
};

ColourConversion PrepareColourConversion(const std::vector<uint8_t>& bytes, PhotoColours colours,
                                         int64_t memoryBudget, bool convert) {
    ColourConversion conversion;
    conversion.colours = colours;
    if (bytes.empty()) return conversion;
    if (bytes.size() > MaxProfileBytes) {
        conversion.warning = "Das eingebettete Farbprofil ist zu groß (" + std::to_string(bytes.size() >> 20) +
                             " MB) und wurde nicht verwendet; die Farben können abweichen.";
        return conversion;
    }
    auto prepared = std::make_shared<PreparedProfile>();
    prepared->budget.limit = memoryBudget;
    prepared->context = cmsCreateContext(&CountedMemory, &prepared->budget);
    if (!prepared->context) return conversion;
    const bool build = convert || colours != PhotoColours::Rgb;
    bool tooCostly = build && DeclaresLongChain(bytes);
    if (!tooCostly) {
        const Profile source(
            cmsOpenProfileFromMemTHR(prepared->context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
        if (source) conversion.description = Describe(source.get());
        tooCostly = source && build && TooCostlyToBuild(source.get());
        if (source && build && !tooCostly) {
            if (colours == PhotoColours::Rgb) {
                prepared->shaper = PrepareMatrixShaper(source.get());
                if (!prepared->shaper)
                    prepared->transform = TransformToSrgb(prepared->context, source.get(), cmsSigRgbData, TYPE_RGB_8);
            } else {
                // TYPE_CMYK_8_REV reads 255 as no ink, which is how Adobe's files store it.
                const cmsUInt32Number format = colours == PhotoColours::InvertedCmyk ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
                prepared->transform = TransformToSrgb(prepared->context, source.get(), cmsSigCmykData, format);
            }
        }
    }
    if (prepared->budget.refused || tooCostly) {
        conversion.description.reset();
        conversion.warning = std::string("Das eingebettete Farbprofil ist beschädigt (es verlangt weit mehr ") +
                             (tooCostly ? "Rechenschritte" : "Speicher") +
                             ", als ein Farbprofil braucht) und wurde nicht verwendet; die Farben können abweichen.";
        return conversion;
    }
    if (prepared->shaper || prepared->transform) conversion.prepared = std::move(prepared);
    return conversion;
}

bool ConvertToSrgb(Image& image, const ColourConversion& conversion) {
    const PreparedProfile* prepared = conversion.prepared.get();
    if (image.Empty() || image.format != PixelFormat::Rgb24 || conversion.colours != PhotoColours::Rgb || !prepared)
        return false;
    if (prepared->shaper) {
        RunMatrixShaper(*prepared->shaper, image);
        return true;
    }
    // Whole rows at a time, strides apart; Little CMS converts in place.
    const cmsUInt32Number rowBytes = static_cast<cmsUInt32Number>(image.stride);
    cmsDoTransformLineStride(prepared->transform, image.pixels.get(), image.pixels.get(),
                             static_cast<cmsUInt32Number>(image.width), static_cast<cmsUInt32Number>(image.height),
                             rowBytes, rowBytes, 0, 0);
    return true;
}

void ConvertCmykRow(const ColourConversion& conversion, const uint8_t* cmyk, uint8_t* rgb, int32_t width) {
    if (conversion.prepared && conversion.prepared->transform) {
        cmsDoTransform(conversion.prepared->transform, cmyk, rgb, static_cast<cmsUInt32Number>(width));
        return;
    }
    const bool inverted = conversion.colours == PhotoColours::InvertedCmyk;
    for (int32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // Free of ink is 255 - value in a plain file and the value itself in an inverted one.
        const uint32_t key = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const uint32_t free = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = static_cast<uint8_t>((free * key + 127) / 255);
        }
    }
}

std::optional<std::string> DescribeProfile(const std::vector<uint8_t>& profile) {
    return PrepareColourConversion(profile, PhotoColours::Rgb, StandaloneProfileBudget, false).description;
}

bool ConvertToSrgb(Image& image, const std::vector<uint8_t>& profile) {
    return ConvertToSrgb(image, PrepareColourConversion(profile, PhotoColours::Rgb, StandaloneProfileBudget));
}
