/*
 * Turns one PhotoReport into the two forms of its report line: an ordered JSON object (ReportJson,
 * dumped on one line by FormatJson) and a German text line (FormatText). Both ask PlateNeedsCheck,
 * so the JSON "review": "check", the text's "prüfen" and the "reasons" list come from the same
 * test. Fields are added only for the stages that ran: detected adds the automatic selection's
 * result, searched the plate finder's. When both flags are set, the plate finder's result takes
 * the shared "detection" key. Path fields go through PutPath, so a name that is not UTF-8 also
 * keeps its exact bytes in Base64.
 */
#include "batch/batch_report.h"

#include <cmath>
#include <cstdio>

#include "batch/name_text.h"
#include "series/reject_record.h"

namespace {

using Json = nlohmann::ordered_json;

// ordered_json keeps insertion order, so the keys always come out as top, bottom, left, right.
Json RectJson(const CanvasRect& r) {
    return Json{{"top", r.top}, {"bottom", r.bottom}, {"left", r.left}, {"right", r.right}};
}

std::string TextRect(const CanvasRect& r) {
    return "links " + std::to_string(r.left) + ", oben " + std::to_string(r.top) + ", rechts " +
           std::to_string(r.right) + ", unten " + std::to_string(r.bottom);
}

// Failed, and any value outside the enum, leave the switch and give "failed".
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

// A plate that was not found carries only method and status; ellipse, confidence and review are
// added only for a found one.
Json PlateJson(const PlateFinding& p, bool check) {
    Json plate{{"method", "plate"}, {"status", p.found ? "found" : "failed"}};
    if (!p.found) return plate;
    const PlateEllipse& e = p.ellipse;
    // Rounded to hundredths: cx 412.347 becomes round(41234.7) / 100 = 412.35.
    plate["ellipse"] = Json{{"cx", Hundredths(e.cx)}, {"cy", Hundredths(e.cy)},       {"a", Hundredths(e.a)},
                            {"b", Hundredths(e.b)},   {"angle", Hundredths(e.angle)}};
    plate["confidence"] = Hundredths(p.confidence);
    plate["review"] = check ? "check" : "ok";
    return plate;
}

std::string TextPlate(const PlateFinding& p, bool check) {
    if (!p.found) return "kein Teller gefunden";
    const PlateEllipse& e = p.ellipse;
    // snprintf cuts the text to fit the 160 bytes, terminator included, rather than writing past
    // the buffer.
    char text[160];
    std::snprintf(text, sizeof text, "Teller gefunden: Mitte %.1f, %.1f, Halbachsen %.1f, %.1f, Winkel %.1f, Konfidenz %.2f",
                  e.cx, e.cy, e.a, e.b, e.angle, p.confidence);
    return check ? std::string(text) + ", prüfen" : std::string(text);
}

Json DetectionJson(const DetectionResult& d) {
    return Json{{"method", "auto"},
                {"status", StatusName(d.status)},
                {"centreRow", d.centreRow},
                {"centreColumn", d.centreColumn},
                {"bestRadius", d.bestRadius},
                {"radius", d.radius}};
}

// Only Found quotes numbers. Failed, and any unlisted value, fall through to the generic message.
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
    // With array false only paths[0] is used, so paths must not be empty.
    object[key] = array ? Json(paths) : Json(paths[0]);
    bool allUtf8 = true;
    // If any one name is not UTF-8, every name gets a Base64 entry. Then the entries line up with
    // the main field: outputs {"a.png", bad} gives outputsBase64 with two entries.
    for (const std::string& path : paths) allUtf8 = allUtf8 && IsUtf8(path);
    if (allUtf8) return;
    Json raw = Json::array();
    for (const std::string& path : paths) raw.push_back(Base64(path));
    object[key + "Base64"] = array ? raw : raw[0];
}

// What lets the correction round tell the file written from any other under its name.
Json WrittenFileJson(const WrittenFile& file) {
    // The cast gives device and inode one unsigned JSON type, whatever the platform's stat types
    // are.
    return Json{{"device", static_cast<uint64_t>(file.identity.device)},
                {"inode", static_cast<uint64_t>(file.identity.inode)},
                {"size", file.size},
                {"sha256", file.sha256}};
}

}  // namespace

// True only when the plate finder ran and found a plate, and then either it marked the plate for
// checking or the fit's scale is below LeastTrustedPlateScale.
bool PlateNeedsCheck(const PhotoReport& report) {
    return report.searched && report.plate.found &&
           (report.plate.review == PlateReview::Check || report.plateFit.scale < LeastTrustedPlateScale);
}

std::vector<std::string> ReportReasons(const PhotoReport& report) {
    std::vector<std::string> reasons;
    // The plate reasons come first, and only when the plate finder ran; the reasons below are
    // appended after them.
    if (report.searched) reasons = PlateReasons(report.plate, report.plateFit);
    if (report.detected && report.detection.status != DetectionStatus::Found) reasons.push_back("kein Teller gefunden");
    if (report.fallback != PlateFallback::None) reasons.push_back("Ersatzausschnitt");
    // An unloaded photo gets no "nicht gespeichert"; its failure goes into the "error" field
    // instead.
    if (report.outcome.loaded && !report.exportError.empty()) reasons.push_back("nicht gespeichert");
    return reasons;
}

nlohmann::ordered_json ReportJson(const PhotoReport& report) {
    const bool loaded = report.outcome.loaded;
    Json line = Json::object();
    PutPath(line, "file", {report.file}, false);
    line["loaded"] = loaded;
    // Set after "aktuell", so a report that is both skipped and rejected says "verworfen".
    if (report.skipped) line["skipped"] = "aktuell";
    if (report.rejected) line["skipped"] = "verworfen";
    line["width"] = report.width;
    line["height"] = report.height;
    line["reduced"] = report.outcome.reduced;
    line["photoRect"] = RectJson(report.photoRect);
    line["selectionRect"] = RectJson(report.selectionRect);
    if (report.detected) line["detection"] = DetectionJson(report.detection);
    // Written after the automatic detection, so it replaces that result when both ran.
    if (report.searched) line["detection"] = PlateJson(report.plate, PlateNeedsCheck(report));
    if (report.searched && report.plate.found) {
        // Thousandths: a scale of 0.87654 gives round(876.54) / 1000 = 0.877.
        line["plateScale"] = std::round(report.plateFit.scale * 1000) / 1000;
        line["squeeze"] = Hundredths(report.plateFit.squeeze);
    }
    // An empty outputs array marks the photo as having no files; the block below overwrites it
    // when outputs are present.
    if (!report.notSaved.empty()) {
        line["outputs"] = Json::array();
        line["notSaved"] = report.notSaved;
    }
    if (!report.outputs.empty()) {
        PutPath(line, "outputs", report.outputs, true);
        // A skipped photo's sizes stay 0, so they are left out. Both indexes are read, so outputs
        // holds two names.
        if (!report.skipped) line["outputBytes"] = {report.outputBytes[0], report.outputBytes[1]};
        // An empty sha256 means no written-file identity was filled in, and the field is omitted.
        if (!report.written[0].sha256.empty())
            line["outputFiles"] = {WrittenFileJson(report.written[0]), WrittenFileJson(report.written[1])};
    }
    if (!report.plannedOutputs.empty()) PutPath(line, "plannedOutputs", report.plannedOutputs, true);
    if (report.fallback != PlateFallback::None)
        line["fallback"] = report.fallback == PlateFallback::Centre ? "centre" : "whole";
    if (loaded) {
        line["orientation"] = report.outcome.orientation;
        line["colourProfile"] = report.outcome.colourProfile ? Json(*report.outcome.colourProfile) : Json(nullptr);
        line["warnings"] = report.outcome.warnings;
    }
    // Only where a person should look (a skipped photo's as its verdict carried); a line
    // without it needs none.
    if (loaded || report.skipped)
        if (const std::vector<std::string> reasons = ReportReasons(report); !reasons.empty()) line["reasons"] = reasons;
    if (!report.runFolder.empty()) PutPath(line, "runFolder", {report.runFolder}, false);
    if (!report.outDir.empty()) PutPath(line, "outDir", {report.outDir}, false);
    // Skipped and rejected photos were never loaded on purpose, so their missing load is no error.
    if (!loaded && !report.skipped && !report.rejected) line["error"] = report.outcome.error;
    // A loaded photo whose files failed reports that failure in the same "error" key.
    if (loaded && !report.exportError.empty()) line["error"] = report.exportError;
    // The source identity and the options appear together, for a later --update to compare.
    if (report.source) {
        const PhotoIdentity& s = *report.source;
        Json source = Json::object();
        PutPath(source, "path", {report.sourceName}, false);
        source["size"] = s.size;
        source["modified"] = s.modifiedNs;
        source["changed"] = s.changedNs;
        source["inode"] = s.inode;
        source["hash"] = s.headTailHash;
        line["source"] = source;
        line["options"] = report.options;
    }
    return line;
}

std::string FormatJson(const PhotoReport& report) {
    // Indent -1 gives a single line. error_handler_t::replace writes U+FFFD for invalid UTF-8
    // instead of throwing.
    return ReportJson(report).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string FormatText(const PhotoReport& report) {
    std::string line;
    // The branches are tried in the order rejected, skipped, not loaded, loaded, so each report
    // takes exactly one.
    if (report.rejected) {
        line = report.file + ": " + RejectedText + " (in der Korrekturrunde), nicht geladen";
    } else if (report.skipped) {
        // The files may have been corrected since; what is the same is the photo and the options.
        line = report.file + ": aktuell, nicht geladen: Foto und Einstellungen wie beim Lauf, der " + report.outputs[0] +
               " und " + report.outputs[1] + " schrieb";
        // A skipped photo still reports the plate check from its recorded finding, as the earlier
        // run did.
        if (PlateNeedsCheck(report)) line += "; prüfen";
    } else if (!report.outcome.loaded) {
        // An unloaded photo with an empty error had no name to load, so the line says "kein
        // Dateiname".
        line = report.file + ": nicht geladen: " +
               (report.outcome.error.empty() ? std::string("kein Dateiname") : report.outcome.error);
    } else {
        line = report.file + ": geladen, " + std::to_string(report.width) + " x " + std::to_string(report.height) +
               (report.outcome.reduced ? " (verkleinert)" : "");
        if (report.detected) line += "; " + TextDetection(report.detection);
        if (report.searched) line += "; " + TextPlate(report.plate, PlateNeedsCheck(report));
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
        // Each load warning becomes its own clause.
        for (const std::string& warning : report.outcome.warnings) line += "; Warnung: " + warning;
    }
    // Names and messages quoting them may carry anything; the line stays one line.
    return EscapeControls(line);
}
