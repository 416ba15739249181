// What tells a photo from another across runs without reading it whole: where it lives,
// its size and times, and a hash of its first and last bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// A photo as --update remembers it. The change time is set by the kernel on every write,
// rename or copy and cannot be set back as the modification time can (cp -p, rsync -a,
// unzip); the hash of the first and the last HeadTailBytes catches a replacement that
// still matches everything else (another file system, a restored backup).
struct PhotoIdentity {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    uint64_t inode = 0;
    std::string headTailHash;  // SHA-256 of the first and the last HeadTailBytes (all of a smaller file), hex
    bool operator==(const PhotoIdentity&) const = default;
};

constexpr size_t HeadTailBytes = 64 * 1024;

// False when the photo cannot be opened and read as a regular file.
bool ReadPhotoIdentity(const std::string& path, PhotoIdentity& identity);
