// Which existing files Kelvara may replace or remove without asking: only cut-outs it
// wrote itself, recognised by what was recorded when they were written, never by what a
// file looks like (any 350 x 350 RGBA PNG could be someone's logo).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/file_save.h"

// A file as it was written: where it landed, how long it was, and a hash of its bytes.
// A session keeps these for the files it wrote; a run's report lists them.
struct WrittenFile {
    FileIdentity identity;
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

WrittenFile DescribeWrittenFile(const FileIdentity& identity, const std::vector<uint8_t>& bytes);

// True when path names, without a link as its last step, a regular file that is still the
// file written: the same device and inode, the same size, the same bytes. Then held
// holds it open, its identity to be handed to the save or the removal (SaveCheck::onlyIf),
// which look once more in the step that replaces or removes it; keep it until then. The
// one rule for replacing and removing cut-outs without a question.
bool IsCutoutAsWritten(const std::string& path, const WrittenFile& written, HeldFile& held);
