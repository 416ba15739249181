/*
 * Makes the review preview of the photo held in WorkPhoto. WritePreview picks a size that fits 320
 * by 240 without enlarging, and ReducedPhoto area-averages the photo's rows into an RGB image of
 * that size. The plate ellipse and the selection frame are then drawn in one DrawPass; the
 * selection comes from appState in canvas coordinates and is shifted by PhotoRect and scaled like
 * the photo. The image is encoded as JPEG at quality 82 and saved, and any failure comes back as a
 * German reason in PreviewResult.error.
 */
#include "batch/review_preview.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/app_state.h"
#include "imaging/area_average.h"
#include "os/file_save.h"
#include "imaging/jpeg_encode.h"
#include "platform/raster.h"

namespace {

constexpr int PreviewQuality = 82;
// A light and a dark line side by side stay visible on any photo.
constexpr uint32_t FrameDark = PackColour(0, 0, 0);
constexpr uint32_t FrameLight = PackColour(255, 255, 255);
constexpr uint32_t PlateColour = PackColour(255, 0, 0);  // the window's ellipse colour

// Reduces WorkPhoto without copying it first: its rows stream into the averager.
Image ReducedPhoto(int32_t width, int32_t height) {
    Image small = AllocateImage(width, height, PixelFormat::Rgb24);
    AreaAverager averager;
    // An empty image means either the allocation or the averager setup failed; WritePreview
    // reports both as lack of memory.
    if (small.Empty() || !StartAreaAverage(averager, WorkPhoto.width, WorkPhoto.height, width, height)) return {};
    for (int32_t y = 0; y < WorkPhoto.height; ++y) FeedAreaAverage(averager, WorkPhoto.Row(y), small);
    return small;
}

// A selection may reach far beyond the photo; what lies beyond the preview is clipped anyway.
int32_t ToPreview(double coordinate) { return static_cast<int32_t>(std::clamp(coordinate, -4096.0, 4096.0)); }

// The ellipse as a closed chain of pixels, two pixels wide so it shows on a small preview.
void DrawPlate(DrawPass& pass, const PlateOutline& plate, double scaleX, double scaleY) {
    const double angle = plate.angleDegrees * std::numbers::pi / 180;
    const double longest = std::max(plate.a * scaleX, plate.b * scaleY);
    // About eight samples per preview pixel of the longer semi-axis, kept between 16 and 20000, so
    // the dots touch; a semi-axis of 50 preview pixels gives 400 steps.
    const int steps = std::clamp(static_cast<int>(longest * 8), 16, 20000);
    for (int i = 0; i < steps; ++i) {
        const double t = 2 * std::numbers::pi * i / steps;
        const double ex = plate.a * std::cos(t), ey = plate.b * std::sin(t);
        // Each point of the axis-aligned ellipse is rotated by the angle about the centre and then
        // scaled to preview pixels.
        const double x = (plate.centreX + ex * std::cos(angle) - ey * std::sin(angle)) * scaleX;
        const double y = (plate.centreY + ex * std::sin(angle) + ey * std::cos(angle)) * scaleY;
        const int32_t px = ToPreview(std::floor(x)), py = ToPreview(std::floor(y));
        // Three plots per point, to the right and below, make the line two pixels wide.
        PlotPixel(pass, px, py, PlateColour);
        PlotPixel(pass, px + 1, py, PlateColour);
        PlotPixel(pass, px, py + 1, PlateColour);
    }
}

}  // namespace

PreviewResult WritePreview(const std::string& path, const PlateOutline& plate) {
    PreviewResult file;
    if (WorkPhoto.Empty()) {
        file.error = "kein Foto geladen";
        return file;
    }
    // fit never exceeds 1, so a small photo keeps its size. A 4000 by 3000 photo gives fit 0.08
    // and a 320 by 240 preview; 4000 by 1000 gives 320 by 80.
    const double fit = std::min({1.0, double(PreviewWidth) / WorkPhoto.width, double(PreviewHeight) / WorkPhoto.height});
    const int32_t width = std::max(1, static_cast<int32_t>(std::lround(WorkPhoto.width * fit)));
    const int32_t height = std::max(1, static_cast<int32_t>(std::lround(WorkPhoto.height * fit)));
    Image preview = ReducedPhoto(width, height);
    if (preview.Empty()) {
        file.error = "zu wenig Speicher für die Vorschau";
        return file;
    }
    // Scales are taken from the rounded sizes, which can differ slightly from fit.
    const double scaleX = double(width) / WorkPhoto.width, scaleY = double(height) / WorkPhoto.height;
    DrawPass pass;
    StartImageDrawing(pass, preview);
    if (plate.present) DrawPlate(pass, plate, scaleX, scaleY);
    const CanvasRect& photo = appState.PhotoRect;
    const CanvasRect& s = appState.SelectionRect;
    // Left and top round down while right and bottom round up, so the frame encloses the
    // selection; int64_t makes the subtraction happen in 64 bits.
    const int32_t left = ToPreview(std::floor((int64_t{s.left} - photo.left) * scaleX));
    const int32_t top = ToPreview(std::floor((int64_t{s.top} - photo.top) * scaleY));
    const int32_t right = ToPreview(std::ceil((int64_t{s.right} - photo.left) * scaleX));
    const int32_t bottom = ToPreview(std::ceil((int64_t{s.bottom} - photo.top) * scaleY));
    SetDrawMode(pass, DrawMode::Outline);
    SetFrontColour(pass, FrameLight);
    // The light frame lies one pixel outside the dark one on every side.
    Box(pass, left - 1, top - 1, right - left + 2, bottom - top + 2);
    SetFrontColour(pass, FrameDark);
    Box(pass, left, top, right - left, bottom - top);
    StopDrawing(pass);

    std::vector<uint8_t> jpeg;
    if (!EncodeJpeg(preview, PreviewQuality, jpeg, file.error)) return file;
    SaveFailure failure;
    if (!SaveFilesTogether({FileToSave{path, &jpeg}}, failure)) {
        file.error = failure.reason;
        return file;
    }
    file.ok = true;
    file.width = width;
    file.height = height;
    return file;
}
