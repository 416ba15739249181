#include "export/written_cutout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "os/content_hash.h"

WrittenFile DescribeWrittenFile(const FileIdentity& identity, const std::vector<uint8_t>& bytes) {
    return WrittenFile{identity, bytes.size(), Sha256Hex(bytes.data(), bytes.size())};
}

bool IsCutoutAsWritten(const std::string& path, const WrittenFile& written, HeldFile& held) {
    if (written.sha256.empty()) return false;
    HeldFile file(path);
    if (!file.Held() || file.Identity() != written.identity) return false;
    // O_NONBLOCK: should the name have become a FIFO since, the open must not block; the
    // descriptor's own check then says it is not the held file.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.Descriptor());
    int fd = open(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    const bool same = fstat(fd, &info) == 0 && FileIdentity{info.st_dev, info.st_ino} == written.identity &&
                      static_cast<uint64_t>(info.st_size) == written.size && Sha256HexOfFile(fd) == written.sha256;
    close(fd);
    if (same) held = std::move(file);
    return same;
}
