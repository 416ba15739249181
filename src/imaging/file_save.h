// The one place that puts files on disk, all or nothing.
//
// Every name is checked (folder, length, not a folder) before a byte is written. Each
// file's bytes go to an unnamed temporary file in its target's folder (O_TMPFILE), which
// the kernel discards whatever happens to the process; it gets a hidden name only just
// before it is renamed over its target. Where the file system has no unnamed files, the
// temporary file carries a hidden name from the start that says which host and process
// made it; the first save of a later process in that folder removes those of processes
// that no longer run.
// A replaced file keeps a second, hidden name until every target holds its new file, so
// a failure at any step puts every old file back. Files and folders are flushed to disk
// before success is reported.
//
// A target that is a symbolic link is written through: the link stays, the file it
// points to gets the new bytes. A replaced file keeps its permission bits, without
// setuid, setgid and sticky; a new file gets 0666 less the umask.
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

// Writes every file, or none: afterwards either every target holds its new bytes, or
// every target is exactly what it was (the same file, or still missing), and no temporary
// file is left. Only a crash in the few microseconds between the renames can leave an
// earlier target replaced and a later one old.
bool SaveFilesTogether(const std::vector<FileToSave>& files, SaveFailure& failure);

// True when a file of that name exists and can be opened for reading; a folder does not count.
bool FileOpensForReading(const std::string& path);
