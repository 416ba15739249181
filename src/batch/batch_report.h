// What kelvara-batch does with one photo and how it reports it.
#pragma once

#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "core/app_state.h"
#include "detect/detect.h"
#include "intake/intake.h"

struct PhotoReport {
    std::string file;
    LoadOutcome outcome;
    int32_t width = 0, height = 0;  // the size shown, after any reduction
    CanvasRect photoRect;
    CanvasRect selectionRect;
    bool detected = false;          // the automatic selection ran
    DetectionResult detection;
    std::vector<std::string> outputs;  // the two files, once both are written
    std::string exportError;           // why they were not

    bool Succeeded() const { return outcome.loaded && exportError.empty(); }
};

// Loads the photo as the window would for the configured window size, then applies
// the manual selection or runs the automatic one, and with an output folder writes the
// two cut-outs there. Starts from a fresh AppState each time.
PhotoReport ProcessPhoto(const BatchOptions& options, const std::string& file);

// One JSON object on one line, without the line end.
std::string FormatJson(const PhotoReport& report);
// One human-readable line, without the line end.
std::string FormatText(const PhotoReport& report);
