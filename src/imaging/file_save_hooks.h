// For tests only: the system calls of file_save.cpp that can fail, so a test can make
// one of them fail at a chosen moment, and a hook run after each temporary file is
// complete (a test may kill the process there). Production code never changes these.
#pragma once

#include <cstddef>
#include <sys/types.h>

struct FileSaveHooks {
    int (*openAt)(int folder, const char* name, int flags, mode_t mode);
    ssize_t (*write)(int file, const void* bytes, size_t count);
    int (*close)(int file);
    int (*linkAt)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    int (*renameAt)(int fromFolder, const char* from, int toFolder, const char* to);
    int (*fsync)(int file);
    void (*afterTemporary)(size_t index);  // file `index` is flushed (every file is written), nothing is in place yet
};

// The hooks in use; RestoreFileSaveHooks puts the real calls back.
extern FileSaveHooks fileSaveHooks;
void RestoreFileSaveHooks();
