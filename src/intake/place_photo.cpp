// Centring the photo on the canvas and resetting the selection to it.
#include "core/app_state.h"
#include "core/rounding.h"
#include "intake/intake.h"
#include "platform/platform.h"

void PlacePhoto() {
    if (appState.photoLoaded != 1) return;
    const int32_t w = WorkPhoto.width, h = WorkPhoto.height;
    const int32_t W = InnerWidth(), H = InnerHeight();
    CanvasRect& photo = appState.PhotoRect;
    photo.left = RoundHalfAwayFromZero((W - w) / 2.0);
    photo.right = photo.left + w;
    // InnerHeight counts the menu bar while row 0 is the first row below it, so the
    // vertical centre is taken in a height of InnerHeight - 25 from the top.
    photo.top = RoundHalfAwayFromZero((H - h - 25) / 2.0);
    photo.bottom = photo.top + h;
}

void ResetSelection() {
    if (appState.photoLoaded != 1) return;
    // No minimum size here: that applies only while dragging.
    appState.SelectionRect = appState.PhotoRect;
}
