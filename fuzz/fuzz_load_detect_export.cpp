// Fuzz target: a file's bytes loaded as a photo, the automatic selection, the cut-outs
// and their PNG encoding, as the batch tool runs them (headless, no canvas).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "detect/detect.h"
#include "export/export.h"
#include "imaging/png_encode.h"
#include "intake/intake.h"
#include "platform/headless/headless.h"

namespace {

// The loader reads files by name; one file per process, rewritten for every input.
const std::string& InputFile() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/kelvara-fuzz-" + std::to_string(getpid()) + ".jpg";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HeadlessConfig window;
    window.innerWidth = 640;  // small photos keep each run short; big ones are reduced as in the window
    window.innerHeight = 480;
    window.canvas = false;
    HeadlessReset(window);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(InputFile().c_str(), "wb");
    if (!file) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;

    ResetAppState();
    const LoadOutcome outcome = LoadPhotoQuietly(InputFile());
    if (outcome.loaded) {
        appState.photoLoaded = 1;
        PlacePhoto();
        ResetSelection();
        RunDetection();
        Cutouts cutouts;
        if (MakeCutouts(cutouts)) {
            std::vector<uint8_t> png;
            std::string error;
            EncodePng(cutouts.large, png, error);
            EncodePng(cutouts.small, png, error);
        }
    }
    ResetAppState();
    unlink(InputFile().c_str());
    return 0;
}
