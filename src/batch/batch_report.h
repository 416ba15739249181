// What kelvara-batch does with one photo and how it reports it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "catalog/output_names.h"
#include "core/app_state.h"
#include "detect/detect.h"
#include "export/written_cutout.h"
#include "find/find.h"
#include "intake/intake.h"
#include "os/file_identity.h"

struct PhotoReport {
    std::string file;
    LoadOutcome outcome;
    int32_t width = 0, height = 0;  // the size shown, after any reduction
    CanvasRect photoRect;
    CanvasRect selectionRect;
    bool detected = false;          // the automatic selection ran
    DetectionResult detection;
    bool searched = false;          // the plate finder ran
    PlateFinding plate;
    PlateFit plateFit;              // what the selection made of the found plate
    std::vector<std::string> plannedOutputs;  // the two names the run gives the photo's files, written or not
    std::vector<std::string> outputs;  // the two files, once both are written (or, skipped, as they were)
    size_t outputBytes[2] = {0, 0};    // the sizes of the two files written (0 when skipped)
    WrittenFile written[2];            // the two files written, as the correction round recognises them
    std::string runFolder;             // the folder the run works in, where its relative names start
    std::string outDir;                // --out as given
    std::string exportError;           // why they were not
    std::string notSaved;              // why nothing was written though nothing failed: no plate found
    PlateFallback fallback = PlateFallback::None;  // how the selection was set when no plate was found
    bool skipped = false;              // --update: not loaded, its files were made from it as it is
    // With --out, what a later --update compares besides the files written (written; for
    // a skipped photo as the earlier run wrote them): the photo as read before its load
    // (its absolute name in sourceName) and the options that shape the cut-outs.
    std::string sourceName;
    std::optional<PhotoIdentity> source;
    std::string options;
    bool rejected = false;             // not loaded: a person rejected it in the correction round

    bool Succeeded() const { return outcome.loaded && exportError.empty(); }
};

// The found plate should be looked at: the finder is unsure, or much of the plate lies beyond the photo.
bool PlateNeedsCheck(const PhotoReport& report);
// Why a person should look at the photo, in German words (see PlateReasons; also
// "Ersatzausschnitt" for a fallback cut-out and "nicht gespeichert" when its files could
// not be written). Empty when nothing calls for a look.
std::vector<std::string> ReportReasons(const PhotoReport& report);

// The report as a JSON object, keys in their documented order. Path fields hold the
// name's bytes; a name that is not UTF-8 also gets a "...Base64" field (see FormatJson).
nlohmann::ordered_json ReportJson(const PhotoReport& report);
// One JSON object on one line, without the line end: bytes that are not UTF-8 become
// U+FFFD, and each path field whose name is not UTF-8 is followed by the same field
// name with "Base64" appended, holding the exact bytes.
std::string FormatJson(const PhotoReport& report);
// One human-readable line, without the line end, control characters escaped.
std::string FormatText(const PhotoReport& report);
