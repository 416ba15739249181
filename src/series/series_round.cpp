#include "series/series_round.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "canvas/canvas.h"
#include "core/app_state.h"
#include "core/rounding.h"
#include "find/find_command.h"
#include "export/planned_save.h"
#include "export/written_cutout.h"
#include "os/file_save.h"
#include "os/path_text.h"
#include "series/reject_record.h"
#include "intake/intake.h"
#include "platform/platform.h"

namespace {

// What the session keeps of a photo it has shown: the selection, its undo history and
// the selection it had when found or last saved (to tell whether it changed since),
// all relative to the photo, and the size the photo was shown at (a resized window
// shows it at another).
struct KeptPhoto {
    bool kept = false;
    bool plateFound = false;
    bool loaded = false;
    bool saved = false;
    bool rejected = false;
    std::vector<std::string> reasons;  // the round's own finder's, for a photo from no report
    CanvasRect selection;
    CanvasRect unchanged;
    SelectionHistory history;
    int32_t width = 0, height = 0;
};

struct SeriesState {
    std::vector<SeriesPhoto> photos;
    SeriesSettings settings;
    std::vector<KeptPhoto> kept;
    int32_t position = -1;
    bool onShow = false;
    CanvasRect unchanged;  // of the photo on show: its selection when found, restored or saved
    // By normalised name, the file this session last wrote there: replaced without a
    // question by the photo that claims the name, while it is still that file.
    std::map<std::string, WrittenFile> written;
    bool outsideAgreed = false;  // the user agreed to a report's names outside its run's folder
    // The last reject, for Ctrl+Z: which photo, and the files it removed with their bytes;
    // and where the round stood right after it.
    int32_t rejectedAt = -1;
    int32_t positionAfterReject = -1;
    CanvasRect selectionAfterReject;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> removed;
};

SeriesState series;

int32_t Scaled(int32_t value, int32_t to, int32_t from) {
    return from == to || from == 0 ? value : RoundHalfAwayFromZero(static_cast<double>(value) * to / from);
}

// A selection of the photo on show relative to the photo, and back.
CanvasRect OnPhoto(const CanvasRect& s) {
    const CanvasRect& photo = appState.PhotoRect;
    return {s.top - photo.top, s.bottom - photo.top, s.left - photo.left, s.right - photo.left};
}

CanvasRect OnCanvas(const CanvasRect& kept, const KeptPhoto& at) {
    const CanvasRect& photo = appState.PhotoRect;
    return {photo.top + Scaled(kept.top, WorkPhoto.height, at.height),
            photo.top + Scaled(kept.bottom, WorkPhoto.height, at.height),
            photo.left + Scaled(kept.left, WorkPhoto.width, at.width),
            photo.left + Scaled(kept.right, WorkPhoto.width, at.width)};
}

void KeepSelection() {
    if (!series.onShow || appState.photoLoaded != 1) return;
    KeptPhoto& kept = series.kept[series.position];
    kept.kept = true;
    kept.selection = OnPhoto(appState.SelectionRect);
    kept.unchanged = OnPhoto(series.unchanged);
    kept.history = appState.history;
    kept.history.dragOpen = false;
    for (CanvasRect& r : kept.history.undo) r = OnPhoto(r);
    for (CanvasRect& r : kept.history.redo) r = OnPhoto(r);
    kept.width = WorkPhoto.width;
    kept.height = WorkPhoto.height;
}

void RestoreSelection(const KeptPhoto& kept) {
    appState.SelectionRect = OnCanvas(kept.selection, kept);
    series.unchanged = OnCanvas(kept.unchanged, kept);
    appState.history = kept.history;
    for (CanvasRect& r : appState.history.undo) r = OnCanvas(r, kept);
    for (CanvasRect& r : appState.history.redo) r = OnCanvas(r, kept);
}

std::string PositionText() {
    return std::to_string(series.position + 1) + "/" + std::to_string(series.photos.size()) + " \u2013 " +
           PathFileName(series.photos[series.position].file);
}

void ShowSeriesTitle() {
    const KeptPhoto& kept = series.kept[series.position];
    const SeriesPhoto& photo = series.photos[series.position];
    std::string title = PositionText();
    if (kept.rejected) {
        ShowInTitle(title + " \u2013 " + RejectedText);
        return;
    }
    if (!kept.loaded)
        title += " \u2013 nicht geladen";
    else if (!kept.plateFound)
        title += " \u2013 kein Teller gefunden";
    // Why the photo is in the round: the run's word when it came from a report. Whether a
    // plate was found is said above, as the round's own finder saw it.
    std::string reasons;
    for (const std::string& reason : photo.report.empty() ? kept.reasons : photo.reasons)
        if (reason != "kein Teller gefunden") reasons += (reasons.empty() ? "" : ", ") + reason;
    if (!reasons.empty()) title += " \u2013 pr\u00FCfen: " + reasons;
    ShowInTitle(title);
}

// What a reject removes: the photo's files that are still the cut-outs the run or this
// session wrote there (the one rule for replacing and removing without a question), held
// open until they are gone.
struct RemovableFile {
    std::string path;
    HeldFile held;
    std::vector<uint8_t> bytes;  // for Ctrl+Z
};

std::vector<RemovableFile> RemovableFiles(const SeriesPhoto& photo) {
    std::vector<RemovableFile> files;
    const std::string* names[] = {&photo.names.large, &photo.names.small};
    for (size_t i = 0; i < 2; ++i) {
        if (names[i]->empty() || !photo.claims[i] || photo.claimKeys[i].empty()) continue;
        const auto it = series.written.find(photo.claimKeys[i]);
        const std::optional<WrittenFile> known =
            it != series.written.end() ? std::optional<WrittenFile>(it->second) : photo.recorded[i];
        RemovableFile file{*names[i], {}, {}};
        if (known && IsCutoutAsWritten(file.path, *known, file.held)) files.push_back(std::move(file));
    }
    return files;
}

// The held file's bytes: read from the name only while it is still the file checked.
bool ReadHeld(RemovableFile& file) {
    const int fd = open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    if (ok && FileIdentity{info.st_dev, info.st_ino} != file.held.Identity()) ok = false, errno = EEXIST;
    if (ok) file.bytes.resize(static_cast<size_t>(info.st_size));
    for (size_t done = 0; ok && done < file.bytes.size();) {
        const ssize_t got = pread(fd, file.bytes.data() + done, file.bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        ok = got > 0;
        if (got == 0) errno = EIO;
        if (ok) done += static_cast<size_t>(got);
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}


// Adds the photo to its report's record of rejected photos, or takes it out again.
bool RecordReject(const SeriesPhoto& photo, bool rejected) {
    if (photo.report.empty() || photo.rejectLine.empty()) return true;
    const std::string path = RejectRecordPath(photo.report);
    std::map<std::string, std::string> photos;
    std::string error;
    if (ReadRejectRecord(path, photos, error)) {
        if (rejected)
            photos[photo.reportFile] = photo.rejectLine;
        else
            photos.erase(photo.reportFile);
        if (WriteRejectRecord(path, photos, error)) return true;
    }
    ShowMessage("Kelvara", "Die Liste der verworfenen Fotos konnte nicht geschrieben werden: " + error + ".");
    return false;
}

// After the last photo: off the canvas, the title as given, and what the session did.
void FinishSeries(const std::string& title) {
    series.onShow = false;
    appState.photoLoaded = 0;
    ClearCanvas();
    ShowInTitle(title);
    int32_t saved = 0, rejected = 0;
    for (const KeptPhoto& kept : series.kept) saved += kept.saved && !kept.rejected, rejected += kept.rejected;
    const int32_t total = static_cast<int32_t>(series.photos.size());
    ShowMessage("Kelvara", "Die Serie ist fertig: Das war das letzte Foto. In dieser Sitzung " +
                               std::to_string(saved) + " gespeichert, " + std::to_string(rejected) + " verworfen, " +
                               std::to_string(total - saved - rejected) + " gelassen, wie sie waren (von " +
                               std::to_string(total) + ").");
}

}  // namespace

void SetSeries(std::vector<SeriesPhoto> photos, const SeriesSettings& settings) {
    series = SeriesState{};
    series.settings = settings;
    series.kept.resize(photos.size());
    series.photos = std::move(photos);
}

void ClearSeries() { series = SeriesState{}; }

bool SeriesActive() { return !series.photos.empty(); }

bool SeriesPhotoOnShow() { return series.onShow; }

int32_t SeriesPosition() { return series.position; }

void KeepSeriesPhoto() { KeepSelection(); }

void LeaveSeriesPhoto() { series.onShow = false; }

int32_t UnsavedSeriesPhotos() {
    int32_t unsaved = 0;
    for (size_t i = 0; i < series.kept.size(); ++i) {
        const KeptPhoto& kept = series.kept[i];
        if (series.onShow && static_cast<int32_t>(i) == series.position)
            unsaved += appState.photoLoaded == 1 && !(appState.SelectionRect == series.unchanged);
        else
            unsaved += kept.kept && !kept.rejected && !(kept.selection == kept.unchanged);
    }
    return unsaved;
}

void ShowSeriesPhoto(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(series.photos.size())) return;
    KeepSelection();
    series.position = index;
    series.onShow = false;
    KeptPhoto& kept = series.kept[index];
    kept.loaded = OpenPhotoFile(series.photos[index].file, PhotoTypes::Any);
    if (!kept.loaded) {
        // The photo of the previous position must not pass for this one.
        appState.photoLoaded = 0;
        ClearCanvas();
        ShowSeriesTitle();
        return;
    }
    series.onShow = true;
    if (kept.kept) {
        RestoreSelection(kept);
    } else {
        PlateSelectionRule rule;
        rule.tilt = series.settings.tilt;
        PlateFit fit;
        const PlateFinding finding = RunPlateFinder(rule, &fit);
        kept.plateFound = finding.found;
        kept.reasons = PlateReasons(finding, fit);
        series.unchanged = appState.SelectionRect;
    }
    RedrawCanvas();
    ShowSeriesTitle();
}

void NextSeriesPhoto() { ShowSeriesPhoto(series.position + 1); }

void PreviousSeriesPhoto() { ShowSeriesPhoto(series.position - 1); }

void SaveSeriesPhoto() {
    if (!series.onShow || appState.photoLoaded != 1) return;
    const SeriesPhoto& photo = series.photos[series.position];
    if (!photo.refusal.empty()) {
        ShowMessage("Kelvara", photo.refusal + " Nichts gespeichert; \u201EBild speichern\u201C fragt nach einem Namen.");
        return;
    }
    if (photo.names.large.empty()) {
        ShowMessage("Kelvara", "Für \u201E" + photo.file +
                                   "\u201C gibt es keinen geplanten Namen; \u201EBild speichern\u201C fragt nach einem.");
        return;
    }
    if (photo.outsideRun && !series.outsideAgreed) {
        if (!AskYesNo("Kelvara", "Der Bericht nennt für dieses Foto die Dateien \u201E" + photo.names.large +
                                     "\u201C und \u201E" + photo.names.small +
                                     "\u201C, die nicht im Ausgabeordner seines Laufs liegen (oder der Bericht sagt "
                                     "nicht, wo sein Lauf schrieb). Sollen die Ausschnitte dieser Serie auch außerhalb "
                                     "davon gespeichert werden?"))
            return;
        series.outsideAgreed = true;
    }
    KnownFiles mayReplace, written;
    for (size_t i = 0; i < 2; ++i) {
        if (!photo.claims[i] || photo.claimKeys[i].empty()) continue;
        const auto it = series.written.find(photo.claimKeys[i]);
        mayReplace[i] = it != series.written.end() ? std::optional<WrittenFile>(it->second) : photo.recorded[i];
    }
    CutoutSettings settings;
    settings.sizes = series.settings.sizes;
    if (SaveToPlannedNames(photo.names, mayReplace, written, settings) != PlannedSaveResult::Saved) return;
    for (size_t i = 0; i < 2; ++i)
        if (photo.claims[i] && !photo.claimKeys[i].empty() && written[i]) series.written[photo.claimKeys[i]] = *written[i];
    series.kept[series.position].saved = true;
    series.unchanged = appState.SelectionRect;
    series.kept[series.position].rejected = false;
    series.rejectedAt = -1;
    KeepSelection();
    if (series.position + 1 < static_cast<int32_t>(series.photos.size())) {
        NextSeriesPhoto();
        return;
    }
    // The last photo: off the canvas as after "Bild speichern", and the round is done.
    FinishSeries(PositionText() + " \u2013 gespeichert: " + PathFileName(photo.names.large));
}

void RejectSeriesPhoto() {
    if (series.position < 0) return;
    KeptPhoto& kept = series.kept[series.position];
    // Only the series photo at this position: a photo loaded from the menu is not its to reject.
    if ((!series.onShow && kept.loaded) || kept.rejected) return;
    const SeriesPhoto& photo = series.photos[series.position];
    std::vector<RemovableFile> files = RemovableFiles(photo);
    for (RemovableFile& file : files)
        if (!ReadHeld(file)) {
            ShowMessage("Kelvara", "\u201E" + file.path + "\u201C kann nicht gelesen werden: " + std::strerror(errno) +
                                       ". Das Foto wird nicht verworfen.");
            return;
        }
    if (!RecordReject(photo, true)) return;
    std::string left;
    const auto leave = [&](const std::string& path, const std::string& why) {
        left += (left.empty() ? "\u201E" : ", \u201E") + path + "\u201C (" + why + ")";
    };
    series.removed.clear();
    for (const RemovableFile& file : files) {
        SaveFailure failure;
        if (RemoveFileIfStill(file.path, file.held.Identity(), failure))
            series.removed.emplace_back(file.path, file.bytes);
        else
            leave(file.path, failure.reason);
    }
    for (const std::string* name : {&photo.names.large, &photo.names.small}) {
        const bool ours = std::any_of(files.begin(), files.end(), [&](const RemovableFile& f) { return f.path == *name; });
        if (!name->empty() && !ours && NameIsTaken(*name)) leave(*name, "kein Ausschnitt, den Kelvara geschrieben hat");
    }
    KeepSelection();
    kept.rejected = true;
    kept.saved = false;
    series.rejectedAt = series.position;
    if (!left.empty()) ShowMessage("Kelvara", "Das Foto ist verworfen; nicht gel\u00F6scht: " + left + ".");
    if (series.position + 1 < static_cast<int32_t>(series.photos.size()))
        NextSeriesPhoto();
    else
        FinishSeries(PositionText() + " \u2013 " + RejectedText);
    series.positionAfterReject = series.position;
    series.selectionAfterReject = appState.SelectionRect;
}

bool UndoLastReject() {
    if (series.rejectedAt < 0) return false;
    // Something done since comes first: the selection's undo takes it back, and then this.
    if (series.position != series.positionAfterReject || !(appState.SelectionRect == series.selectionAfterReject))
        return false;
    const int32_t index = series.rejectedAt;
    const SeriesPhoto& photo = series.photos[index];
    std::vector<FileToSave> files;
    FileIdentity placed[2];
    std::vector<SaveCheck> checks;
    for (const auto& [file, bytes] : series.removed) {
        files.push_back(FileToSave{file, &bytes, false});
        checks.push_back(SaveCheck{std::nullopt, &placed[checks.size()]});
    }
    SaveFailure failure;
    if (!files.empty() && !SaveFilesTogether(files, checks, failure)) {
        ShowMessage("Kelvara", "Die Datei \u201E" + failure.path + "\u201C konnte nicht wiederhergestellt werden: " +
                                   failure.reason + ". Das Foto bleibt verworfen.");
        return true;
    }
    // Put back as this session's own files: a save after the undo replaces them without a question.
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t k = 0; k < 2; ++k)
            if (files[i].path == (k == 0 ? photo.names.large : photo.names.small) && !photo.claimKeys[k].empty())
                series.written[photo.claimKeys[k]] = DescribeWrittenFile(placed[i], series.removed[i].second);
    if (!RecordReject(photo, false)) return true;
    series.kept[index].rejected = false;
    series.rejectedAt = -1;
    series.removed.clear();
    ShowSeriesPhoto(index);
    return true;
}
