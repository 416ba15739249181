// The one process-wide record that every subsystem reads and writes, and the
// photo in memory. Everything is zero when the program starts.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image.h"
#include "core/zero_array.h"

// A rectangle in client coordinates of the main window: x is the column from the
// left edge of the canvas, y the row from the first row below the menu bar.
// right = left + width and bottom = top + height: painting treats them as
// exclusive, the mouse hit test as inside.
struct CanvasRect {
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t right = 0;
};

inline bool operator==(const CanvasRect& a, const CanvasRect& b) {
    return a.top == b.top && a.bottom == b.bottom && a.left == b.left && a.right == b.right;
}

// The selection's earlier and undone states on the photo on show, for undo and redo.
// A change is recorded when it is over: a drag from its press to its end, a command
// when it returns.
struct SelectionHistory {
    std::vector<CanvasRect> undo;  // selections before each change, the latest last
    std::vector<CanvasRect> redo;  // selections taken back, the latest taken back last
    bool dragOpen = false;         // a drag under way is not recorded yet
    CanvasRect dragStart;          // the selection when that drag began
};

struct AppState {
    int32_t photoHeight = 0;  // WorkPhoto's height, copied when a detection run starts
    int32_t photoWidth = 0;   // WorkPhoto's width, copied when a detection run starts
    // Drag state, written by the press, move and release rules only.
    int32_t lastMouseX = 0;   // pointer x at the last accepted press or handled drag move
    int32_t lastMouseY = 0;   // pointer y at the last accepted press or handled drag move
    uint8_t photoLoaded = 0;  // 1 while a loaded photo is on show; set by a load, cleared by an export
    uint8_t dragLeft = 0;     // the press lay in the grab band of the left edge
    uint8_t dragRight = 0;    // ... of the right edge
    uint8_t dragTop = 0;      // ... of the top edge
    uint8_t dragBottom = 0;   // ... of the bottom edge
    uint8_t dragActive = 0;   // a selection drag is in progress
    CanvasRect PhotoRect;     // where WorkPhoto is shown; written only by PlacePhoto
    CanvasRect SelectionRect; // the selection: reset by a load, edited by the mouse and the detection
    ZeroArray<uint8_t> EdgeGrid;  // the detection's outlines and curve labels, kept until the next run
    ZeroArray<int16_t> VoteGrid;  // the detection's centre votes, kept until the next run
    // Beside the record above: undo and redo of the selection.
    uint32_t photoSerial = 0;          // counts successful loads, so a change of photo is told from an edit
    SelectionHistory history;          // of the photo on show; a load starts it afresh
};

extern AppState appState;

// The one photo in memory, at its display size, 24-bit. Replaced only by a successful load.
extern Image WorkPhoto;

// The file the window's photo was loaded from, as the file system knows it (both 0 for
// none), so that "Bild speichern" never puts a cut-out in its place.
struct PhotoFileIdentity {
    uint64_t device = 0, inode = 0;
};
extern PhotoFileIdentity WorkPhotoFile;

// Values of the menu entries; the entries stand in the menu bar in the order 3, 5, 4, 6, 7.
enum MenuCommand : int32_t {
    MenuLoad = 3,        // "Bild laden"
    MenuSave = 4,        // "Bild speichern"
    MenuAutoSelect = 5,  // "automatische Auswahl"
    MenuFindPlate = 6,   // "Teller finden"
    MenuPreview = 7,     // "Vorschau": the preview window opened or closed
};

// Zeroes AppState and releases WorkPhoto, as at program start.
void ResetAppState();

// A change of the selection from before to the selection now: before goes on the undo
// list and the redo list is cleared. Nothing when the selection is unchanged.
void RecordSelectionChange(const CanvasRect& before);
// Undo and redo: the selection goes back to the latest state before the last change,
// or forward again. False (nothing changed) when there is nothing to take back or redo.
bool UndoSelectionChange();
bool RedoSelectionChange();
// A photo put on show starts with no history.
void StartSelectionHistory();
