// The pointer's shape over the canvas tells what a press would do: the resize
// arrows over the grab bands and corners, the move cross inside, the arrow
// elsewhere. During a drag it shows what the drag moves, wherever the pointer is.
#include "canvas/canvas.h"
#include "core/app_state.h"
#include "platform/platform.h"

namespace {

PointerShape ShapeForEdges(bool left, bool right, bool top, bool bottom) {
    const bool horizontal = left || right, vertical = top || bottom;
    if (!horizontal && !vertical) return PointerShape::Move;
    if (!vertical) return PointerShape::SizeWestEast;
    if (!horizontal) return PointerShape::SizeNorthSouth;
    // A corner; a selection at most 50 pixels wide may grab both sides, and then
    // the top-left and bottom-right pairing names it.
    return (left && top) || (right && bottom) ? PointerShape::SizeNwSe : PointerShape::SizeNeSw;
}

PointerShape ShapeNow() {
    const AppState& s = appState;
    if (s.dragActive == 1) return ShapeForEdges(s.dragLeft, s.dragRight, s.dragTop, s.dragBottom);
    if (s.photoLoaded != 1) return PointerShape::Arrow;
    const Grab grab = GrabAt(s.SelectionRect, PointerX(), PointerY());
    if (!grab.inside) return PointerShape::Arrow;
    return ShapeForEdges(grab.left, grab.right, grab.top, grab.bottom);
}

}  // namespace

void UpdatePointerShape() { SetPointerShape(ShapeNow()); }
