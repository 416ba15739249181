#include "batch/batch_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "batch/name_text.h"
#include "core/app_state.h"
#include "export/export.h"
#include "find/find_command.h"
#include "intake/intake.h"

const char* const NoPlateNotSaved = "kein Teller gefunden, nicht gespeichert";

bool OutputsAreNewer(const PhotoJob& job) {
    if (job.largeOutput.empty()) return false;
    struct stat photo;
    if (stat(job.file.c_str(), &photo) != 0) return false;
    const auto later = [](const timespec& a, const timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    };
    for (const std::string& output : {job.largeOutput, job.smallOutput}) {
        struct stat entry;
        if (lstat(output.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode) || !later(entry.st_mtim, photo.st_mtim))
            return false;
    }
    return true;
}

namespace {

// Any directory entry counts, whatever it is and wherever a symlink points: the
// batch tool replaces nothing without --overwrite.
bool NameTaken(const std::string& path) {
    struct stat entry;
    return lstat(path.c_str(), &entry) == 0;
}

// The cut-out is built at the selection's full size, the part outside the photo
// included; a selection more than twice the photo's size would cost memory and time
// out of all proportion to the photo (the option's bounds follow the window, which
// can be far larger than the photo shown).
bool SelectionFitsPhoto(const PhotoReport& report) {
    const CanvasRect& s = report.selectionRect;
    return int64_t{s.right} - s.left <= 2 * int64_t{report.width} &&
           int64_t{s.bottom} - s.top <= 2 * int64_t{report.height};
}

void WriteCutouts(const BatchOptions& options, const PhotoJob& job, PhotoReport& report) {
    if (!job.refusal.empty()) {
        report.exportError = job.refusal;
        return;
    }
    if (!SelectionFitsPhoto(report)) {
        report.exportError = "Die Auswahl ist mehr als doppelt so breit oder hoch wie das Foto (" +
                             std::to_string(report.width) + " x " + std::to_string(report.height) +
                             "); es wird nichts gespeichert.";
        return;
    }
    if (!options.overwrite && !options.update) {
        for (const std::string& output : {job.largeOutput, job.smallOutput}) {
            if (NameTaken(output)) {
                report.exportError = "Die Datei \u201E" + output + "\u201C gibt es schon (ersetzen mit --overwrite).";
                return;
            }
        }
    }
    // The folders below --out that mirror a folder argument, made only now that there is
    // something to put in them; one that cannot be made shows up as the save's own error.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(job.largeOutput).parent_path(), ignored);
    std::string message;
    if (!ExportCutouts(job.largeOutput, message,
                       options.overwrite || options.update ? ReplaceExisting::Both : ReplaceExisting::Neither,
                       options.format, report.outputBytes)) {
        report.exportError = message;
        return;
    }
    report.outputs = {job.largeOutput, job.smallOutput};
}

// The circle a square selection cuts is the largest that fits the photo, centred.
void SelectCentredSquare() {
    const CanvasRect& photo = appState.PhotoRect;
    const int32_t width = photo.right - photo.left, height = photo.bottom - photo.top;
    const int32_t side = std::min(width, height);
    CanvasRect& s = appState.SelectionRect;
    s.left = photo.left + (width - side) / 2;
    s.top = photo.top + (height - side) / 2;
    s.right = s.left + side;
    s.bottom = s.top + side;
}

}  // namespace

PhotoReport ProcessPhoto(const BatchOptions& options, const PhotoJob& job) {
    ResetAppState();
    PhotoReport report;
    report.file = job.file;
    if (!job.inputError.empty()) {
        report.outcome.error = job.inputError;
        return report;
    }
    // A name another photo claims is not this photo's to be corrected into.
    if (!job.largeOutput.empty() && job.refusal.empty()) report.plannedOutputs = {job.largeOutput, job.smallOutput};
    if (options.update && job.refusal.empty() && OutputsAreNewer(job)) {
        report.skipped = true;
        report.outputs = report.plannedOutputs;
        return report;
    }
    report.outcome =
        LoadPhotoQuietly(job.file, options.asStored ? PhotoRendering::AsStored : PhotoRendering::Upright,
                         PhotoTypes::Any);
    if (!report.outcome.loaded) return report;
    appState.photoLoaded = 1;
    PlacePhoto();
    ResetSelection();
    if (options.hasSelection) {
        // The option's bounds keep these sums far inside 32 bits.
        const ManualSelection& m = options.selection;
        CanvasRect& s = appState.SelectionRect;
        s.left = appState.PhotoRect.left + m.x;
        s.top = appState.PhotoRect.top + m.y;
        s.right = s.left + m.width;
        s.bottom = s.top + m.height;
    } else if (options.automaticSelection) {
        report.detected = true;
        report.detection = RunDetection();
    } else {
        report.searched = true;
        report.plate = RunPlateFinder();
        if (!report.plate.found) {
            report.fallback = options.fallback;
            if (options.fallback == PlateFallback::Centre) SelectCentredSquare();
        }
    }
    report.width = WorkPhoto.width;
    report.height = WorkPhoto.height;
    report.photoRect = appState.PhotoRect;
    report.selectionRect = appState.SelectionRect;
    if (options.outDir.empty()) return report;
    if (report.searched && !report.plate.found && options.fallback == PlateFallback::None)
        report.notSaved = NoPlateNotSaved;
    else
        WriteCutouts(options, job, report);
    return report;
}

namespace {

using Json = nlohmann::ordered_json;

Json RectJson(const CanvasRect& r) {
    return Json{{"top", r.top}, {"bottom", r.bottom}, {"left", r.left}, {"right", r.right}};
}

std::string TextRect(const CanvasRect& r) {
    return "links " + std::to_string(r.left) + ", oben " + std::to_string(r.top) + ", rechts " +
           std::to_string(r.right) + ", unten " + std::to_string(r.bottom);
}

const char* StatusName(DetectionStatus status) {
    switch (status) {
        case DetectionStatus::Found: return "found";
        case DetectionStatus::NoCentre: return "no-centre";
        case DetectionStatus::Failed: break;
    }
    return "failed";
}

// Two decimals: a hundredth of a pixel is finer than any plate's outline.
double Hundredths(double value) { return std::round(value * 100) / 100; }

Json PlateJson(const PlateFinding& p) {
    Json plate{{"method", "plate"}, {"status", p.found ? "found" : "failed"}};
    if (!p.found) return plate;
    const PlateEllipse& e = p.ellipse;
    plate["ellipse"] = Json{{"cx", Hundredths(e.cx)}, {"cy", Hundredths(e.cy)},       {"a", Hundredths(e.a)},
                            {"b", Hundredths(e.b)},   {"angle", Hundredths(e.angle)}};
    plate["confidence"] = Hundredths(p.confidence);
    plate["review"] = p.review == PlateReview::Check ? "check" : "ok";
    return plate;
}

std::string TextPlate(const PlateFinding& p) {
    if (!p.found) return "kein Teller gefunden";
    const PlateEllipse& e = p.ellipse;
    char text[160];
    std::snprintf(text, sizeof text, "Teller gefunden: Mitte %.1f, %.1f, Halbachsen %.1f, %.1f, Winkel %.1f, Konfidenz %.2f",
                  e.cx, e.cy, e.a, e.b, e.angle, p.confidence);
    return p.review == PlateReview::Check ? std::string(text) + ", prüfen" : std::string(text);
}

Json DetectionJson(const DetectionResult& d) {
    return Json{{"method", "auto"},
                {"status", StatusName(d.status)},
                {"centreRow", d.centreRow},
                {"centreColumn", d.centreColumn},
                {"bestRadius", d.bestRadius},
                {"radius", d.radius}};
}

std::string TextDetection(const DetectionResult& d) {
    switch (d.status) {
        case DetectionStatus::Found:
            return "Teller gefunden: Mitte Zeile " + std::to_string(d.centreRow) + ", Spalte " +
                   std::to_string(d.centreColumn) + ", Radius " + std::to_string(d.radius);
        case DetectionStatus::NoCentre:
            return "keine Tellermitte gefunden";
        case DetectionStatus::Failed:
            break;
    }
    return "automatische Auswahl nicht erfolgreich";
}

// A path field, and beside it the exact bytes when the name is not UTF-8 (the field
// itself then shows U+FFFD for each byte that is not).
void PutPath(Json& object, const std::string& key, const std::vector<std::string>& paths, bool array) {
    object[key] = array ? Json(paths) : Json(paths[0]);
    bool allUtf8 = true;
    for (const std::string& path : paths) allUtf8 = allUtf8 && IsUtf8(path);
    if (allUtf8) return;
    Json raw = Json::array();
    for (const std::string& path : paths) raw.push_back(Base64(path));
    object[key + "Base64"] = array ? raw : raw[0];
}

}  // namespace

nlohmann::ordered_json ReportJson(const PhotoReport& report) {
    const bool loaded = report.outcome.loaded;
    Json line = Json::object();
    PutPath(line, "file", {report.file}, false);
    line["loaded"] = loaded;
    if (report.skipped) line["skipped"] = "aktuell";
    line["width"] = report.width;
    line["height"] = report.height;
    line["reduced"] = report.outcome.reduced;
    line["photoRect"] = RectJson(report.photoRect);
    line["selectionRect"] = RectJson(report.selectionRect);
    if (report.detected) line["detection"] = DetectionJson(report.detection);
    if (report.searched) line["detection"] = PlateJson(report.plate);
    if (!report.notSaved.empty()) {
        line["outputs"] = Json::array();
        line["notSaved"] = report.notSaved;
    }
    if (!report.outputs.empty()) {
        PutPath(line, "outputs", report.outputs, true);
        if (!report.skipped) line["outputBytes"] = {report.outputBytes[0], report.outputBytes[1]};
    }
    if (!report.plannedOutputs.empty()) PutPath(line, "plannedOutputs", report.plannedOutputs, true);
    if (report.fallback != PlateFallback::None)
        line["fallback"] = report.fallback == PlateFallback::Centre ? "centre" : "whole";
    if (loaded) {
        line["orientation"] = report.outcome.orientation;
        line["colourProfile"] = report.outcome.colourProfile ? Json(*report.outcome.colourProfile) : Json(nullptr);
        line["warnings"] = report.outcome.warnings;
    }
    if (!loaded && !report.skipped) line["error"] = report.outcome.error;
    if (loaded && !report.exportError.empty()) line["error"] = report.exportError;
    return line;
}

std::string FormatJson(const PhotoReport& report) {
    return ReportJson(report).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string FormatText(const PhotoReport& report) {
    std::string line;
    if (report.skipped) {
        line = report.file + ": aktuell, nicht geladen: " + report.outputs[0] + " und " + report.outputs[1] +
               " sind neuer als das Foto";
    } else if (!report.outcome.loaded) {
        line = report.file + ": nicht geladen: " +
               (report.outcome.error.empty() ? std::string("kein Dateiname") : report.outcome.error);
    } else {
        line = report.file + ": geladen, " + std::to_string(report.width) + " x " + std::to_string(report.height) +
               (report.outcome.reduced ? " (verkleinert)" : "");
        if (report.detected) line += "; " + TextDetection(report.detection);
        if (report.searched) line += "; " + TextPlate(report.plate);
        if (report.fallback != PlateFallback::None)
            line += report.fallback == PlateFallback::Centre ? "; Auswahl: das größte Quadrat in der Mitte"
                                                             : "; Auswahl: das ganze Foto";
        line += "; Foto " + TextRect(report.photoRect) + "; Auswahl " + TextRect(report.selectionRect);
        if (!report.outputs.empty())
            line += "; gespeichert als " + report.outputs[0] + " und " + report.outputs[1] +
                    (report.skipped ? "" : " (" + std::to_string(report.outputBytes[0]) + " + " +
                                               std::to_string(report.outputBytes[1]) + " Bytes)");
        if (!report.exportError.empty()) line += "; nicht gespeichert: " + report.exportError;
        if (!report.notSaved.empty()) line += "; " + report.notSaved;
        for (const std::string& warning : report.outcome.warnings) line += "; Warnung: " + warning;
    }
    // Names and messages quoting them may carry anything; the line stays one line.
    return EscapeControls(line);
}
