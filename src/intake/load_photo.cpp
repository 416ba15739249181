// Loading a JPEG into WorkPhoto at its display size.
//
// A photo larger than the window's inner size in either direction is reduced,
// keeping its aspect ratio, to 80 % of the window in the direction that decides;
// a photo within the window keeps its own size. The display size is known from the
// header alone, so a big photo is decoded straight to it (see photo_decode.h) and
// never held at full size.
#include <cmath>

#include "core/app_state.h"
#include "core/rounding.h"
#include "imaging/path_text.h"
#include "imaging/photo_decode.h"
#include "intake/intake.h"
#include "platform/platform.h"

const char* const ExtensionRefusal = "Es können nur Bilder in mit den Endungen .jpg | .JPG oder .jpeg | JPEG geladen werden!";

bool HasPhotoExtension(const std::string& fileName) {
    const std::string extension = PathExtension(fileName);
    return extension == "jpg" || extension == "jpeg" || extension == "JPG" || extension == "JPEG";
}

namespace {

struct DisplaySize {
    int32_t width = 0;
    int32_t height = 0;
    bool reduced = false;
};

// The reduction rule. The 80 % targets use the single-precision factor 0.8; H * 4 / 5
// never ends in exactly .5, so the tie rule never decides.
DisplaySize ChooseDisplaySize(int32_t imgW, int32_t imgH, int32_t W, int32_t H) {
    const double factor = 0.8f;
    const int32_t limH = RoundNearestEven(H * factor);
    const int32_t limW = RoundNearestEven(W * factor);
    DisplaySize size{imgW, imgH, false};
    // Step by step, as users know it: first the height against the full inner height,
    // then the (possibly new) width against the full inner width, both from the photo's own size.
    if (size.height > H) {
        size.height = limH;
        size.width = RoundHalfAwayFromZero(imgW * (static_cast<double>(size.height) / imgH));
        size.reduced = true;
    }
    if (size.width > W) {
        size.width = limW;
        size.height = RoundHalfAwayFromZero(imgH * (static_cast<double>(size.width) / imgW));
        size.reduced = true;
    }
    return size;
}

}  // namespace

LoadOutcome LoadPhotoQuietly(const std::string& fileName) {
    LoadOutcome outcome;
    if (fileName.empty()) return outcome;
    if (!HasPhotoExtension(fileName)) {
        outcome.refusedExtension = true;
        outcome.error = ExtensionRefusal;
        return outcome;
    }
    FileBytes bytes;
    if (!ReadWholeFile(fileName, bytes)) {
        outcome.error = "Die Datei kann nicht gelesen werden.";
        return outcome;
    }
    const PhotoSize own = ReadJpegSize(bytes.data.get(), bytes.size);
    if (!own.ok) {
        outcome.error = own.error;
        return outcome;
    }
    const DisplaySize shown = ChooseDisplaySize(own.width, own.height, InnerWidth(), InnerHeight());
    if (shown.width < 1 || shown.height < 1) {
        outcome.error = "Das Bild ist zu schmal, um es auf die Fenstergröße zu verkleinern.";
        return outcome;
    }
    // Decoded into a new image: the photo on show is replaced only by a photo that loaded.
    DecodedPhoto decoded = DecodeJpeg(bytes.data.get(), bytes.size, shown.width, shown.height);
    if (!decoded.ok) {
        outcome.error = decoded.error;
        return outcome;
    }
    WorkPhoto = std::move(decoded.image);
    outcome.loaded = true;
    outcome.reduced = shown.reduced;
    return outcome;
}

bool LoadPhoto(const std::string& fileName) {
    const LoadOutcome outcome = LoadPhotoQuietly(fileName);
    if (outcome.refusedExtension) ShowMessage("Kelvara", ExtensionRefusal);
    return outcome.loaded;
}
