#include "batch/batch_report.h"

#include <cstdio>

#include "core/app_state.h"
#include "export/export.h"
#include "imaging/file_save.h"
#include "intake/intake.h"

namespace {

// The photo's file name without its folder and without its extension.
std::string Stem(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

void WriteCutouts(const BatchOptions& options, PhotoReport& report) {
    const std::string large = options.outDir + "/" + Stem(report.file) + ".png";
    const std::string small = SmallCutoutName(large);
    if (!options.overwrite) {
        for (const std::string& output : {large, small}) {
            if (FileOpensForReading(output)) {
                report.exportError = "Die Datei \u201E" + output + "\u201C gibt es schon (ersetzen mit --overwrite).";
                return;
            }
        }
    }
    std::string message;
    if (!ExportCutouts(large, message)) {
        report.exportError = message;
        return;
    }
    report.outputs = {large, small};
}

}  // namespace

PhotoReport ProcessPhoto(const BatchOptions& options, const std::string& file) {
    ResetAppState();
    PhotoReport report;
    report.file = file;
    report.outcome = LoadPhotoQuietly(file);
    if (!report.outcome.loaded) return report;
    appState.photoLoaded = 1;
    PlacePhoto();
    ResetSelection();
    if (options.hasSelection) {
        const ManualSelection& m = options.selection;
        CanvasRect& s = appState.SelectionRect;
        s.left = appState.PhotoRect.left + m.x;
        s.top = appState.PhotoRect.top + m.y;
        s.right = s.left + m.width;
        s.bottom = s.top + m.height;
    } else {
        report.detected = true;
        report.detection = RunDetection();
    }
    report.width = WorkPhoto.width;
    report.height = WorkPhoto.height;
    report.photoRect = appState.PhotoRect;
    report.selectionRect = appState.SelectionRect;
    if (!options.outDir.empty()) WriteCutouts(options, report);
    return report;
}

namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string JsonRect(const CanvasRect& r) {
    return "{\"top\":" + std::to_string(r.top) + ",\"bottom\":" + std::to_string(r.bottom) +
           ",\"left\":" + std::to_string(r.left) + ",\"right\":" + std::to_string(r.right) + "}";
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

std::string JsonDetection(const DetectionResult& d) {
    return std::string("{\"status\":\"") + StatusName(d.status) + "\",\"centreRow\":" + std::to_string(d.centreRow) +
           ",\"centreColumn\":" + std::to_string(d.centreColumn) + ",\"bestRadius\":" + std::to_string(d.bestRadius) +
           ",\"radius\":" + std::to_string(d.radius) + "}";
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

}  // namespace

std::string FormatJson(const PhotoReport& report) {
    const bool loaded = report.outcome.loaded;
    std::string line = "{\"file\":" + JsonString(report.file);
    line += std::string(",\"loaded\":") + (loaded ? "true" : "false");
    line += ",\"width\":" + std::to_string(report.width) + ",\"height\":" + std::to_string(report.height);
    line += std::string(",\"reduced\":") + (report.outcome.reduced ? "true" : "false");
    line += ",\"photoRect\":" + JsonRect(report.photoRect);
    line += ",\"selectionRect\":" + JsonRect(report.selectionRect);
    if (report.detected) line += ",\"detection\":" + JsonDetection(report.detection);
    if (!report.outputs.empty())
        line += ",\"outputs\":[" + JsonString(report.outputs[0]) + "," + JsonString(report.outputs[1]) + "]";
    if (!loaded) line += ",\"error\":" + JsonString(report.outcome.error);
    if (loaded && !report.exportError.empty()) line += ",\"error\":" + JsonString(report.exportError);
    return line + "}";
}

std::string FormatText(const PhotoReport& report) {
    if (!report.outcome.loaded)
        return report.file + ": nicht geladen: " +
               (report.outcome.error.empty() ? std::string("kein Dateiname") : report.outcome.error);
    std::string line = report.file + ": geladen, " + std::to_string(report.width) + " x " +
                       std::to_string(report.height) + (report.outcome.reduced ? " (verkleinert)" : "");
    if (report.detected) line += "; " + TextDetection(report.detection);
    line += "; Foto " + TextRect(report.photoRect) + "; Auswahl " + TextRect(report.selectionRect);
    if (!report.outputs.empty()) line += "; gespeichert als " + report.outputs[0] + " und " + report.outputs[1];
    if (!report.exportError.empty()) line += "; nicht gespeichert: " + report.exportError;
    return line;
}
