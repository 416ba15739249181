// What kelvara-batch does with one photo.
#pragma once

#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "catalog/output_names.h"

// The text of a photo that got no files because no plate was found.
extern const char* const NoPlateNotSaved;

// Loads the photo as the window would for the configured window size, then applies
// the manual selection or runs the plate finder or the automatic selection, and with an output folder writes the
// two cut-outs there as one all-or-nothing pair. Starts from a fresh AppState each time.
// With --out, the photo as it is now and the options into the report, for a later --update.
void NoteSource(const BatchOptions& options, const PhotoJob& job, PhotoReport& report);

// With --update, earlier is what the record says of this photo (null: nothing); the
// photo is skipped when its files were made from it as it is, and only files the record
// says its run wrote are replaced.
struct EarlierPhoto;
PhotoReport ProcessPhoto(const BatchOptions& options, const PhotoJob& job, const EarlierPhoto* earlier = nullptr);
