// "Bild speichern": name, cut-outs, and the photo off the canvas once both files are there.
#include "canvas/canvas.h"
#include "core/app_state.h"
#include "export/export.h"
#include "imaging/path_text.h"
#include "platform/platform.h"

void RunSaveCommand() {
    const std::string name = ChooseSaveFile();
    if (name.empty()) return;
    std::string message;
    if (!ExportCutouts(name, message)) {
        // The photo and its selection stay on show, so the user can try another name.
        ShowMessage("Kelvara", message);
        return;
    }
    appState.photoLoaded = 0;
    ClearCanvas();
    // Said without a box to click away: the cleared canvas already shows it went through.
    ShowInTitle("gespeichert: " + PathFileName(name));
}
