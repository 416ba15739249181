// Reading and decoding photos: sizes, orientation, colour spaces, damaged input and reduced decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>

#include "imaging/photo_decode.h"
#include "imaging/smooth_resize.h"
#include "jpeg_fixture.h"
#include "temp_dir.h"

namespace {

// Holds the largest and the mean absolute difference over every channel byte of two images.
struct Difference {
    int largest = 0;
    double mean = 0;
};

// Walks a's width and height at three bytes per pixel, so both images must be RGB and b at least
// as large as a; the mean divides by width × height × 3.
Difference Compare(const Image& a, const Image& b) {
    Difference d;
    int64_t total = 0;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t i = 0; i < a.width * 3; ++i) {
            const int diff = std::abs(a.Row(y)[i] - b.Row(y)[i]);
            d.largest = std::max(d.largest, diff);
            total += diff;
        }
    d.mean = static_cast<double>(total) / (static_cast<double>(a.width) * a.height * 3);
    return d;
}

// Rows are compared only over width × 3 bytes, so any stride padding after the pixels is ignored.
bool SamePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.Row(y), b.Row(y), a.width * 3) != 0) return false;
    return true;
}

// The test picture with grain, so that decodes at different scales differ visibly.
Image GrainyPicture(int32_t width, int32_t height) {
    Image picture = MakeTestPicture(width, height);
    // The fixed seed gives the same grain on every run, so exact-pixel comparisons stay
    // reproducible.
    std::mt19937 random(42);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < width * 3; ++i) {
            // random() % 41 - 20 adds noise between -20 and 20 to each channel byte, clamped to
            // 0…255.
            const int value = picture.Row(y)[i] + static_cast<int>(random() % 41) - 20;
            picture.Row(y)[i] = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    return picture;
}

// A plain libjpeg decode at scale/8, the reference for what the decoder sees before averaging.
Image DecodeAtScale(const std::vector<uint8_t>& bytes, int scale) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    // This uses libjpeg's standard error manager, whose error exit ends the process, so this
    // reference suits only valid input.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // RGB output and the integer slow DCT; the output size follows libjpeg's scaling by scale/8.
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.scale_num = scale;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    Image image = AllocateImage(cinfo.output_width, cinfo.output_height, PixelFormat::Rgb24);
    // Reads one scanline at a time straight into the image's own row, indexed by output_scanline.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.Row(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

// The same data under a frame header that claims another size.
std::vector<uint8_t> WithClaimedSize(std::vector<uint8_t> bytes, uint16_t width, uint16_t height) {
    // The scan starts after the two-byte start marker, and the bound keeps i + 8 inside the data.
    for (size_t i = 2; i + 8 < bytes.size(); ++i) {
        // This matches the first baseline (0xC0) or progressive (0xC2) frame header; after the
        // marker come two length bytes and one precision byte, then the height and the width, each
        // big-endian.
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = height >> 8, bytes[i + 6] = height & 0xFF;
            bytes[i + 7] = width >> 8, bytes[i + 8] = width & 0xFF;
            return bytes;
        }
    }
    // With no frame header found the test fails and the bytes come back unchanged.
    ADD_FAILURE() << "no frame header";
    return bytes;
}

PhotoHeader SizeOf(const std::vector<uint8_t>& bytes) { return ReadJpegHeader(bytes.data(), bytes.size()); }

DecodedPhoto Decode(const std::vector<uint8_t>& bytes, int32_t width, int32_t height) {
    return DecodeJpeg(bytes.data(), bytes.size(), width, height);
}

}  // namespace

TEST(PhotoDecode, DecodesAnOddSizedPhotoAtItsOwnSizeTheRightWayRound) {
    // 35 x 39 is not a multiple of 8 in either direction, so the partial blocks at the right and
    // bottom edges are exercised.
    const Image source = MakeTestPicture(35, 39);
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::vector<uint8_t> bytes = EncodeTestJpeg(source, 95, FixtureColour::Rgb, progressive);
        const PhotoHeader size = SizeOf(bytes);
        ASSERT_TRUE(size.ok) << size.error;
        EXPECT_EQ(size.width, 35);
        EXPECT_EQ(size.height, 39);
        const DecodedPhoto photo = Decode(bytes, 35, 39);
        ASSERT_TRUE(photo.ok) << photo.error;
        ASSERT_EQ(photo.image.width, 35);
        ASSERT_EQ(photo.image.height, 39);
        EXPECT_EQ(photo.image.format, PixelFormat::Rgb24);
        // Chroma is stored at half resolution, so the blue block's edges blur; on average
        // the picture stays close, where a flip or a channel swap would be off by dozens.
        EXPECT_LE(Compare(photo.image, source).mean, 2.5);
        // Samples are taken two pixels in from the corners, away from edge blur: (2, 2) near the
        // top-left and (32, 36) near the bottom-right.
        const uint8_t* topLeft = photo.image.Row(2) + 2 * 3;
        const uint8_t* bottomRight = photo.image.Row(36) + 32 * 3;
        EXPECT_GT(topLeft[2], 180);
        EXPECT_LT(bottomRight[2], 80);
        // Red and green must rise by more than 150 from top-left to bottom-right, as they do in
        // the source (20 → 235).
        EXPECT_LT(topLeft[0] + 150, bottomRight[0]);
        EXPECT_LT(topLeft[1] + 150, bottomRight[1]);
    }
}

TEST(PhotoDecode, GreyscaleComesOutAsGreyRgb) {
    const std::vector<uint8_t> bytes = EncodeTestJpeg(MakeTestPicture(35, 39), 95, FixtureColour::Grey);
    const DecodedPhoto photo = Decode(bytes, 35, 39);
    ASSERT_TRUE(photo.ok) << photo.error;
    // Luma of the picture's top-left (20, 20, 220) and bottom-right (235, 235, 40) corners.
    EXPECT_NEAR(photo.image.Row(0)[0], 43, 6);
    EXPECT_NEAR(photo.image.Row(38)[34 * 3], 213, 6);
    // Every pixel must have equal R, G and B, so the single grey channel is copied into all three.
    for (int32_t y = 0; y < 39; ++y)
        for (int32_t x = 0; x < 35; ++x) {
            const uint8_t* p = photo.image.Row(y) + 3 * x;
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
        }
}

TEST(PhotoDecode, CmykAndYcckComeOutInTheirColours) {
    // The fixture stores ink as Adobe's files do; with no profile the plain formula applies.
    const Image source = MakeTestPicture(35, 39);
    for (FixtureColour colour : {FixtureColour::Cmyk, FixtureColour::Ycck}) {
        SCOPED_TRACE(colour == FixtureColour::Cmyk ? "CMYK" : "YCCK");
        const std::vector<uint8_t> bytes = EncodeTestJpeg(source, 95, colour);
        const PhotoHeader header = SizeOf(bytes);
        ASSERT_TRUE(header.ok) << header.error;
        // The header must report both ink data and that the ink is stored inverted.
        EXPECT_TRUE(header.cmyk && header.invertedCmyk);
        // The check runs at full size and at about half size, so the reduced path must apply the
        // same ink conversion.
        for (const auto& [w, h] : {std::pair{35, 39}, std::pair{17, 19}}) {
            const DecodedPhoto photo = Decode(bytes, w, h);
            ASSERT_TRUE(photo.ok) << photo.error;
            Image expected = CopyImage(source);
            // The reference is the source resized with the same smooth resampling the decoder uses
            // for reduction.
            ASSERT_TRUE(ResizeSmooth(expected, w, h));
            EXPECT_LE(Compare(photo.image, expected).mean, 2.5);
        }
    }
}

TEST(PhotoDecode, DamagedAndForeignFilesFailWithAReason) {
    const std::vector<uint8_t> good = EncodeTestJpeg(MakeTestPicture(35, 39), 90);
    std::vector<uint8_t> noise(2000);
    // The seed gives the same 2000 noise bytes on every run.
    std::mt19937 random(3);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    // The PNG signature and the start of an IHDR chunk, followed by 100 noise bytes.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    png.insert(png.end(), noise.begin(), noise.begin() + 100);

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"cut in half", {good.begin(), good.begin() + good.size() / 2}, "unvollständig"},
        {"end marker missing", {good.begin(), good.end() - 2}, "unvollständig"},
        {"cut inside the header", {good.begin(), good.begin() + 40}, "unvollständig"},
        {"png", png, "kein lesbares JPEG"},
        {"zero bytes", {}, "kein lesbares JPEG"},
        {"random bytes", noise, "kein lesbares JPEG"},
        {"start marker only", {0xFF, 0xD8}, ""},
    };
    // Each case must fail with an empty image and an error that contains its reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedPhoto photo = Decode(c.bytes, 35, 39);
        EXPECT_FALSE(photo.ok);
        EXPECT_TRUE(photo.image.Empty());
        EXPECT_NE(photo.error.find(c.reason), std::string::npos) << photo.error;
        // The header alone may still read when the input is cut after it; only when the header
        // read fails must its error be non-empty.
        const PhotoHeader size = SizeOf(c.bytes);
        if (!size.ok) {
            EXPECT_FALSE(size.error.empty());
        }
    }
}

TEST(PhotoDecode, SurvivesCorruptedDataAtAnyScale) {
    // Decoded under AddressSanitizer this shows any read or write outside the buffers.
    const std::vector<uint8_t> good = EncodeTestJpeg(GrainyPicture(64, 48), 85);
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> bytes = good;
        // Each round overwrites four random bytes past the first 20; seed 11 keeps all 60 rounds
        // the same on every run.
        for (int k = 0; k < 4; ++k) bytes[20 + random() % (bytes.size() - 20)] = static_cast<uint8_t>(random());
        const PhotoHeader size = SizeOf(bytes);
        // Rounds are skipped when the header no longer reads or a side is below 2, because the
        // second target halves the width and takes one off the height, and both must stay at least
        // 1.
        if (!size.ok || size.width < 2 || size.height < 2) continue;
        // At full size and at a reduced size, a decode either delivers exactly the target size or
        // fails with a non-empty error.
        for (const auto& [w, h] : {std::pair{size.width, size.height}, std::pair{size.width / 2, size.height - 1}}) {
            const DecodedPhoto photo = Decode(bytes, w, h);
            if (photo.ok) {
                EXPECT_TRUE(photo.image.width == w && photo.image.height == h);
            } else {
                EXPECT_FALSE(photo.error.empty());
            }
        }
    }
}

TEST(PhotoDecode, RefusesAHeaderOfMoreThanAGigapixel) {
    // 65000 × 65000 = 4.225 billion pixels, past the 1000-megapixel limit, so both the header read
    // and the decode refuse it.
    const std::vector<uint8_t> bytes = WithClaimedSize(EncodeTestJpeg(MakeTestPicture(16, 16), 90), 65000, 65000);
    const PhotoHeader size = SizeOf(bytes);
    EXPECT_FALSE(size.ok);
    EXPECT_NE(size.error.find("1000 Megapixel"), std::string::npos) << size.error;
    EXPECT_FALSE(Decode(bytes, 100, 100).ok);
}

TEST(PhotoDecode, AnOverlongSideIsReportedAtTheLargestScaleThatFits) {
    const std::vector<uint8_t> small = EncodeTestJpeg(MakeTestPicture(16, 16), 90);
    // ownW and ownH are the size reported for the claimed size: the largest M/8 scale at which the
    // wider side fits (32767 fits as stored, 35000 does not), with the height rounded up, e.g.
    // 37000 x 100 at 7/8 gives 32375 x 87.5 → 88.
    const struct { uint16_t w, h; int32_t ownW, ownH; } cases[] = {
        {40000, 100, 30000, 75},       // 7/8 would be 35000 wide
        {37000, 100, 32375, 88},       // 7/8
        {33000, 30000, 28875, 26250},  // both sides at 7/8
        {32767, 100, 32767, 100},      // fits as stored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const std::vector<uint8_t> bytes = WithClaimedSize(small, c.w, c.h);
        const PhotoHeader size = SizeOf(bytes);
        ASSERT_TRUE(size.ok) << size.error;
        EXPECT_EQ(size.width, c.ownW);
        EXPECT_EQ(size.height, c.ownH);
        // The data is far too short for that size; libjpeg pads it, which is no failure.
        const DecodedPhoto photo = Decode(bytes, 300, 1);
        // A successful decode must still match the 300 x 1 target exactly.
        if (photo.ok) {
            EXPECT_TRUE(photo.image.width == 300 && photo.image.height == 1);
        }
    }
}

TEST(PhotoDecode, AReducedDecodeIsTheAverageOfTheSmallestScaleNotBelowTheTarget) {
    const struct {
        int32_t sw, sh, w, h;
        int scale;  // the smallest M with ceil(side * M / 8) >= the target side in both directions
        bool progressive;
    } cases[] = {
        {800, 600, 333, 250, 4, false},  // 3/8 would give 300 x 225
        {800, 600, 333, 250, 4, true},
        {800, 600, 400, 300, 4, false},  // exactly 4/8: copied straight
        {35, 39, 5, 4, 1, false},        // 1/8 gives 5 x 5
        {35, 39, 34, 39, 8, false},      // the full height needs the full scale
        {1000, 10, 300, 2, 3, false},    // the width decides: 2/8 is only 250 wide
        {37, 203, 9, 70, 3, false},      // the height decides: 2/8 is 10 wide but only 51 high
    };
    // For example, 35 x 39 → 34 x 39: 7/8 gives ceil(39 · 7 / 8) = ceil(34.125) = 35 rows, below
    // 39, so only 8/8 is enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h
                                        << (c.progressive ? " progressive" : ""));
        const std::vector<uint8_t> bytes =
            EncodeTestJpeg(GrainyPicture(c.sw, c.sh), 90, FixtureColour::Rgb, c.progressive);
        const DecodedPhoto photo = Decode(bytes, c.w, c.h);
        ASSERT_TRUE(photo.ok) << photo.error;
        ASSERT_EQ(photo.image.width, c.w);
        ASSERT_EQ(photo.image.height, c.h);
        // The reference is a plain libjpeg decode at that M/8 followed by the same smooth resize,
        // and the decoder's result must match it pixel for pixel.
        Image expected = DecodeAtScale(bytes, c.scale);
        ASSERT_TRUE(ResizeSmooth(expected, c.w, c.h));
        EXPECT_TRUE(SamePixels(photo.image, expected));
    }
}

TEST(PhotoDecode, AReducedDecodeKeepsTheColoursOfTheSource) {
    // The reduced decode is compared with the exact source, not with a decode, so the bounds cover
    // compression loss and the scaled read together: no channel off by more than 12, and under 1
    // on average.
    const Image source = MakeTestPicture(800, 600);
    const DecodedPhoto photo = Decode(EncodeTestJpeg(source, 90), 333, 250);
    ASSERT_TRUE(photo.ok) << photo.error;
    Image expected = CopyImage(source);
    ASSERT_TRUE(ResizeSmooth(expected, 333, 250));
    const Difference d = Compare(photo.image, expected);
    EXPECT_LE(d.largest, 12);
    EXPECT_LE(d.mean, 1.0);
}

TEST(PhotoDecode, RefusesATargetOutsideThePhoto) {
    const std::vector<uint8_t> bytes = EncodeTestJpeg(MakeTestPicture(35, 39), 90);
    // Zero, negative, and one pixel wider or taller than the 35 x 39 photo are all refused; the
    // decoder never enlarges.
    const struct { int32_t w, h; } cases[] = {{0, 10}, {10, 0}, {-1, 5}, {36, 39}, {35, 40}};
    for (const auto& c : cases) {
        const DecodedPhoto photo = Decode(bytes, c.w, c.h);
        EXPECT_FALSE(photo.ok) << c.w << "x" << c.h;
        EXPECT_FALSE(photo.error.empty());
    }
}

TEST(MapPhotoFile, MapsEveryByteAndRefusesWhatIsNoJpegFile) {
    TempDir dir;
    // 70001 bytes is not a whole number of pages, so the last partial page must be mapped too; the
    // pattern makes a shifted or missing byte show.
    std::vector<uint8_t> bytes(70001);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    // The file starts with the JPEG start marker and the 0xFF of the next marker, which the
    // signature check looks for.
    bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF;
    ASSERT_TRUE(WriteBytes(dir.File("a.jpg"), bytes));
    ASSERT_TRUE(WriteBytes(dir.File("empty.jpg"), {}));
    // 2 GB that are no JPEG: refused by the signature, so nothing of it is read or mapped.
    {
        std::FILE* big = std::fopen(dir.File("big.jpg").c_str(), "wb");
        ASSERT_NE(big, nullptr);
        // A GIF signature, then ftruncate extends the file to 2 GiB (2 << 30 bytes) without
        // writing its contents.
        std::fputs("GIF89a", big);
        ASSERT_EQ(ftruncate(fileno(big), off_t{2} << 30), 0);
        std::fclose(big);
    }

    MappedFile mapped;
    std::string error;
    ASSERT_TRUE(MapPhotoFile(dir.File("a.jpg"), mapped, error)) << error;
    ASSERT_EQ(mapped.size, bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(mapped.data, mapped.data + mapped.size), bytes);

    for (const char* name : {"empty.jpg", "big.jpg"}) {
        MappedFile refused;
        EXPECT_FALSE(MapPhotoFile(dir.File(name), refused, error)) << name;
        EXPECT_NE(error.find("kein JPEG"), std::string::npos) << error;
        // A refused file leaves the mapping empty.
        EXPECT_EQ(refused.data, nullptr);
    }
    MappedFile missing, folder;
    EXPECT_FALSE(MapPhotoFile(dir.File("missing.jpg"), missing, error));
    // A missing file and a directory both fail; their error text is not checked.
    EXPECT_FALSE(MapPhotoFile(dir.Path(), folder, error));
}

namespace {

// Runs in the death-test child: it maps the file, empties it, then reads offset 8192, past the new
// end and outside any guarded read.
void ReadPastTheEndOutsideAnyGuard(const std::string& path, const std::vector<uint8_t>& bytes) {
    ReadJpegHeader(bytes.data(), bytes.size());  // the handler is in place from the first guarded read on
    WriteBytes(path, bytes);
    MappedFile mapped;
    std::string error;
    MapPhotoFile(path, mapped, error);
    // Printing the byte keeps the read from being dropped; reaching exit(0) means no signal, which
    // the predicate counts as a failure.
    if (truncate(path.c_str(), 0) == 0) std::printf("%d", mapped.data[8192]);
    std::exit(0);
}

}  // namespace

// A file truncated while its mapping is read (a sync tool rewriting it, a pulled stick)
// loses the pages past its new end: the load fails with a reason instead of a SIGBUS,
// and a SIGBUS anywhere else still ends the program as it always did.
TEST(MapPhotoFile, AFileThatShrinksWhileItLoadsFailsWithAReason) {
    TempDir dir;
    const std::string path = dir.File("shrinking.jpg");
    const std::vector<uint8_t> bytes = EncodeTestJpeg(GrainyPicture(600, 400), 95);
    // The file is more than four pages, so cutting it to one page still takes away mapped pages
    // the decoder needs.
    ASSERT_GT(bytes.size(), 4 * 4096u);
    const struct {
        const char* name;
        bool afterHeader;
        off_t kept;
    } cases[] = {{"emptied before the header", false, 0},
                 {"emptied before the pixels", true, 0},
                 {"cut to one page before the pixels", true, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(path, bytes));
        MappedFile mapped;
        std::string error;
        ASSERT_TRUE(MapPhotoFile(path, mapped, error)) << error;
        // The first case truncates before the header is read; the other two truncate after a
        // successful header, so the failure has to be caught inside the decode.
        if (!c.afterHeader) {
            ASSERT_EQ(truncate(path.c_str(), c.kept), 0);
        }
        const PhotoHeader header = ReadJpegHeader(mapped.data, mapped.size);
        if (c.afterHeader) {
            ASSERT_TRUE(header.ok) << header.error;
            ASSERT_EQ(truncate(path.c_str(), c.kept), 0);
            // mapped.size still holds the old length, so the decoder reads into pages the file no
            // longer has.
            const DecodedPhoto photo = DecodeJpeg(mapped.data, mapped.size, header, 300, 200);
            EXPECT_FALSE(photo.ok);
            error = photo.error;
        } else {
            EXPECT_FALSE(header.ok);
            error = header.error;
        }
        EXPECT_NE(error.find("während des Ladens gekürzt"), std::string::npos) << error;
    }

    // This runs in a child process, so the expected crash ends only that child.
    EXPECT_EXIT(ReadPastTheEndOutsideAnyGuard(path, bytes),
        [](int status) {
            // Killed by SIGBUS, or stopped by the sanitizer's report of it.
            return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
        },
        "");
}

namespace {

// How far the peak resident size of a child running work rose above what it started with, in MB.
double PeakGrowthMegabytes(const std::function<void()>& work) {
    const pid_t child = fork();
    if (child == 0) {
        // The resident page count is the second field of /proc/self/statm; if it cannot be read,
        // the start counts as 0 and the whole peak is reported.
        long pages = 0, resident = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
            std::fclose(statm);
        }
        // Pages times the page size in KB, the unit ru_maxrss uses on Linux.
        const long startKb = resident * (sysconf(_SC_PAGESIZE) / 1024);
        work();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // The exit code carries the growth in whole MB, which is all the test needs.
        _exit(static_cast<int>(std::min<long>(255, (usage.ru_maxrss - startKb) / 1024)));
    }
    int status = 0;
    // A result of -1 means the fork or the wait failed, or the child did not exit normally.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// With 5 bits there are 1 + 63 × 6 = 379 scans; with 0 bits there are the 64 of a plain
// progressive file.
TEST(DecoderBudget, AFloodOfScansIsRefusedAndAnOrdinaryNumberLoads) {
    const struct {
        const char* name;
        int32_t width, height;
        int bits;            // 1 + 63 * (bits + 1) scans
        const char* reason;  // nullptr: loads
    } cases[] = {
        {"379 scans", 64, 48, 5, "Teilbilder"},
        {"64 scans", 64, 48, 0, nullptr},
        // 64 walks over 47 000 blocks from 60 KB of smooth data: far more work than the data justifies.
        {"64 scans over 3 MP", 2000, 1500, 0, "passt nicht zur angegebenen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureExtras script;
        script.acScanBits = c.bits;
        const std::vector<uint8_t> bytes =
            EncodeTestJpeg(MakeTestPicture(c.width, c.height), 90, FixtureColour::Grey, true, script);
        // Each picture is decoded at half size; the 64-scan 64 x 48 picture must load, and the
        // other two must fail with their reason.
        const DecodedPhoto photo = Decode(bytes, c.width / 2, c.height / 2);
        EXPECT_EQ(photo.ok, c.reason == nullptr) << photo.error;
        if (c.reason) {
            EXPECT_NE(photo.error.find(c.reason), std::string::npos) << photo.error;
        }
    }
}

TEST(DecoderBudget, ATinyFileClaimingAHugeProgressiveImageIsRefusedWithASmallPeak) {
    const std::vector<uint8_t> bomb =
        WithClaimedSize(EncodeTestJpeg(MakeTestPicture(16, 16), 90, FixtureColour::Rgb, true), 16000, 16000);
    // The bomb is a real 16 x 16 progressive file with only its frame header changed, so it stays
    // under 2000 bytes.
    ASSERT_LT(bomb.size(), 2000u);
    DecodedPhoto photo;
    // The measurement runs in a child; a wrong result makes the child exit with 255, which then
    // fails the under-64 check.
    const double growth = PeakGrowthMegabytes([&] {
        const DecodedPhoto refused = Decode(bomb, 1296, 1296);
        if (refused.ok || refused.error.find("passt nicht zur angegebenen") == std::string::npos) _exit(255);
    });
    EXPECT_GE(growth, 0) << "the child failed";
    EXPECT_LT(growth, 64) << "MB above the start";
    // The photo is decoded again in this process, since the child's result does not come back.
    photo = Decode(bomb, 1296, 1296);
    EXPECT_FALSE(photo.ok);
    EXPECT_NE(photo.error.find("passt nicht zur angegebenen Bildgröße"), std::string::npos) << photo.error;
}

TEST(DecoderBudget, MissingScanDataFailsAndDamageInCompleteDataLoadsWithAWarning) {
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::vector<uint8_t> good = EncodeTestJpeg(GrainyPicture(256, 192), 90, FixtureColour::Rgb, progressive);
        // The entropy data cut short, but the file still ends properly.
        std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() * 2 / 5);
        cut.push_back(0xFF), cut.push_back(0xD9);
        const DecodedPhoto missing = Decode(cut, 128, 96);
        EXPECT_FALSE(missing.ok);
        EXPECT_NE(missing.error.find("Bilddaten fehlen"), std::string::npos) << missing.error;

        // The damage from WithStrayBytes is recovered: the decode succeeds with a warning and
        // equals the clean decode pixel for pixel.
        const DecodedPhoto damaged = Decode(WithStrayBytes(good), 128, 96);
        ASSERT_TRUE(damaged.ok) << damaged.error;
        EXPECT_NE(damaged.warning.find("beschädigt"), std::string::npos) << damaged.warning;
        EXPECT_TRUE(SamePixels(damaged.image, Decode(good, 128, 96).image));
    }
}
