// Fuzz target: a file's bytes loaded as a photo in any format the batch tool reads (JPEG,
// PNG, WebP, HEIF, told by their content), then everything the batch tool does with
// a loaded photo (headless, no canvas): the automatic selection, the plate finder (the
// default way), the review page's preview with its JPEG encoder, and the cut-outs with
// their PNG encoding, of the selection of either, or of one reaching beyond the photo,
// which is cut out the way that skips the area outside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/review_preview.h"
#include "core/app_state.h"
#include "detect/detect.h"
#include "export/export.h"
#include "find/find.h"
#include "find/find_command.h"
#include "imaging/heif_decode.h"
#include "imaging/png_encode.h"
#include "intake/intake.h"
#include "platform/headless/headless.h"

namespace {

// The loader reads files by name; one file per process, rewritten for every input.
std::string TempFile(const char* suffix) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/kelvara-fuzz-" + std::to_string(getpid()) + suffix;
}

const std::string& InputFile() {
    static const std::string path = TempFile(".jpg");
    return path;
}

const std::string& PreviewFile() {
    static const std::string path = TempFile("-preview.jpg");
    return path;
}

void CutOutAndEncode(const CutoutSettings& settings = {}) {
    Cutouts cutouts;
    if (!MakeCutouts(cutouts, settings)) return;
    std::vector<uint8_t> png;
    std::string error;
    EncodePng(cutouts.large, png, error);
    EncodePng(cutouts.small, png, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HeadlessConfig window;
    window.innerWidth = 640;  // small photos keep each run short; big ones are reduced as in the window
    window.innerHeight = 480;
    window.canvas = false;
    HeadlessReset(window);
    DecodeHeifOnOneThread();  // as in the batch tool's workers; one thread also keeps each run's work in view
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(InputFile().c_str(), "wb");
    if (!file) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;

    ResetAppState();
    const LoadOutcome outcome = LoadPhotoQuietly(InputFile(), PhotoRendering::Upright, PhotoTypes::Any);
    if (outcome.loaded) {
        appState.photoLoaded = 1;
        PlacePhoto();
        // Cutting out costs the same whatever the photo (the outputs have a fixed size) and
        // dominates a run: each input cuts out one of the three selections, chosen by its last byte.
        const int cut = data[size - 1] % 3;
        ResetSelection();
        RunDetection();
        if (cut == 0) CutOutAndEncode();

        ResetSelection();
        const PlateFinding finding = RunPlateFinder();
        if (cut == 1) CutOutAndEncode();
        PlateOutline plate;
        plate.present = finding.found;
        plate.centreX = finding.ellipse.cx, plate.centreY = finding.ellipse.cy;
        plate.a = finding.ellipse.a, plate.b = finding.ellipse.b, plate.angleDegrees = finding.ellipse.angle;
        WritePreview(PreviewFile(), plate);

        if (cut == 2) {
            // A selection around a plate that lies mostly outside the photo, placed by the input's size.
            const CanvasRect& photo = appState.PhotoRect;
            CanvasRect& s = appState.SelectionRect;
            const int32_t side = photo.right - photo.left + photo.bottom - photo.top;
            const int32_t shift = static_cast<int32_t>(size % 5 - 2) * side / 3;
            s.left = photo.left - side / 2 + shift, s.right = photo.right + side / 2 + shift;
            s.top = photo.top - side / 3 - shift, s.bottom = photo.bottom + side / 4 - shift;
            // Black beyond the photo, or transparent there at other sizes, by the input's size.
            CutoutSettings settings;
            settings.transparentBeyondPhoto = size % 2 == 1;
            if (settings.transparentBeyondPhoto) settings.sizes = {MinCutoutSide + int32_t(size % 64), MinCutoutSide};
            CutOutAndEncode(settings);
        }
    }
    ResetAppState();
    unlink(InputFile().c_str());
    unlink(PreviewFile().c_str());
    return 0;
}
