// The photos of a run or a series, claimed before any output name is worked out: no
// cut-out may take the place of a photo, whatever name it reaches it by.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>

// The path made absolute against the current folder, "." and ".." resolved by the text
// alone (a link is not looked at: the file's identity covers those).
std::string NormalisedPath(const std::string& path);

class PhotoClaims {
public:
    // Claims a photo by its normalised path and, when it exists, its device and inode.
    void Add(const std::string& photo);
    // The claimed photo that name is, by path or as the same file reached another way
    // (a hard link, a link, a folder's other name, another spelling in a folder that
    // does not tell capitals from small letters); nullptr for none.
    const std::string* PhotoAt(const std::string& name) const;

private:
    std::map<std::string, std::string> byPath_;
    std::map<std::pair<dev_t, ino_t>, std::string> byFile_;
};
