// Start-up, the event loop and the dispatch of every event.
#pragma once

#include <cstdint>
#include <string>

// The whole program: start-up, the loop until the window is closed, shutdown.
// A non-empty startPhoto is opened as soon as the window stands, as a dropped file is.
// Returns the exit code: 0, or 1 when no window system can be reached.
int RunKelvara(const std::string& startPhoto = "");

// Blocks for the next event and handles bursts until a CloseEvent arrives.
void RunEventLoop();

// Dispatches one event; true when the loop must call RedrawCanvas.
bool HandleEvent(int32_t event);

// Appends the menu entries with their keys and greys those that need a photo.
void BuildMainMenu();
// Enables each entry that would act now and greys the others.
void UpdateMenuEntries();

// What the command line asks of the window program.
struct StartArguments {
    enum Action { Run, Help, Version, Refuse } action = Run;
    std::string photo;    // Run: the photo to open at start, "" for none
    std::string message;  // Help, Version: the text for stdout; Refuse: the complaint for stderr
};

// kelvara [--help] [--version] [FOTO]. Reads nothing but the arguments, so it works without a display.
StartArguments ReadStartArguments(int argc, const char* const* argv);
