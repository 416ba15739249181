// The save dialog and the names of the two output files.
#include <sys/stat.h>

#include "core/app_state.h"
#include "export/export.h"
#include "os/file_save.h"
#include "os/path_text.h"
#include "platform/platform.h"

std::string NormaliseSaveName(const std::string& name) {
    const std::string extension = PathExtension(name);
    if (extension == "png") return name;
    // No extension (also a name ending in a dot, which gets a second one): append.
    if (extension.empty()) return name + ".png";
    // Only the text after the last dot is replaced; the dot stays.
    return LeftPart(name, static_cast<long>(name.size() - extension.size())) + "png";
}

std::string SmallCutoutName(const std::string& largeName) {
    return LeftPart(largeName, static_cast<long>(largeName.size()) - 4) + "_k.png";
}

const char* CutoutEnding(CutoutFormat format) { return format == CutoutFormat::Webp ? ".webp" : ".png"; }

std::string SmallCutoutName(const std::string& largeName, CutoutFormat format) {
    const std::string ending = CutoutEnding(format);
    return LeftPart(largeName, static_cast<long>(largeName.size() - ending.size())) + "_k" + ending;
}

namespace {

bool IsPhotoOnShow(const std::string& path) {
    struct stat file {};
    return appState.photoLoaded == 1 && (WorkPhotoFile.device != 0 || WorkPhotoFile.inode != 0) &&
           stat(path.c_str(), &file) == 0 && file.st_dev == WorkPhotoFile.device && file.st_ino == WorkPhotoFile.inode;
}

// Said before the overwrite question would come: a Yes there would replace the photo itself.
std::string PhotoOnShowRefusal(const std::string& large) {
    const std::string small = SmallCutoutName(large);
    const std::string name = IsPhotoOnShow(large) ? large : IsPhotoOnShow(small) ? small : "";
    if (name.empty()) return "";
    return "\u201E" + name + "\u201C ist das Foto, das gerade gezeigt wird; ein Ausschnitt ersetzt es nicht. Bitte "
           "einen anderen Namen wählen.";
}

}  // namespace

std::string ChooseSaveFile(bool* agreedToReplace) {
    // The loop ends only with a cancel, a name that is free, or a Yes. After a No the
    // dialog opens again in the same folder with the name just refused, ready to be
    // changed a little rather than typed and navigated to anew. A name is taken in any
    // form the save would replace: a file the user cannot read, or a dangling link, too.
    if (agreedToReplace) *agreedToReplace = false;
    std::string offered;
    for (;;) {
        const std::string chosen = ShowSaveDialog("Kelvara - Bild speichern", offered, "PNG (*.png)|*.png", 0);
        if (chosen.empty()) return "";
        const std::string name = NormaliseSaveName(chosen);
        if (const std::string refusal = PhotoOnShowRefusal(name); !refusal.empty()) {
            ShowMessage("Kelvara", refusal);
            offered = name;
            continue;
        }
        if (!NameIsTaken(name)) return name;
        if (AskYesNo("Kelvara", "Datei existiert bereits! Wollen Sie diese überschreiben?")) {
            if (agreedToReplace) *agreedToReplace = true;
            return name;
        }
        offered = name;
    }
}
