/*
 * Builds images over ByteBuffer memory. MakeImage checks the sides and alignment, pads each row's
 * stride up to a multiple of the alignment, and allocates stride times height bytes, zeroed or
 * not. AllocateImage and CreateZeroImage only choose those options, and CopyImage copies row by
 * row.
 */
#include "core/image.h"

#include <cstring>

namespace {

Image MakeImage(int32_t width, int32_t height, PixelFormat format, size_t rowAlignment, bool zeroed) {
    Image image;
    if (width < 1 || height < 1 || width > MaxImageSide || height > MaxImageSide || rowAlignment == 0)
        return image;
    size_t stride = static_cast<size_t>(width) * static_cast<size_t>(format);
    // Width 5 in Rgb24 with alignment 4: 15 bytes round up to a stride of 16.
    stride = (stride + rowAlignment - 1) / rowAlignment * rowAlignment;
    const size_t bytes = stride * static_cast<size_t>(height);
    image.pixels = zeroed ? AllocateZeroedBytes(bytes) : AllocateBytes(bytes);
    // On failure the sides stay 0, so callers test Empty().
    if (!image.pixels) return image;
    image.width = width;
    image.height = height;
    image.format = format;
    image.stride = stride;
    return image;
}

}  // namespace

Image AllocateImage(int32_t width, int32_t height, PixelFormat format, size_t rowAlignment) {
    return MakeImage(width, height, format, rowAlignment, false);
}

Image CreateZeroImage(int32_t width, int32_t height, PixelFormat format) {
    return MakeImage(width, height, format, 1, true);
}

Image CopyImage(const Image& source) {
    if (source.Empty()) return Image{};
    Image copy = AllocateImage(source.width, source.height, source.format);
    if (copy.Empty()) return copy;
    // The copy's stride is unpadded, so rows are copied singly, skipping any source padding.
    const size_t rowBytes = static_cast<size_t>(source.width) * source.BytesPerPixel();
    for (int32_t y = 0; y < source.height; ++y) std::memcpy(copy.Row(y), source.Row(y), rowBytes);
    return copy;
}
