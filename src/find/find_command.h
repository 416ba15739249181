// "Teller finden": the plate finder applied to the photo on show.
#pragma once

#include <string>
#include <vector>

#include "find/find.h"

// How a found plate becomes the selection.
enum class TiltedPlate : uint8_t {
    Squeeze,  // the plate's box: the cut-out makes a tilted plate round, stretching what lies on it
    Circle,   // the square of the largest circle inside the plate's ellipse, centred on it: nothing stretched
};
enum class PlateBeyondPhoto : uint8_t {
    Inside,       // a plate reaching past the photo: the selection scaled about its centre until inside
    Transparent,  // the whole plate kept; the cut-out is transparent where the photo ends
};
struct PlateSelectionRule {
    TiltedPlate tilt = TiltedPlate::Squeeze;
    PlateBeyondPhoto beyond = PlateBeyondPhoto::Inside;
};

// --tilt "squeeze" or "circle" (the batch tool and the series); false with a German message otherwise.
bool ParseTilt(const std::string& text, TiltedPlate& tilt, std::string& error);

// What the selection made of the plate.
struct PlateFit {
    double scale = 1;    // the selection's size over the plate's (1 when the plate lay inside the photo)
    double squeeze = 1;  // how much the cut-out stretches the plate: long axis over short (1 for a circle)
};

// Below this scale a quarter of the plate or more is lost beyond the photo: a person should look.
constexpr double LeastTrustedPlateScale = 0.75;

// The selection becomes the plate's bounding box, shrunk slightly so that the cut-out
// stays just inside the rim, as the rule says for tilt and for the photo's edges.
PlateFit PlaceSelectionOnPlate(const PlateEllipse& plate, const PlateSelectionRule& rule = {});

// Runs the finder on WorkPhoto and, when it finds a plate, moves SelectionRect onto it.
// Shows nothing. fit, when given, receives what the selection made of the plate.
PlateFinding RunPlateFinder(const PlateSelectionRule& rule = {}, PlateFit* fit = nullptr);

// Why a person should look at a photo the finder worked on, in German words: "unsicher"
// (the finder is unsure), "über den Bildrand" (the plate scaled below
// LeastTrustedPlateScale), "kein Teller gefunden". Empty when nothing calls for a look.
std::vector<std::string> PlateReasons(const PlateFinding& finding, const PlateFit& fit);

// The menu command: RunPlateFinder, a message box when there is no plate, the repaint.
void FindPlateCommand();
