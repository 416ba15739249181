// The preview: the small cut-out of the selection, made from the photo on show by the
// very code "Bild speichern" writes it with, so what it shows is what the file gets.
// It follows every change of the selection or the photo; during a burst of drag moves
// it is brought up to date at least every PreviewInterval, and always when the burst
// is over.
#include <chrono>

#include "core/app_state.h"
#include "export/export.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

const char* const PreviewTitle = "Kelvara \u2013 Vorschau";
// Room round the cut-out, wide enough for the title bar to show the whole title.
constexpr int32_t PreviewWidth = SmallCutoutSide + 60, PreviewHeight = SmallCutoutSide + 20;
constexpr std::chrono::milliseconds PreviewInterval{100};

// What the preview shows the cut-out of.
struct PreviewSource {
    bool valid = false;  // false: make it afresh
    uint8_t photoLoaded = 0;
    uint32_t photoSerial = 0;
    CanvasRect photo, selection;
    std::chrono::steady_clock::time_point madeAt;
};

PreviewSource shown;

bool StillShown() {
    return shown.valid && shown.photoLoaded == appState.photoLoaded && shown.photoSerial == appState.photoSerial &&
           shown.photo == appState.PhotoRect && shown.selection == appState.SelectionRect;
}

}  // namespace

Image PreviewCutout() {
    if (appState.photoLoaded != 1) return Image{};
    Cutouts cutouts;
    if (!MakeCutouts(cutouts)) return Image{};
    return std::move(cutouts.small);
}

void RefreshPreview() {
    if (!PreviewWindowShown() || StillShown()) return;
    ShowPreviewPicture(PreviewCutout());
    shown = PreviewSource{true, appState.photoLoaded, appState.photoSerial, appState.PhotoRect,
                          appState.SelectionRect, std::chrono::steady_clock::now()};
}

void RefreshPreviewWhenDue() {
    if (shown.valid && std::chrono::steady_clock::now() - shown.madeAt < PreviewInterval) return;
    RefreshPreview();
}

void TogglePreview() {
    if (PreviewWindowShown()) {
        HidePreviewWindow();
        return;
    }
    ShowPreviewWindow(PreviewTitle, PreviewWidth, PreviewHeight);
    shown.valid = false;
    RefreshPreview();
}
