// "Bild laden": the open dialog, then the photo on the canvas with a fresh selection.
#include <sys/stat.h>

#include "canvas/canvas.h"
#include "core/app_state.h"
#include "os/path_text.h"
#include "intake/intake.h"
#include "platform/platform.h"

namespace {
// Label and pattern alternate; the closing '|' ends the list. The first type lists
// every name LoadPhoto accepts, and only those (patterns match case, as LoadPhoto
// does), so a camera's .JPG files show at once. The single types follow; the
// "Foto(*.jpeg)" without a blank is how users have seen it for years.
const char* const OpenFilterList =
    "Fotos (*.jpg *.jpeg *.JPG *.JPEG)|*.jpg;*.jpeg;*.JPG;*.JPEG|"
    "Foto (*.jpg)|*.jpg|Foto(*.jpeg)|*.jpeg|Foto (*.JPG)|*.JPG|Foto (*.JPEG)|*.JPEG|";
}  // namespace

bool RunLoadCommand() { return OpenPhotoFile(ShowOpenDialog("Kelvara - Bild laden", "", OpenFilterList, 0)); }

bool OpenPhotoFile(const std::string& path, PhotoTypes types) {
    if (!LoadPhoto(path, types)) return false;
    struct stat file {};
    WorkPhotoFile = stat(path.c_str(), &file) == 0 ? PhotoFileIdentity{file.st_dev, file.st_ino} : PhotoFileIdentity{};
    appState.photoLoaded = 1;
    // Another photo: the selection's history begins again.
    ++appState.photoSerial;
    StartSelectionHistory();
    PlacePhoto();
    ResetSelection();
    ClearCanvas();
    RedrawCanvas();
    ShowInTitle(PathFileName(path));
    return true;
}
