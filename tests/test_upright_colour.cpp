// Loading real-world photos: EXIF orientation, embedded colour profiles, damaged data told.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <lcms2.h>

#include "app_fixture.h"
#include "imaging/colour_profile.h"
#include "imaging/photo_decode.h"
#include "imaging/photo_orientation.h"
#include "imaging/smooth_resize.h"
#include "intake/intake.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

// The stored picture of a camera that writes `orientation` for the upright picture
// `upright`. Read from the tag's definition: where the stored row 0 and column 0 lie
// in the upright picture.
Image StoredFor(const Image& upright, int orientation) {
    struct Sides { bool rowsAcross; bool firstRowAtStart; bool firstColumnAtStart; };
    //               row 0 is ...    top/left?      column 0 is ... left/top?
    const Sides sides[9] = {{}, {true, true, true},   {true, true, false},  {true, false, false}, {true, false, true},
                            {false, true, true},      {false, false, true}, {false, false, false}, {false, true, false}};
    const Sides s = sides[orientation];
    const int32_t w = s.rowsAcross ? upright.width : upright.height;
    const int32_t h = s.rowsAcross ? upright.height : upright.width;
    Image stored = AllocateImage(w, h, PixelFormat::Rgb24);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Row 0 is the top (or bottom) row across, or the left (or right) column down.
            const int32_t along = s.firstColumnAtStart ? x : w - 1 - x;
            const int32_t across = s.firstRowAtStart ? y : h - 1 - y;
            const int32_t u = s.rowsAcross ? along : across, v = s.rowsAcross ? across : along;
            std::memcpy(stored.Row(y) + 3 * x, upright.Row(v) + 3 * u, 3);
        }
    return stored;
}

double MeanDifference(const Image& a, const Image& b) {
    double total = 0;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t i = 0; i < a.width * 3; ++i) total += std::abs(a.Row(y)[i] - b.Row(y)[i]);
    return total / (3.0 * a.width * a.height);
}

bool SamePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.Row(y), b.Row(y), static_cast<size_t>(a.width) * 3) != 0) return false;
    return true;
}

Image Uniform(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b) {
    Image image = AllocateImage(width, height, PixelFormat::Rgb24);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) image.Row(y)[3 * x] = r, image.Row(y)[3 * x + 1] = g, image.Row(y)[3 * x + 2] = b;
    return image;
}

// A Display P3 colour in sRGB, worked out from the published matrix between the two (both D65).
double P3ToSrgb(const double p3[3], int channel) {
    static const double matrix[3][3] = {
        {1.2249401, -0.2249404, 0.0}, {-0.0420569, 1.0420571, 0.0}, {-0.0196376, -0.0786361, 1.0982735}};
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    double sum = 0;
    for (int c = 0; c < 3; ++c) sum += matrix[channel][c] * linear(p3[c] / 255);
    const double encoded = sum <= 0.0031308 ? sum * 12.92 : 1.055 * std::pow(sum, 1 / 2.4) - 0.055;
    return 255 * encoded;
}

void PutBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int size = 4) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

// A display profile (RGB, tags as given) with a correct header and tag table.
std::vector<uint8_t> HandMadeProfile(const char* pcs, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& tags) {
    std::vector<uint8_t> bytes(128 + 4 + 12 * tags.size());
    PutBigEndian(bytes, 8, 0x04300000);
    std::memcpy(&bytes[12], "mntrRGB ", 8);
    std::memcpy(&bytes[20], pcs, 4);
    std::memcpy(&bytes[36], "acsp", 4);
    PutBigEndian(bytes, 68, 0xF6D6), PutBigEndian(bytes, 72, 0x10000), PutBigEndian(bytes, 76, 0xD32D);  // D50
    PutBigEndian(bytes, 128, static_cast<uint32_t>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        while (bytes.size() % 4) bytes.push_back(0);
        std::memcpy(&bytes[132 + 12 * i], tags[i].first.data(), 4);
        PutBigEndian(bytes, 136 + 12 * i, static_cast<uint32_t>(bytes.size()));
        PutBigEndian(bytes, 140 + 12 * i, static_cast<uint32_t>(tags[i].second.size()));
        bytes.insert(bytes.end(), tags[i].second.begin(), tags[i].second.end());
    }
    PutBigEndian(bytes, 0, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// A multi-language text tag that declares `records` records but holds one.
std::vector<uint8_t> TextTag(uint32_t records) {
    std::vector<uint8_t> tag(16 + 12 + 4);
    std::memcpy(&tag[0], "mluc", 4);
    PutBigEndian(tag, 8, records);
    PutBigEndian(tag, 12, 12);
    std::memcpy(&tag[16], "enUS", 4);
    PutBigEndian(tag, 20, 4), PutBigEndian(tag, 24, 28);
    tag[29] = 'H', tag[31] = 'i';
    return tag;
}

// A 16-bit lookup table from RGB to Lab with `points` grid points per input, holding only its first bytes.
std::vector<uint8_t> LookupTableTag(uint8_t points) {
    std::vector<uint8_t> tag(52 + 3 * 2 * 2 + 64);
    std::memcpy(&tag[0], "mft2", 4);
    tag[8] = 3, tag[9] = 3, tag[10] = points;
    for (int i = 0; i < 3; ++i) PutBigEndian(tag, 12 + 16 * i, 0x10000);  // the identity matrix
    PutBigEndian(tag, 48, 2, 2), PutBigEndian(tag, 50, 2, 2);
    for (int t = 0; t < 3; ++t) PutBigEndian(tag, 52 + 4 * t + 2, 0xFFFF, 2);
    return tag;
}

// An RGB profile whose table (the floating-point form) is a chain of `stages` curve sets,
// each the identity (one segment, y = x): a few bytes each, but every element is run for
// each point sampled.
std::vector<uint8_t> ChainProfile(int stages) {
    cmsCurveSegment identity{};
    identity.x0 = -1e22f, identity.x1 = 1e22f;
    identity.Type = 6;  // y = (a x + b)^g + c
    identity.Params[0] = 1, identity.Params[1] = 1;
    cmsToneCurve* curve = cmsBuildSegmentedToneCurve(nullptr, 1, &identity);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigXYZData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    for (int i = 0; i < stages; ++i) cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsWriteTag(profile, cmsSigDToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    cmsFreeToneCurve(curve);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", "Chain");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Made once: Little CMS takes a while to assemble a chain this long.
const std::vector<uint8_t>& TenThousandElements() {
    static const std::vector<uint8_t> profile = ChainProfile(10'000);
    return profile;
}

}  // namespace

// A profile of a few hundred bytes can ask Little CMS for hundreds of MB: millions of text
// records, a table with a 255-point grid. Within the budget a photo of 3 KB gets, such a
// profile is ignored with a warning (and left undescribed, its colours unconverted), while
// a real profile still works under the same budget; one above the size cap is not even opened.
TEST(ColourProfile, AnAbsurdOrOversizedProfileIsIgnoredWithAWarning) {
    const int64_t budget = PhotoMemoryBudget(3000);
    std::vector<uint8_t> oversized = DisplayP3Profile("Oversized");
    oversized.resize(MaxProfileBytes + 1);
    const struct {
        const char* name;
        std::vector<uint8_t> profile;
        const char* warning;  // empty: used
    } cases[] = {
        {"44.7 million text records", HandMadeProfile("XYZ ", {{"desc", TextTag(44'700'000)}}), "Speicher"},
        {"255-point grid", HandMadeProfile("Lab ", {{"desc", TextTag(1)}, {"A2B0", LookupTableTag(255)}}), "Speicher"},
        {"over the size cap", oversized, "zu groß"},
        // Some seconds to build for 10,000 elements, minutes for 60,000.
        {"a chain of 10,000 elements", TenThousandElements(), "Rechenschritte"},
        {"Display P3", DisplayP3Profile("Test P3"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColourConversion conversion = PrepareColourConversion(c.profile, PhotoColours::Rgb, budget);
        Image pixels = Uniform(4, 4, 200, 90, 60);
        if (*c.warning) {
            EXPECT_NE(conversion.warning.find(c.warning), std::string::npos) << conversion.warning;
            EXPECT_EQ(conversion.description, std::nullopt);
            EXPECT_FALSE(ConvertToSrgb(pixels, conversion));
        } else {
            EXPECT_EQ(conversion.warning, "");
            EXPECT_EQ(conversion.description, std::optional<std::string>("Test P3"));
            EXPECT_TRUE(ConvertToSrgb(pixels, conversion));
        }
    }
    // The same tables within reach of the budget are no cause for a warning: it is the budget that refuses.
    const std::vector<uint8_t> manyRecords = HandMadeProfile("XYZ ", {{"desc", TextTag(100'000)}});  // 1.2 MB of records
    EXPECT_EQ(PrepareColourConversion(manyRecords, PhotoColours::Rgb, budget).warning, "");
    EXPECT_NE(PrepareColourConversion(manyRecords, PhotoColours::Rgb, 1 << 20).warning, "");
}

using CostlyProfile = AppTest;

// The window's JPEG load meets such a chain the same way: the photo loads, as stored, with the warning.
TEST_F(CostlyProfile, AJpegWithAChainOfElementsLoadsWithItsColoursAsStored) {
    const std::string path = folder.File("chain.jpg");
    ASSERT_TRUE(WriteBytes(path, EncodeTestJpeg(Uniform(64, 48, 200, 90, 60), 95, FixtureColour::Rgb, false,
                                                {{}, TenThousandElements()})));
    const LoadOutcome outcome = LoadPhotoQuietly(path);
    ASSERT_TRUE(outcome.loaded) << outcome.error;
    ASSERT_EQ(outcome.warnings.size(), 1u);
    EXPECT_NE(outcome.warnings[0].find("Rechenschritte"), std::string::npos) << outcome.warnings[0];
    EXPECT_EQ(outcome.colourProfile, std::nullopt);
}

using RealWorldPhoto = AppTest;

TEST_F(RealWorldPhoto, EveryOrientationStandsUprightAndIsReducedByItsUprightSize) {
    // 400 x 900 upright in the 800 x 600 window: the height decides, 213 x 480. Measured
    // lying down (900 x 400) the width would decide instead, giving 640 x 284.
    const Image upright = MakeTestPicture(400, 900);
    Image expected = CopyImage(upright);
    ASSERT_TRUE(ResizeSmooth(expected, 213, 480));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string path = folder.File(std::to_string(orientation) + ".jpg");
        const FixtureExtras exif{ExifBlock(orientation, orientation % 2 == 0), {}};
        ASSERT_TRUE(WriteBytes(path, EncodeTestJpeg(StoredFor(upright, orientation), 95, FixtureColour::Rgb, false, exif)));
        const LoadOutcome outcome = LoadPhotoQuietly(path);
        ASSERT_TRUE(outcome.loaded) << outcome.error;
        EXPECT_EQ(outcome.orientation, orientation);
        ASSERT_EQ(WorkPhoto.width, 213);
        ASSERT_EQ(WorkPhoto.height, 480);
        EXPECT_LE(MeanDifference(WorkPhoto, expected), 2.0);
        EXPECT_GT(WorkPhoto.Row(5)[5 * 3 + 2], 180) << "the blue block is top left";

        const LoadOutcome stored = LoadPhotoQuietly(path, PhotoRendering::AsStored);
        ASSERT_TRUE(stored.loaded) << stored.error;
        EXPECT_EQ(WorkPhoto.width, orientation >= 5 ? 640 : 213);
    }
}

TEST(ExifOrientation, ReadsAJpegBlockAndTheBareTiffOtherFormatsStore) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::vector<uint8_t> app1 = ExifBlock(bigEndian ? 3 : 6, bigEndian);
        const std::vector<uint8_t> tiff(app1.begin() + 6, app1.end());
        EXPECT_EQ(ExifOrientation(app1.data(), app1.size()), bigEndian ? 3 : 6);
        EXPECT_EQ(ExifOrientation(tiff.data(), tiff.size()), bigEndian ? 3 : 6);
        EXPECT_EQ(ExifOrientation(tiff.data(), 6), 1);
    }
    const uint8_t xmp[] = {'h', 't', 't', 'p', ':', '/', '/'};
    EXPECT_EQ(ExifOrientation(xmp, sizeof xmp), 1);
    EXPECT_EQ(ExifOrientation(nullptr, 0), 1);
}

TEST_F(RealWorldPhoto, ADamagedExifBlockIsIgnored) {
    std::vector<uint8_t> truncated = ExifBlock(6);
    truncated.resize(16);
    std::vector<uint8_t> outOfRange = ExifBlock(9);
    std::vector<uint8_t> looping = ExifBlock(6);
    looping[6 + 4 + 4] = 2;  // two entries, the second an EXIF sub-IFD pointer back to the first IFD
    looping.insert(looping.begin() + 6 + 8 + 2 + 12, {0x69, 0x87, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0});
    std::vector<uint8_t> hugeCount = ExifBlock(6);
    hugeCount[6 + 8] = 0xFF, hugeCount[6 + 9] = 0xFF;
    const struct {
        const char* name;
        std::vector<uint8_t> block;
        int orientation;
    } cases[] = {{"truncated", truncated, 1},
                 {"value 9", outOfRange, 1},
                 {"looping", looping, 6},
                 {"entry count 65535", hugeCount, 6},
                 {"not EXIF", {'X', 'M', 'P', 0, 1, 2}, 1}};
    const Image picture = MakeTestPicture(60, 40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File("exif.jpg");
        ASSERT_TRUE(WriteBytes(path, EncodeTestJpeg(picture, 95, FixtureColour::Rgb, false, {c.block, {}})));
        const LoadOutcome outcome = LoadPhotoQuietly(path);
        ASSERT_TRUE(outcome.loaded) << outcome.error;
        EXPECT_EQ(outcome.orientation, c.orientation);
        EXPECT_EQ(WorkPhoto.width, c.orientation == 6 ? 40 : 60);
    }
}

TEST_F(RealWorldPhoto, ATaggedPhotoIsConvertedToSrgbAndAnUntaggedOneIsUntouched) {
    const double p3[3] = {200, 90, 60};
    const Image flat = Uniform(48, 32, 200, 90, 60);
    const std::string tagged = folder.File("p3.jpg"), untagged = folder.File("plain.jpg"), broken = folder.File("broken.jpg");
    ASSERT_TRUE(WriteBytes(tagged, EncodeTestJpeg(flat, 100, FixtureColour::Rgb, false, {{}, DisplayP3Profile("Test P3")})));
    ASSERT_TRUE(WriteBytes(untagged, EncodeTestJpeg(flat, 100)));
    std::vector<uint8_t> garbage(300, 0x5A);
    ASSERT_TRUE(WriteBytes(broken, EncodeTestJpeg(flat, 100, FixtureColour::Rgb, false, {{}, garbage})));

    const LoadOutcome converted = LoadPhotoQuietly(tagged);
    ASSERT_TRUE(converted.loaded) << converted.error;
    EXPECT_EQ(converted.colourProfile, std::optional<std::string>("Test P3"));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(WorkPhoto.Row(16)[24 * 3 + c], P3ToSrgb(p3, c), 2.5) << "channel " << c;

    ASSERT_TRUE(LoadPhotoQuietly(tagged, PhotoRendering::AsStored).loaded);
    const Image asStored = CopyImage(WorkPhoto);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(asStored.Row(16)[24 * 3 + c], p3[c], 2.0);

    for (const std::string& path : {untagged, broken}) {
        SCOPED_TRACE(path);
        const LoadOutcome plain = LoadPhotoQuietly(path);
        ASSERT_TRUE(plain.loaded) << plain.error;
        EXPECT_EQ(plain.colourProfile, std::nullopt);
        EXPECT_TRUE(SamePixels(WorkPhoto, asStored)) << "left bit for bit as stored";
    }
}

// The conversion runs its own loop for the common profiles; every colour must come out as
// Little CMS's general transform has it, to within one level, including a profile that the
// own loop must leave to Little CMS.
TEST(SrgbConversion, AgreesWithLittleCmsOnEveryColourOfAGrid) {
    Image grid = AllocateImage(64, 64, PixelFormat::Rgb24);
    for (int32_t i = 0; i < 64 * 64; ++i) {
        uint8_t* pixel = grid.Row(i / 64) + 3 * (i % 64);
        pixel[0] = static_cast<uint8_t>(i % 16 * 17), pixel[1] = static_cast<uint8_t>(i / 16 % 16 * 17),
        pixel[2] = static_cast<uint8_t>(i / 256 * 17);
    }
    grid.Row(0)[0] = 1, grid.Row(0)[4] = 254;  // the ends of the curves
    const std::vector<uint8_t> profiles[] = {DisplayP3Profile("P3"), AdobeRgbProfile(), LiftedBlackP3Profile()};
    for (const std::vector<uint8_t>& profile : profiles) {
        SCOPED_TRACE(*DescribeProfile(profile));
        const Image expected = LittleCmsToSrgb(grid, profile);
        Image converted = CopyImage(grid);
        ASSERT_TRUE(ConvertToSrgb(converted, profile));
        int worst = 0;
        for (int32_t y = 0; y < grid.height; ++y)
            for (int32_t i = 0; i < grid.width * 3; ++i)
                worst = std::max(worst, std::abs(converted.Row(y)[i] - expected.Row(y)[i]));
        EXPECT_LE(worst, 1);
    }
}

TEST_F(RealWorldPhoto, APhotoWithAnAbsurdProfileLoadsAsStoredWithTheWarning) {
    const Image flat = Uniform(48, 32, 200, 90, 60);
    const std::string path = folder.File("absurd.jpg"), plain = folder.File("plain.jpg");
    const std::vector<uint8_t> profile = HandMadeProfile("XYZ ", {{"desc", TextTag(44'700'000)}});
    ASSERT_TRUE(WriteBytes(path, EncodeTestJpeg(flat, 100, FixtureColour::Rgb, false, {{}, profile})));
    ASSERT_TRUE(WriteBytes(plain, EncodeTestJpeg(flat, 100)));
    ASSERT_TRUE(LoadPhotoQuietly(plain).loaded);
    const Image asStored = CopyImage(WorkPhoto);
    const LoadOutcome outcome = LoadPhotoQuietly(path);
    ASSERT_TRUE(outcome.loaded) << outcome.error;
    EXPECT_EQ(outcome.colourProfile, std::nullopt);
    ASSERT_EQ(outcome.warnings.size(), 1u);
    EXPECT_NE(outcome.warnings[0].find("Farbprofil"), std::string::npos) << outcome.warnings[0];
    EXPECT_TRUE(SamePixels(WorkPhoto, asStored));
}

TEST_F(RealWorldPhoto, DamagedButCompleteDataLoadsAndTheWindowSaysSo) {
    ASSERT_TRUE(WriteBytes(folder.File("stray.jpg"), WithStrayBytes(EncodeTestJpeg(MakeTestPicture(300, 200)))));
    HeadlessQueueOpenAnswer(folder.File("stray.jpg"));
    HeadlessQueueMenu(MenuLoad);
    RunEventLoop();
    EXPECT_EQ(appState.photoLoaded, 1);
    EXPECT_EQ(WorkPhoto.width, 300);
    const std::vector<ShownDialog>& dialogs = HeadlessShownDialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].kind, "message");
    EXPECT_EQ(dialogs[1].title, "Kelvara");
    EXPECT_NE(dialogs[1].text.find("„stray.jpg“"), std::string::npos) << dialogs[1].text;
    EXPECT_NE(dialogs[1].text.find("beschädigt"), std::string::npos) << dialogs[1].text;
}
