// Control panel of the headless front: a scripted main window for tests and the batch tool.
//
// A script sets the window size, queues events (each with the pointer position the
// system would report while it is handled), menu commands and dialog answers, runs
// the program, then reads back every dialog and message box that was shown and the
// canvas pixels. Events are queued in bursts: PollEvent returns NoEvent at the end of
// a burst, and WaitForEvent starts the next one. When the script runs out,
// WaitForEvent delivers CloseEvent, so a run always ends: a program that asks
// before closing must find its answer queued (HeadlessQueueYesNo), and one that stays
// open after that CloseEvent with nothing left to do is a fault that ends the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"
#include "platform/platform.h"

struct HeadlessConfig {
    int32_t innerWidth = 800;      // client width
    int32_t innerHeight = 600;     // client height plus MenuBarHeight
    int32_t menuBarHeight = 20;
    bool canvas = true;            // false: no surface at all, window drawing cannot start
    bool windowOpens = true;       // false: OpenMainWindow fails
    bool menuOpens = true;         // false: CreateMainMenu fails
};

// The colour the system paints into new canvas area before the program repaints it.
constexpr uint32_t HeadlessSystemWindowColour = PackColour(239, 239, 239);

// Starts a fresh script: clears every queue and record, sets the size and paints
// the whole canvas in the system window colour.
void HeadlessReset(const HeadlessConfig& config = {});

// Queues an event that the program will take with the pointer at (x, y); (-1, -1) is outside.
void HeadlessQueueEvent(int32_t code, int32_t x = -1, int32_t y = -1);
// Queues MenuEvent carrying this command.
void HeadlessQueueMenu(int32_t command);
// Ends the current burst: the PollEvent that reaches this point returns NoEvent.
void HeadlessQueueBurstEnd();
// Queues a resize of the client area (a RepaintEvent follows it, as with a real window).
void HeadlessQueueResize(int32_t innerWidth, int32_t innerHeight);
// Queues a key press with Ctrl or Alt held. It becomes what the window's keys make of
// it when it is taken (a MenuEvent of an enabled entry, CloseEvent, or KeyEvent for a
// key the program took); a key that
// means nothing is passed over, as a window would.
enum class KeyModifier { Ctrl, Alt };
void HeadlessQueueKey(KeyModifier modifier, char letter);
// Queues a press of a key given by its code (KeyPageDown, KeyLeft, ShiftKey(KeyLeft),
// KeyF9, ShiftKey(CtrlKey('z')), ...): KeyEvent when the program took it, otherwise
// passed over.
void HeadlessQueuePageKey(int32_t key);
// Queues a file dropped on the window (FileDropEvent with this path).
void HeadlessQueueDrop(const std::string& path);

// Answers for the next dialogs, in order; "" cancels. With no answer queued a dialog is cancelled.
void HeadlessQueueOpenAnswer(const std::string& path);
void HeadlessQueueSaveAnswer(const std::string& path);
// Answers for the next Yes/No boxes; with none queued the answer is No.
void HeadlessQueueYesNo(bool yes);

// Where the pointer is now, as the pointer queries would report it.
void HeadlessSetPointer(int32_t x, int32_t y);

struct ShownDialog {
    std::string kind;           // "open", "save", "message" or "yesno"
    std::string title;          // dialog title or message box caption
    std::string text;           // message text; the default name for file dialogs
    std::string filterList;     // as passed, file dialogs only
    std::vector<std::string> buttons;  // "OK" or "Yes", "No"; empty for file dialogs
    int32_t preselected = 0;
    std::string answer;         // returned path, or "Yes"/"No"/"OK"
    Image canvas;               // the canvas as the user saw it when this came up
};
const std::vector<ShownDialog>& HeadlessShownDialogs();

// Events taken by WaitForEvent/PollEvent so far (NoEvent included), in order.
const std::vector<int32_t>& HeadlessTakenEvents();
// Number of drawing passes opened on the window so far.
int32_t HeadlessWindowPasses();
// Whether ReleasePlatform ran since the last reset.
bool HeadlessReleased();

// The menu bar as the program built it, in order.
struct HeadlessMenuEntry {
    int32_t command = 0;
    std::string text;
    char mnemonic = 0;
    char shortcut = 0;
    bool enabled = true;
};
const std::vector<HeadlessMenuEntry>& HeadlessMenuEntries();
// The title bar text as OpenMainWindow or SetWindowTitle last set it.
const std::string& HeadlessWindowTitle();
// The pointer's shape as last set.
PointerShape HeadlessPointerShape();

// The preview window: whether it is shown, its title and size, the picture last
// given to it (RGBA, as given), what it shows (the picture on the checkerboard), and
// how many pictures it was given since the reset.
bool HeadlessPreviewShown();
const std::string& HeadlessPreviewTitle();
int32_t HeadlessPreviewWidth();
int32_t HeadlessPreviewHeight();
const Image& HeadlessPreviewPicture();
const Image& HeadlessPreviewScreen();
int32_t HeadlessPreviewUpdates();

// The canvas as shown: client width x (innerHeight - menuBarHeight), 24-bit.
const Image& HeadlessCanvas();
// Packed colour (alpha 0) at canvas (x, y).
uint32_t HeadlessCanvasPixel(int32_t x, int32_t y);
