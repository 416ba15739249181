// What --update knows of earlier runs: for each photo the run worked on, the photo as it
// was read (PhotoIdentity), the options that shaped its cut-outs, the two files it wrote
// (WrittenFile) and its verdict. It comes from the record a run keeps in its
// output folder and from the report beside a review page; both hold report lines.
//
// Both are input from disk like any photo: a line that is not exactly what a run writes
// gives nothing, and no name in it is opened. A line only ever speaks for the photo whose
// absolute name it gives, and only about the files this run itself plans for that photo.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "batch/photo_record.h"
#include "catalog/output_names.h"
#include "export/written_cutout.h"
#include "os/file_identity.h"

// The record in --out: hidden, so neither a photo listing nor a person's eye trips on it.
std::string UpdateRecordPath(const std::string& outDir);

// Everything that shapes a photo's cut-outs, in one word: a run with another value makes
// them again. A new option that changes the cut-outs adds its value here.
std::string OptionsFingerprint(const BatchOptions& options);

// The photo's name as the record keys it: absolute and lexically normal.
std::string RecordedPhotoName(const std::string& path);

struct EarlierPhoto {
    PhotoIdentity source;
    std::string options;
    std::vector<WrittenFile> files;          // the two the run wrote (outputFiles), or none
    std::string verdict;                     // the line's detection, fallback, notSaved, plateScale, squeeze and reasons, as JSON
};
using EarlierPhotos = std::unordered_map<std::string, EarlierPhoto>;

// One line; false unless it is a report line with the photo's identity and options.
bool ReadEarlierLine(const std::string& text, std::string& photoName, EarlierPhoto& photo);
// The file's bytes when it is a regular file (not a link) of at most MaxRecordBytes, else "".
std::string ReadRecordText(const std::string& path);
constexpr size_t MaxRecordBytes = size_t{1} << 30;
// Where a good line of a record is, and whose it is.
struct RecordLine {
    std::string name;
    size_t at = 0, size = 0;
};
// The good lines of text into lines (when given) and, for the photos in wanted (every
// photo without it), into photos; a photo's first line counts.
void AddEarlierLines(const std::string& text, const std::unordered_set<std::string>* wanted, EarlierPhotos& photos,
                     std::vector<RecordLine>* lines = nullptr);

// --update's word on one photo before it is loaded.
struct UpdateDecision {
    bool skip = false;          // made from this photo as it is, with these options, both files there
    bool verdictLasts = false;  // with skip: the earlier verdict is still the photo's
};
UpdateDecision DecideUpdate(const std::string& options, const PhotoJob& job, const EarlierPhoto* earlier,
                            const PhotoIdentity* now);

// Whether a skipped photo keeps the verdict the earlier run gave it: its files are still
// the ones that run wrote (no correction since). The place where a person's decision on
// the photo, once recorded, ends a verdict as well.
bool VerdictLasts(const PhotoJob& job, const EarlierPhoto& earlier, const bool filesAsWritten[2]);

// With --update, which of the job's existing files may be replaced: only a file that is
// still the one the record says this photo's run wrote. "" and the replace mode, or the
// name of a file in the way (taken by another photo, a person or another program).
struct UpdateReplace {
    ReplaceExisting replace = ReplaceExisting::Neither;
    std::string inTheWay;
    HeldFile held[2];  // the files to replace, held for the save (CutoutWrite::onlyIf)
};
UpdateReplace ReplaceForUpdate(const PhotoJob& job, const EarlierPhoto* earlier);

// The earlier verdict (detection, fallback, notSaved: a line, or EarlierPhoto::verdict
// parsed) onto a skipped photo's report.
void CarryVerdict(const nlohmann::json& line, PhotoReport& report);

// The page's record of an earlier report line of the job's photo (its file exactly the
// job's), for a run cut short before the photo: its verdict, its error, and its files when
// they are the names this run planned. jsonLine gets the line as it was (re-written).
bool EarlierReportRecord(const std::string& text, const PhotoJob& job, PhotoRecord& record);

// Report lines as a record: this run's lines (photo name, line) and the earlier record's
// good lines for the other photos, one line a photo.
std::string MergedRecord(const std::string& earlierRecord, const std::vector<RecordLine>& earlierLines,
                         const std::vector<std::pair<std::string, std::string>>& runLines);
