// The dispatch of every event to the subsystem that handles it.
#include "canvas/canvas.h"
#include "core/app_state.h"
#include "detect/detect.h"
#include "export/export.h"
#include "find/find_command.h"
#include "intake/intake.h"
#include "platform/platform.h"
#include "series/series_round.h"
#include "shell/shell.h"

namespace {

void RunMenuCommand(int32_t command) {
    switch (command) {
        case MenuLoad:
            KeepSeriesPhoto();
            if (RunLoadCommand()) LeaveSeriesPhoto();
            break;
        case MenuAutoSelect:
            // Detection and export need a photo on show; without one the entries do nothing.
            if (appState.photoLoaded == 1) DetectPlate();
            break;
        case MenuSave:
            if (appState.photoLoaded == 1) RunSaveCommand();
            break;
        case MenuFindPlate:
            if (appState.photoLoaded == 1) FindPlateCommand();
            break;
        case MenuPreview:
            TogglePreview();
            break;
        default:
            break;
    }
}

void RunSeriesKey(int32_t key) {
    if (key == KeyPageDown) {
        NextSeriesPhoto();
    } else if (key == KeyPageUp) {
        PreviousSeriesPhoto();
    } else if (key == KeyDelete) {
        RejectSeriesPhoto();
    } else if (key == CtrlKey('s')) {
        // A photo of the series saves to its planned names; any other the way Ctrl+S always does.
        if (SeriesPhotoOnShow())
            SaveSeriesPhoto();
        else
            RunMenuCommand(MenuSave);
    }
}

}  // namespace

bool HandleEvent(int32_t event) {
    switch (event) {
        case RepaintEvent:
            ClearCanvas();
            RedrawCanvas();
            return false;
        case MenuEvent: {
            const CommandStart start = StartCommand();
            RunMenuCommand(LastMenuCommand());
            EndCommand(start);
            // A load or a save changes which entries can act, and the selection under the pointer.
            UpdateMenuEntries();
            UpdatePointerShape();
            return false;
        }
        case KeyEvent: {
            const int32_t key = LastKey();
            if (!RunWindowKey(key)) {
                const CommandStart start = StartCommand();
                RunSeriesKey(key);
                EndCommand(start);
            }
            UpdateMenuEntries();
            UpdatePointerShape();
            return false;
        }
        case FileDropEvent: {
            const CommandStart start = StartCommand();
            // Whatever a series or the batch tool reads, a drop opens too.
            KeepSeriesPhoto();
            if (OpenPhotoFile(LastDroppedFile(), PhotoTypes::Any)) LeaveSeriesPhoto();
            EndCommand(start);
            UpdateMenuEntries();
            UpdatePointerShape();
            return false;
        }
        case ButtonDownEvent:
            PressRule();
            FollowDrag();
            UpdatePointerShape();
            return false;
        case ButtonUpEvent:
            ReleaseRule();
            FollowDrag();
            UpdatePointerShape();
            return false;
        case MouseMoveEvent:
            if (appState.dragActive != 1) {
                UpdatePointerShape();
                return false;
            }
            MoveRule();
            FollowDrag();
            UpdatePointerShape();
            return true;
        default:
            return false;
    }
}
