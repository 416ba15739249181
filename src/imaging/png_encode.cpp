// PNG encoding with libpng into a growing memory buffer.
//
// The libpng call sequence runs in one C-style function whose frame holds no C++
// objects: setjmp guards it, libpng's errors land in our error hook, which records the
// message and jumps back, and one exit at the end destroys the write structures on
// every path. The buffer the write hook fills lives in the caller's frame and grows
// without anything that can throw, so no C++ object is skipped by libpng's jump; only
// after libpng is gone are the bytes handed over to the caller's vector.
//
// Pixel layout: Rgba32, rows top-down at Row(y) with any stride, R, G, B, A straight;
// rows go to libpng unchanged, one at a time from the top.
#include "imaging/png_encode.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <png.h>

namespace {

struct PngBuffer {
    ByteBuffer data;
    size_t size;
    size_t capacity;
};

struct PngJob {
    const uint8_t* pixels;
    size_t stride;
    uint32_t width;
    uint32_t height;
    PngBuffer out;
    bool complete;     // IEND has been written
    bool outOfMemory;  // libpng or the buffer could not get memory
    char message[200];
};

[[noreturn]] void RecordErrorAndJump(png_structp png, png_const_charp message) {
    PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

// Our settings cannot produce a warning worth reporting, and the library must not print.
void IgnoreWarning(png_structp, png_const_charp) {}

void AppendToBuffer(png_structp png, png_bytep data, size_t length) {
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    PngBuffer* out = &job->out;
    if (length > out->capacity - out->size) {
        const bool representable = length <= SIZE_MAX - out->size;
        const size_t needed = out->size + length;
        const size_t doubled = out->capacity <= SIZE_MAX / 2 ? out->capacity * 2 : SIZE_MAX;
        const size_t capacity = doubled > needed ? doubled : needed;
        if (!representable || !ResizeBytes(out->data, capacity)) {
            job->outOfMemory = true;
            png_error(png, "out of memory");
        }
        out->capacity = capacity;
    }
    std::memcpy(out->data.get() + out->size, data, length);
    out->size += length;
}

void FlushNothing(png_structp) {}

bool WritePngToBuffer(PngJob* job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, RecordErrorAndJump, IgnoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        job->outOfMemory = true;
    } else if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, job, AppendToBuffer, FlushNothing);
        png_set_IHDR(png, info, job->width, job->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(png, 9);
        png_write_info(png, info);
        for (uint32_t y = 0; y < job->height; ++y) png_write_row(png, job->pixels + y * job->stride);
        png_write_end(png, nullptr);
        job->complete = true;
    }
    png_destroy_write_struct(&png, &info);
    return job->complete;
}

}  // namespace

bool EncodePng(const Image& rgba, std::vector<uint8_t>& png, std::string& error) {
    png.clear();
    error.clear();
    if (rgba.Empty() || rgba.format != PixelFormat::Rgba32) {
        error = "Nur 32-Bit-Bilder (RGBA) können als PNG gespeichert werden";
        return false;
    }
    PngJob job{};
    job.pixels = rgba.pixels.get();
    job.stride = rgba.stride;
    job.width = static_cast<uint32_t>(rgba.width);
    job.height = static_cast<uint32_t>(rgba.height);
    // Room for the rows stored uncompressed plus chunk and block overhead, which deflate
    // never exceeds, so the buffer is not copied while growing; pages never written cost nothing.
    const size_t rawBytes = (static_cast<size_t>(rgba.width) * 4 + 1) * static_cast<size_t>(rgba.height);
    job.out.capacity = rawBytes + rawBytes / 64 + 4096;
    job.out.data = AllocateBytes(job.out.capacity);
    if (!job.out.data) {
        error = "Für die PNG-Datei ist nicht genug Speicher frei";
        return false;
    }
    const bool written = WritePngToBuffer(&job);
    if (!written) {
        error = job.outOfMemory ? std::string("Für die PNG-Datei ist nicht genug Speicher frei")
                                : std::string("Die PNG-Datei konnte nicht erzeugt werden (") + job.message + ")";
        return false;
    }
    png.assign(job.out.data.get(), job.out.data.get() + job.out.size);
    return true;
}
