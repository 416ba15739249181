// Images in memory: 24-bit photos and 32-bit RGBA pictures, owned by value.
//
// Pixel layout, the one contract every pixel loop relies on: rows run top-down,
// row y starts at pixels + y * stride, and within a row pixel x starts at byte
// x * BytesPerPixel(). Rgb24 stores R, G, B; Rgba32 stores R, G, B, A with straight
// (never premultiplied) alpha. The stride is at least width * BytesPerPixel();
// a canvas may pad rows to a multiple of four bytes for the window system.
//
// At the interface a colour is packed into 32 bits: red in bits 0-7, green 8-15,
// blue 16-23, alpha 24-31. Reading a pixel of a 24-bit image gives alpha 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/byte_buffer.h"

enum class PixelFormat : uint8_t { Rgb24 = 3, Rgba32 = 4 };

// The drawing runtime keeps image sides in signed 16-bit values.
constexpr int32_t MaxImageSide = 32767;

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    PixelFormat format = PixelFormat::Rgb24;
    size_t stride = 0;                  // bytes from one row to the next
    ByteBuffer pixels;                  // null for the empty image

    bool Empty() const { return pixels == nullptr; }
    int BytesPerPixel() const { return static_cast<int>(format); }
    uint8_t* Row(int32_t y) { return pixels.get() + static_cast<size_t>(y) * stride; }
    const uint8_t* Row(int32_t y) const { return pixels.get() + static_cast<size_t>(y) * stride; }
};

// Allocates width x height pixels without touching them: the caller writes every
// pixel, so fresh pages are paid for once, not twice. Returns the empty image for
// a side outside 1..MaxImageSide or when the memory cannot be had.
Image AllocateImage(int32_t width, int32_t height, PixelFormat format, size_t rowAlignment = 1);

// As AllocateImage, with every byte 0 (for Rgba32: transparent black).
Image CreateZeroImage(int32_t width, int32_t height, PixelFormat format);

// An exact copy, all channels included; the empty image when memory runs out.
Image CopyImage(const Image& source);

constexpr uint32_t PackColour(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha = 0) {
    return (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16 | (alpha & 0xFF) << 24;
}
constexpr uint8_t RedOf(uint32_t colour) { return colour & 0xFF; }
constexpr uint8_t GreenOf(uint32_t colour) { return colour >> 8 & 0xFF; }
constexpr uint8_t BlueOf(uint32_t colour) { return colour >> 16 & 0xFF; }
constexpr uint8_t AlphaOf(uint32_t colour) { return colour >> 24 & 0xFF; }
