/*
 * Reads the identity of a regular file through one descriptor opened without blocking: its size,
 * modification and change times and inode from fstat, plus a SHA-256 over up to HeadTailBytes from
 * each end.
 */
#include "os/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "os/content_hash.h"

namespace {

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

bool ReadAt(int file, unsigned char* buffer, size_t size, off_t at) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(file, buffer + done, size - done, at + static_cast<off_t>(done));
        // A zero return, as when the file shrank after fstat, fails like an error; EINTR is not
        // retried.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool ReadPhotoIdentity(const std::string& path, PhotoIdentity& identity) {
    // Without blocking: a FIFO under a photo's name must not hang a worker.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return false;
    struct stat info {};
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(file);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const size_t head = static_cast<size_t>(std::min<uint64_t>(size, HeadTailBytes));
    // The tail never overlaps the head: for 102400 bytes it is 36864 bytes from offset 65536, and
    // for 10 bytes it is empty, so a file of up to twice HeadTailBytes is hashed whole.
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(size - head, HeadTailBytes));
    std::vector<unsigned char> ends(head + tail);
    const bool read = ReadAt(file, ends.data(), head, 0) &&
                      ReadAt(file, ends.data() + head, tail, static_cast<off_t>(size - tail));
    close(file);
    if (!read) return false;
    identity = PhotoIdentity{size, Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim), static_cast<uint64_t>(info.st_ino),
                             Sha256Hex(ends.data(), ends.size())};
    return true;
}
