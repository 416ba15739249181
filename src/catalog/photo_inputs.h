// What the programs work on: photos named on the command line, the JPEGs of the
// folders named there, and names read from stdin.
//
// A folder stands for its JPEGs (the four endings of the load rule) at any depth, in
// byte-wise sorted order, each folder's entries interleaved by name as `ls` lists them.
// Symbolic links inside a folder are followed only to files within that same folder
// tree; links to folders are never followed (what they point at inside the tree is
// listed where it really is, and nothing outside the tree or in a loop is reached).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

struct InputPhoto {
    std::string path;       // as it is opened and reported
    std::string outFolder;  // below --out: "" for a named photo, the folders below the folder argument otherwise
    std::string error;      // not a photo to work on (a folder that cannot be read): report this instead
};

// True when name is a folder, or a link to one.
bool IsFolder(const std::string& name);

// A folder as the file system knows it, whatever name it is reached by.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

// Appends the JPEGs below folder, as described above, leaving out the folders in skip
// (and all below them).
void ListFolderPhotos(const std::string& folder, std::vector<InputPhoto>& photos,
                      const std::vector<FolderId>& skip = {});

// Splits a list of names read from stdin at separator ('\n' or '\0'); empty names are skipped.
std::vector<std::string> SplitNameList(const std::string& text, char separator);

// The names as given, with the first "-" replaced by the names read from in, one per
// line (or NUL-separated with nulSeparated), and any later "-" dropped: in is read at
// most once. False with error when in cannot be read.
bool GatherInputNames(const std::vector<std::string>& names, bool nulSeparated, std::FILE* in,
                      std::vector<std::string>& gathered, std::string& error);

// Every input in order: each name that is a folder (following a link given by name)
// becomes its photos (see ListFolderPhotos), any other name one photo.
std::vector<InputPhoto> ListInputs(const std::vector<std::string>& names, const std::vector<FolderId>& skip = {});

// GatherInputNames, then ListInputs.
bool ExpandInputs(const std::vector<std::string>& names, bool nulSeparated, std::FILE* in,
                  std::vector<InputPhoto>& photos, std::string& error);
