// Photo intake: the open dialog, loading a JPEG into WorkPhoto at its display
// size, centring it on the canvas and resetting the selection to the whole photo.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "imaging/photo_decode.h"

// "Bild laden": asks for a file and opens it with OpenPhotoFile. True when a photo loaded.
bool RunLoadCommand();

// The load command after its dialog, for a file chosen there, dropped on the window
// or named at start: LoadPhoto (with its refusals), then the photo on show with a
// fresh selection, a fresh selection history and its name in the title. True when it
// loaded. The series, drops and the photo named at start pass PhotoTypes::Any: they
// come from folders, reports and file managers, which list every format; the open
// dialog keeps to JPEG.
bool OpenPhotoFile(const std::string& path, PhotoTypes types = PhotoTypes::JpegOnly);

// True when WorkPhoto now holds the photo at its display size, upright and in sRGB.
// Refuses (with a message box) names without one of the four JPEG extensions; any
// other failure is told in a message box naming the file and the reason, and leaves
// WorkPhoto, PhotoRect and SelectionRect exactly as they were. A photo that loads
// from damaged data is loaded, with a message box saying so. With PhotoTypes::Any the
// endings and formats of LoadPhotoQuietly's PhotoTypes::Any are taken.
bool LoadPhoto(const std::string& fileName, PhotoTypes types = PhotoTypes::JpegOnly);

// Centres WorkPhoto: PhotoRect from the photo size and the window size. Acts only while a photo is loaded.
void PlacePhoto();
// SelectionRect = PhotoRect. Acts only while a photo is loaded.
void ResetSelection();

// Outcome of loading one file, for callers that report it in their own words.
struct LoadOutcome {
    bool loaded = false;
    bool refusedExtension = false;  // the name does not end in .jpg, .jpeg, .JPG or .JPEG
    bool reduced = false;           // the photo was shrunk to fit the window
    std::string error;              // why the file could not be read or decoded
    std::vector<std::string> warnings;  // the photo loaded, but from damaged data
    int orientation = 1;                // the file's EXIF orientation, 1-8
    std::optional<std::string> colourProfile;  // the embedded profile's description, if there is one
};

// How the pixels are taken: turned upright and converted to sRGB (as the window shows
// them), or exactly as stored, without either.
enum class PhotoRendering { Upright, AsStored };

// LoadPhoto's work without any message box. With PhotoTypes::Any (the batch tool and the
// series) HEIC/HEIF, PNG and WebP load too, under any of HasAnyPhotoExtension's endings and
// recognised by their content; transparency is laid on the canvas background.
LoadOutcome LoadPhotoQuietly(const std::string& fileName, PhotoRendering rendering = PhotoRendering::Upright,
                             PhotoTypes types = PhotoTypes::JpegOnly);

// The message box text for a failed load, naming the file.
std::string LoadFailureText(const std::string& fileName, const std::string& reason);

// True for the four extensions a photo may have (.jpg, .jpeg, .JPG, .JPEG); any other
// name is refused before the file is opened.
bool HasPhotoExtension(const std::string& fileName);

// The message for a refused extension.
extern const char* const ExtensionRefusal;

// The photo endings of the batch tool and the series: the four JPEG ones and .heic, .heif,
// .png, .webp, each all lower or all upper case.
bool HasAnyPhotoExtension(const std::string& fileName);
extern const char* const AnyPhotoExtensionRefusal;
