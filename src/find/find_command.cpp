// "Teller finden": the finder on WorkPhoto, the selection around the plate, the
// message when there is none and the repaint.
#include <algorithm>
#include <cmath>

#include "canvas/canvas.h"
#include "core/app_state.h"
#include "core/rounding.h"
#include "find/find_command.h"
#include "platform/platform.h"

namespace {

// The ellipse lies on the rim's outer edge; 2 % less keeps the cut-out just inside it.
constexpr double SelectionShrink = 0.98;

// The largest factor, at most 1, by which a box of half extents (w, h) about (x, y) fits
// inside [0, width] x [0, height]; 0 when its centre is not inside.
double ScaleInside(double x, double y, double w, double h, double width, double height) {
    double scale = 1;
    scale = std::min(scale, std::min(x, width - x) / w);
    scale = std::min(scale, std::min(y, height - y) / h);
    return std::max(scale, 0.0);
}

int32_t Clamped(int64_t value, int32_t low, int32_t high) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, low, std::max(low, high)));
}

}  // namespace

bool ParseTilt(const std::string& text, TiltedPlate& tilt, std::string& error) {
    if (text == "squeeze" || text == "circle") {
        tilt = text == "circle" ? TiltedPlate::Circle : TiltedPlate::Squeeze;
        return true;
    }
    error = "--tilt erwartet squeeze oder circle, nicht \u201E" + text + "\u201C";
    return false;
}

PlateFit PlaceSelectionOnPlate(const PlateEllipse& plate, const PlateSelectionRule& rule) {
    PlateFit fit;
    double halfWidth = 0, halfHeight = 0;
    if (rule.tilt == TiltedPlate::Circle) {
        halfWidth = halfHeight = plate.b;
    } else {
        EllipseHalfExtents(plate, halfWidth, halfHeight);
        fit.squeeze = plate.b > 0 ? plate.a / plate.b : 1;
    }
    // Never smaller than a drag may leave it.
    halfWidth = std::max(halfWidth * SelectionShrink, MinSelectionSize / 2.0);
    halfHeight = std::max(halfHeight * SelectionShrink, MinSelectionSize / 2.0);
    // Ellipse coordinates put pixel centres on whole numbers; the canvas puts pixel edges there.
    const double x = plate.cx + 0.5, y = plate.cy + 0.5;
    const CanvasRect& photo = appState.PhotoRect;
    const int32_t width = photo.right - photo.left, height = photo.bottom - photo.top;
    if (rule.beyond == PlateBeyondPhoto::Inside) {
        // A plate reaching past the photo: what the photo lacks would be cut out as
        // black. The box shrinks about the plate's centre, its shape kept, until the
        // photo holds it; the cut-out then shows the plate cut by the circle.
        const double scale = ScaleInside(x, y, halfWidth, halfHeight, width, height);
        if (scale < 1) {
            const double least = std::min(1.0, MinSelectionSize / (2 * std::min(halfWidth, halfHeight)));
            fit.scale = std::max(scale, least);
            halfWidth *= fit.scale, halfHeight *= fit.scale;
        }
    }
    CanvasRect& s = appState.SelectionRect;
    s.left = photo.left + RoundHalfAwayFromZero(x - halfWidth);
    s.right = photo.left + RoundHalfAwayFromZero(x + halfWidth);
    s.top = photo.top + RoundHalfAwayFromZero(y - halfHeight);
    s.bottom = photo.top + RoundHalfAwayFromZero(y + halfHeight);
    if (rule.beyond == PlateBeyondPhoto::Inside && fit.scale < 1) {
        // A plate at the very edge cannot shrink below the least size about its centre:
        // that box is moved inside instead (a photo smaller than it is all of it).
        const int32_t w = std::min(s.right - s.left, width), h = std::min(s.bottom - s.top, height);
        s.left = Clamped(s.left, photo.left, photo.right - w), s.right = s.left + w;
        s.top = Clamped(s.top, photo.top, photo.bottom - h), s.bottom = s.top + h;
    }
    return fit;
}

PlateFinding RunPlateFinder(const PlateSelectionRule& rule, PlateFit* fit) {
    const PlateFinding finding = FindPlate(WorkPhoto);
    PlateFit placed;
    if (finding.found) placed = PlaceSelectionOnPlate(finding.ellipse, rule);
    if (fit) *fit = placed;
    return finding;
}

std::vector<std::string> PlateReasons(const PlateFinding& finding, const PlateFit& fit) {
    if (!finding.found) return {"kein Teller gefunden"};
    std::vector<std::string> reasons;
    if (finding.review == PlateReview::Check) reasons.push_back("unsicher");
    if (fit.scale < LeastTrustedPlateScale) reasons.push_back("\u00FCber den Bildrand");
    return reasons;
}

void FindPlateCommand() {
    if (!RunPlateFinder().found) ShowMessage("Kelvara", "Kein Teller gefunden.");
    RedrawCanvas();
}
