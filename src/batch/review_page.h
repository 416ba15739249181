// The review page: self-contained HTML files for checking a run at a glance.
//
// Per photo its preview (selection and found plate drawn in), the small cut-out beside
// it, the status and the file name. The first page holds, in full, what needs a look:
// failed photos, then those without a plate, then the plates the finder is unsure of
// (least sure first); the rest (found, given, up to date) follows in pages of
// FoundPerPage, the first of them on the first page and the others in page files in the
// preview folder, linked both ways. When more than LookInFull photos need a look, they
// are paged too, in the same order, ahead of the rest: so the first page never grows
// beyond a fixed size however large the run, and a run grows in pages only.
// The pages need no script and nothing from the network: their style is inline, and
// every picture is a relative link to a file on disk, so the folder can be copied as a
// whole. The previews are small JPEG files in a folder next to the page; entries off
// screen are not laid out, nor their pictures loaded, until scrolled to.
#pragma once

#include <filesystem>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "batch/photo_record.h"
#include "batch/progress.h"

struct PreviewStage;

// Paths as seen from one page's folder (canonical). The folders of the linked files are
// looked up once each: a run of many photos has few folders.
class Linker {
public:
    explicit Linker(const std::filesystem::path& folder) : folder_(folder) {}
    // The URL of target (a path as the run used it) from this page.
    std::string Href(const std::string& target);

private:
    std::filesystem::path folder_;
    std::unordered_map<std::string, std::filesystem::path> parents_;
};
// The canonical folder of a file, as a Linker wants it.
std::filesystem::path CanonicalFolderOf(const std::string& path);

// In the head of every page written, so that a later run knows the file for its own.
extern const char* const ReviewPageMarker;

// "DIR/NAME-vorschau" for the page DIR/NAME.html, or "DIR/NAME-vorschau-2" (-3, ...)
// when cut-outs of the run go below a folder of that name: a photo folder may be called
// anything, and previews must neither mix with cut-outs nor be taken for them.
std::string PreviewFolder(const std::string& pagePath, const std::vector<std::string>& outputs);
// The preview of the photo at this position of the run, inside the preview folder.
std::string PreviewPath(const std::string& previewFolder, size_t index);

// "DIR/NAME.jsonl" for the page DIR/NAME.html: the run's JSON lines beside its page.
std::string ReviewReportPath(const std::string& pagePath);

// Photos of the found ones (and the others that need no look) per page.
constexpr size_t FoundPerPage = 100;
// Up to this many photos that need a look are all shown on the first page; a page of
// this size still opens in a browser about as fast as an empty one.
constexpr size_t LookInFull = 1000;

struct ReviewRun {
    std::string pagePath;       // the first page, as given
    std::string previewFolder;  // where the previews and the further pages go
    std::string command;        // the shell command that starts the correction round, shown as it is
    RunCounts counts;
    double seconds = 0;
    // Where the previews were made and the further pages go until the first page is saved
    // (null: straight into previewFolder), and the names the earlier pages listed.
    const PreviewStage* stage = nullptr;
    const std::set<std::string>* listed = nullptr;
};

struct ReviewPageFile {
    std::string path;
    std::string html;
};

// The pages' HTML, the first page first. Paths in the records are as the run used them
// (relative to the working folder); each page links to them relative to its own folder.
std::vector<ReviewPageFile> ReviewPages(const ReviewRun& run, const std::vector<PhotoRecord>& records,
                                        size_t perPage = FoundPerPage, size_t lookInFull = LookInFull);

// Writes the pages and beside them the report (reportLines, the lines as --json prints
// them, each ending in a line end), all together or nothing; false with a German reason.
// With a stage, the further pages go into it and it takes the preview folder's place
// right before the first page and the report are saved.
bool WriteReviewPage(const ReviewRun& run, const std::vector<PhotoRecord>& records, const std::string& reportLines,
                     std::string& error);

// A word as a POSIX shell reads it back: bare when it holds only characters no shell
// treats specially, else in single quotes; a name with control characters or bytes that
// are not UTF-8 in $'...' with \xHH escapes, so that what is shown can be pasted.
std::string ShellWord(const std::string& word);

// Text as HTML shows it safely: control characters and bytes that are not UTF-8 escaped
// as in the text report, markup characters as entities.
std::string HtmlText(const std::string& text);
// A relative path as a URL path: every byte but letters, digits, "-._~/" percent-encoded.
std::string UrlPath(const std::string& path);
