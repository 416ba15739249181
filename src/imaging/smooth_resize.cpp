// The smoothing resize: whole 24-bit images through the shared area averager,
// 32-bit images through the cubic resampler.
#include "imaging/smooth_resize.h"

#include <utility>

#include "imaging/area_average.h"
#include "imaging/cubic_resize.h"

// Resizes in place by format: RGBA goes to the cubic resampler, while RGB source rows are fed top
// to bottom into an area averager that fills a new image, which then replaces the original. An
// empty image, any other format or a failed setup empties the image and returns false.
bool ResizeSmooth(Image& image, int32_t width, int32_t height) {
    // An empty image never counts as already the right size, so it falls through to the failure
    // below.
    if (!image.Empty() && image.width == width && image.height == height) return true;
    if (!image.Empty() && image.format == PixelFormat::Rgba32) return ResizeCubic(image, width, height);
    if (image.Empty() || image.format != PixelFormat::Rgb24) {
        image = Image{};
        return false;
    }
    AreaAverager averager;
    Image resized = AllocateImage(width, height, PixelFormat::Rgb24);
    if (resized.Empty() || !StartAreaAverage(averager, image.width, image.height, width, height)) {
        image = Image{};
        return false;
    }
    for (int32_t y = 0; y < image.height; ++y) FeedAreaAverage(averager, image.Row(y), resized);
    image = std::move(resized);
    return true;
}
