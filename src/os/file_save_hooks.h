// For tests only: the system calls of file_save.cpp that can fail, so a test can make
// one of them fail at a chosen moment, a clock, and a hook run at each step of a save
// (a test may kill the process there). Production code never changes these.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <sys/types.h>

enum class SaveStep {
    TemporaryFlushed,  // file `index` is flushed (every file is written), nothing is in place yet
    OldMovedAside,     // file `index`'s old file has only its hidden name, the new one is not in place
    AllPlaced,         // every new file holds its name, the old files still have their hidden names
    FoldersFlushing,   // the old files are gone, the folders are about to be flushed
};

struct FileSaveHooks {
    int (*openAt)(int folder, const char* name, int flags, mode_t mode);
    ssize_t (*write)(int file, const void* bytes, size_t count);
    int (*close)(int file);
    int (*linkAt)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    int (*renameAt)(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);  // renameat2
    int (*fsync)(int file);
    time_t (*now)();
    void (*at)(SaveStep step, size_t index);
};

// The hooks in use; RestoreFileSaveHooks puts the real calls back.
extern FileSaveHooks fileSaveHooks;
void RestoreFileSaveHooks();

// Where a hidden name comes from: host (a hash of its name and machine id), boot and PID
// namespace, in the fixed-width hexadecimal form the name carries.
struct HiddenOrigin {
    std::string host, boot, pidNamespace;
};
HiddenOrigin ThisHiddenOrigin();
// A hidden name as a save makes it: kind 't' a temporary file, 'b' a second name of an
// old file, 'm' an old file's only name while the new one takes its place (`target`,
// when it fits, is the name it came from).
std::string HiddenFileName(char kind, const HiddenOrigin& origin, long pid, const std::string& target = "");
