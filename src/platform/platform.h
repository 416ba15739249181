// The windowing platform as the program sees it: one main window with a menu bar
// and a canvas, its event queue, pointer queries, modal dialogs and drawing passes
// on the canvas. Plain procedures over plain records; nothing of the toolkit shows.
//
// Two fronts implement this header and the build picks one at link time:
// the Qt front (platform/qt/) is the real window; the headless front
// (platform/headless/) is a scripted window for tests and the batch tool.
// Pixel work, images and decoding are shared by both (raster.h, image.h,
// photo_decode.h), so both fronts show the very same pixels.
#pragma once

#include <cstdint>
#include <string>

#include "platform/raster.h"

// Event codes delivered by WaitForEvent and PollEvent.
enum EventCode : int32_t {
    NoEvent = 0,             // from PollEvent only: nothing is pending
    KeyEvent = 256,          // a key the program took with TakeKey was pressed; see LastKey
    RepaintEvent = 15,       // the canvas was shown or resized and must be painted again
    CloseEvent = 16,         // the user asked to close the window; it stays open until shutdown
    MouseMoveEvent = 512,    // the pointer moved over the canvas
    ButtonDownEvent = 513,   // left button pressed over the canvas
    ButtonUpEvent = 514,     // left button released (anywhere, once pressed over the canvas)
    DoubleClickEvent = 515,  // second press of a double click; the program ignores it
    FileDropEvent = 563,     // a file was dropped on the window; see LastDroppedFile
    MenuEvent = 13101,       // a menu entry was chosen; see LastMenuCommand
};

// Once, before anything else. False when the windowing system cannot be reached; the
// user has then been told why on stderr (or, for a display that is named but does not
// answer, the process has already ended with exit code 1).
bool InitPlatform();
// Closes the window and releases everything the front holds.
void ReleasePlatform();

// The main window, restored at the top-left corner with the given client size,
// opened maximised. False when it cannot be created.
bool OpenMainWindow(const std::string& title, int32_t innerWidth, int32_t innerHeight);
// The menu bar of the main window. False when it cannot be created.
bool CreateMainMenu();
// A plain text entry at the end of the menu bar; choosing it delivers MenuEvent with this command.
void AppendMenuEntry(int32_t command, const std::string& text);
// Keyboard access to an entry: Alt with mnemonic (a letter of its text, matched without
// regard to case; the text itself stays as it is) and Ctrl with shortcut (a letter;
// 0 for none). Either key chooses the entry as a click would, and only while it is enabled.
void SetMenuKeys(int32_t command, char mnemonic, char shortcut);
// A disabled entry is shown greyed and cannot be chosen, by pointer or keyboard.
// Entries start enabled.
void EnableMenuEntry(int32_t command, bool enabled);
// Ctrl with this letter asks to close the window, as the close box does (CloseEvent).
void SetCloseShortcut(char shortcut);
// Keys beside the menu's that the program can take for itself (KeyEvent, LastKey).
enum KeyCode : int32_t {
    KeyPageUp = 33,
    KeyPageDown = 34,
    KeyLeft = 37,
    KeyUp = 38,
    KeyRight = 39,
    KeyDown = 40,
    KeyF9 = 120,
    KeyDelete = 46,  // Entf
};
// Ctrl with a letter as a key code.
constexpr int32_t CtrlKey(char letter) {
    return 0x100 | (letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
}
// The key with Shift held as well (ShiftKey(KeyLeft), ShiftKey(CtrlKey('z'))).
constexpr int32_t ShiftKey(int32_t key) { return 0x200 | key; }
// From now on the key delivers KeyEvent. A Ctrl letter that is an entry's shortcut
// must be freed first (SetMenuKeys), or the press is ambiguous. An arrow key held
// down repeats; every other key delivers one KeyEvent per press. The arrows reach the
// program only while nothing else of the window (the menu bar) uses them.
void TakeKey(int32_t key);
// The key that came with the last KeyEvent.
int32_t LastKey();
// Queues KeyEvent with this key as if it were pressed once the window stands on the
// screen at its opened size, as QueueFileDrop does.
void QueueKey(int32_t key);
// The main window's title bar text (UTF-8).
void SetWindowTitle(const std::string& title);

// Blocks until an event exists and returns its code.
int32_t WaitForEvent();
// Returns at once: the next pending event's code, or NoEvent.
int32_t PollEvent();
// The command value that came with the last MenuEvent.
int32_t LastMenuCommand();
// Queues FileDropEvent with this path, as if the file were dropped on the window once
// it stands on the screen at its opened size: behind the window's first repaints.
void QueueFileDrop(const std::string& path);
// The full path of the file that came with the last FileDropEvent. A drop of
// several files brings only the first; one that is not a local file is not delivered.
std::string LastDroppedFile();

// Client width of the main window.
int32_t InnerWidth();
// Client height plus the height of one menu bar (the window always has its menu bar).
int32_t InnerHeight();
// Pointer position in client coordinates, read at the moment of the query;
// both give -1 while the pointer lies outside the client area.
int32_t PointerX();
int32_t PointerY();

// What a press would do where the pointer is, shown by its shape over the canvas.
enum class PointerShape : int32_t {
    Arrow,           // nothing to grab
    Move,            // the whole selection moves
    SizeWestEast,    // the left or right edge moves
    SizeNorthSouth,  // the top or bottom edge moves
    SizeNwSe,        // the top-left or bottom-right corner moves
    SizeNeSw,        // the top-right or bottom-left corner moves
};
// The shape the pointer takes over the canvas from now on.
void SetPointerShape(PointerShape shape);

// Modal file dialogs. The filter list alternates label and pattern, separated by
// '|', e.g. "Foto (*.jpg)|*.jpg|"; several patterns of one type are separated by ';'.
// Patterns match case exactly ("*.jpg" lists a.jpg, not b.JPG); preselected counts
// the file types from 0. A non-empty defaultName that is a full path opens the dialog
// in its folder with its file name filled in. The dialogs speak German, dates included.
// Both return the chosen or typed full path, or "" when the user cancels.
// The open dialog returns a typed name whose file does not exist (its folder must).
// The save dialog asks no overwrite question and adds no extension of its own.
std::string ShowOpenDialog(const std::string& title, const std::string& defaultName,
                           const std::string& filterList, int32_t preselected);
std::string ShowSaveDialog(const std::string& title, const std::string& defaultName,
                           const std::string& filterList, int32_t preselected);

// Modal message boxes without icon: one with OK, one with Yes and No (true for Yes).
// Whatever was drawn on the canvas before is on the screen when a dialog or box opens.
void ShowMessage(const std::string& caption, const std::string& text);
bool AskYesNo(const std::string& caption, const std::string& text);

// A small window of its own beside the main window, for a picture at its own size on
// a checkerboard (LayOnCheckerboard): it never takes the keyboard from the main
// window, leaves the main window's size and canvas as they are, and goes when the
// main window goes. Its close box hides it. Opens it, or raises it when it is open.
void ShowPreviewWindow(const std::string& title, int32_t width, int32_t height);
void HidePreviewWindow();
// Whether it is on the screen (not hidden by the program or its close box).
bool PreviewWindowShown();
// The picture it shows from now on, RGBA at most the window's size, centred; the
// empty image shows the checkerboard alone.
void ShowPreviewPicture(const Image& picture);

// A drawing pass on the canvas, clipped to the client area. False (pass closed) when
// there is nothing to draw on. Close it with StopDrawing (raster.h), which shows the result.
bool StartWindowDrawing(DrawPass& pass);
