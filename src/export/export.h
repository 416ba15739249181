// "Bild speichern": the save dialog with its name rules and overwrite question, and
// the circular cut-out written as a 350 x 350 and a 190 x 190 RGBA PNG (other sizes and
// WebP for the batch tool and the series).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/image.h"
#include "export/written_cutout.h"

constexpr int32_t LargeCutoutSide = 350;
constexpr int32_t SmallCutoutSide = 190;

// The save command: asks for a name and writes both files. Only a fully written pair
// takes the photo off the canvas; otherwise the user is told which file failed and
// the photo stays on show for another try.
void RunSaveCommand();

// The final name of the large file, forced to end in ".png", or "" when the user cancelled.
// agreedToReplace: whether the user said Yes to replacing a file of that name.
std::string ChooseSaveFile(bool* agreedToReplace = nullptr);

// The name as the save dialog returned it, with its extension made "png".
std::string NormaliseSaveName(const std::string& name);
// The small file's name: the large name without its last four characters, then "_k.png".
std::string SmallCutoutName(const std::string& largeName);

// The file format of the cut-outs: PNG (the window's "Bild speichern" and the default
// everywhere) or WebP (lossy colour, lossless alpha; see imaging/webp_encode.h), chosen
// with --format in the batch tool and the series.
enum class CutoutFormat { Png, Webp };

// ".png" or ".webp".
const char* CutoutEnding(CutoutFormat format);
// The small file's name for a large name ending in format's ending: that ending replaced by
// "_k" and the ending ("a.webp" -> "a_k.webp").
std::string SmallCutoutName(const std::string& largeName, CutoutFormat format);

// The sides of the two cut-outs (--sizes L,S); the window's "Bild speichern" keeps 350 and 190.
struct CutoutSizes {
    int32_t large = LargeCutoutSide;
    int32_t small = SmallCutoutSide;
};
constexpr int32_t MinCutoutSide = 16;
constexpr int32_t MaxCutoutSide = 4096;

// --sizes "L,S" (the batch tool and the series): two whole numbers, each MinCutoutSide
// to MaxCutoutSide; false with a German message naming the option otherwise.
bool ParseCutoutSizes(const std::string& text, CutoutSizes& sizes, std::string& error);

struct CutoutSettings {
    CutoutSizes sizes;
    // Where the selection reaches beyond the photo the cut-out is transparent rather
    // than black: the plate finder's whole plate kept (--beyond-photo transparent).
    bool transparentBeyondPhoto = false;
};

struct Cutouts {
    Image large;  // sizes.large square, RGBA (350 x 350 unless other sizes are asked for)
    Image small;  // sizes.small square, RGBA, made from the large one
};

// The selected piece of WorkPhoto, squeezed to an odd square, cut to a disc on transparent
// white and resampled. False when the piece is empty or memory runs out. A selection
// inside the photo goes the whole way, one reaching outside it the streamed way, or the
// transparent way when the settings ask for it.
bool MakeCutouts(Cutouts& cutouts, const CutoutSettings& settings = {});
// The whole way: the piece under the selection is built (black outside the photo),
// averaged to the square, cut and resampled, each stage on a whole image.
bool MakeCutoutsWhole(Cutouts& cutouts, const CutoutSizes& sizes = {});
// The same bytes, streamed: only the part of the square the photo reaches is built, and
// the disc and the resampling run row by row over it, so time and memory depend on the
// photo and the cut-out, not on how far the selection reaches (up to MaxImageSide a side).
bool MakeCutoutsBeyondPhoto(Cutouts& cutouts, const CutoutSizes& sizes = {});
// The whole way with the photo's extent averaged beside the colours: a pixel of the square
// is as opaque as the share of it the photo covers, its colour the photo's alone, so
// the cut-out is transparent exactly where the photo ends. Builds the whole piece, so it
// is for selections near the photo (a found plate), not for any reach.
bool MakeCutoutsTransparentBeyondPhoto(Cutouts& cutouts, const CutoutSizes& sizes = {});

// The disc cut-out of an n x n 24-bit piece (n odd): photo pixels made opaque inside the
// disc, (255, 255, 255, 0) outside.
Image CutDisc(const Image& piece);
// The disc of an n x n cut-out (n odd) row by row: row y is opaque from column
// (n - 1) / 2 - h to (n - 1) / 2 + h, h = result[y], and transparent elsewhere (h = -1:
// the whole row).
std::vector<int32_t> DiscHalfWidths(int32_t n);

// Which existing files a save may replace; any other taken name makes it fail.
enum class ReplaceExisting { Both, SmallOnly, Neither };

// How a pair of cut-outs is written, and what became of it.
struct CutoutWrite {
    ReplaceExisting replace = ReplaceExisting::Both;
    CutoutFormat format = CutoutFormat::Png;
    // Large and small: when set, a taken name is replaced only while it is still this
    // file (see SaveCheck::onlyIf).
    std::optional<FileIdentity> onlyIf[2];
    // Large and small: the name was free when the caller looked, so whatever appears
    // there since (a file, a link) is not replaced, whatever replace says.
    bool wasFree[2] = {false, false};
    // Out, once both are in place: the large and the small file as written.
    WrittenFile written[2];
    CutoutSettings settings;  // the cut-outs' sizes and what lies beyond the photo
};

// MakeCutouts, then both files under largeName and its small name (for write.format),
// all or nothing, as write says. On failure, message says in German which file could not
// be saved and why.
bool WriteCutoutPair(const std::string& largeName, CutoutWrite& write, std::string& message);

// MakeCutouts, then both files under largeName and its small name, all or nothing.
// On failure, message says in German which file could not be saved and why. With bytes
// set, it receives the sizes of the large and the small file written.
bool ExportCutouts(const std::string& largeName, std::string& message,
                   ReplaceExisting replace = ReplaceExisting::Both, CutoutFormat format = CutoutFormat::Png,
                   size_t* bytes = nullptr);
