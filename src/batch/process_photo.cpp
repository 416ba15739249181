#include "batch/process_photo.h"

#include "batch/update_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/app_state.h"
#include "export/export.h"
#include "find/find_command.h"
#include "intake/intake.h"

const char* const NoPlateNotSaved = "kein Teller gefunden, nicht gespeichert";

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

}  // namespace

void NoteSource(const BatchOptions& options, const PhotoJob& job, PhotoReport& report) {
    PhotoIdentity source;
    if (options.outDir.empty() || job.largeOutput.empty() || !ReadPhotoIdentity(job.file, source)) return;
    report.sourceName = RecordedPhotoName(job.file);
    if (report.sourceName.empty()) return;
    report.source = source;
    report.options = OptionsFingerprint(options);
}

namespace {

std::string TakenText(const std::string& output) {
    return "Die Datei \u201E" + output + "\u201C gibt es schon (ersetzen mit --overwrite).";
}

void WriteCutouts(const BatchOptions& options, const PhotoJob& job, const EarlierPhoto* earlier, PhotoReport& report) {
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
    ReplaceExisting replace = options.overwrite ? ReplaceExisting::Both : ReplaceExisting::Neither;
    UpdateReplace update;
    if (options.update && !options.overwrite) {
        // Looked at again now, after the load: a person may have saved meanwhile.
        update = ReplaceForUpdate(job, earlier);
        if (!update.inTheWay.empty()) {
            report.exportError = TakenText(update.inTheWay);
            return;
        }
        replace = update.replace;
    } else if (!options.overwrite) {
        for (const std::string& output : {job.largeOutput, job.smallOutput}) {
            if (NameTaken(output)) {
                report.exportError = TakenText(output);
                return;
            }
        }
    }
    // The folders below --out that mirror a folder argument, made only now that there is
    // something to put in them; one that cannot be made shows up as the save's own error.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(job.largeOutput).parent_path(), ignored);
    std::string message;
    CutoutWrite write;
    write.replace = replace;
    write.format = options.format;
    for (int i = 0; i < 2; ++i)
        if (update.held[i].Held()) write.onlyIf[i] = update.held[i].Identity();
    // Only the finder's plate is kept whole beyond the photo; a selection given by hand is cut as it is.
    write.settings.sizes = options.sizes;
    write.settings.transparentBeyondPhoto =
        options.plateRule.beyond == PlateBeyondPhoto::Transparent && report.searched && report.plate.found;
    if (!WriteCutoutPair(job.largeOutput, write, message)) {
        report.exportError = message;
        return;
    }
    report.outputs = {job.largeOutput, job.smallOutput};
    for (size_t i = 0; i < 2; ++i) {
        report.written[i] = write.written[i];
        report.outputBytes[i] = write.written[i].size;
    }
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

PhotoReport ProcessPhoto(const BatchOptions& options, const PhotoJob& job, const EarlierPhoto* earlier) {
    ResetAppState();
    PhotoReport report;
    report.file = job.file;
    if (!job.inputError.empty()) {
        report.outcome.error = job.inputError;
        return report;
    }
    // A name another photo claims is not this photo's to be corrected into.
    if (!job.largeOutput.empty() && job.refusal.empty()) report.plannedOutputs = {job.largeOutput, job.smallOutput};
    // A person rejected it in a correction round: left alone, whatever its files.
    if (options.rejectedPhotos.count(job.file)) {
        report.rejected = true;
        return report;
    }
    // Taken before the load: a photo changed while it is worked on differs next time.
    NoteSource(options, job, report);
    if (options.update && job.refusal.empty() && !job.largeOutput.empty()) {
        const UpdateDecision decision =
            DecideUpdate(report.options, job, earlier, report.source ? &*report.source : nullptr);
        if (decision.skip) {
            report.skipped = true;
            report.outputs = report.plannedOutputs;
            for (size_t i = 0; i < earlier->files.size() && i < 2; ++i) report.written[i] = earlier->files[i];
            if (decision.verdictLasts) CarryVerdict(nlohmann::json::parse(earlier->verdict, nullptr, false), report);
            return report;
        }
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
        report.plate = RunPlateFinder(options.plateRule, &report.plateFit);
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
        WriteCutouts(options, job, earlier, report);
    return report;
}
