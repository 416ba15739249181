// Saving files all or nothing: checks, unnamed temporary files, hidden second names for
// the replaced files, renames, and the way back. See file_save.h for the guarantees.
#include "imaging/file_save.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/file_save_hooks.h"

namespace {

int RealOpenAt(int folder, const char* name, int flags, mode_t mode) { return openat(folder, name, flags, mode); }
int RealLinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return linkat(fromFolder, from, toFolder, to, flags);
}
int RealRenameAt(int fromFolder, const char* from, int toFolder, const char* to) {
    return renameat(fromFolder, from, toFolder, to);
}

constexpr FileSaveHooks RealCalls{RealOpenAt, ::write, ::close, RealLinkAt, RealRenameAt, ::fsync, nullptr};

}  // namespace

FileSaveHooks fileSaveHooks = RealCalls;
void RestoreFileSaveHooks() { fileSaveHooks = RealCalls; }

namespace {

constexpr int MaxLinkHops = 40;  // as the kernel allows when it follows links itself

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
        case ELOOP: return "der Name führt über zu viele symbolische Verknüpfungen";
        default: return std::strerror(error);
    }
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at (itself when it is none); it need not exist.
bool FollowLinks(std::string& path) {
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        char to[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), to, sizeof to);
        if (length < 0) return false;
        if (static_cast<size_t>(length) >= sizeof to) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string target(to, static_cast<size_t>(length));
        path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    errno = ELOOP;
    return false;
}

// Hidden names say which host and process made them, so a later save can tell a
// leftover of a dead process from a file another save is writing right now.
std::string HiddenPrefix() {
    char host[65] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string safe;
    for (const char* c = host; *c && safe.size() < 32; ++c) safe += *c == '/' ? '_' : *c;
    return ".kelvara-" + safe + "-";
}

std::string HiddenName() {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        static uint64_t counter = 0;
        random = static_cast<uint64_t>(time(nullptr)) << 20 ^ ++counter;
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, "%ld-%016llx", static_cast<long>(getpid()),
                  static_cast<unsigned long long>(random));
    return HiddenPrefix() + tail;
}

// Removes hidden files that processes of this host left behind when they died. Once per
// folder and process: listing a folder costs time in proportion to its files, and a
// catalogue of thousands of cut-outs in one folder would otherwise be listed again for
// every photo.
void SweepLeftovers(int folder, const std::string& path) {
    struct stat info {};
    if (fstat(folder, &info) != 0) return;
    static std::set<std::tuple<dev_t, ino_t, std::string>> swept;
    if (!swept.emplace(info.st_dev, info.st_ino, path).second) return;
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return;
    }
    const std::string prefix = HiddenPrefix();
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.substr(0, prefix.size()) != prefix) continue;
        long pid = 0;
        size_t at = prefix.size();
        for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) pid = pid * 10 + (name[at] - '0');
        if (at == prefix.size() || at >= name.size() || name[at] != '-' || pid <= 0 || pid == getpid()) continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) unlinkat(folder, entry->d_name, 0);
    }
    closedir(dir);
}

struct Target {
    std::string path;          // as the caller named it, for the message
    std::string folder, name;  // where the bytes go: a symbolic link's final file
    int folderFd = -1;
    bool existed = false;
    struct stat old {};
    int temporaryFd = -1;       // the temporary file, until it is closed
    std::string temporaryName;  // its hidden name, once it has one
    std::string backupName;     // the replaced file's hidden name while the others are put in place
    bool movedAside = false;    // backupName is the old file's only name, not a second one
    bool placed = false;        // the new file holds the target's name
};

// Releases every descriptor and removes every hidden name that is still there.
struct Targets {
    std::vector<Target> list;
    ~Targets() {
        for (Target& t : list) {
            if (t.temporaryFd >= 0) close(t.temporaryFd);
            if (!t.temporaryName.empty() && !t.placed) unlinkat(t.folderFd, t.temporaryName.c_str(), 0);
            if (!t.backupName.empty()) unlinkat(t.folderFd, t.backupName.c_str(), 0);
            if (t.folderFd >= 0) close(t.folderFd);
        }
    }
};

bool Fail(const Target& t, const std::string& reason, SaveFailure& failure) {
    failure = SaveFailure{t.path, reason};
    return false;
}

// Why a step after the checks failed. A folder removed meanwhile makes some calls say
// EPERM; EPERM from a rename or link in a folder with the sticky bit means the folder
// may well be writable, but only the owner of the old file may replace it.
std::string RefusalReason(const Target& t, int error) {
    struct stat folder {};
    if (fstat(t.folderFd, &folder) == 0 && folder.st_nlink == 0) return Reason(ENOENT);
    if ((error == EPERM || error == EACCES) && t.existed && t.old.st_uid != geteuid() && (folder.st_mode & S_ISVTX))
        return "die vorhandene Datei gehört einem anderen Benutzer, und in diesem Ordner darf nur ihr Eigentümer "
               "sie ersetzen";
    return Reason(error);
}

// Folder, name length and kind of the existing file, before anything is written.
bool Check(Target& t, SaveFailure& failure) {
    std::string real = t.path;
    if (real.empty()) return Fail(t, Reason(ENOENT), failure);
    if (!FollowLinks(real)) return Fail(t, Reason(errno), failure);
    t.folder = FolderOf(real);
    t.name = NameOf(real);
    t.folderFd = open(t.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (t.folderFd < 0) return Fail(t, Reason(errno), failure);
    const long nameMax = fpathconf(t.folderFd, _PC_NAME_MAX);
    const long pathMax = fpathconf(t.folderFd, _PC_PATH_MAX);
    if (t.name.empty() || t.name == "." || t.name == "..") return Fail(t, Reason(EISDIR), failure);
    if ((nameMax > 0 && t.name.size() > static_cast<size_t>(nameMax)) ||
        (pathMax > 0 && (t.path.size() >= static_cast<size_t>(pathMax) || real.size() >= static_cast<size_t>(pathMax))))
        return Fail(t, Reason(ENAMETOOLONG), failure);
    if (fstatat(t.folderFd, t.name.c_str(), &t.old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(t.old.st_mode)) return Fail(t, Reason(EISDIR), failure);
        t.existed = true;
    } else if (errno != ENOENT) {
        return Fail(t, Reason(errno), failure);
    }
    // Root may replace anyone's file; everybody else is stopped by a sticky folder they do not own.
    struct stat folder {};
    if (t.existed && geteuid() != 0 && t.old.st_uid != geteuid() && fstat(t.folderFd, &folder) == 0 &&
        (folder.st_mode & S_ISVTX) && folder.st_uid != geteuid())
        return Fail(t, RefusalReason(t, EPERM), failure);
    return true;
}

// File systems without unnamed files say so in one of these ways.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The bytes in a temporary file in the target's folder, flushed to disk; errno says why not.
bool WriteTemporary(Target& t, const std::vector<uint8_t>& bytes) {
    // 0666 lets the kernel apply the umask; nothing here changes the process's umask.
    t.temporaryFd = fileSaveHooks.openAt(t.folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (t.temporaryFd < 0 && NoUnnamedFiles(errno)) {
        do {
            t.temporaryName = HiddenName();
            t.temporaryFd = fileSaveHooks.openAt(t.folderFd, t.temporaryName.c_str(),
                                                 O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        } while (t.temporaryFd < 0 && errno == EEXIST);
    }
    if (t.temporaryFd < 0) {
        t.temporaryName.clear();
        return false;
    }
    // A replaced file keeps its permissions, but never setuid, setgid or sticky: the new
    // content is a picture, whatever the old file was.
    if (t.existed && fchmod(t.temporaryFd, t.old.st_mode & 0777) != 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = fileSaveHooks.write(t.temporaryFd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0)
            done += static_cast<size_t>(wrote);
        else if (wrote == 0)
            errno = EIO;
        if (wrote <= 0 && errno != EINTR) return false;
    }
    // Starts the write-back now, so the files of one save reach the disk together and the
    // flush of the first commits the journal for all of them; only a hint.
    sync_file_range(t.temporaryFd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

// The data must be on disk before a rename makes it the file; otherwise a crash could
// leave an empty file where the old one was.
bool FlushTemporary(const Target& t) { return fileSaveHooks.fsync(t.temporaryFd) == 0; }

// Gives an unnamed temporary file its hidden name and closes it.
bool NameAndClose(Target& t) {
    if (t.temporaryName.empty()) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", t.temporaryFd);
        for (;;) {
            t.temporaryName = HiddenName();
            int linked = fileSaveHooks.linkAt(AT_FDCWD, self, t.folderFd, t.temporaryName.c_str(), AT_SYMLINK_FOLLOW);
            // Without /proc, AT_EMPTY_PATH does the same for a process allowed to use it.
            if (linked != 0 && errno == ENOENT && access("/proc/self/fd", X_OK) != 0)
                linked = fileSaveHooks.linkAt(t.temporaryFd, "", t.folderFd, t.temporaryName.c_str(), AT_EMPTY_PATH);
            if (linked == 0) break;
            const int error = errno;
            t.temporaryName.clear();
            if (error != EEXIST) {
                errno = error;
                return false;
            }
        }
    }
    const int file = t.temporaryFd;
    t.temporaryFd = -1;
    // close() can report a failed write-back; its own errno says why.
    return fileSaveHooks.close(file) == 0;
}

// Keeps the old file under a hidden name as well, so it can be put back.
bool KeepOld(Target& t) {
    if (!t.existed) return true;
    for (;;) {
        t.backupName = HiddenName();
        if (fileSaveHooks.linkAt(t.folderFd, t.name.c_str(), t.folderFd, t.backupName.c_str(), 0) == 0) return true;
        const int error = errno;
        t.backupName.clear();
        if (error == EEXIST) continue;
        // File systems without hard links: the old file moves to the hidden name instead
        // and stays there until the new one takes its name.
        if (error == EPERM || error == EOPNOTSUPP || error == EMLINK) {
            t.backupName = HiddenName();
            t.movedAside = true;
            if (fileSaveHooks.renameAt(t.folderFd, t.name.c_str(), t.folderFd, t.backupName.c_str()) == 0) return true;
            t.backupName.clear();
            t.movedAside = false;
        } else {
            errno = error;
        }
        return false;
    }
}

// Puts every old file back where a new one had taken its place.
void PutBack(Targets& targets) {
    for (auto t = targets.list.rbegin(); t != targets.list.rend(); ++t) {
        // A second name of a file that was never replaced just goes (~Targets); renaming it
        // over its own first name would do nothing.
        if (!t->backupName.empty() && (t->placed || t->movedAside)) {
            fileSaveHooks.renameAt(t->folderFd, t->backupName.c_str(), t->folderFd, t->name.c_str());
            // Put back, or (should even that fail) now the old file's only name: never removed.
            t->backupName.clear();
        } else if (t->placed && !t->existed) {
            unlinkat(t->folderFd, t->name.c_str(), 0);
        }
        if (t->placed) t->temporaryName.clear();  // its name is the target's, or gone
    }
    for (const Target& t : targets.list) fsync(t.folderFd);
}

bool SameFile(int a, int b) {
    struct stat first {}, second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Each folder once: the files of a save mostly share one.
bool FlushFolders(const Targets& targets) {
    for (size_t i = 0; i < targets.list.size(); ++i) {
        const int folder = targets.list[i].folderFd;
        bool flushed = false;
        for (size_t j = 0; j < i && !flushed; ++j) flushed = SameFile(targets.list[j].folderFd, folder);
        if (!flushed && fileSaveHooks.fsync(folder) != 0) return false;
    }
    return true;
}

}  // namespace

bool SaveFilesTogether(const std::vector<FileToSave>& files, SaveFailure& failure) {
    Targets targets;
    targets.list.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        Target& t = targets.list[i];
        t.path = files[i].path;
        if (!files[i].bytes) return Fail(t, Reason(EINVAL), failure);
        if (!Check(t, failure)) return false;
    }
    for (const Target& t : targets.list) SweepLeftovers(t.folderFd, t.folder);

    for (size_t i = 0; i < files.size(); ++i) {
        Target& t = targets.list[i];
        if (!WriteTemporary(t, *files[i].bytes)) return Fail(t, RefusalReason(t, errno), failure);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        Target& t = targets.list[i];
        if (!FlushTemporary(t)) return Fail(t, RefusalReason(t, errno), failure);
        if (fileSaveHooks.afterTemporary) fileSaveHooks.afterTemporary(i);
    }
    // Hidden names only now, so a process killed while writing leaves nothing behind.
    for (Target& t : targets.list)
        if (!NameAndClose(t)) return Fail(t, RefusalReason(t, errno), failure);

    for (Target& t : targets.list) {
        if (!KeepOld(t)) {
            const int error = errno;
            PutBack(targets);
            return Fail(t, RefusalReason(t, error), failure);
        }
        if (fileSaveHooks.renameAt(t.folderFd, t.temporaryName.c_str(), t.folderFd, t.name.c_str()) != 0) {
            const int error = errno;
            PutBack(targets);
            return Fail(t, RefusalReason(t, error), failure);
        }
        t.placed = true;
    }
    if (!FlushFolders(targets)) {
        const int error = errno;
        PutBack(targets);
        return Fail(targets.list.back(), RefusalReason(targets.list.back(), error), failure);
    }
    for (Target& t : targets.list) t.temporaryName.clear();  // now the targets' names
    // ~Targets removes the old files' hidden names.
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
