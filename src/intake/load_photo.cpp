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
#include "os/path_text.h"
#include "imaging/colour_profile.h"
#include "imaging/photo_decode.h"
#include "imaging/photo_orientation.h"
#include "intake/intake.h"
#include "canvas/canvas.h"
#include "platform/platform.h"

const char* const ExtensionRefusal = "Es können nur Bilder in mit den Endungen .jpg | .JPG oder .jpeg | JPEG geladen werden!";

const char* const AnyPhotoExtensionRefusal =
    "Es können nur Bilder mit den Endungen .jpg, .jpeg, .heic, .heif, .hif, .png oder .webp geladen werden!";

bool HasPhotoExtension(const std::string& fileName) {
    const std::string extension = PathExtension(fileName);
    return extension == "jpg" || extension == "jpeg" || extension == "JPG" || extension == "JPEG";
}

bool HasAnyPhotoExtension(const std::string& fileName) {
    if (HasPhotoExtension(fileName)) return true;
    const std::string extension = PathExtension(fileName);
    for (const char* known : {"heic", "heif", "hif", "png", "webp", "HEIC", "HEIF", "HIF", "PNG", "WEBP"})
        if (extension == known) return true;
    return false;
}

namespace {

constexpr RgbColour CanvasBackdrop{RedOf(CanvasBackgroundColour), GreenOf(CanvasBackgroundColour),
                                   BlueOf(CanvasBackgroundColour)};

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

LoadOutcome LoadPhotoQuietly(const std::string& fileName, PhotoRendering rendering, PhotoTypes types) {
    LoadOutcome outcome;
    if (fileName.empty()) return outcome;
    const bool anyType = types == PhotoTypes::Any;
    if (anyType ? !HasAnyPhotoExtension(fileName) : !HasPhotoExtension(fileName)) {
        outcome.refusedExtension = true;
        outcome.error = anyType ? AnyPhotoExtensionRefusal : ExtensionRefusal;
        return outcome;
    }
    const bool upright = rendering == PhotoRendering::Upright;
    MappedFile file;
    if (!MapPhotoFile(fileName, file, outcome.error, types)) return outcome;
    const ProfileUse profileUse = upright ? ProfileUse::Convert : ProfileUse::Describe;
    const PhotoHeader header = anyType ? ReadPhotoHeader(file.data, file.size, profileUse)
                                       : ReadJpegHeader(file.data, file.size, profileUse);
    if (!header.ok) {
        outcome.error = header.error;
        return outcome;
    }
    outcome.orientation = header.orientation;
    outcome.colourProfile = header.colour.description;
    // The size rules see the photo as it will stand; the decode works on the stored layout.
    const bool swapped = upright && SwapsSides(header.orientation);
    const int32_t ownWidth = swapped ? header.height : header.width;
    const int32_t ownHeight = swapped ? header.width : header.height;
    const DisplaySize shown = ChooseDisplaySize(ownWidth, ownHeight, InnerWidth(), InnerHeight());
    if (shown.width < 1 || shown.height < 1) {
        outcome.error = "Das Bild ist zu schmal, um es auf die Fenstergröße zu verkleinern.";
        return outcome;
    }
    // Decoded into a new image: the photo on show is replaced only by a photo that loaded.
    const int32_t decodeWidth = swapped ? shown.height : shown.width;
    const int32_t decodeHeight = swapped ? shown.width : shown.height;
    DecodedPhoto decoded = DecodePhoto(file.data, file.size, header, decodeWidth, decodeHeight, CanvasBackdrop);
    if (!decoded.ok) {
        outcome.error = decoded.error;
        return outcome;
    }
    // Both on the reduced image, where they cost little. A CMYK photo was converted while decoding.
    if (upright && !TurnUpright(decoded.image, header.orientation)) {
        outcome.error = "Für das Bild ist nicht genug Speicher frei";
        return outcome;
    }
    if (upright) ConvertToSrgb(decoded.image, header.colour);
    if (!decoded.warning.empty()) outcome.warnings.push_back(decoded.warning);
    if (!header.colour.warning.empty()) outcome.warnings.push_back(header.colour.warning);
    WorkPhoto = std::move(decoded.image);
    outcome.loaded = true;
    outcome.reduced = shown.reduced;
    return outcome;
}

std::string LoadFailureText(const std::string& fileName, const std::string& reason) {
    return "Das Bild „" + PathFileName(fileName) + "“ kann nicht geladen werden.\n" + reason;
}

bool LoadPhoto(const std::string& fileName, PhotoTypes types) {
    const LoadOutcome outcome = LoadPhotoQuietly(fileName, PhotoRendering::Upright, types);
    if (outcome.refusedExtension) {
        ShowMessage("Kelvara", outcome.error);
    } else if (!outcome.loaded && !fileName.empty()) {
        ShowMessage("Kelvara", LoadFailureText(fileName, outcome.error));
    }
    for (const std::string& warning : outcome.warnings)
        ShowMessage("Kelvara", "Das Bild „" + PathFileName(fileName) + "“ wurde geladen.\n" + warning);
    return outcome.loaded;
}
