// Start-up, the event loop and the dispatch of every event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "export/export.h"
#include "series/series_round.h"

// The whole program: start-up, the loop until the window is closed, shutdown.
// A non-empty startPhoto is opened as soon as the window stands, as a dropped file is;
// a series set before (SetSeries) starts with its first photo instead and ends with the program.
// Returns the exit code: 0, or 1 when no window system can be reached.
int RunKelvara(const std::string& startPhoto = "");

// Blocks for the next event and handles bursts until a CloseEvent arrives.
void RunEventLoop();

// Dispatches one event; true when the loop must call RedrawCanvas.
bool HandleEvent(int32_t event);

// Appends the menu entries with their keys and greys those that need a photo.
void BuildMainMenu();
// The keys of a series: Page Down, Page Up and Ctrl+S taken from the menu; the first
// photo queued to come once the window stands.
void StartSeriesKeys();
// Enables each entry that would act now and greys the others.
void UpdateMenuEntries();

// The window's keys beside the menu's: Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y, the arrow keys
// with and without Shift, F9. Taken by BuildMainMenu.
void TakeWindowKeys();
// Runs one of those keys; false for any other key.
bool RunWindowKey(int32_t key);

// Undo's notion of one change (selection_changes.cpp). A command or key is bracketed
// by StartCommand and EndCommand, which records its change of the selection unless
// record is false (undo and redo themselves) or it put another photo on show; every
// mouse event is followed by FollowDrag, which records a drag once it has ended.
struct CommandStart {
    CanvasRect selection;
    uint32_t photoSerial = 0;
};
CommandStart StartCommand();
void EndCommand(const CommandStart& start, bool record = true);
void FollowDrag();

// The preview window "Kelvara – Vorschau" (F9): opened or closed.
void TogglePreview();
// Brings the open preview up to date with the selection and the photo on show; nothing
// when it already shows them or is closed.
void RefreshPreview();
// RefreshPreview, unless the preview was made less than a tenth of a second ago.
void RefreshPreviewWhenDue();
// The 190 x 190 cut-out the preview shows: the small file "Bild speichern" would write
// now; the empty image without a photo on show.
Image PreviewCutout();

// Asked when the window is to close: true when it may. In a series with changed
// selections not yet saved the user is asked first.
bool MayCloseWindow();

// What the command line asks of the window program.
struct StartArguments {
    enum Action { Run, Help, Version, Refuse } action = Run;
    std::string photo;    // Run: the one photo to open at start, "" for none or a series
    std::vector<std::string> series;  // Run: photos, folders and reports of a series, empty for none
    std::string outDir;   // the series' output folder, "" for beside each photo
    bool every = false;   // from reports, every photo
    CutoutFormat format = CutoutFormat::Png;  // of the series' planned names
    SeriesSettings settings;  // the series' cut-out sizes and how a tilted plate is cut
    std::string message;  // Help, Version: the text for stdout; Refuse: the complaint for stderr
};

// kelvara [--help] [--version] [--out DIR] [--alle] [--format png|webp] [--sizes L,S]
// [--tilt squeeze|circle] [FOTO|ORDNER|BERICHT.jsonl...]. One photo alone is opened as it
// always was; several, a folder, a report or any of the options make a series. Reads the arguments and looks only at which names are folders, so it
// works without a display.
StartArguments ReadStartArguments(int argc, const char* const* argv);
