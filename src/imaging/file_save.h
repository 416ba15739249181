// The one place that puts files on disk, all or nothing.
//
// Each file is written to a temporary file in its own folder, flushed, and only
// then renamed over its target, so a replaced file survives any failed write and
// no half-written file is ever left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileToSave {
    std::string path;
    const std::vector<uint8_t>* bytes = nullptr;
};

struct SaveFailure {
    std::string path;    // the file that could not be saved
    std::string reason;  // why, in German
};

// Writes every file, or (as far as the file system allows) none: all temporary files
// are written first and renamed over their targets only when all are complete.
bool SaveFilesTogether(const std::vector<FileToSave>& files, SaveFailure& failure);

// True when a file of that name exists and can be opened for reading; a folder does not count.
bool FileOpensForReading(const std::string& path);
