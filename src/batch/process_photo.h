// What kelvara-batch does with one photo.
#pragma once

#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "catalog/output_names.h"

// The text of a photo that got no files because no plate was found.
extern const char* const NoPlateNotSaved;

// --update: both of the job's files are regular files changed after the photo (to the
// nanosecond; the same time is not later, so the photo is worked on again).
bool OutputsAreNewer(const PhotoJob& job);

// Loads the photo as the window would for the configured window size, then applies
// the manual selection or runs the plate finder or the automatic selection, and with an output folder writes the
// two cut-outs there as one all-or-nothing pair. Starts from a fresh AppState each time.
PhotoReport ProcessPhoto(const BatchOptions& options, const PhotoJob& job);
