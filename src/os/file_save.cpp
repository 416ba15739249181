// Saving files all or nothing: a path walk that applies the link rule, unnamed temporary
// files, hidden second names for the replaced files, renames, and the way back. See
// file_save.h for the guarantees.
#include "os/file_save.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <string_view>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "os/file_save_hooks.h"

namespace {

int RealOpenAt(int folder, const char* name, int flags, mode_t mode) { return openat(folder, name, flags, mode); }
int RealLinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return linkat(fromFolder, from, toFolder, to, flags);
}
int RealRenameAt(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    return renameat2(fromFolder, from, toFolder, to, flags);
}
time_t RealNow() { return time(nullptr); }

constexpr FileSaveHooks RealCalls{RealOpenAt, ::write,  ::close, RealLinkAt, RealRenameAt,
                                  ::fsync,    RealNow, nullptr};

}  // namespace

FileSaveHooks fileSaveHooks = RealCalls;
void RestoreFileSaveHooks() { fileSaveHooks = RealCalls; }

namespace {

constexpr int MaxLinkHops = 40;  // as the kernel allows when it follows links itself
// A link the sticky-folder rule forbids following; no errno has this value.
constexpr int LinkRefused = -1;
// The name no longer holds the file the caller checked (SaveCheck::onlyIf); nor this.
constexpr int NotTheCheckedFile = -2;
// Leftovers younger than this are kept unless their process is known to be gone: no
// save takes that long, and a PID alone may belong to a new process by now.
constexpr time_t LeftoverAge = 24 * 60 * 60;

std::string Reason(int error) {
    switch (error) {
        case LinkRefused:
            return "der Pfad führt über eine symbolische Verknüpfung eines anderen Benutzers in einem Ordner, "
                   "in den alle schreiben dürfen (Sticky-Bit); ihr wird nicht gefolgt";
        case NotTheCheckedFile:
            return "unter diesem Namen liegt nicht mehr die Datei, die geprüft wurde (sie wurde inzwischen ersetzt "
                   "oder ist eine symbolische Verknüpfung); sie wird nicht überschrieben";
        case EEXIST: return "eine Datei dieses Namens gibt es schon";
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

// ---- hidden names ----------------------------------------------------------------------
//
// .kelvara-K-HHHHHHHHHHHHHHHH-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB-NNNNNNNN-PPPPPPPPPP-RRRRRRRRRRRRRRRR[-TARGET]
// K kind, H host hash, B boot id, N PID namespace, P PID (decimal), R random, all of
// fixed width, so no host name with dashes or digits can make one read as another.

constexpr std::string_view HiddenStart = ".kelvara-";
constexpr size_t HostWidth = 16, BootWidth = 32, NamespaceWidth = 8, PidWidth = 10, RandomWidth = 16;
constexpr size_t HiddenLength =
    HiddenStart.size() + 2 + HostWidth + 1 + BootWidth + 1 + NamespaceWidth + 1 + PidWidth + 1 + RandomWidth;

std::string ReadSmallFile(const char* path) {
    std::string text;
    if (FILE* file = std::fopen(path, "re")) {
        char buffer[128];
        const size_t got = std::fread(buffer, 1, sizeof buffer, file);
        text.assign(buffer, got);
        std::fclose(file);
    }
    return text;
}

std::string Hex(uint64_t value, size_t width) {
    std::string text(width, '0');
    for (size_t i = width; i-- > 0; value >>= 4) text[i] = "0123456789abcdef"[value & 15];
    return text;
}

HiddenOrigin FindOrigin() {
    HiddenOrigin origin;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : std::string(host) + '\n' + ReadSmallFile("/etc/machine-id")) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    origin.host = Hex(hash, HostWidth);
    // Unknown boot or namespace stay zeros, which no PID is trusted with.
    for (const char c : ReadSmallFile("/proc/sys/kernel/random/boot_id"))
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) origin.boot += c;
    if (origin.boot.size() != BootWidth) origin.boot.assign(BootWidth, '0');
    char link[64] = {};
    const ssize_t length = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    unsigned long long space = 0;
    if (length <= 0 || std::sscanf(link, "pid:[%llu]", &space) != 1 || space > 0xffffffffull) space = 0;
    origin.pidNamespace = Hex(space, NamespaceWidth);
    return origin;
}

const HiddenOrigin& Origin() {
    static const HiddenOrigin origin = FindOrigin();
    return origin;
}

uint64_t RandomNumber() {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        static uint64_t counter = 0;
        random = static_cast<uint64_t>(time(nullptr)) << 20 ^ ++counter;
    }
    return random;
}

std::string HiddenName(char kind, const std::string& target = "", size_t nameMax = NAME_MAX) {
    return HiddenFileName(kind, Origin(), static_cast<long>(getpid()),
                          HiddenLength + 1 + target.size() <= nameMax ? target : "");
}

struct Leftover {
    char kind = 0;
    HiddenOrigin origin;
    long pid = 0;
    std::string target;  // an old file's own name, when it was moved aside
};

bool AllOf(std::string_view text, bool hex) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Fields of a hidden name, or false when it is not one in every character.
bool ParseHiddenName(std::string_view name, Leftover& leftover) {
    if (name.size() < HiddenLength || name.substr(0, HiddenStart.size()) != HiddenStart) return false;
    size_t at = HiddenStart.size();
    leftover.kind = name[at++];
    if (leftover.kind != 't' && leftover.kind != 'b' && leftover.kind != 'm') return false;
    std::string_view fields[5];
    const size_t widths[5] = {HostWidth, BootWidth, NamespaceWidth, PidWidth, RandomWidth};
    for (size_t f = 0; f < 5; ++f) {
        if (name[at] != '-') return false;
        fields[f] = name.substr(at + 1, widths[f]);
        at += 1 + widths[f];
        if (!AllOf(fields[f], f != 3)) return false;
    }
    if (at < name.size()) {
        if (name[at] != '-' || at + 1 == name.size() || leftover.kind != 'm') return false;
        leftover.target = name.substr(at + 1);
    }
    leftover.origin = HiddenOrigin{std::string(fields[0]), std::string(fields[1]), std::string(fields[2])};
    // Ten digits fit a 64-bit long; a PID is at most INT_MAX.
    long pid = 0;
    for (const char c : fields[3]) pid = pid * 10 + (c - '0');
    if (pid <= 0 || pid > INT_MAX) return false;
    leftover.pid = pid;
    return true;
}

// Whether the process that made a leftover has surely stopped saving. Only a PID of this
// host, boot and PID namespace names a process that can be asked; anything else of this
// host counts as gone once it is older than any save takes. Another host's files are
// never touched: its processes cannot be asked.
bool LeftoverIsAbandoned(const Leftover& leftover, const struct stat& info) {
    const HiddenOrigin& self = Origin();
    if (leftover.origin.host != self.host) return false;
    const bool old = fileSaveHooks.now() - info.st_ctime > LeftoverAge;
    const std::string unknownBoot(BootWidth, '0'), unknownSpace(NamespaceWidth, '0');
    const bool samePids = leftover.origin.boot == self.boot && self.boot != unknownBoot &&
                          leftover.origin.pidNamespace == self.pidNamespace && self.pidNamespace != unknownSpace;
    if (!samePids) return old;
    if (leftover.pid == getpid()) return false;
    return old || (kill(static_cast<pid_t>(leftover.pid), 0) != 0 && errno == ESRCH);
}

bool NoHardLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == EMLINK; }
bool NoRenameFlag(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Renames `from` to `to` unless `to` is taken (EEXIST), in one step where the file system
// can: a rename that never replaces, else a hard link (which never replaces either) and
// the old name removed. File systems with neither get a check just before the rename.
bool MoveToFreeName(int folder, const char* from, const char* to) {
    if (fileSaveHooks.renameAt(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
    if (!NoRenameFlag(errno)) return false;
    if (fileSaveHooks.linkAt(folder, from, folder, to, 0) == 0) {
        unlinkat(folder, from, 0);
        return true;
    }
    if (!NoHardLinks(errno)) return false;
    struct stat taken {};
    if (fstatat(folder, to, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return fileSaveHooks.renameAt(folder, from, folder, to, 0) == 0;
}

// Removes what processes that surely ended left behind. An old file that was moved aside
// is its only copy: it goes back to its name if that is free, and otherwise stays. Once
// per folder and process: listing a folder costs time in proportion to its files, and a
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
    while (const dirent* entry = readdir(dir)) {
        Leftover leftover;
        struct stat file {};
        if (!ParseHiddenName(entry->d_name, leftover) ||
            fstatat(folder, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(file.st_mode) ||
            !LeftoverIsAbandoned(leftover, file))
            continue;
        if (leftover.kind != 'm')
            unlinkat(folder, entry->d_name, 0);
        else if (!leftover.target.empty())
            MoveToFreeName(folder, entry->d_name, leftover.target.c_str());
    }
    closedir(dir);
}

// ---- the walk to each target -------------------------------------------------------------

struct Target {
    std::string path;    // as the caller named it, for the message
    bool replace = true;  // FileToSave::replace
    std::optional<FileIdentity> onlyIf;  // SaveCheck::onlyIf
    std::string folder;  // the folder the walk ended in, as a path for this process
    std::string name;    // the name in it: a symbolic link's final file
    int folderFd = -1;
    size_t nameMax = NAME_MAX;
    bool existed = false;
    struct stat old {};
    int temporaryFd = -1;       // the temporary file, until it is closed
    std::string temporaryName;  // its hidden name, once it has one
    dev_t device = 0;           // the new file, to tell it from one that took its name since
    ino_t inode = 0;
    std::string backupName;     // the replaced file's hidden name while the others are put in place
    bool movedAside = false;    // backupName is the old file's only name, not a second one
    bool placed = false;        // the new file holds the target's name
    bool folderOnly = false;    // the walk is for the folder itself, named as "FOLDER/."
};

// Releases every descriptor and removes every hidden name that is still there.
struct Targets {
    std::vector<Target> list;
    ~Targets() {
        for (Target& t : list) {
            if (t.temporaryFd >= 0) close(t.temporaryFd);
            if (!t.temporaryName.empty()) unlinkat(t.folderFd, t.temporaryName.c_str(), 0);
            // An old file that lost its first name keeps its hidden one rather than vanish.
            if (!t.backupName.empty() && !t.movedAside) unlinkat(t.folderFd, t.backupName.c_str(), 0);
            if (t.folderFd >= 0) close(t.folderFd);
        }
    }
};

bool Fail(const Target& t, const std::string& reason, SaveFailure& failure) {
    failure = SaveFailure{t.path, reason};
    return false;
}

// A link in a folder that everybody may write to and that has the sticky bit is followed
// only when it belongs to this user or to the folder's owner, as the kernel's
// protected_symlinks does, which many systems leave off.
bool MayFollow(int folder, const struct stat& link) {
    struct stat info {};
    if (fstat(folder, &info) != 0) return false;
    if (!(info.st_mode & S_ISVTX) || !(info.st_mode & S_IWOTH)) return true;
    return link.st_uid == geteuid() || link.st_uid == info.st_uid;
}

void PushPath(const std::string& path, std::deque<std::string>& parts) {
    std::deque<std::string> front;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) front.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    // "x/" names a folder, never a file: the walk ends at "." and says so.
    if (!path.empty() && path.back() == '/') front.push_back(".");
    parts.insert(parts.begin(), front.begin(), front.end());
}

int OpenRoot(const std::string& path) {
    return open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Walks t.path one name at a time, each folder opened without following a link, so the
// folder the save writes to is the one the checks saw. Ends with t.folderFd, t.name and,
// when the name is taken, t.old. Returns 0 or why not (an errno value or LinkRefused).
int Walk(Target& t) {
    if (t.path.empty()) return ENOENT;
    std::deque<std::string> parts;
    PushPath(t.path, parts);
    int folder = OpenRoot(t.path);
    if (folder < 0) return errno;
    t.folder = t.path[0] == '/' ? "" : ".";
    int hops = 0;
    auto fail = [&](int error) {
        close(folder);
        return error;
    };
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        if (last && part == "." && t.folderOnly) break;
        if (last && (part == "." || part == "..")) return fail(EISDIR);
        if (part == ".") continue;
        struct stat info {};
        if (fstatat(folder, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || errno != ENOENT) return fail(errno);
            t.name = part;
            break;
        }
        if (S_ISLNK(info.st_mode)) {
            // The checked file is the name's own: a link put in its place leads elsewhere.
            if (last && t.onlyIf) return fail(NotTheCheckedFile);
            if (++hops > MaxLinkHops) return fail(ELOOP);
            if (!MayFollow(folder, info)) return fail(LinkRefused);
            char to[PATH_MAX];
            const ssize_t length = readlinkat(folder, part.c_str(), to, sizeof to);
            if (length < 0) return fail(errno);
            if (length == 0) return fail(ENOENT);
            if (static_cast<size_t>(length) >= sizeof to) return fail(ENAMETOOLONG);
            const std::string target(to, static_cast<size_t>(length));
            if (target[0] == '/') {
                close(folder);
                folder = OpenRoot(target);
                if (folder < 0) return errno;
                t.folder = "";
            }
            PushPath(target, parts);
            continue;
        }
        if (last) {
            if (S_ISDIR(info.st_mode)) return fail(EISDIR);
            t.name = part;
            t.old = info;
            t.existed = true;
            break;
        }
        if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
        const int next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(errno);
        close(folder);
        folder = next;
        t.folder += "/" + part;
    }
    if (t.folder.empty()) t.folder = "/";
    t.folderFd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    close(folder);
    return t.folderFd < 0 ? error : 0;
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

// Folder, links, name length and kind of the existing file, before anything is written.
bool Check(Target& t, SaveFailure& failure) {
    if (const int error = Walk(t); error != 0) return Fail(t, Reason(error), failure);
    const long nameMax = fpathconf(t.folderFd, _PC_NAME_MAX);
    const long pathMax = fpathconf(t.folderFd, _PC_PATH_MAX);
    if (nameMax > 0) t.nameMax = static_cast<size_t>(nameMax);
    if (t.name.size() > t.nameMax || (pathMax > 0 && t.path.size() >= static_cast<size_t>(pathMax)))
        return Fail(t, Reason(ENAMETOOLONG), failure);
    if (t.existed && !t.replace) return Fail(t, Reason(EEXIST), failure);
    if (t.existed && t.onlyIf &&
        (!S_ISREG(t.old.st_mode) || FileIdentity{t.old.st_dev, t.old.st_ino} != *t.onlyIf))
        return Fail(t, Reason(NotTheCheckedFile), failure);
    // Root may replace anyone's file; everybody else is stopped by a sticky folder they do not own.
    struct stat folder {};
    if (t.existed && geteuid() != 0 && t.old.st_uid != geteuid() && fstat(t.folderFd, &folder) == 0 &&
        (folder.st_mode & S_ISVTX) && folder.st_uid != geteuid())
        return Fail(t, RefusalReason(t, EPERM), failure);
    return true;
}

// ---- writing -----------------------------------------------------------------------------

// File systems without unnamed files say so in one of these ways.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

constexpr char AccessAcl[] = "system.posix_acl_access";

// The old file's access ACL and user.* attributes onto the new one, as far as the file
// system and the rights allow: a file keeps them where tools that edit it in place would.
void CopyAttributes(const Target& t) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d/", t.folderFd);
    const std::string old = self + t.name;
    std::vector<char> names(4096), value;
    ssize_t length = llistxattr(old.c_str(), names.data(), names.size());
    if (length < 0 && errno == ERANGE) {
        length = llistxattr(old.c_str(), nullptr, 0);
        if (length > 0) {
            names.resize(static_cast<size_t>(length));
            length = llistxattr(old.c_str(), names.data(), names.size());
        }
    }
    bool oldHasAcl = false;
    for (ssize_t at = 0; length > 0 && at < length; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
        const char* name = &names[static_cast<size_t>(at)];
        const bool acl = std::strcmp(name, AccessAcl) == 0;
        if (!acl && std::strncmp(name, "user.", 5) != 0) continue;
        const ssize_t size = lgetxattr(old.c_str(), name, nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<size_t>(size) + 1);
        const ssize_t got = lgetxattr(old.c_str(), name, value.data(), value.size());
        if (got < 0) continue;
        if (fsetxattr(t.temporaryFd, name, value.data(), static_cast<size_t>(got), 0) == 0) oldHasAcl |= acl;
    }
    // Without an ACL of its own, the old file had only its bits: an ACL the new file took
    // from the folder's default one must not add to them.
    if (!oldHasAcl) fremovexattr(t.temporaryFd, AccessAcl);
}

// A replaced file keeps its owner where this process may give it away, its group where it
// may choose it, its ACL and user attributes, and its bits, but never setuid, setgid or
// sticky: the new content is a picture, whatever the old file was.
bool KeepOldFilesTraits(const Target& t) {
    if (fchown(t.temporaryFd, t.old.st_uid, t.old.st_gid) != 0) fchown(t.temporaryFd, static_cast<uid_t>(-1), t.old.st_gid);
    CopyAttributes(t);
    // Last, so that an ACL's mask and the group bits agree with the old file's bits.
    return fchmod(t.temporaryFd, t.old.st_mode & 0777) == 0;
}

// The bytes in a temporary file in the target's folder; errno says why not.
bool WriteTemporary(Target& t, const std::vector<uint8_t>& bytes) {
    // 0666 lets the kernel apply the umask; nothing here changes the process's umask.
    t.temporaryFd = fileSaveHooks.openAt(t.folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (t.temporaryFd < 0 && NoUnnamedFiles(errno)) {
        do {
            t.temporaryName = HiddenName('t');
            t.temporaryFd = fileSaveHooks.openAt(t.folderFd, t.temporaryName.c_str(),
                                                 O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        } while (t.temporaryFd < 0 && errno == EEXIST);
    }
    if (t.temporaryFd < 0) {
        t.temporaryName.clear();
        return false;
    }
    struct stat info {};
    if (fstat(t.temporaryFd, &info) != 0) return false;
    t.device = info.st_dev;
    t.inode = info.st_ino;
    if (t.existed && !KeepOldFilesTraits(t)) return false;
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
            t.temporaryName = HiddenName('t');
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

// ---- putting files in place ----------------------------------------------------------------

// The old file keeps a second, hidden name, so it can be put back; then the new file
// takes its name. Where the file system has no hard links (or the kernel refuses one to
// another user's file), the two swap names in one step; where even that is missing, the
// old file moves to a hidden name that carries its own, so that should the process die
// before the new file takes its place, the next save in the folder puts it back.
bool IsCheckedFile(const Target& t, const std::string& name) {
    if (!t.onlyIf) return true;
    struct stat info {};
    return fstatat(t.folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           FileIdentity{info.st_dev, info.st_ino} == *t.onlyIf;
}

// For a name that must still be the checked file: the two swap names in one step, and
// what came out is looked at; anything else than the checked file goes straight back.
// False with errno EINVAL or the like where the file system cannot swap names.
bool SwapWithCheckedFile(Target& t) {
    if (!IsCheckedFile(t, t.name)) {
        errno = NotTheCheckedFile;
        return false;
    }
    if (fileSaveHooks.renameAt(t.folderFd, t.temporaryName.c_str(), t.folderFd, t.name.c_str(), RENAME_EXCHANGE) != 0)
        return false;
    t.backupName = std::move(t.temporaryName);
    t.temporaryName.clear();
    t.movedAside = t.placed = true;
    if (IsCheckedFile(t, t.backupName)) return true;
    errno = NotTheCheckedFile;
    return false;
}

bool PlaceOnFreeName(Target& t);

bool ReplaceOld(Target& t, size_t index) {
    struct stat now {};
    if (t.onlyIf && fstatat(t.folderFd, t.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        // The checked file is gone: nothing is replaced, the name gets the new file if it stays free.
        t.existed = false;
        return PlaceOnFreeName(t);
    }
    if (t.onlyIf) {
        if (SwapWithCheckedFile(t)) return true;
        if (t.placed || !NoRenameFlag(errno)) return false;
    }
    for (;;) {
        t.backupName = HiddenName('b');
        if (fileSaveHooks.linkAt(t.folderFd, t.name.c_str(), t.folderFd, t.backupName.c_str(), 0) == 0) {
            // The second name holds what the new file is about to replace.
            if (IsCheckedFile(t, t.backupName)) break;
            unlinkat(t.folderFd, t.backupName.c_str(), 0);
            t.backupName.clear();
            errno = NotTheCheckedFile;
            return false;
        }
        const int error = errno;
        t.backupName.clear();
        if (error == EEXIST) continue;
        if (!NoHardLinks(error)) {
            errno = error;
            return false;
        }
        if (fileSaveHooks.renameAt(t.folderFd, t.temporaryName.c_str(), t.folderFd, t.name.c_str(),
                                   RENAME_EXCHANGE) == 0) {
            t.backupName = std::move(t.temporaryName);
            t.temporaryName.clear();
            t.movedAside = t.placed = true;
            return true;
        }
        if (!NoRenameFlag(errno)) return false;
        t.backupName = HiddenName('m', t.name, t.nameMax);
        if (fileSaveHooks.renameAt(t.folderFd, t.name.c_str(), t.folderFd, t.backupName.c_str(), 0) != 0) {
            t.backupName.clear();
            return false;
        }
        t.movedAside = true;
        if (fileSaveHooks.at) fileSaveHooks.at(SaveStep::OldMovedAside, index);
        if (!IsCheckedFile(t, t.backupName)) {
            errno = NotTheCheckedFile;
            return false;
        }
        break;
    }
    if (fileSaveHooks.renameAt(t.folderFd, t.temporaryName.c_str(), t.folderFd, t.name.c_str(), 0) != 0) return false;
    t.temporaryName.clear();
    t.placed = true;
    return true;
}

// A name that was free at the check is never replaced: the file now there is not one
// the caller agreed to lose, and the way back could not restore it.
bool PlaceOnFreeName(Target& t) {
    if (!MoveToFreeName(t.folderFd, t.temporaryName.c_str(), t.name.c_str())) return false;
    t.temporaryName.clear();
    t.placed = true;
    return true;
}

bool Place(Target& t, size_t index) { return t.existed ? ReplaceOld(t, index) : PlaceOnFreeName(t); }

// Puts every old file back where a new one had taken its place.
void PutBack(Targets& targets) {
    for (auto t = targets.list.rbegin(); t != targets.list.rend(); ++t) {
        // A second name of a file that was never replaced just goes (~Targets); renaming it
        // over its own first name would do nothing.
        if (!t->backupName.empty() && (t->placed || t->movedAside)) {
            if (fileSaveHooks.renameAt(t->folderFd, t->backupName.c_str(), t->folderFd, t->name.c_str(), 0) == 0) {
                t->backupName.clear();
                t->movedAside = false;
            }
            // Should even that fail, a moved-aside old file keeps its hidden name: never removed.
        } else if (t->placed && !t->existed) {
            // Only the file this save put there: another process may have replaced it since.
            struct stat now {};
            if (fstatat(t->folderFd, t->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == t->device &&
                now.st_ino == t->inode)
                unlinkat(t->folderFd, t->name.c_str(), 0);
        }
        t->placed = false;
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

// SIGINT, SIGTERM and SIGHUP wait while the files change names: a Ctrl+C or a polite
// kill then ends the process just after the save, not between its renames.
class SignalsHeld {
public:
    void Hold() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        active_ = pthread_sigmask(SIG_BLOCK, &held, &before_) == 0;
    }
    ~SignalsHeld() {
        if (active_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

private:
    sigset_t before_{};
    bool active_ = false;
};

}  // namespace

std::string HiddenFileName(char kind, const HiddenOrigin& origin, long pid, const std::string& target) {
    char number[PidWidth + 1];
    std::snprintf(number, sizeof number, "%010ld", pid);
    std::string name = std::string(HiddenStart) + kind + '-' + origin.host + '-' + origin.boot + '-' +
                       origin.pidNamespace + '-' + number + '-' + Hex(RandomNumber(), RandomWidth);
    return target.empty() ? name : name + '-' + target;
}

HiddenOrigin ThisHiddenOrigin() { return Origin(); }

bool SaveFilesTogether(const std::vector<FileToSave>& files, SaveFailure& failure) {
    return SaveFilesTogether(files, {}, failure);
}

bool SaveFilesTogether(const std::vector<FileToSave>& files, const std::vector<SaveCheck>& checks,
                       SaveFailure& failure) {
    SignalsHeld signals;  // declared first: released only after ~Targets has tidied up
    Targets targets;
    targets.list.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        Target& t = targets.list[i];
        t.path = files[i].path;
        t.replace = files[i].replace;
        if (i < checks.size()) t.onlyIf = checks[i].onlyIf;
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
        if (fileSaveHooks.at) fileSaveHooks.at(SaveStep::TemporaryFlushed, i);
    }
    // Hidden names only now, so a process killed while writing leaves nothing behind.
    for (Target& t : targets.list)
        if (!NameAndClose(t)) return Fail(t, RefusalReason(t, errno), failure);

    signals.Hold();
    for (size_t i = 0; i < files.size(); ++i) {
        Target& t = targets.list[i];
        if (!Place(t, i)) {
            const int error = errno;
            PutBack(targets);
            return Fail(t, RefusalReason(t, error), failure);
        }
    }
    if (fileSaveHooks.at) fileSaveHooks.at(SaveStep::AllPlaced, 0);
    // The old files go before the folders are flushed: a process killed during that flush
    // leaves the new files and nothing else.
    for (Target& t : targets.list) {
        if (!t.backupName.empty()) unlinkat(t.folderFd, t.backupName.c_str(), 0);
        t.backupName.clear();
        t.movedAside = false;
    }
    if (fileSaveHooks.at) fileSaveHooks.at(SaveStep::FoldersFlushing, 0);
    if (!FlushFolders(targets)) {
        const int error = errno;
        return Fail(targets.list.back(),
                    "die neuen Dateien sind an ihrem Platz, aber der Ordner ließ sich nicht auf den Datenträger "
                    "schreiben (" + Reason(error) + ")",
                    failure);
    }
    for (size_t i = 0; i < checks.size() && i < files.size(); ++i)
        if (checks[i].placedAs) *checks[i].placedAs = FileIdentity{targets.list[i].device, targets.list[i].inode};
    return true;
}

HeldFile::HeldFile(const std::string& path) {
    // O_PATH: a file this user may not read can be held all the same; never a FIFO's open.
    fd_ = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        identity_ = FileIdentity{info.st_dev, info.st_ino};
        return;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

HeldFile::~HeldFile() {
    if (fd_ >= 0) close(fd_);
}

HeldFile::HeldFile(HeldFile&& other) noexcept : fd_(other.fd_), identity_(other.identity_) { other.fd_ = -1; }

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        identity_ = other.identity_;
        other.fd_ = -1;
    }
    return *this;
}

bool RemoveFileIfStill(const std::string& path, const FileIdentity& identity, SaveFailure& failure) {
    SignalsHeld signals;
    Targets targets;
    targets.list.resize(1);
    Target& t = targets.list[0];
    t.path = path;
    t.onlyIf = identity;
    if (const int error = Walk(t); error != 0) return Fail(t, Reason(error), failure);
    if (!t.existed) return true;
    if (!S_ISREG(t.old.st_mode) || FileIdentity{t.old.st_dev, t.old.st_ino} != identity)
        return Fail(t, Reason(NotTheCheckedFile), failure);
    SweepLeftovers(t.folderFd, t.folder);
    // Aside first, under a name that says where it came from, then looked at there: what
    // is removed is what was looked at. Should the process die in between, the next save
    // in the folder puts it back.
    signals.Hold();
    const std::string aside = HiddenName('m', t.name, NAME_MAX);
    if (fileSaveHooks.renameAt(t.folderFd, t.name.c_str(), t.folderFd, aside.c_str(), RENAME_NOREPLACE) != 0 &&
        (!NoRenameFlag(errno) || fileSaveHooks.renameAt(t.folderFd, t.name.c_str(), t.folderFd, aside.c_str(), 0) != 0)) {
        if (errno == ENOENT) return true;
        return Fail(t, RefusalReason(t, errno), failure);
    }
    if (!IsCheckedFile(t, aside)) {
        // Another file took the name meanwhile: it goes back, or keeps the hidden name
        // for the next save to put back should the name have been taken again.
        MoveToFreeName(t.folderFd, aside.c_str(), t.name.c_str());
        return Fail(t, Reason(NotTheCheckedFile), failure);
    }
    if (unlinkat(t.folderFd, aside.c_str(), 0) != 0) {
        const int error = errno;
        MoveToFreeName(t.folderFd, aside.c_str(), t.name.c_str());
        return Fail(t, RefusalReason(t, error), failure);
    }
    fileSaveHooks.fsync(t.folderFd);
    return true;
}

bool NameIsTaken(const std::string& path) {
    struct stat entry {}, target {};
    if (lstat(path.c_str(), &entry) != 0) return false;
    if (S_ISDIR(entry.st_mode)) return false;
    return !(S_ISLNK(entry.st_mode) && stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
}

int OpenFolderByLinkRule(const std::string& path) {
    Target t;
    t.path = (path.empty() ? std::string(".") : path) + "/.";
    t.folderOnly = true;
    const int error = Walk(t);
    if (error != 0) {
        errno = error == LinkRefused ? EACCES : error;
        return -1;
    }
    return t.folderFd;
}
