/*
 * Records each claimed photo under its normalised path and, when stat succeeds, under its device
 * and inode. PhotoAt tries the path first and stats the name only on a miss, so a name that does
 * not exist yet can match by path alone.
 */
#include "catalog/photo_claims.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

std::string NormalisedPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // When absolute fails, the path is normalised as given.
    if (ec) absolute = path;
    return absolute.lexically_normal().native();
}

void PhotoClaims::Add(const std::string& photo) {
    byPath_.emplace(NormalisedPath(photo), photo);
    struct stat info {};
    if (stat(photo.c_str(), &info) == 0) byFile_.emplace(std::make_pair(info.st_dev, info.st_ino), photo);
}

const std::string* PhotoClaims::PhotoAt(const std::string& name) const {
    if (const auto it = byPath_.find(NormalisedPath(name)); it != byPath_.end()) return &it->second;
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return nullptr;
    const auto it = byFile_.find({info.st_dev, info.st_ino});
    return it == byFile_.end() ? nullptr : &it->second;
}
