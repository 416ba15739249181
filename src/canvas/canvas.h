// Painting the canvas (background, photo, selection overlay) and editing the selection with the mouse.
#pragma once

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

// The left-button rules; the move rule runs only while a drag is active.
void PressRule();
void MoveRule();
void ReleaseRule();
