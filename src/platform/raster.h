// The one software rasteriser behind every drawing pass, on the window's canvas
// surface and on images alike, so a test's canvas holds the pixels the window shows.
//
// Every outline is a solid one-pixel pen that replaces what it covers: no blending,
// no anti-aliasing. Everything is clipped to the target. Colours are packed
// (red bits 0-7 ... alpha bits 24-31, see image.h).
#pragma once

#include <cstdint>

#include "core/image.h"

enum class DrawMode : uint8_t {
    Filled = 0,       // boxes are filled, interior and border
    Outline = 4,      // boxes and ellipses draw only their one-pixel outline
    AllChannels = 8,  // like Filled; on a 32-bit image plot and box write all four channels as passed
};

// One open drawing pass. A pass starts with a fresh state and is closed by StopDrawing.
struct DrawPass {
    Image* target = nullptr;             // null while no pass is open
    DrawMode mode = DrawMode::Filled;
    uint32_t frontColour = 0;
    void (*onStop)() = nullptr;          // set by a front for window passes: present the canvas
};

// Fails (and leaves the pass closed) for an empty image.
bool StartImageDrawing(DrawPass& pass, Image& image);
void StopDrawing(DrawPass& pass);

void SetDrawMode(DrawPass& pass, DrawMode mode);
void SetFrontColour(DrawPass& pass, uint32_t colour);

// Columns x .. x + width - 1, rows y .. y + height - 1 in the given colour, whatever the mode.
void BoxWithColour(DrawPass& pass, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
// In the front colour: filled in modes Filled and AllChannels, the one-pixel outline in mode Outline.
// A box with width or height below 1 draws nothing.
void Box(DrawPass& pass, int32_t x, int32_t y, int32_t width, int32_t height);
// Outline of the axis-parallel ellipse inscribed in columns cx - rx .. cx + rx and rows
// cy - ry .. cy + ry, both ends included; a negative radius draws nothing.
void Ellipse(DrawPass& pass, int32_t centreX, int32_t centreY, int32_t radiusX, int32_t radiusY);
// Copies the whole image unscaled with its top-left pixel at (x, y); an empty image draws nothing.
void DrawImage(DrawPass& pass, const Image& image, int32_t x, int32_t y);
// 0 outside the target; alpha bits 0 on a 24-bit target.
uint32_t ReadPixel(const DrawPass& pass, int32_t x, int32_t y);
void PlotPixel(DrawPass& pass, int32_t x, int32_t y, uint32_t colour);
