// Start-up, the event loop and shutdown.
#include <string>

#include "canvas/canvas.h"
#include "core/app_state.h"
#include "platform/platform.h"
#include "series/series_round.h"
#include "shell/shell.h"

int RunKelvara(const std::string& startPhoto) {
    ResetAppState();
    if (!InitPlatform()) return 1;  // the front has said why
    // A missing window or menu bar ends the program quietly, like a normal close.
    if (OpenMainWindow("Kelvara", 800, 600) && CreateMainMenu()) {
        BuildMainMenu();
        ClearCanvas();
        // A photo named at start goes the way of a dropped one, once the window stands.
        if (SeriesActive())
            StartSeriesKeys();
        else if (!startPhoto.empty())
            QueueFileDrop(startPhoto);
        RunEventLoop();
    }
    ReleasePlatform();
    ClearSeries();
    ResetAppState();
    return 0;
}

bool MayCloseWindow() {
    const int32_t unsaved = UnsavedSeriesPhotos();
    if (unsaved == 0) return true;
    const std::string photos = unsaved == 1 ? "1 Foto" : std::to_string(unsaved) + " Fotos";
    return AskYesNo("Kelvara", "Die Änderungen an " + photos + " sind nicht gespeichert. Trotzdem schließen?");
}

// Drains every burst of pending events before blocking again; a CloseEvent ends
// the loop wherever it comes, and whatever is queued behind it is never handled
// (unless the user chose to stay, when asked). The preview follows at the end of
// each burst, and during a long one at its own pace.
void RunEventLoop() {
    for (;;) {
        int32_t event = WaitForEvent();
        while (event != NoEvent) {
            if (event == CloseEvent) {
                if (MayCloseWindow()) return;
            } else {
                if (HandleEvent(event)) RedrawCanvas();
                RefreshPreviewWhenDue();
            }
            event = PollEvent();
        }
        RefreshPreview();
    }
}
