// Start-up, the event loop and the dispatch of every event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/export.h"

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

// What the command line asks of the window program.
struct StartArguments {
    enum Action { Run, Help, Version, Refuse } action = Run;
    std::string photo;    // Run: the one photo to open at start, "" for none or a series
    std::vector<std::string> series;  // Run: photos, folders and reports of a series, empty for none
    std::string outDir;   // the series' output folder, "" for beside each photo
    bool every = false;   // from reports, every photo
    CutoutFormat format = CutoutFormat::Png;  // of the series' planned names
    std::string message;  // Help, Version: the text for stdout; Refuse: the complaint for stderr
};

// kelvara [--help] [--version] [--out DIR] [--alle] [--format png|webp]
// [FOTO|ORDNER|BERICHT.jsonl...]. One photo alone is opened as it always was; several, a
// folder, a report, --out, --alle or --format make a series. Reads the arguments and looks only at which names are folders, so it
// works without a display.
StartArguments ReadStartArguments(int argc, const char* const* argv);
