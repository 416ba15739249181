// HEIC/HEIF, PNG and WebP photos: told by their content, loaded upright and in sRGB with
// transparency on the canvas background, damaged and hostile files refused with a reason;
// and the cut-outs written as WebP.
#include <dlfcn.h>
#include <png.h>
#include <zlib.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app_fixture.h"
#include "format_fixture.h"
#include "heif_fixture.h"
#include "batch/batch_options.h"
#include "export/export.h"
#include "imaging/png_encode.h"
#include "imaging/webp_encode.h"
#include "intake/intake.h"
#include "tool_run.h"

namespace {

// Stored quadrant colours (top-left, top-right, bottom-left, bottom-right) and alphas.
constexpr uint8_t Quadrant[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}};
constexpr uint8_t QuadrantAlpha[4] = {255, 255, 0, 128};
constexpr uint8_t Backdrop = 240;

// A 64 x 32 picture of four flat quadrants, RGBA (the alphas above) or RGB.
Image QuadrantPicture(bool alpha) {
    Image image = AllocateImage(64, 32, alpha ? PixelFormat::Rgba32 : PixelFormat::Rgb24);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const int q = (y >= 16) * 2 + (x >= 32);
            uint8_t* p = image.Row(y) + x * image.BytesPerPixel();
            std::memcpy(p, Quadrant[q], 3);
            if (alpha) p[3] = QuadrantAlpha[q];
        }
    return image;
}

// The sRGB colour quadrant q should show: laid on the backdrop, then through profile.
std::array<uint8_t, 3> Expected(int q, bool alpha, const std::vector<uint8_t>& profile) {
    Image pixel = AllocateImage(1, 1, PixelFormat::Rgb24);
    const uint32_t a = alpha ? QuadrantAlpha[q] : 255;
    for (int c = 0; c < 3; ++c) pixel.Row(0)[c] = uint8_t((Quadrant[q][c] * a + Backdrop * (255 - a) + 127) / 255);
    if (!profile.empty()) pixel = LittleCmsToSrgb(pixel, profile);
    return {pixel.Row(0)[0], pixel.Row(0)[1], pixel.Row(0)[2]};
}

// Checks each stored quadrant's middle where it stands in the upright photo: as stored,
// or (turned) after a quarter turn clockwise.
void ExpectQuadrants(const Image& photo, bool turned, bool alpha, const std::vector<uint8_t>& profile, int tolerance) {
    ASSERT_EQ(photo.width, turned ? 32 : 64);
    ASSERT_EQ(photo.height, turned ? 64 : 32);
    for (int q = 0; q < 4; ++q) {
        const int32_t sx = (q % 2) * 32 + 16, sy = (q / 2) * 16 + 8;
        const int32_t x = turned ? 31 - sy : sx, y = turned ? sx : sy;
        const std::array<uint8_t, 3> want = Expected(q, alpha, profile);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(photo.Row(y)[x * 3 + c], want[c], tolerance) << "quadrant " << q << " channel " << c;
    }
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

using PhotoFormats = AppTest;

TEST_F(PhotoFormats, PngAndWebpLoadUprightInSrgbOnTheBackground) {
    const std::vector<uint8_t> p3 = DisplayP3Profile("Test P3");
    const std::vector<uint8_t> turn = ExifBlock(6);
    struct Case {
        const char* name;
        bool alpha;
        int pngBits;  // 0: WebP
        bool interlaced, lossless, tagged;
        int tolerance;
    };
    const Case cases[] = {
        {"rgb8.png", false, 8, false, false, true, 2},      {"rgba8.png", true, 8, true, false, false, 2},
        {"rgb16.png", false, 16, false, false, false, 2},   {"rgba16.PNG", true, 16, false, false, true, 2},
        {"lossless.webp", true, 0, false, true, true, 2},   {"lossy.webp", true, 0, false, false, false, 8},
        {"lossy-rgb.WEBP", false, 0, false, false, true, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image picture = QuadrantPicture(c.alpha);
        const std::vector<uint8_t> icc = c.tagged ? p3 : std::vector<uint8_t>{};
        const std::vector<uint8_t> exif = c.tagged ? turn : std::vector<uint8_t>{};
        // libwebp takes RGBA; an opaque WebP is written from an RGBA picture with alpha 255 throughout.
        Image webpPicture = QuadrantPicture(true);
        if (!c.alpha)
            for (int32_t y = 0; y < 32; ++y)
                for (int32_t x = 0; x < 64; ++x) webpPicture.Row(y)[x * 4 + 3] = 255;
        const std::vector<uint8_t> bytes = c.pngBits ? WritePng(picture, c.pngBits, c.interlaced, icc, exif)
                                                     : WriteWebp(webpPicture, c.lossless, icc, exif);
        ASSERT_TRUE(WriteBytes(folder.File(c.name), bytes));
        const LoadOutcome outcome = LoadPhotoQuietly(folder.File(c.name), PhotoRendering::Upright, PhotoTypes::Any);
        ASSERT_TRUE(outcome.loaded) << outcome.error;
        EXPECT_EQ(outcome.orientation, c.tagged ? 6 : 1);
        EXPECT_EQ(outcome.colourProfile, c.tagged ? std::optional<std::string>("Test P3") : std::nullopt);
        ExpectQuadrants(WorkPhoto, c.tagged, c.alpha, icc, c.tolerance);
        // As stored: neither turned nor converted.
        ASSERT_TRUE(LoadPhotoQuietly(folder.File(c.name), PhotoRendering::AsStored, PhotoTypes::Any).loaded);
        ExpectQuadrants(WorkPhoto, false, c.alpha, {}, c.tolerance);
    }
}

TEST_F(PhotoFormats, SixteenBitSamplesAreRoundedNotCut) {
    // 255 is 0.99 of an 8-bit step and 65280 is 254.0 steps: cutting to the high byte
    // would give 0 and 255.
    PngWrite out;
    Image flat = AllocateImage(2, 1, PixelFormat::Rgb24);
    const uint16_t samples[6] = {255, 65280, 32896, 0, 65535, 128};
    std::vector<uint8_t> row;
    for (uint16_t s : samples) {
        row.push_back(uint8_t(s >> 8));
        row.push_back(uint8_t(s & 0xFF));
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, CollectPng, nullptr);
    png_set_IHDR(png, info, 2, 1, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, 0, 0);
    png_write_info(png, info);
    png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    ASSERT_TRUE(WriteBytes(folder.File("deep.png"), out.bytes));
    ASSERT_TRUE(LoadPhotoQuietly(folder.File("deep.png"), PhotoRendering::Upright, PhotoTypes::Any).loaded);
    const uint8_t expected[6] = {1, 254, 128, 0, 255, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(WorkPhoto.Row(0)[i], expected[i]) << "sample " << i;
}

TEST_F(PhotoFormats, HeicIsTurnedOnceByItsOwnRotationAndConvertedFromP3) {
    const std::string path = std::string(KELVARA_FIXTURES) + "/turned_p3.heic";
    const std::vector<uint8_t> bytes = ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    PhotoHeader header = ReadPhotoHeader(bytes.data(), bytes.size());
    ASSERT_TRUE(header.ok) << header.error;
    const LoadOutcome outcome = LoadPhotoQuietly(path, PhotoRendering::Upright, PhotoTypes::Any);
    ASSERT_TRUE(outcome.loaded) << outcome.error;
    EXPECT_EQ(outcome.orientation, 1) << "the file's EXIF orientation describes the turn already made";
    EXPECT_EQ(outcome.colourProfile, std::optional<std::string>("Display P3"));
    ExpectQuadrants(WorkPhoto, true, false, header.iccProfile, 8);
    // As stored: not converted; the file's own turn is part of its image.
    const LoadOutcome stored = LoadPhotoQuietly(path, PhotoRendering::AsStored, PhotoTypes::Any);
    ASSERT_TRUE(stored.loaded) << stored.error;
    ExpectQuadrants(WorkPhoto, true, false, {}, 8);
    // Under another name, and reduced to a small window.
    ASSERT_TRUE(WriteBytes(folder.File("IMG_0001.JPG"), bytes));
    StartScript(HeadlessConfig{20, 40});
    const LoadOutcome small = LoadPhotoQuietly(folder.File("IMG_0001.JPG"), PhotoRendering::Upright, PhotoTypes::Any);
    ASSERT_TRUE(small.loaded) << small.error;
    EXPECT_TRUE(small.reduced);
    EXPECT_LT(WorkPhoto.height, 40);
}

TEST_F(PhotoFormats, TheWindowsLoadStaysJpegOnlyAndOthersAreToldByContent) {
    const std::vector<uint8_t> png = WritePng(QuadrantPicture(false), 8, false, {}, {});
    ASSERT_TRUE(WriteBytes(folder.File("really-png.jpg"), png));
    ASSERT_TRUE(WriteBytes(folder.File("x.png"), png));
    const LoadOutcome window = LoadPhotoQuietly(folder.File("really-png.jpg"));
    EXPECT_FALSE(window.loaded);
    EXPECT_EQ(window.error, "Die Datei ist kein JPEG-Bild.");
    EXPECT_TRUE(LoadPhotoQuietly(folder.File("x.png")).refusedExtension);
    EXPECT_TRUE(LoadPhotoQuietly(folder.File("really-png.jpg"), PhotoRendering::Upright, PhotoTypes::Any).loaded);
    const LoadOutcome other = LoadPhotoQuietly(folder.File("x.gif"), PhotoRendering::Upright, PhotoTypes::Any);
    EXPECT_TRUE(other.refusedExtension);
    EXPECT_EQ(other.error, AnyPhotoExtensionRefusal);
}

TEST_F(PhotoFormats, DamagedAndHostileFilesAreRefusedWithAReason) {
    const std::vector<uint8_t> png = WritePng(QuadrantPicture(true), 8, false, {}, {});
    const std::vector<uint8_t> webp = WriteWebp(QuadrantPicture(true), false, {}, {});
    const std::vector<uint8_t> heic = ReadFile(std::string(KELVARA_FIXTURES) + "/turned_p3.heic");
    // A PNG whose header claims 30000 x 30000 pixels, with a few bytes of data: a bomb or a lie.
    std::vector<uint8_t> huge = png;
    for (int i = 0; i < 2; ++i) {
        const uint32_t side = 30000;
        for (int b = 0; b < 4; ++b) huge[16 + i * 4 + b] = uint8_t(side >> (24 - 8 * b));
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), huge.data() + 12, 17));
    for (int b = 0; b < 4; ++b) huge[29 + b] = uint8_t(crc >> (24 - 8 * b));
    const std::vector<uint8_t> heicGarbage = [&] {
        std::vector<uint8_t> bytes(heic.begin(), heic.begin() + 40);
        bytes.resize(400, 0x5A);
        return bytes;
    }();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"cut.png", {png.begin(), png.begin() + static_cast<long>(png.size() / 2)}},
        {"huge.png", huge},
        {"cut.webp", {webp.begin(), webp.begin() + static_cast<long>(webp.size() / 2)}},
        {"cut.heic", {heic.begin(), heic.begin() + static_cast<long>(heic.size() * 2 / 3)}},
        {"garbage.heic", heicGarbage},
        {"text.webp", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}},
        {"notes.png", {'h', 'e', 'l', 'l', 'o'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(folder.File(c.name), c.bytes));
        const LoadOutcome outcome = LoadPhotoQuietly(folder.File(c.name), PhotoRendering::Upright, PhotoTypes::Any);
        EXPECT_FALSE(outcome.loaded);
        EXPECT_FALSE(outcome.refusedExtension);
        EXPECT_NE(outcome.error.find("Datei"), std::string::npos) << outcome.error;
    }
}

// libheif is opened only when a HEIF photo comes; where it is missing or not the library
// it claims to be, that photo fails with a reason naming the package and the run goes on.
TEST_F(PhotoFormats, WithoutAUsableLibheifAHeifPhotoFailsWithAReason) {
    // A real shared library by libheif's name, without libheif's functions in it.
    Dl_info zlib{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&crc32), &zlib), 0);
    std::filesystem::create_directories(folder.File("lib"));
    std::filesystem::create_directories(folder.File("fotos"));
    ASSERT_TRUE(WriteBytes(folder.File("lib/libheif.so.1"), ReadFile(zlib.dli_fname)));
    ASSERT_TRUE(WriteBytes(folder.File("fotos/handy.heic"), ReadFile(std::string(KELVARA_FIXTURES) + "/turned_p3.heic")));
    WritePhoto(64, 48, "fotos/teller.jpg");
    const ToolRun run = RunTool(folder.Path(), "--select 8,8,40,40 --out o fotos", "",
                                "LD_LIBRARY_PATH='" + folder.File("lib") + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("fotos/handy.heic: nicht geladen: HEIF-Bilder können nicht gelesen werden: libheif fehlt "
                           "(Paket libheif1)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("gespeichert als o/teller.png"), std::string::npos) << run.out;
}

TEST_F(PhotoFormats, WebpCutoutsKeepThePngsAlphaAndSize) {
    ShowPhoto(MakeTestPicture(401, 401));
    Cutouts cutouts;
    ASSERT_TRUE(MakeCutouts(cutouts));
    std::string message;
    size_t bytes[2] = {};
    const std::string large = folder.File("teller.webp");
    ASSERT_TRUE(ExportCutouts(large, message, ReplaceExisting::Neither, CutoutFormat::Webp, bytes)) << message;
    EXPECT_EQ(SmallCutoutName(large, CutoutFormat::Webp), folder.File("teller_k.webp"));
    const std::pair<std::string, const Image*> files[] = {{large, &cutouts.large},
                                                          {folder.File("teller_k.webp"), &cutouts.small}};
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<uint8_t> webp = ReadFile(files[i].first);
        EXPECT_EQ(webp.size(), bytes[i]);
        const Image& png = *files[i].second;
        int width = 0, height = 0;
        uint8_t* rgba = WebPDecodeRGBA(webp.data(), webp.size(), &width, &height);
        ASSERT_NE(rgba, nullptr);
        ASSERT_EQ(width, png.width);
        ASSERT_EQ(height, png.height);
        double squares = 0;
        int64_t opaque = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* want = png.Row(y) + x * 4;
                const uint8_t* got = rgba + (size_t(y) * width + x) * 4;
                ASSERT_EQ(got[3], want[3]) << "alpha at " << x << "," << y;
                if (want[3] != 255) continue;
                ++opaque;
                for (int c = 0; c < 3; ++c) squares += (got[c] - want[c]) * (got[c] - want[c]);
            }
        WebPFree(rgba);
        const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * opaque / std::max(squares, 1.0));
        EXPECT_GE(psnr, CutoutWebpPsnr);
    }
}

TEST(WebpEncode, LowestQualityThatReachesThePsnrOrLossless) {
    // A soft gradient reaches the PSNR lossy; one-pixel red and green stripes cannot
    // survive 4:2:0 at any quality and are written losslessly.
    const struct {
        bool stripes;
        bool lossless;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        Image disc = CreateZeroImage(96, 96, PixelFormat::Rgba32);
        for (int32_t y = 0; y < 96; ++y)
            for (int32_t x = 0; x < 96; ++x) {
                uint8_t* p = disc.Row(y) + x * 4;
                const int dx = x - 48, dy = y - 48;
                p[0] = uint8_t(c.stripes ? (x % 2 ? 220 : 30) : 60 + x);
                p[1] = uint8_t(c.stripes ? (x % 2 ? 30 : 200) : 90 + y);
                p[2] = uint8_t(c.stripes ? 40 : 120);
                p[3] = dx * dx + dy * dy < 40 * 40 ? 255 : dx * dx + dy * dy < 44 * 44 ? 128 : 0;
            }
        std::vector<uint8_t> webp;
        std::string error;
        WebpChoice choice;
        ASSERT_TRUE(EncodeWebp(disc, webp, error, &choice)) << error;
        EXPECT_EQ(choice.quality == 0, c.lossless) << "quality " << choice.quality;
        EXPECT_GE(choice.psnr, CutoutWebpPsnr);
        int width = 0, height = 0;
        uint8_t* rgba = WebPDecodeRGBA(webp.data(), webp.size(), &width, &height);
        ASSERT_NE(rgba, nullptr);
        for (int32_t y = 0; y < 96; ++y)
            for (int32_t x = 0; x < 96; ++x) {
                const uint8_t* want = disc.Row(y) + x * 4;
                const uint8_t* got = rgba + (y * 96 + x) * 4;
                ASSERT_EQ(got[3], want[3]);
                if (c.lossless && want[3]) {
                    ASSERT_EQ(std::memcmp(got, want, 3), 0) << x << "," << y;
                }
            }
        WebPFree(rgba);
    }
    std::vector<uint8_t> webp;
    std::string error;
    EXPECT_FALSE(EncodeWebp(CreateZeroImage(4, 4, PixelFormat::Rgb24), webp, error));
    EXPECT_FALSE(error.empty());
}

TEST(BatchFormatOption, PngByDefaultWebpOnRequestAnythingElseRefused) {
    BatchOptions options;
    std::string error;
    ASSERT_TRUE(ParseBatchOptions({"a.jpg"}, options, error));
    EXPECT_EQ(options.format, CutoutFormat::Png);
    ASSERT_TRUE(ParseBatchOptions({"--format", "webp", "--out", "o", "a.heic"}, options, error));
    EXPECT_EQ(options.format, CutoutFormat::Webp);
    EXPECT_FALSE(ParseBatchOptions({"--format", "jpg", "a.jpg"}, options, error));
    EXPECT_NE(error.find("--format"), std::string::npos);
    EXPECT_FALSE(ParseBatchOptions({"--format", "a.jpg"}, options, error));
}

namespace {

// A PNG chunk with its length and checksum (the checksum made wrong on request).
std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data, bool damaged = false) {
    std::vector<uint8_t> chunk;
    chunk.reserve(data.size() + 12);
    for (int b = 3; b >= 0; --b) chunk.push_back(uint8_t(data.size() >> (8 * b)));
    for (int i = 0; i < 4; ++i) chunk.push_back(uint8_t(type[i]));
    for (uint8_t byte : data) chunk.push_back(byte);
    uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(data.size() + 4)));
    if (damaged) crc ^= 1;
    for (int b = 3; b >= 0; --b) chunk.push_back(uint8_t(crc >> (8 * b)));
    return chunk;
}

// A palette PNG of one colour, built chunk by chunk: its image data is zlib's stream of
// the raw rows (all zero: filter none, palette index 0), extra chunks go before IEND.
std::vector<uint8_t> PalettePng(uint32_t width, uint32_t height, bool interlaced, const std::vector<uint8_t>& padding = {},
                                uint64_t rawBytes = 0) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t value : {width, height})
        for (int b = 3; b >= 0; --b) ihdr.push_back(uint8_t(value >> (8 * b)));
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, uint8_t(interlaced ? 1 : 0)});
    const auto append = [&png](const std::vector<uint8_t>& chunk) { png.insert(png.end(), chunk.begin(), chunk.end()); };
    append(PngChunk("IHDR", ihdr));
    append(PngChunk("PLTE", {90, 160, 30}));
    // The raw stream's length: each pass (or the image) as rows of a filter byte and the pixels.
    static const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    static const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    uint64_t raw = 0;
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        const uint64_t columns = interlaced ? (width + step[pass][0] - 1 - start[pass][0]) / step[pass][0] : width;
        const uint64_t rows = interlaced ? (height + step[pass][1] - 1 - start[pass][1]) / step[pass][1] : height;
        if (columns > 0 && width > uint32_t(start[pass][0])) raw += rows * (columns + 1);
    }
    if (rawBytes) raw = rawBytes;  // image data that stops short of the rows claimed
    z_stream stream{};
    deflateInit(&stream, 9);
    const std::vector<uint8_t> zeros(1 << 20, 0);
    std::vector<uint8_t> idat, out(1 << 16);
    for (uint64_t fed = 0; fed <= raw;) {
        const uint64_t piece = std::min<uint64_t>(zeros.size(), raw - fed);
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = static_cast<uInt>(piece);
        fed += piece;
        const int flush = fed == raw ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            status = deflate(&stream, flush);
            idat.insert(idat.end(), out.data(), out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&stream);
    append(PngChunk("IDAT", idat));
    png.insert(png.end(), padding.begin(), padding.end());
    append(PngChunk("IEND", {}));
    return png;
}

// Grey noise, so every filter and pass carries its own bytes.
Image NoisePicture(int32_t width, int32_t height, bool alpha) {
    Image image = AllocateImage(width, height, alpha ? PixelFormat::Rgba32 : PixelFormat::Rgb24);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < width * image.BytesPerPixel(); ++i) {
            seed = seed * 1103515245 + 12345;
            image.Row(y)[i] = uint8_t(seed >> 16);
        }
    return image;
}

DecodedPhoto DecodeBytes(const std::vector<uint8_t>& bytes, int32_t width, int32_t height) {
    const PhotoHeader header = ReadPhotoHeader(bytes.data(), bytes.size());
    if (!header.ok) {
        DecodedPhoto failed;
        failed.error = header.error;
        return failed;
    }
    return DecodePhoto(bytes.data(), bytes.size(), header, width, height, RgbColour{240, 240, 240});
}

}  // namespace

// An interlaced PNG holds only its even rows while its passes come in; the result is the
// plain file's to the byte, whole or reduced, for the sizes where passes are empty too.
TEST(PngInterlace, InterlacedDecodesExactlyAsThePlainFile) {
    const struct {
        int32_t width, height;
        bool alpha;
    } cases[] = {{1, 1, false}, {1, 9, true}, {9, 1, false}, {13, 11, true}, {64, 33, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Image picture = NoisePicture(c.width, c.height, c.alpha);
        const std::vector<uint8_t> plain = WritePng(picture, 8, false, {}, {});
        const std::vector<uint8_t> interlaced = WritePng(picture, 8, true, {}, {});
        for (const auto& [w, h] : {std::pair{c.width, c.height}, std::pair{(c.width + 1) / 2, (c.height + 1) / 2}}) {
            const DecodedPhoto want = DecodeBytes(plain, w, h), got = DecodeBytes(interlaced, w, h);
            ASSERT_TRUE(want.ok) << want.error;
            ASSERT_TRUE(got.ok) << got.error;
            for (int32_t y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(want.image.Row(y), got.image.Row(y), size_t(w) * 3), 0) << "row " << y;
        }
    }
}

// What a PNG may cost is measured against its image data, not the file around it; a
// checksum that does not fit is told, the picture loads.
TEST_F(PhotoFormats, PngsAreMeasuredByTheirImageDataAndDamagedChunksAreTold) {
    const std::vector<uint8_t> text(4 << 20, 'x');
    const std::vector<uint8_t> damagedText = PngChunk("tEXt", {'a', 0, 'b'}, true);
    const std::vector<uint8_t> plain = WritePng(QuadrantPicture(false), 8, false, {}, {});
    // The same file with a damaged text chunk before the image data (libpng reads it) and after it (only the scan does).
    std::vector<uint8_t> damagedBefore = plain, damagedAfter = plain;
    damagedBefore.insert(damagedBefore.begin() + 33, damagedText.begin(), damagedText.end());
    damagedAfter.insert(damagedAfter.end() - 12, damagedText.begin(), damagedText.end());
    const std::string inconsistent = "beschädigt (ihr Inhalt passt nicht";
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;    // empty: loads
        const char* warning;  // empty: none
    } cases[] = {
        {"plain.png", plain, "", ""},
        {"damaged-before.png", damagedBefore, "", "Prüfsumme des Abschnitts „tEXt“ falsch"},
        {"damaged-after.png", damagedAfter, "", "Prüfsumme des Abschnitts „tEXt“ falsch"},
        // 20000 x 20000 pixels claimed with a few hundred bytes of image data, padded with 4 MB of text.
        {"padded.png", PalettePng(20000, 20000, false, PngChunk("tEXt", text), 100000), inconsistent.c_str(), ""},
        // An interlaced file holds half its rows: 7000 x 3500 pixels of RGB from 48 KB is too much.
        {"interlaced.png", PalettePng(7000, 7000, true), "Das Bild ist zu groß (es bräuchte beim Laden 71 MB", ""},
        {"interlaced-small.png", PalettePng(700, 700, true), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(folder.File(c.name), c.bytes));
        const LoadOutcome outcome = LoadPhotoQuietly(folder.File(c.name), PhotoRendering::Upright, PhotoTypes::Any);
        if (*c.error) {
            EXPECT_FALSE(outcome.loaded);
            EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
            continue;
        }
        ASSERT_TRUE(outcome.loaded) << outcome.error;
        ASSERT_EQ(outcome.warnings.size(), *c.warning ? 1u : 0u);
        if (*c.warning) {
            EXPECT_NE(outcome.warnings[0].find(c.warning), std::string::npos) << outcome.warnings[0];
        }
    }
}

// A file shortened while it loads: PNG is read from its mapping under the guard and fails
// with the reason; WebP and HEIF were read whole before their decoders start.
TEST_F(PhotoFormats, AFileShortenedWhileItLoadsFailsOrWasAlreadyReadWhole) {
    Image noise = NoisePicture(300, 200, true);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {{"cut.png", WritePng(noise, 8, false, {}, {}), false},
                 {"cut-interlaced.png", WritePng(noise, 8, true, {}, {}), false},
                 {"cut.webp", WriteWebp(noise, true, {}, {}), true},
                 {"cut.heic", ReadFile(std::string(KELVARA_FIXTURES) + "/turned_p3.heic"), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File(c.name);
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        MappedFile file;
        std::string error;
        ASSERT_TRUE(MapPhotoFile(path, file, error, PhotoTypes::Any)) << error;
        const PhotoHeader header = ReadPhotoHeader(file.data, file.size);
        ASSERT_TRUE(header.ok) << header.error;
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        const DecodedPhoto photo = DecodePhoto(file.data, file.size, header, header.width, header.height, {});
        EXPECT_EQ(photo.ok, c.loads) << photo.error;
        if (!c.loads) {
            EXPECT_NE(photo.error.find("während des Ladens gekürzt"), std::string::npos) << photo.error;
        }
    }
}

// Grids are judged by their description and tiles, which is what libheif decodes: a
// grid that claims another size than its tiles make, or names one tile thousands of
// times, is refused at once; one whose tiles would decode beyond the budget is too large.
TEST_F(PhotoFormats, HeifGridsAreMeasuredByWhatTheirTilesDecodeTo) {
    const std::vector<uint8_t> fixture = ReadFile(std::string(KELVARA_FIXTURES) + "/turned_p3.heic");
    const HeifPicture tile = ReadHeifPrimaryPicture(fixture.data(), fixture.size());
    ASSERT_EQ(tile.width, 64);  // coded as a whole block, cropped by the grid that holds it
    ASSERT_EQ(tile.height, 64);
    HeifGridLayout cropped;
    cropped.outputHeight = 100;
    HeifGridLayout turned = cropped;
    turned.rotation = 1;
    HeifGridLayout lying = turned;
    lying.rows = lying.columns = 1;
    lying.outputWidth = 23832, lying.outputHeight = 17413;
    lying.declaredWidth = 64, lying.declaredHeight = 32;
    HeifGridLayout oneTile;
    oneTile.rows = oneTile.columns = 200;
    oneTile.distinctTiles = 1;
    HeifGridLayout fewTiles = oneTile;
    fewTiles.distinctTiles = 200;
    const std::string inconsistent = "beschädigt (ihr Inhalt passt nicht";
    const struct {
        const char* name;
        HeifGridLayout layout;
        std::string error;  // empty: loads
    } cases[] = {{"grid.heic", cropped, ""},
                 {"turned-grid.heic", turned, ""},
                 {"lying-grid.heic", lying, inconsistent},
                 {"one-tile.heic", oneTile, inconsistent},
                 {"few-tiles.heic", fewTiles, "Das Bild ist zu groß (es bräuchte beim Laden"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(folder.File(c.name), WriteHeifGrid(tile, c.layout)));
        const LoadOutcome outcome = LoadPhotoQuietly(folder.File(c.name), PhotoRendering::AsStored, PhotoTypes::Any);
        if (!c.error.empty()) {
            EXPECT_FALSE(outcome.loaded);
            EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
            continue;
        }
        ASSERT_TRUE(outcome.loaded) << outcome.error;
        const bool sideways = c.layout.rotation % 2 != 0;
        EXPECT_EQ(WorkPhoto.width, sideways ? 100 : 128);
        EXPECT_EQ(WorkPhoto.height, sideways ? 128 : 100);
    }
}

// Items of a kind the installed libheif has no decoder for are named as such; an nclx
// description libheif cannot read is passed over (and what libheif handed back freed).
TEST_F(PhotoFormats, HeifItemsAreToldByTheirKindAndOddColourDescriptionsIgnored) {
    const std::vector<uint8_t> fixture = ReadFile(std::string(KELVARA_FIXTURES) + "/turned_p3.heic");
    const HeifPicture picture = ReadHeifPrimaryPicture(fixture.data(), fixture.size());
    HeifGridLayout avcGrid;
    avcGrid.tileType = "avc1";
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
        std::optional<std::string> profile;
    } cases[] = {
        {"avc.heic", WriteHeifSingle(picture, "avc1"), "nicht unterstützten Art (AVC-Bilddaten)", std::nullopt},
        {"avc-grid.heic", WriteHeifGrid(picture, avcGrid), "nicht unterstützten Art (AVC-Bilddaten)", std::nullopt},
        {"raw.HIF", WriteHeifSingle(picture, "unci"), "nicht unterstützten Art (unkomprimierte Bilddaten)", std::nullopt},
        {"odd.heif", WriteHeifSingle(picture, "xyz1"), "nicht unterstützten Art (Bilddaten der Art „xyz1“)", std::nullopt},
        {"p3.hif", WriteHeifSingle(picture, "hvc1", {NclxBox(12, 13, 1)}), "", "Display P3 (nclx)"},
        {"odd-nclx.heic", WriteHeifSingle(picture, "hvc1", {NclxBox(99, 99, 99)}), "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(folder.File(c.name), c.bytes));
        const LoadOutcome outcome = LoadPhotoQuietly(folder.File(c.name), PhotoRendering::Upright, PhotoTypes::Any);
        EXPECT_FALSE(outcome.refusedExtension);
        if (!c.error.empty()) {
            EXPECT_FALSE(outcome.loaded);
            EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
            continue;
        }
        ASSERT_TRUE(outcome.loaded) << outcome.error;
        EXPECT_EQ(outcome.colourProfile, c.profile);
    }
}

// The chunk list is walked only as far as the file goes: a last chunk of odd length whose
// pad byte is missing ends the walk, and the photo before it loads.
TEST_F(PhotoFormats, AWebpEndingInAnUnpaddedChunkLoads) {
    std::vector<uint8_t> bytes = WriteWebp(QuadrantPicture(true), true, {}, {});
    bytes.insert(bytes.end(), {'J', 'U', 'N', 'K', 1, 0, 0, 0, 'x'});
    const uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
    for (int b = 0; b < 4; ++b) bytes[4 + b] = uint8_t(riff >> (8 * b));
    ASSERT_TRUE(WriteBytes(folder.File("unpadded.webp"), bytes));
    const LoadOutcome outcome = LoadPhotoQuietly(folder.File("unpadded.webp"), PhotoRendering::Upright, PhotoTypes::Any);
    EXPECT_TRUE(outcome.loaded) << outcome.error;
}
