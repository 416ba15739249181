// The review page's small preview of one photo, made in the worker while the photo is
// still in memory: WorkPhoto reduced to fit PreviewWidth x PreviewHeight, with the
// selection's frame and the found plate's outline drawn in by the shared rasteriser,
// written as a JPEG.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t PreviewWidth = 320;
constexpr int32_t PreviewHeight = 240;

// The plate as found, in WorkPhoto pixels: an ellipse with semi-axes a (along the angle,
// in degrees clockwise from the x axis) and b.
struct PlateOutline {
    bool present = false;
    double centreX = 0, centreY = 0;
    double a = 0, b = 0;
    double angleDegrees = 0;
};

struct PreviewResult {
    bool ok = false;
    int32_t width = 0, height = 0;
    std::string error;
};

// Needs a loaded photo (WorkPhoto, PhotoRect, SelectionRect as the load and selection left them).
PreviewResult WritePreview(const std::string& path, const PlateOutline& plate);
