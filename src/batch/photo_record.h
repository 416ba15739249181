// What a worker sends back for one photo, and what the parent needs from it: the
// report line, the counts of the summary and the review page's entry.
#pragma once

#include <cstdint>
#include <string>

#include "batch/batch_report.h"

enum class PhotoVerdict : uint8_t {
    Error,     // not loaded, not saved, or the worker crashed or ran out of time
    NotFound,  // loaded, but no plate was found
    Found,     // loaded and the plate found
    Given,     // loaded, the selection given on the command line
    Skipped,   // --update: not loaded, its files were made from it as it is
    Rejected,  // not loaded: a person rejected it in the correction round
};

struct PhotoRecord {
    std::string file;
    std::string line;          // the report line for stdout, without its line end
    std::string jsonLine;      // the JSON report line, for the review page's report file and the --out record
    std::string recordName;    // the photo's name in the --out record, when this line goes there
    PhotoVerdict verdict = PhotoVerdict::Error;
    // The plate finder's word on a found plate: whether a person should look (the review
    // page's "Prüfen") and how sure it is (that section's order). A skipped photo keeps
    // the earlier run's word as long as its files are the ones that run wrote.
    bool check = false;
    double confidence = 0;
    bool earlierVerdict = false;  // skipped, with the verdict of the run that made its files
    bool saved = false;        // both cut-outs written
    bool notSaved = false;     // no plate found, so no files (without a fallback)
    bool fallback = false;     // no plate found, the files cut from a fallback selection
    std::string message;       // the error, or a short word on the detection
    std::string reasons;       // why a person should look, the report's reasons joined by ", "; "" for none
    std::string largeCutout;   // the 350 x 350 file, when saved
    std::string smallCutout;   // the 190 x 190 file, when saved
    std::string preview;       // the review preview, when one was written
    int32_t previewWidth = 0, previewHeight = 0;
};

// The record of a report; line is the report as printed, jsonLine its JSON form when
// the run keeps one.
PhotoRecord RecordOfReport(const PhotoReport& report, const std::string& line, const std::string& jsonLine = "");

// Flat bytes for the trip from a worker to the parent, and back again.
std::string PackRecord(const PhotoRecord& record);
bool UnpackRecord(const std::string& bytes, PhotoRecord& record);
