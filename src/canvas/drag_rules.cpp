// Editing the selection with the left button: a press inside the selection starts
// a drag; near an edge the drag moves that edge (near a corner, both), elsewhere
// the whole selection. Every move is a relative step, then kept inside the photo
// and at least MinSelectionSize wide and high. The pointer is read from the
// platform when the event is handled, never taken from the event. The arrow keys
// move the selection by the same step rule, so both keep it alike.
#include "canvas/canvas.h"
#include "core/app_state.h"
#include "platform/platform.h"

Grab GrabAt(const CanvasRect& r, int32_t x, int32_t y) {
    Grab grab;
    // right and bottom count as inside: a press one past the frame line still grabs that edge.
    grab.inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    if (!grab.inside) return grab;
    grab.left = x <= r.left + EdgeZone;
    grab.right = x >= r.right - EdgeZone;
    grab.top = y <= r.top + EdgeZone;
    grab.bottom = y >= r.bottom - EdgeZone;
    return grab;
}

void PressRule() {
    AppState& s = appState;
    s.dragLeft = s.dragRight = s.dragTop = s.dragBottom = 0;
    if (s.photoLoaded != 1) return;
    const int32_t x = PointerX(), y = PointerY();
    const Grab grab = GrabAt(s.SelectionRect, x, y);
    if (!grab.inside) return;
    s.dragLeft = grab.left;
    s.dragRight = grab.right;
    s.dragTop = grab.top;
    s.dragBottom = grab.bottom;
    s.dragActive = 1;
    s.lastMouseX = x;
    s.lastMouseY = y;
}

bool StepSelection(int32_t dx, int32_t dy, const Grab& edges) {
    CanvasRect& r = appState.SelectionRect;
    const CanvasRect& photo = appState.PhotoRect;
    if (edges.left || edges.right || edges.top || edges.bottom) {
        if (edges.left) r.left += dx;
        if (edges.right) r.right += dx;
        if (edges.top) r.top += dy;
        if (edges.bottom) r.bottom += dy;
    } else {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
    // The order matters: the photo's edges first, then the minimum size, which is
    // always restored by moving the left (top) edge and may push it past the photo.
    bool corrected = false;
    auto correct = [&](bool needed, int32_t& edge, int32_t value) {
        if (!needed) return;
        edge = value;
        corrected = true;
    };
    correct(r.left < photo.left, r.left, photo.left);
    correct(r.right > photo.right, r.right, photo.right);
    correct(r.top < photo.top, r.top, photo.top);
    correct(r.bottom > photo.bottom, r.bottom, photo.bottom);
    correct(r.left > r.right - MinSelectionSize, r.left, r.right - MinSelectionSize);
    correct(r.top > r.bottom - MinSelectionSize, r.top, r.bottom - MinSelectionSize);
    return corrected;
}

void MoveRule() {
    AppState& s = appState;
    const int32_t dx = PointerX() - s.lastMouseX;
    const int32_t dy = PointerY() - s.lastMouseY;
    Grab edges;
    edges.left = s.dragLeft, edges.right = s.dragRight, edges.top = s.dragTop, edges.bottom = s.dragBottom;
    // Every correction ends the drag.
    if (StepSelection(dx, dy, edges)) s.dragActive = 0;
    s.lastMouseX = PointerX();
    s.lastMouseY = PointerY();
}

void NudgeSelection(int32_t dx, int32_t dy) {
    if (appState.photoLoaded != 1) return;
    // A key moves the whole selection as a drag inside it would; the drag itself, if
    // one is under way, goes on. A drag that the minimum size pushes past the photo
    // ends there, but a key can be pressed again and again: a step that would take an
    // edge inside the photo out of it is not made, so keys never walk the selection off.
    const CanvasRect before = appState.SelectionRect;
    const CanvasRect& photo = appState.PhotoRect;
    StepSelection(dx, dy, Grab{});
    const CanvasRect& after = appState.SelectionRect;
    if ((after.left < photo.left && before.left >= photo.left) ||
        (after.top < photo.top && before.top >= photo.top))
        appState.SelectionRect = before;
}

void ReleaseRule() { appState.dragActive = 0; }
