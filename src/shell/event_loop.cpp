// Start-up, the event loop and shutdown.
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

// Drains every burst of pending events before blocking again; a CloseEvent ends
// the loop wherever it comes, and whatever is queued behind it is never handled.
void RunEventLoop() {
    for (;;) {
        int32_t event = WaitForEvent();
        while (event != NoEvent && event != CloseEvent) {
            if (HandleEvent(event)) RedrawCanvas();
            event = PollEvent();
        }
        if (event == CloseEvent) return;
    }
}
