// The one place that puts files on disk, all or nothing.
//
// Every name is checked (folder, length, not a folder) before a byte is written. Each
// file's bytes go to an unnamed temporary file in its target's folder (O_TMPFILE), which
// the kernel discards whatever happens to the process; it gets a hidden name only just
// before it is renamed over its target. Where the file system has no unnamed files, the
// temporary file carries a hidden name from the start that says which host, boot and
// process made it; the first save of a later process in that folder removes those of
// processes that surely no longer run.
// A replaced file keeps a second, hidden name until every target holds its new file, so
// a failure at any step puts every old file back. The new files are flushed to disk
// before the first rename, the folders after the last.
//
// Paths are walked one folder at a time without letting the kernel follow a link, so the
// rule the kernel may or may not apply (its protected_symlinks setting) is applied here
// every time: a symbolic link in a folder that everybody may write to and that has the
// sticky bit (/tmp) is followed only when it belongs to this user or to the folder's
// owner. Other links are followed: a target that is a link stays a link, the file it
// points to gets the new bytes.
//
// A replaced file keeps its permission bits (without setuid, setgid and sticky), its
// group, its owner where the process may give the file to that owner, its access ACL and
// its user.* extended attributes; a new file gets 0666 less the umask.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A file as the file system knows it, whatever name it is reached by.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileToSave {
    std::string path;
    const std::vector<uint8_t>* bytes = nullptr;
    // False: a name that is taken is an error, decided in the same step that puts the
    // new file in place, so a file another process creates meanwhile is never replaced.
    bool replace = true;
};

// A file kept open so that its device and inode name no other file while it is: a file
// removed meanwhile cannot hand its inode number to a new one.
class HeldFile {
public:
    HeldFile() = default;
    // Opens path without following a link as its last step; Held() says whether it worked.
    explicit HeldFile(const std::string& path);
    ~HeldFile();
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool Held() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    const FileIdentity& Identity() const { return identity_; }

private:
    int fd_ = -1;
    FileIdentity identity_;
};

// What a save checks and tells about one of its files, beyond FileToSave.
struct SaveCheck {
    // Set: a taken name is replaced only while it is this very file, a regular file that
    // the name reaches without a link as its last step. Looked at again in the step that
    // replaces it, so a file or link put there since the caller checked is never
    // replaced; a name that has become free gets the new file. The caller holds the file
    // open (HeldFile) from its check to the end of the save.
    std::optional<FileIdentity> onlyIf;
    // Set: receives the new file's identity once the save has succeeded.
    FileIdentity* placedAs = nullptr;
};

struct SaveFailure {
    std::string path;    // the file that could not be saved
    std::string reason;  // why, in German
};

// Writes every file, or none: afterwards either every target holds its new bytes, or
// every target is exactly what it was (the same file, or still missing), and no temporary
// file is left. Only a crash in the few microseconds between the renames can leave an
// earlier target replaced and a later one old. The one failure reported after the
// renames is a folder that could not be flushed to disk: the new files are then in
// place, but may not survive a power cut.
// SIGINT, SIGTERM and SIGHUP are held back in the calling thread from the first rename
// to the end of the last flush, so they end the process only after the save.
bool SaveFilesTogether(const std::vector<FileToSave>& files, SaveFailure& failure);
// The same, with checks[i] for files[i] (fewer checks: none for the rest).
bool SaveFilesTogether(const std::vector<FileToSave>& files, const std::vector<SaveCheck>& checks,
                       SaveFailure& failure);

// Removes path only while it is still the file identity names: a regular file the name
// reaches without a link as its last step (the caller holds it open, see HeldFile). The
// entry is first moved to a hidden name in its folder and looked at there, so a file or
// link put in its place meanwhile is never removed but goes back under its name. True
// when it is gone (also when it was gone already); false with failure otherwise.
bool RemoveFileIfStill(const std::string& path, const FileIdentity& identity, SaveFailure& failure);

// True when the name is taken in any form: a file (readable or not), a dangling link or
// anything else but a folder (or a link to one).
bool NameIsTaken(const std::string& path);

// The folder opened for reading its entries (O_DIRECTORY), each step of the path taken as
// a save takes it: a link the sticky-folder rule forbids is not followed. -1 with errno
// (EACCES for such a link) when it cannot be.
int OpenFolderByLinkRule(const std::string& path);
