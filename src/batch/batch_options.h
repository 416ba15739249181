// The command line of kelvara-batch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ManualSelection {
    int32_t x = 0, y = 0;          // photo pixel of the top-left corner; may lie outside the photo
    int32_t width = 0, height = 0;
};

struct BatchOptions {
    bool help = false;              // --help / -h anywhere before "--": print the usage, nothing else
    bool version = false;           // --version anywhere before "--": print the version, nothing else
    int32_t windowWidth = 1920;    // the inner size of the window the photos are loaded for
    int32_t windowHeight = 1080;
    bool hasSelection = false;      // --select X,Y,W,H; otherwise the plate is detected (--select auto)
    ManualSelection selection;
    bool json = false;
    std::string outDir;             // --out DIR: write DIR/STEM.png and DIR/STEM_k.png
    bool overwrite = false;         // --overwrite: replace existing output files
    std::vector<std::string> photos;
};

extern const char* const BatchUsage;

// False with a reason (German, naming the option) for anything malformed, out of
// range, unknown or missing; every number is checked in 64 bits before it is used.
bool ParseBatchOptions(const std::vector<std::string>& args, BatchOptions& options, std::string& error);
