// Where a run may write its review files: checked before any work, so that a slip on the
// command line (`--review fotos/*.jpg` takes the first photo for the page's name) costs
// nothing.
#pragma once

#include <string>
#include <vector>

#include "catalog/output_names.h"

// Why the run must not write its review files, in German and naming the file, or ""
// when it may. targets[0] is the page, any further ones are files written beside it.
// Refused, whatever --overwrite says: a folder, anything but a plain file, a name with
// a photo's or cut-out's extension (.jpg .jpeg .png .webp .heic .heif, in any case),
// one of the run's photos, a planned output. An existing file is replaced when it is an
// earlier review page (a file beside the page: when the page is one), otherwise only
// with overwrite.
std::string ReviewTargetRefusal(const std::vector<std::string>& targets, const std::vector<PhotoJob>& jobs,
                                bool overwrite);

// True when path is a page a run of this program wrote.
bool IsEarlierReviewPage(const std::string& path);
