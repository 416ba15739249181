// Start-up, the event loop and the dispatch of every event.
#pragma once

#include <cstdint>

// The whole program: start-up, the loop until the window is closed, shutdown. Returns the exit
// code: 0, or 1 when no window system can be reached.
int RunKelvara();

// Blocks for the next event and handles bursts until a CloseEvent arrives.
void RunEventLoop();

// Dispatches one event; true when the loop must call RedrawCanvas.
bool HandleEvent(int32_t event);
