// Where a run's previews and further pages are made before they are shown: a fresh
// hidden folder beside the page, put in the preview folder's place in one rename once
// the run is over, right before the first page and its report are saved. Until then the
// earlier page and everything it links stay as they were, whatever ends the run.
//
// The earlier preview folder is then emptied of what the earlier pages listed (its
// numbered previews and further pages) and nothing else; anything else in it moves to
// the new folder. The folders are reached through descriptors, the page's folder under
// the same link rule as every save, the preview folder never through a link.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <unordered_map>

struct PreviewStage {
    std::string pageFolder;    // the page's folder ("." for a page named without one)
    std::string finalName;     // the preview folder's name in it
    std::string stageName;     // the hidden folder's name in it
    std::string stageFolder;   // pageFolder/stageName, for the saves
};

// 000001.jpg, or a further page: seite-2.html
bool IsPreviewName(const std::string& name);

// Why the preview folder cannot be used ("" when it can): it exists and is not a folder
// of its own (a link, a file).
std::string PreviewFolderRefusal(const std::string& previewFolder);

// Makes the hidden folder; first removes the ones runs that ended without their last
// step left (by a process that no longer runs). False with a German reason.
bool StartPreviewStage(const std::string& previewFolder, PreviewStage& stage, std::string& error);

// What the pages of an earlier run list: the first page at pagePath (when it is such a
// page) and the further pages it reaches in previewFolder.
struct EarlierPages {
    std::set<std::string> listed;  // the names of previews and further pages
    // A photo's preview by the link to the photo, as the first page and as the further
    // pages wrote it (relative to the page's folder and to the preview folder).
    std::unordered_map<std::string, std::string> previewOnFirstPage, previewOnFurtherPages;
};
EarlierPages ReadEarlierPages(const std::string& pagePath, const std::string& previewFolder);

// A preview of the earlier folder (by its name there) also under newName in the hidden
// folder, for a photo the run shows as the earlier run did. False when it cannot be.
bool CarryPreview(const PreviewStage& stage, const std::string& earlierName, const std::string& newName);

// Puts the hidden folder in the preview folder's place, then calls save (the page and
// its report); when save fails, the earlier folder goes back. After a good save, the
// earlier folder loses the listed names. False with a German reason.
bool CommitPreviewStage(const PreviewStage& stage, const std::set<std::string>& listed,
                        const std::function<bool(std::string&)>& save, std::string& error);

// The hidden folder and its previews removed: the run did not get to its page.
void DropPreviewStage(const PreviewStage& stage);
