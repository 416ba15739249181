// PNG encoding: read back with libpng, and the file's bytes taken apart by hand -
// chunk list, IHDR, the zlib header and every inflated row's filter byte.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "imaging/png_encode.h"

namespace {

// ---- libpng's reading side, in the same discipline as the encoder: plain record, setjmp frame without C++ objects.

struct PngRead {
    // The encoded bytes and a read cursor; ReadFromMemory advances offset, so after a full read it
    // equals size only if nothing trails the chunks libpng consumed.
    const uint8_t* data;
    size_t size;
    size_t offset;
    png_uint_32 width, height;
    int bitDepth, colourType, interlace, compression, filter;
    uint8_t* pixels;  // room for capacity bytes, filled row after row without padding
    size_t capacity;
    // Becomes true only after every row and png_read_end succeeded; a longjmp out of an error
    // leaves it false.
    bool complete;
};

// Read callback handed to libpng: the remaining-bytes test subtracts offset from size so it cannot
// overflow, and png_error ends in Jump's longjmp, so a short file never reaches the memcpy.
void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
    PngRead* job = static_cast<PngRead*>(png_get_io_ptr(png));
    if (length > job->size - job->offset) png_error(png, "read past the end");
    std::memcpy(out, job->data + job->offset, length);
    job->offset += length;
}

// Warning handler that drops every libpng warning.
void Quiet(png_structp, png_const_charp) {}

// Error handler: png_longjmp returns to the setjmp in ReadPng with 1, skipping the rest of the
// read and going straight to cleanup.
[[noreturn]] void Jump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Expects a zero-initialised job with data, size, pixels and capacity set; returns true only for
// an 8-bit, RGBA, non-interlaced image whose rows fit in capacity.
bool ReadPng(PngRead* job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Jump, Quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png && info) {
        // Zero on the first pass; after Jump it yields 1 and control falls through to the destroy
        // call, and no C++ object lives in this frame for the longjmp to skip.
        if (setjmp(png_jmpbuf(png)) == 0) {
            png_set_read_fn(png, job, ReadFromMemory);
            png_read_info(png, info);
            png_get_IHDR(png, info, &job->width, &job->height, &job->bitDepth, &job->colourType, &job->interlace,
                         &job->compression, &job->filter);
            // Eight bits times four channels: a 5-pixel row is 20 bytes, and three rows need the
            // 60 the first test provides.
            const size_t rowBytes = static_cast<size_t>(job->width) * 4;
            // Any other format, or an image larger than capacity, skips reading, so pixels is
            // never written past its end and complete stays false.
            if (job->bitDepth == 8 && job->colourType == PNG_COLOR_TYPE_RGB_ALPHA &&
                job->interlace == PNG_INTERLACE_NONE && rowBytes * job->height <= job->capacity) {
                for (png_uint_32 y = 0; y < job->height; ++y) png_read_row(png, job->pixels + y * rowBytes, nullptr);
                // Reads on through IEND, checking the trailing chunks and moving offset to the
                // file's end.
                png_read_end(png, nullptr);
                job->complete = true;
            }
        }
    }
    // Reached on success, after a jump and when a create call failed, so both structs are freed on
    // every path.
    png_destroy_read_struct(&png, &info, nullptr);
    return job->complete;
}

// ---- The file's structure.

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// PNG stores lengths and CRCs most significant byte first: 00 00 00 0D reads as 13, the IHDR
// length.
uint32_t BigEndian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The chunks after the signature; fails the test on a bad signature, length or CRC.
std::vector<Chunk> WalkChunks(const std::vector<uint8_t>& png) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> chunks;
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    size_t at = 8;
    while (at < png.size()) {
        // Every chunk has 12 bytes of framing around its data: 4 of length, 4 of type, 4 of CRC.
        if (png.size() - at < 12) {
            ADD_FAILURE() << "a cut-off chunk at byte " << at;
            return chunks;
        }
        const uint32_t length = BigEndian(&png[at]);
        // Compared against what is left, so at + 12 + length cannot overflow and the copy below
        // stays in bounds.
        if (length > png.size() - at - 12) {
            ADD_FAILURE() << "a chunk runs past the end at byte " << at;
            return chunks;
        }
        Chunk chunk{std::string(reinterpret_cast<const char*>(&png[at + 4]), 4),
                    std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + length)};
        // The CRC covers type and data but not the length field; zlib's crc32 is the CRC that PNG
        // uses.
        const uLong crc = crc32(0L, &png[at + 4], 4 + length);
        // A wrong CRC fails the test but the walk goes on, so later chunks are still reported.
        EXPECT_EQ(crc, BigEndian(&png[at + 8 + length])) << chunk.type << " at byte " << at;
        chunks.push_back(std::move(chunk));
        // IHDR's 13 data bytes move the cursor 25 bytes on.
        at += 12 + length;
    }
    return chunks;
}

// Random pixels in rows padded with a sentinel that must not reach the file.
Image NoisyPaddedImage(int32_t width, int32_t height, uint32_t seed) {
    Image image = AllocateImage(width, height, PixelFormat::Rgba32, 16);
    // The whole buffer, row padding included, is 0xEE first; only the pixel bytes are overwritten
    // below, so any padding byte that leaked into the file would show up against Pixels.
    std::memset(image.pixels.get(), 0xEE, image.stride * height);
    // A fixed seed gives each case the same noise on every run.
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < width * 4; ++i) image.Row(y)[i] = static_cast<uint8_t>(random());
    return image;
}

// Smooth ramps, where libpng's own filter choice would pick Sub or Up for most rows.
Image GradientImage(int32_t width, int32_t height) {
    // For 64 by 40 no channel wraps: x * 2 stays at most 126 and alpha at least 192.
    Image image = AllocateImage(width, height, PixelFormat::Rgba32);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = image.Row(y) + x * 4;
            p[0] = static_cast<uint8_t>(x * 2);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = static_cast<uint8_t>(255 - x);
        }
    return image;
}

// Joins width * 4 bytes of each row and drops the stride padding, the layout the PNG rows must
// carry.
std::vector<uint8_t> Pixels(const Image& image) {
    std::vector<uint8_t> rgba;
    for (int32_t y = 0; y < image.height; ++y) rgba.insert(rgba.end(), image.Row(y), image.Row(y) + image.width * 4);
    return rgba;
}

}  // namespace

TEST(EncodePng, ReadsBackThroughLibpngWithEveryByteInPlace) {
    // 5 x 3, no two pixels alike, alpha 0 with a colour (it must survive: straight alpha) and 255.
    const uint8_t pixels[3][5][4] = {
        {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}, {10, 20, 30, 40}, {1, 2, 3, 4}},
        {{200, 100, 50, 0}, {7, 7, 7, 255}, {255, 255, 255, 1}, {0, 0, 0, 254}, {99, 98, 97, 96}},
        {{12, 34, 56, 78}, {90, 12, 34, 0}, {0, 0, 0, 0}, {255, 255, 255, 255}, {5, 4, 3, 2}}};
    Image image = AllocateImage(5, 3, PixelFormat::Rgba32, 16);
    ASSERT_GT(image.stride, 20u) << "the fixture should have padded rows";
    // The same sentinel as NoisyPaddedImage, left in the padding after the copy below.
    std::memset(image.pixels.get(), 0xEE, image.stride * 3);
    // 20 bytes: five pixels of four channels per row.
    for (int32_t y = 0; y < 3; ++y) std::memcpy(image.Row(y), pixels[y], 20);

    // A kept prefix would put 1, 2, 3 before the signature and fail the libpng read.
    std::vector<uint8_t> png = {1, 2, 3};  // replaced, not appended to
    // Checks that success clears the error text.
    std::string error = "stale";
    ASSERT_TRUE(EncodePng(image, png, error));
    EXPECT_EQ(error, "");

    uint8_t decoded[60];
    // Value-initialised: offset 0 and complete false, as ReadPng expects.
    PngRead job{};
    job.data = png.data();
    job.size = png.size();
    job.pixels = decoded;
    job.capacity = sizeof decoded;
    ASSERT_TRUE(ReadPng(&job));
    EXPECT_EQ(job.width, 5u);
    EXPECT_EQ(job.height, 3u);
    EXPECT_EQ(job.bitDepth, 8);
    EXPECT_EQ(job.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(job.interlace, PNG_INTERLACE_NONE);
    EXPECT_EQ(job.compression, PNG_COMPRESSION_TYPE_BASE);
    EXPECT_EQ(job.filter, PNG_FILTER_TYPE_BASE);
    // Alpha-0 pixels such as {0, 255, 0, 0} come back with their colour unchanged: nothing is
    // premultiplied or cleared.
    EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + 60), std::vector<uint8_t>(&pixels[0][0][0], &pixels[0][0][0] + 60));
    // Equal only if libpng consumed every byte, so any data after IEND fails.
    EXPECT_EQ(job.offset, png.size()) << "bytes after IEND";
}

TEST(EncodePng, WritesOnlyIhdrIdatIendWithUnfilteredRowsAtLevelNine) {
    // fewestIdat is the lowest IDAT count accepted for each case.
    const struct { const char* name; Image image; size_t fewestIdat; } cases[] = {
        {"gradient", GradientImage(64, 40), 1},
        {"noise", NoisyPaddedImage(97, 61, 4), 2},  // more than one IDAT's worth
        {"one pixel", NoisyPaddedImage(1, 1, 5), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image& image = c.image;
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE(EncodePng(image, png, error)) << error;

        const std::vector<Chunk> chunks = WalkChunks(png);
        ASSERT_GE(chunks.size(), 3u);
        std::vector<std::string> expectedTypes = {"IHDR"};
        std::vector<uint8_t> stream;
        // Every chunk between the first and the last is expected to be IDAT; their data is joined
        // because one zlib stream may be split across IDATs at any byte.
        for (size_t i = 1; i + 1 < chunks.size(); ++i) {
            expectedTypes.push_back("IDAT");
            stream.insert(stream.end(), chunks[i].data.begin(), chunks[i].data.end());
        }
        expectedTypes.push_back("IEND");
        std::vector<std::string> types;
        for (const Chunk& chunk : chunks) types.push_back(chunk.type);
        EXPECT_EQ(types, expectedTypes);
        // All chunks minus IHDR and IEND.
        EXPECT_GE(chunks.size() - 2, c.fewestIdat);

        // Only the low byte is compared, which suffices since every case is under 256 wide and
        // high, leaving the upper three bytes zero.
        const uint8_t w = static_cast<uint8_t>(image.width), h = static_cast<uint8_t>(image.height);
        // Width, height, bit depth 8, colour type 6 (RGBA), then compression, filter and interlace
        // methods all 0.
        EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{0, 0, 0, w, 0, 0, 0, h, 8, 6, 0, 0, 0}));
        EXPECT_TRUE(chunks.back().data.empty());

        // zlib header: deflate, a valid check value, FLEVEL 3 (what level 9 writes).
        ASSERT_GE(stream.size(), 2u);
        // CMF's low nibble is the method, 8 for deflate.
        EXPECT_EQ(stream[0] & 0x0F, 8);
        // zlib requires CMF * 256 + FLG to be a multiple of 31.
        EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
        // FLEVEL is FLG's top two bits.
        EXPECT_EQ(stream[1] >> 6, 3);

        // Each scanline starts with a filter-type byte: 64 pixels give 1 + 256 = 257 bytes.
        const size_t rowBytes = 1 + static_cast<size_t>(image.width) * 4;
        // One byte of slack, so a stream inflating to more than expected fails the size check or
        // uncompress itself.
        std::vector<uint8_t> raw(rowBytes * image.height + 1);
        // Passed in as the room in raw, handed back as the bytes inflated.
        uLongf rawSize = raw.size();
        ASSERT_EQ(uncompress(raw.data(), &rawSize, stream.data(), stream.size()), Z_OK);
        ASSERT_EQ(rawSize, rowBytes * image.height);
        std::vector<uint8_t> filters, rows;
        for (int32_t y = 0; y < image.height; ++y) {
            filters.push_back(raw[y * rowBytes]);
            rows.insert(rows.end(), raw.begin() + y * rowBytes + 1, raw.begin() + (y + 1) * rowBytes);
        }
        // Filter type 0 is None, so each row holds its pixels as they are.
        EXPECT_EQ(filters, std::vector<uint8_t>(image.height, 0));
        // Pixels drops the padding, so a leaked 0xEE sentinel or a shifted row mismatches.
        EXPECT_EQ(rows, Pixels(image));
    }
}

TEST(EncodePng, RefusesAnythingButANonEmptyRgbaImage) {
    // Rgb24 is the wrong format; the default Image has no pixels.
    Image rgb = CreateZeroImage(4, 4, PixelFormat::Rgb24);
    Image empty;
    for (const Image* image : {&rgb, &empty}) {
        std::vector<uint8_t> png = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(EncodePng(*image, png, error));
        // Even on refusal the old bytes are cleared and an error text is set.
        EXPECT_TRUE(png.empty());
        EXPECT_NE(error, "");
    }
}
