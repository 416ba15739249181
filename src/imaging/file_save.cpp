#include "imaging/file_save.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return "keine Schreibberechtigung für den Ordner";
        case EROFS: return "der Datenträger ist schreibgeschützt";
        case ENOSPC:
        case EDQUOT: return "kein Platz mehr auf dem Datenträger";
        case ENOENT:
        case ENOTDIR: return "der Ordner existiert nicht";
        case EISDIR: return "unter diesem Namen gibt es einen Ordner";
        case ENAMETOOLONG: return "der Name ist zu lang";
        default: return std::strerror(error);
    }
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// New files get the usual permissions; a replaced file keeps its own.
mode_t ModeFor(const std::string& target) {
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

struct Pending {
    std::string target;
    std::string temporary;
};

// Writes bytes to a fresh temporary file beside target; errno tells why not.
bool WriteTemporary(const std::string& target, const std::vector<uint8_t>& bytes, Pending& pending) {
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return false;
    }
    std::string name = FolderOf(target) + "/.kelvara-XXXXXX";
    const int file = mkostemp(name.data(), O_CLOEXEC);
    if (file < 0) return false;
    pending = Pending{target, name};
    bool ok = fchmod(file, ModeFor(target)) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t wrote = write(file, bytes.data() + done, bytes.size() - done);
        if (wrote > 0)
            done += static_cast<size_t>(wrote);
        else if (wrote < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    // The data must be on disk before the rename makes it the file; otherwise a crash
    // could leave an empty file where the old one was.
    ok = ok && fsync(file) == 0;
    const int saved = errno;
    ok = close(file) == 0 && ok;
    if (!ok) {
        unlink(name.c_str());
        pending = Pending{};
        errno = saved ? saved : EIO;
    }
    return ok;
}

}  // namespace

bool SaveFilesTogether(const std::vector<FileToSave>& files, SaveFailure& failure) {
    std::vector<Pending> written;
    auto discard = [&]() {
        for (const Pending& p : written) unlink(p.temporary.c_str());
    };
    for (const FileToSave& file : files) {
        Pending pending;
        if (!file.bytes || !WriteTemporary(file.path, *file.bytes, pending)) {
            failure = SaveFailure{file.path, Reason(errno)};
            discard();
            return false;
        }
        written.push_back(pending);
    }
    for (size_t i = 0; i < written.size(); ++i) {
        if (rename(written[i].temporary.c_str(), written[i].target.c_str()) != 0) {
            failure = SaveFailure{written[i].target, Reason(errno)};
            for (size_t j = i; j < written.size(); ++j) unlink(written[j].temporary.c_str());
            return false;
        }
    }
    return true;
}

bool FileOpensForReading(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) return false;
    struct stat info {};
    const bool isFolder = fstat(file, &info) == 0 && S_ISDIR(info.st_mode);
    close(file);
    return !isFolder;
}
