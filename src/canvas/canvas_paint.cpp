// Painting the canvas: the light-grey background, the photo, and the selection
// overlay (black frame, grab-band lines, red inscribed ellipse). Each routine
// opens and closes its own drawing pass; there is no back buffer of our own.
#include <cmath>

#include "canvas/canvas.h"
#include "core/app_state.h"
#include "core/rounding.h"
#include "platform/platform.h"

namespace {
constexpr uint32_t FrameColour = PackColour(0, 0, 0);
constexpr uint32_t EllipseColour = PackColour(255, 0, 0);
}  // namespace

void ClearCanvas() {
    DrawPass pass;
    if (!StartWindowDrawing(pass)) return;
    SetDrawMode(pass, DrawMode::Filled);
    // InnerHeight counts the menu bar; the part below the canvas is clipped.
    BoxWithColour(pass, 0, 0, InnerWidth(), InnerHeight(), CanvasBackgroundColour);
    StopDrawing(pass);
}

void DrawPhoto() {
    if (appState.photoLoaded != 1) return;
    DrawPass pass;
    if (!StartWindowDrawing(pass)) return;
    DrawImage(pass, WorkPhoto, appState.PhotoRect.left, appState.PhotoRect.top);
    StopDrawing(pass);
}

void DrawSelectionOverlay() {
    if (appState.photoLoaded != 1) return;
    DrawPass pass;
    if (!StartWindowDrawing(pass)) return;
    const CanvasRect& s = appState.SelectionRect;
    const int32_t T = s.top, B = s.bottom, L = s.left, R = s.right;
    SetFrontColour(pass, FrameColour);
    SetDrawMode(pass, DrawMode::Outline);
    Box(pass, L, T, R - L, B - T);
    // The two boxes inset by the grab band add its four lines; their other sides lie on the frame.
    Box(pass, L + EdgeZone, T, R - L - 2 * EdgeZone, B - T);
    Box(pass, L, T + EdgeZone, R - L, B - T - 2 * EdgeZone);
    SetFrontColour(pass, EllipseColour);
    // With an even side the ellipse sits one pixel inside the frame on the left (top)
    // and on the frame on the right (bottom); with an odd side it touches both.
    const int32_t centreX = static_cast<int32_t>(std::floor((L + R) / 2.0));
    const int32_t centreY = static_cast<int32_t>(std::floor((T + B) / 2.0));
    const int32_t radiusX = RoundHalfAwayFromZero((R - L) / 2.0) - 1;
    const int32_t radiusY = RoundHalfAwayFromZero((B - T) / 2.0) - 1;
    Ellipse(pass, centreX, centreY, radiusX, radiusY);
    StopDrawing(pass);
}

void RedrawCanvas() {
    DrawPhoto();
    DrawSelectionOverlay();
}
