// "Bild speichern": name, cut-outs, and the photo off the canvas once both files are there.
#include "canvas/canvas.h"
#include "core/app_state.h"
#include "export/export.h"
#include "os/path_text.h"
#include "platform/platform.h"

void RunSaveCommand() {
    bool agreed = false;
    const std::string name = ChooseSaveFile(&agreed);
    if (name.empty()) return;
    std::string message;
    // A large file that appears after the question was not asked about is not replaced.
    if (!ExportCutouts(name, message, agreed ? ReplaceExisting::Both : ReplaceExisting::SmallOnly)) {
        // The photo and its selection stay on show, so the user can try another name.
        ShowMessage("Kelvara", message);
        return;
    }
    appState.photoLoaded = 0;
    ClearCanvas();
    // Said without a box to click away: the cleared canvas already shows it went through.
    ShowInTitle("gespeichert: " + PathFileName(name));
}
