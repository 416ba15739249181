// Which photos a series holds, and where each saves without the dialog.
//
// The window's inputs are photos, folders (their photos at any depth, listed as the
// batch tool lists them) and reports of kelvara-batch (a name ending in ".jsonl": one
// JSON object a line). From a report the series takes the photos that need a look: no
// files because no plate was found or writing failed, a failed search, a found plate
// flagged for checking, or a cut-out made with a fallback; with every set, all photos the
// run loaded and those it left alone as up to date. Lines of photos that did not load
// are passed over, and so are lines naming a file with a control character or a mark
// that reorders text. A report that says where its run worked has its relative names
// taken from there; an older one's count from the current folder.
#pragma once

#include <string>
#include <vector>

#include "export/planned_save.h"

struct SeriesPhoto {
    std::string file;
    PlannedNames names;   // empty names: none could be worked out (the file is not a photo's name)
    std::string refusal;  // why it must not be saved there (another photo of the series gets a name, or it is one)
    // Per name, large then small: the file the report's run wrote there, if it says so.
    KnownFiles recorded;
    // Per name: the name's normalised path, and whether this photo is the first of the
    // series to get it. Only the first may replace without a question what the series or
    // the run wrote there; a later photo with the same name is asked.
    std::array<std::string, 2> claimKeys;
    std::array<bool, 2> claims{true, true};
    // A report's names outside its run's output folder and not beside the photo (or any
    // name of a report that does not say where its run wrote): asked about once per series.
    bool outsideRun = false;
    std::string report;      // the report it came from, "" for a photo or folder named
    std::string reportFile;  // its name as the report gives it (relative to the run's folder)
    std::string rejectLine;  // its line in the report's record of rejected photos (see reject_record.h)
    std::vector<std::string> reasons;  // why the report says it needs a look
};

struct SeriesRequest {
    std::vector<std::string> inputs;
    std::string outDir;  // where names are planned as the batch tool plans them; "" for beside the photo
    bool every = false;  // from reports, every photo rather than those that need a look
    CutoutFormat format = CutoutFormat::Png;  // of the names planned here (a report's names keep theirs)
};

// True when the name is taken as a report.
bool IsReportName(const std::string& name);

// The series in input order. Report lines that cannot be read as a report's line are
// passed over and named in notes; false with error when a report or a folder cannot
// be read at all.
bool BuildSeries(const SeriesRequest& request, std::vector<SeriesPhoto>& photos, std::vector<std::string>& notes,
                 std::string& error);
