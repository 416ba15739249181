// "Bild speichern": the save dialog with its name rules and overwrite question, and
// the circular cut-out written as a 350 x 350 and a 190 x 190 RGBA PNG.
#pragma once

#include <string>

#include "core/image.h"

constexpr int32_t LargeCutoutSide = 350;
constexpr int32_t SmallCutoutSide = 190;

// The save command: asks for a name and writes both files. Only a fully written pair
// takes the photo off the canvas; otherwise the user is told which file failed and
// the photo stays on show for another try.
void RunSaveCommand();

// The final name of the large file, forced to end in ".png", or "" when the user cancelled.
std::string ChooseSaveFile();

// The name as the save dialog returned it, with its extension made "png".
std::string NormaliseSaveName(const std::string& name);
// The small file's name: the large name without its last four characters, then "_k.png".
std::string SmallCutoutName(const std::string& largeName);

struct Cutouts {
    Image large;  // 350 x 350 RGBA
    Image small;  // 190 x 190 RGBA, made from the large one
};

// The selected piece of WorkPhoto, squeezed to an odd square, cut to a disc on transparent
// white and resampled. False when the piece is empty or memory runs out.
bool MakeCutouts(Cutouts& cutouts);

// The disc cut-out of an n x n 24-bit piece (n odd): photo pixels made opaque inside the
// disc, (255, 255, 255, 0) outside.
Image CutDisc(const Image& piece);

// MakeCutouts, then both PNG files under largeName and its small name, all or nothing.
// On failure, message says in German which file could not be saved and why.
bool ExportCutouts(const std::string& largeName, std::string& message);
