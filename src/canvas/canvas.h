// Painting the canvas (background, photo, selection overlay) and editing the selection with the mouse.
#pragma once

#include <cstdint>
#include <string>

#include "core/app_state.h"

// The light-grey background; a photo's transparent parts are shown on it too.
constexpr uint32_t CanvasBackgroundColour = PackColour(240, 240, 240);

// Fills the client area with the light-grey background.
void ClearCanvas();
// Draws WorkPhoto at PhotoRect's top-left corner (only while a photo is loaded).
void DrawPhoto();
// Frame, grab-band lines and the red ellipse inscribed in SelectionRect (only while a photo is loaded).
void DrawSelectionOverlay();
// DrawPhoto, then DrawSelectionOverlay; the background is not cleared first.
void RedrawCanvas();

// Width of the grab band inside each edge of the selection.
constexpr int EdgeZone = 25;
// Least width and height a drag leaves the selection with.
constexpr int MinSelectionSize = 52;

// What a press at (x, y) would grab: whether it lies inside the selection (right and
// bottom included) and which edges' grab bands it lies in.
struct Grab {
    bool inside = false;
    bool left = false, right = false, top = false, bottom = false;
};
Grab GrabAt(const CanvasRect& selection, int32_t x, int32_t y);

// The left-button rules; the move rule runs only while a drag is active.
void PressRule();
void MoveRule();
void ReleaseRule();

// One step of the selection by (dx, dy): the given edges move (none given: the whole
// selection), then the selection is kept inside the photo and at least
// MinSelectionSize wide and high, in the drag's order. True when a correction took effect.
bool StepSelection(int32_t dx, int32_t dy, const Grab& edges);
// An arrow key: the whole selection stepped by (dx, dy) as a drag would step it.
// Only while a photo is on show; nothing is painted.
void NudgeSelection(int32_t dx, int32_t dy);

// Gives the pointer the shape of what a press would do where it is now, or, during
// a drag, of what the drag moves.
void UpdatePointerShape();

// The window title: "Kelvara – " and the text (the name of the photo on show, or
// what was just saved).
void ShowInTitle(const std::string& text);
