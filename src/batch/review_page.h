// The review page: one self-contained HTML file for checking a run at a glance.
//
// Per photo its preview (selection and found plate drawn in), the small cut-out beside
// it, the status and the file name; failed photos first, then those without a plate,
// then the rest, each group in input order. The page needs no script and nothing from
// the network: its style is inline, and every picture is a relative link to a file on
// disk, so the folder can be copied as a whole. The previews are small JPEG files in a
// folder next to the page, loaded lazily, so a page of a thousand photos opens at once.
#pragma once

#include <string>
#include <vector>

#include "batch/photo_record.h"
#include "batch/progress.h"

// In the head of every page written, so that a later run knows the file for its own.
extern const char* const ReviewPageMarker;

// "DIR/NAME-vorschau" for the page DIR/NAME.html, or "DIR/NAME-vorschau-2" (-3, ...)
// when cut-outs of the run go below a folder of that name: a photo folder may be called
// anything, and previews must neither mix with cut-outs nor be taken for them.
std::string PreviewFolder(const std::string& pagePath, const std::vector<std::string>& outputs);
// The preview of the photo at this position of the run, inside the preview folder.
std::string PreviewPath(const std::string& previewFolder, size_t index);
// Removes the numbered previews an earlier run left in the preview folder (nothing else),
// so that after a shorter run none is left that the page does not show.
void RemoveOldPreviews(const std::string& previewFolder);

// The page's HTML. Paths in the records are as the run used them (relative to the
// working folder); the page links to them relative to the page's own folder.
std::string ReviewPageHtml(const std::string& pagePath, const std::vector<PhotoRecord>& records,
                           const RunCounts& counts, double seconds);

// Writes the page; false with a German reason when it cannot.
bool WriteReviewPage(const std::string& pagePath, const std::vector<PhotoRecord>& records, const RunCounts& counts,
                     double seconds, std::string& error);

// Text as HTML shows it safely: control characters and bytes that are not UTF-8 escaped
// as in the text report, markup characters as entities.
std::string HtmlText(const std::string& text);
// A relative path as a URL path: every byte but letters, digits, "-._~/" percent-encoded.
std::string UrlPath(const std::string& path);
