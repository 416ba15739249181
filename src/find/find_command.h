// "Teller finden": the plate finder applied to the photo on show.
#pragma once

#include "find/find.h"

// The selection becomes the plate's bounding box, shrunk slightly so that the cut-out
// stays just inside the rim.
void PlaceSelectionOnPlate(const PlateEllipse& plate);

// Runs the finder on WorkPhoto and, when it finds a plate, moves SelectionRect onto it.
// Shows nothing.
PlateFinding RunPlateFinder();

// The menu command: RunPlateFinder, a message box when there is no plate, the repaint.
void FindPlateCommand();
