// The window's own keys beside the menu's: undo and redo of the selection, the arrow
// keys that move it, and F9 for the preview.
#include "canvas/canvas.h"
#include "core/app_state.h"
#include "platform/platform.h"
#include "series/series_round.h"
#include "shell/shell.h"

namespace {

constexpr int32_t UndoKey = CtrlKey('z');
constexpr int32_t RedoKeys[] = {ShiftKey(CtrlKey('z')), CtrlKey('y')};
constexpr int32_t PreviewKey = KeyF9;
// One canvas pixel, and ten with Shift.
constexpr int32_t NudgeStep = 1;
constexpr int32_t ShiftNudgeStep = 10;

struct ArrowKey {
    int32_t key;
    int32_t dx, dy;
};
constexpr ArrowKey Arrows[] = {{KeyLeft, -1, 0}, {KeyRight, 1, 0}, {KeyUp, 0, -1}, {KeyDown, 0, 1}};

// The canvas after a key changed the selection: cleared first, so no frame stays
// behind where the selection reached past the photo.
void ShowChangedSelection() {
    ClearCanvas();
    RedrawCanvas();
}

}  // namespace

void TakeWindowKeys() {
    TakeKey(UndoKey);
    for (int32_t key : RedoKeys) TakeKey(key);
    TakeKey(PreviewKey);
    for (const ArrowKey& arrow : Arrows) {
        TakeKey(arrow.key);
        TakeKey(ShiftKey(arrow.key));
    }
}

bool RunWindowKey(int32_t key) {
    if (key == PreviewKey) {
        TogglePreview();
        return true;
    }
    const bool undo = key == UndoKey, redo = key == RedoKeys[0] || key == RedoKeys[1];
    if (undo || redo) {
        const CommandStart start = StartCommand();
        // Right after a reject in the round, Ctrl+Z brings the photo back; otherwise only
        // the photo on show has a selection to take back.
        if (undo && UndoLastReject()) {
        } else if (appState.photoLoaded == 1 && (undo ? UndoSelectionChange() : RedoSelectionChange())) {
            ShowChangedSelection();
        }
        EndCommand(start, false);
        return true;
    }
    for (const ArrowKey& arrow : Arrows) {
        const bool shifted = key == ShiftKey(arrow.key);
        if (key != arrow.key && !shifted) continue;
        const int32_t step = shifted ? ShiftNudgeStep : NudgeStep;
        const CommandStart start = StartCommand();
        if (appState.photoLoaded == 1) {
            NudgeSelection(arrow.dx * step, arrow.dy * step);
            ShowChangedSelection();
        }
        EndCommand(start, true);
        return true;
    }
    return false;
}
