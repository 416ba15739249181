// Undo and redo of the selection: two lists of whole selections, so taking a change
// back restores exactly the rectangle it replaced, whatever the change was.
#include "core/app_state.h"

void RecordSelectionChange(const CanvasRect& before) {
    SelectionHistory& history = appState.history;
    if (before == appState.SelectionRect) return;
    history.undo.push_back(before);
    history.redo.clear();
}

namespace {

// The selection becomes the latest state of `from`, and the selection it was goes on `onto`.
bool TakeLatest(std::vector<CanvasRect>& from, std::vector<CanvasRect>& onto) {
    if (from.empty()) return false;
    onto.push_back(appState.SelectionRect);
    appState.SelectionRect = from.back();
    from.pop_back();
    return true;
}

}  // namespace

bool UndoSelectionChange() { return TakeLatest(appState.history.undo, appState.history.redo); }

bool RedoSelectionChange() { return TakeLatest(appState.history.redo, appState.history.undo); }

void StartSelectionHistory() { appState.history = SelectionHistory{}; }
