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

}  // namespace

void PlaceSelectionOnPlate(const PlateEllipse& plate) {
    double halfWidth = 0, halfHeight = 0;
    EllipseHalfExtents(plate, halfWidth, halfHeight);
    // Never smaller than a drag may leave it.
    halfWidth = std::max(halfWidth * SelectionShrink, MinSelectionSize / 2.0);
    halfHeight = std::max(halfHeight * SelectionShrink, MinSelectionSize / 2.0);
    // Ellipse coordinates put pixel centres on whole numbers; the canvas puts pixel edges there.
    const double x = plate.cx + 0.5, y = plate.cy + 0.5;
    const CanvasRect& photo = appState.PhotoRect;
    CanvasRect& s = appState.SelectionRect;
    // A plate reaching past the photo keeps its whole box: the cut-out then shows the
    // plate round and at its own size, with the part the photo lacks left black.
    s.left = photo.left + RoundHalfAwayFromZero(x - halfWidth);
    s.right = photo.left + RoundHalfAwayFromZero(x + halfWidth);
    s.top = photo.top + RoundHalfAwayFromZero(y - halfHeight);
    s.bottom = photo.top + RoundHalfAwayFromZero(y + halfHeight);
}

PlateFinding RunPlateFinder() {
    const PlateFinding finding = FindPlate(WorkPhoto);
    if (finding.found) PlaceSelectionOnPlate(finding.ellipse);
    return finding;
}

void FindPlateCommand() {
    if (!RunPlateFinder().found) ShowMessage("Kelvara", "Kein Teller gefunden.");
    RedrawCanvas();
}
