/*
 * Allocates pixel memory and images. AllocateBytes uses malloc for requests under four huge pages
 * and a huge-page-aligned block above that; FreeBytes releases both kinds with free. AllocateImage
 * pads each row to the alignment and sets the image's fields only once allocation succeeds, and
 * CreateZeroImage and CopyImage build on it.
 */
#include "platform/image.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t HugePage = size_t{2} << 20;
}  // namespace

void FreeBytes::operator()(uint8_t* bytes) const { std::free(bytes); }

ByteBuffer AllocateBytes(size_t count) {
    // Asking malloc for one byte when count is zero gives a zero-size request a non-null buffer on
    // success.
    if (count < 4 * HugePage) return ByteBuffer(static_cast<uint8_t*>(std::malloc(count == 0 ? 1 : count)));
    // Rounds up to whole huge pages: a 9 MiB request takes 10 MiB.
    const size_t rounded = (count + HugePage - 1) / HugePage * HugePage;
    void* block = nullptr;
    if (posix_memalign(&block, HugePage, rounded) != 0) return ByteBuffer();
    madvise(block, rounded, MADV_HUGEPAGE);  // a hint: without huge pages it is merely slower
    return ByteBuffer(static_cast<uint8_t*>(block));
}

Image AllocateImage(int32_t width, int32_t height, PixelFormat format, size_t rowAlignment) {
    Image image;
    if (width < 1 || height < 1 || width > MaxImageSide || height > MaxImageSide || rowAlignment == 0)
        return image;
    size_t stride = static_cast<size_t>(width) * static_cast<size_t>(format);
    // The format's value counts bytes per pixel here: width 10 at 3 bytes gives 30, padded to 32
    // for alignment 16.
    stride = (stride + rowAlignment - 1) / rowAlignment * rowAlignment;
    image.pixels = AllocateBytes(stride * static_cast<size_t>(height));
    // On failure the image keeps its default fields and so stays empty.
    if (!image.pixels) return image;
    image.width = width;
    image.height = height;
    image.format = format;
    image.stride = stride;
    return image;
}

Image CreateZeroImage(int32_t width, int32_t height, PixelFormat format) {
    Image image = AllocateImage(width, height, format);
    // Clears the whole buffer, row padding included.
    if (!image.Empty()) std::memset(image.pixels.get(), 0, image.stride * static_cast<size_t>(height));
    return image;
}

Image CopyImage(const Image& source) {
    if (source.Empty()) return Image{};
    Image copy = AllocateImage(source.width, source.height, source.format);
    if (copy.Empty()) return copy;
    const size_t rowBytes = static_cast<size_t>(source.width) * source.BytesPerPixel();
    // Copying row by row, only width times pixel bytes each, works even when the two strides
    // differ.
    for (int32_t y = 0; y < source.height; ++y) std::memcpy(copy.Row(y), source.Row(y), rowBytes);
    return copy;
}
