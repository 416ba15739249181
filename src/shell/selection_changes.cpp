// What counts as one change of the selection for undo: a drag from its press to its
// end (the release, or the correction that ends it), and every command and key from
// the moment it is handled to its return. A command that comes in the middle of a
// drag closes the drag's change so far; the rest of the drag is a change of its own.
// A change of photo (a load) starts the history afresh instead of being recorded.
#include "core/app_state.h"
#include "shell/shell.h"

void FollowDrag() {
    SelectionHistory& history = appState.history;
    if (appState.dragActive == 1) {
        if (!history.dragOpen) {
            history.dragOpen = true;
            history.dragStart = appState.SelectionRect;
        }
    } else if (history.dragOpen) {
        history.dragOpen = false;
        RecordSelectionChange(history.dragStart);
    }
}

CommandStart StartCommand() {
    SelectionHistory& history = appState.history;
    if (history.dragOpen) {
        RecordSelectionChange(history.dragStart);
        history.dragStart = appState.SelectionRect;
    }
    return CommandStart{appState.SelectionRect, appState.photoSerial};
}

void EndCommand(const CommandStart& start, bool record) {
    if (record && appState.photoSerial == start.photoSerial) RecordSelectionChange(start.selection);
    // A drag still under way goes on from the selection the command left.
    if (appState.history.dragOpen) appState.history.dragStart = appState.SelectionRect;
    FollowDrag();
}
