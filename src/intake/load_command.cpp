// "Bild laden": the open dialog, then the photo on the canvas with a fresh selection.
#include "canvas/canvas.h"
#include "core/app_state.h"
#include "intake/intake.h"
#include "platform/platform.h"

namespace {
// Label and pattern alternate; the closing '|' ends the list. The second label has
// no blank before its parenthesis, and users have seen it that way for years.
const char* const OpenFilterList = "Foto (*.jpg)|*.jpg|Foto(*.jpeg)|*.jpeg|Foto (*.JPG)|*.JPG|Foto (*.JPEG)|*.JPEG|";
}  // namespace

void RunLoadCommand() {
    const std::string path = ShowOpenDialog("Kelvara - Bild laden", "", OpenFilterList, 0);
    if (!LoadPhoto(path)) return;
    appState.photoLoaded = 1;
    PlacePhoto();
    ResetSelection();
    ClearCanvas();
    RedrawCanvas();
}
