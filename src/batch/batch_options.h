// The command line of kelvara-batch.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "export/export.h"
#include "find/find_command.h"

struct ManualSelection {
    int32_t x = 0, y = 0;          // photo pixel of the top-left corner; may lie outside the photo
    int32_t width = 0, height = 0;
};

// What --select plate does with a photo whose plate is not found.
enum class PlateFallback : uint8_t {
    None,    // no selection, no files: nothing guessed goes out as a cut-out
    Centre,  // the largest square in the middle of the photo
    Whole,   // the whole photo, as a load leaves the selection
};

struct BatchOptions {
    bool help = false;              // --help / -h anywhere before "--": print the usage, nothing else
    bool version = false;           // --version anywhere before "--": print the version, nothing else
    int32_t windowWidth = 1920;    // the inner size of the window the photos are loaded for
    int32_t windowHeight = 1080;
    bool hasSelection = false;      // --select X,Y,W,H; otherwise the plate is found (--select plate or auto)
    bool automaticSelection = false;  // --select auto: "automatische Auswahl" instead of the plate finder
    ManualSelection selection;
    bool json = false;
    std::string outDir;             // --out DIR: write DIR/STEM.png and DIR/STEM_k.png (below it, the folders of a folder argument)
    bool overwrite = false;         // --overwrite: replace existing output files (and a foreign file at the review page's name)
    bool update = false;            // --update: skip photos whose outputs are newer, replace the others'
    PlateFallback fallback = PlateFallback::None;  // --fallback centre|whole
    std::vector<std::string> photos;  // photos and folders; "-" for names read from stdin
    bool nulSeparated = false;      // -0: the names on stdin end in NUL bytes, not line ends
    int32_t jobs = 0;               // --jobs N: worker processes; 0 for one per processor
    double timeLimitSeconds = 60;   // --time-limit S: per photo; a photo that takes longer is an error
    bool quiet = false;             // --quiet: no progress bar, no summary
    std::string reviewPage;         // --review FILE.html
    bool asStored = false;          // --as-stored: pixels as stored, not turned upright nor converted to sRGB
    CutoutFormat format = CutoutFormat::Png;  // --format png|webp: the cut-outs' file format
    CutoutSizes sizes;              // --sizes L,S: the sides of the large and the small cut-out
    PlateSelectionRule plateRule;   // --tilt squeeze|circle, --beyond-photo inside|transparent
    // Not an option: the photos rejected in a correction round, from the record beside the
    // review page's report; they are left alone.
    std::set<std::string> rejectedPhotos;
};

constexpr int64_t MaxJobs = 1024;           // --jobs: far more processes than any machine has cores
constexpr int64_t MaxTimeLimit = 86400;     // --time-limit: a day

extern const char* const BatchUsage;

// False with a reason (German, naming the option) for anything malformed, out of
// range, unknown or missing; every number is checked in 64 bits before it is used.
bool ParseBatchOptions(const std::vector<std::string>& args, BatchOptions& options, std::string& error);
