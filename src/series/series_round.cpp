#include "series/series_round.h"

#include <cmath>
#include <map>
#include <utility>

#include "canvas/canvas.h"
#include "core/app_state.h"
#include "core/rounding.h"
#include "find/find_command.h"
#include "os/path_text.h"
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
    CanvasRect selection;
    CanvasRect unchanged;
    SelectionHistory history;
    int32_t width = 0, height = 0;
};

struct SeriesState {
    std::vector<SeriesPhoto> photos;
    std::vector<KeptPhoto> kept;
    int32_t position = -1;
    bool onShow = false;
    CanvasRect unchanged;  // of the photo on show: its selection when found, restored or saved
    // By normalised name, the file this session last wrote there: replaced without a
    // question by the photo that claims the name, while it is still that file.
    std::map<std::string, WrittenFile> written;
    bool outsideAgreed = false;  // the user agreed to a report's names outside its run's folder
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
    std::string title = PositionText();
    if (!kept.loaded)
        title += " \u2013 nicht geladen";
    else if (!kept.plateFound)
        title += " \u2013 kein Teller gefunden";
    ShowInTitle(title);
}

}  // namespace

void SetSeries(std::vector<SeriesPhoto> photos) {
    series = SeriesState{};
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
            unsaved += kept.kept && !(kept.selection == kept.unchanged);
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
        kept.plateFound = RunPlateFinder().found;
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
    if (SaveToPlannedNames(photo.names, mayReplace, written) != PlannedSaveResult::Saved) return;
    for (size_t i = 0; i < 2; ++i)
        if (photo.claims[i] && !photo.claimKeys[i].empty() && written[i]) series.written[photo.claimKeys[i]] = *written[i];
    series.kept[series.position].saved = true;
    series.unchanged = appState.SelectionRect;
    KeepSelection();
    if (series.position + 1 < static_cast<int32_t>(series.photos.size())) {
        NextSeriesPhoto();
        return;
    }
    // The last photo: off the canvas as after "Bild speichern", and the round is done.
    series.onShow = false;
    appState.photoLoaded = 0;
    ClearCanvas();
    ShowInTitle(PositionText() + " \u2013 gespeichert: " + PathFileName(photo.names.large));
    int32_t saved = 0;
    for (const KeptPhoto& kept : series.kept) saved += kept.saved;
    ShowMessage("Kelvara", "Die Serie ist fertig: Das war das letzte Foto (" + std::to_string(saved) + " von " +
                               std::to_string(series.photos.size()) + " in dieser Sitzung gespeichert).");
}
