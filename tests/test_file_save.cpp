// Saving a pair of files all or nothing: injected failures at every step, real names,
// links, permissions, a full disk and a killed process.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "imaging/file_save.h"
#include "imaging/file_save_hooks.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

enum class Call { OpenUnnamed, Write, Close, LinkBackup, Rename, Fsync };

// Call `call` (a rename: onto the name `onto`, when given) fails with `error` the nth time
// it is made (0: every time).
struct Fault {
    Call call;
    int nth;
    int error;
    const char* onto = nullptr;
    int count = 0;
};

std::vector<Fault> faults;
std::function<void(size_t)> afterTemporary;

bool Fails(Call call, const char* to = nullptr) {
    for (Fault& f : faults) {
        if (f.call != call || (f.onto && (!to || std::strcmp(f.onto, to) != 0))) continue;
        if (++f.count == f.nth || f.nth == 0) {
            errno = f.error;
            return true;
        }
    }
    return false;
}

void InstallFaults(std::vector<Fault> chosen) {
    faults = std::move(chosen);
    fileSaveHooks.openAt = [](int folder, const char* name, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE && Fails(Call::OpenUnnamed)) return -1;
        return openat(folder, name, flags, mode);
    };
    fileSaveHooks.write = [](int file, const void* bytes, size_t count) -> ssize_t {
        if (Fails(Call::Write)) return -1;
        // Five bytes at a time, so a failure can come after part of a file is written.
        return write(file, bytes, count > 5 ? 5 : count);
    };
    fileSaveHooks.close = [](int file) {
        if (Fails(Call::Close)) {
            close(file);
            return -1;
        }
        return close(file);
    };
    fileSaveHooks.linkAt = [](int fromFolder, const char* from, int toFolder, const char* to, int flags) {
        if (flags == 0 && Fails(Call::LinkBackup)) return -1;
        return linkat(fromFolder, from, toFolder, to, flags);
    };
    fileSaveHooks.renameAt = [](int fromFolder, const char* from, int toFolder, const char* to) {
        if (Fails(Call::Rename, to)) return -1;
        return renameat(fromFolder, from, toFolder, to);
    };
    fileSaveHooks.fsync = [](int file) {
        if (Fails(Call::Fsync)) return -1;
        return fsync(file);
    };
    fileSaveHooks.afterTemporary = [](size_t index) {
        if (afterTemporary) afterTemporary(index);
    };
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

const std::vector<uint8_t> NewLarge{'n', 'e', 'w', ' ', 'l', 'a', 'r', 'g', 'e'};
const std::vector<uint8_t> NewSmall{'n', 'e', 'w', ' ', 's', 'm', 'a', 'l', 'l'};

class FileSaveTest : public ::testing::Test {
protected:
    void TearDown() override {
        RestoreFileSaveHooks();
        afterTemporary = nullptr;
    }
    bool Save(const std::string& large, const std::string& small) {
        return SaveFilesTogether({{large, &NewLarge}, {small, &NewSmall}}, failure);
    }
    TempDir folder;
    SaveFailure failure;
};

// Either both targets are new, or both are exactly as before; nothing else is in the folder.
void ExpectAllOrNothing(const std::string& dir, const std::string& large, const std::string& small, bool saved,
                        const std::string& oldLarge, const std::string& oldSmall) {
    if (saved) {
        EXPECT_EQ(Read(large), "new large");
        EXPECT_EQ(Read(small), "new small");
    } else {
        EXPECT_EQ(Read(large), oldLarge);
        EXPECT_EQ(Read(small), oldSmall);
    }
    for (const std::string& name : Listing(dir))
        EXPECT_TRUE(name == fs::path(large).filename() || name == fs::path(small).filename()) << "left over: " << name;
}

struct FaultCase {
    const char* what;
    std::vector<Fault> faults;
    bool saved;
    const char* failedFile;  // "large" or "small"
    const char* reason;
};

class SaveFaults : public FileSaveTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SaveFaults, LeaveBothFilesNewOrBothAsTheyWere) {
    const FaultCase& c = GetParam();
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "replacing" : "new files");
        const std::string large = folder.File("tart.png"), small = folder.File("tart_k.png");
        fs::remove(large);
        fs::remove(small);
        if (existing) {
            Write(large, "old large");
            Write(small, "old small");
        }
        InstallFaults(c.faults);
        const bool saved = Save(large, small);
        RestoreFileSaveHooks();
        EXPECT_EQ(saved, c.saved);
        ExpectAllOrNothing(folder.Path(), large, small, saved, existing ? "old large" : "<none>",
                           existing ? "old small" : "<none>");
        if (!c.saved) {
            EXPECT_EQ(failure.path, std::string(c.failedFile) == "large" ? large : small);
            EXPECT_NE(failure.reason.find(c.reason), std::string::npos) << failure.reason;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Injected, SaveFaults,
    ::testing::Values(
        FaultCase{"SecondRenameFails", {{Call::Rename, 1, EIO, "tart_k.png"}}, false, "small", strerror(EIO)},
        FaultCase{"FirstRenameFails", {{Call::Rename, 1, EACCES, "tart.png"}}, false, "large", "Schreibberechtigung"},
        FaultCase{"DiskFullInTheSecondFile", {{Call::Write, 4, ENOSPC}}, false, "small", "kein Platz"},
        FaultCase{"DiskFullAtOnce", {{Call::Write, 1, EDQUOT}}, false, "large", "kein Platz"},
        FaultCase{"ReadOnlyFileSystem", {{Call::OpenUnnamed, 1, EROFS}}, false, "large", "schreibgeschützt"},
        FaultCase{"CloseReportsItsOwnError", {{Call::Close, 2, EIO}}, false, "small", strerror(EIO)},
        FaultCase{"FileFlushFails", {{Call::Fsync, 2, EIO}}, false, "small", strerror(EIO)},
        FaultCase{"FolderFlushFails", {{Call::Fsync, 3, EIO}}, false, "small", strerror(EIO)},
        FaultCase{"NoHardLinksMovesTheOldFileAside", {{Call::LinkBackup, 0, EPERM}}, true, "", ""},
        FaultCase{"NoHardLinksAndTheLastRenameFails",
                  {{Call::LinkBackup, 0, EPERM}, {Call::Rename, 1, EIO, "tart_k.png"}},
                  false,
                  "small",
                  strerror(EIO)},
        FaultCase{"NoUnnamedFiles", {{Call::OpenUnnamed, 0, EOPNOTSUPP}}, true, "", ""},
        FaultCase{"NoUnnamedFilesAndTheSecondRenameFails",
                  {{Call::OpenUnnamed, 0, EOPNOTSUPP}, {Call::Rename, 1, ENOSPC, "tart_k.png"}},
                  false,
                  "small",
                  "kein Platz"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.what; });

TEST_F(FileSaveTest, ANameTooLongForTheSmallFileChangesNothing) {
    // The large name fits the folder's limit, the small one (two characters longer) does not.
    const long nameMax = pathconf(folder.Path().c_str(), _PC_NAME_MAX);
    const std::string stem(static_cast<size_t>(nameMax) - 4, 'a');
    const std::string large = folder.File(stem + ".png"), small = folder.File(stem + "_k.png");
    Write(large, "old large");
    EXPECT_FALSE(Save(large, small));
    EXPECT_EQ(failure.path, small);
    EXPECT_EQ(failure.reason, "der Name ist zu lang");
    EXPECT_EQ(Read(large), "old large");
    EXPECT_EQ(Listing(folder.Path()), std::set<std::string>{stem + ".png"});
}

TEST_F(FileSaveTest, AVanishedFolderLeavesNothing) {
    const std::string sub = folder.File("sub");
    fs::create_directory(sub);
    InstallFaults({});
    afterTemporary = [&](size_t index) {
        if (index == 0) fs::remove_all(sub);
    };
    EXPECT_FALSE(Save(sub + "/tart.png", sub + "/tart_k.png"));
    EXPECT_NE(failure.reason.find("existiert nicht"), std::string::npos) << failure.reason;
    EXPECT_TRUE(Listing(folder.Path()).empty());

    EXPECT_FALSE(Save(folder.File("gone/tart.png"), folder.File("gone/tart_k.png")));
    EXPECT_EQ(failure.path, folder.File("gone/tart.png"));
    EXPECT_EQ(failure.reason, "der Ordner existiert nicht");
}

std::set<ino_t> flushed;

// Flushes are merged where they can be (a folder shared by both files is flushed once),
// but every new file and every folder that got a name must still reach the disk.
TEST_F(FileSaveTest, EveryNewFileAndEveryFolderIsFlushed) {
    const std::string other = folder.File("other");
    fs::create_directory(other);
    fileSaveHooks.fsync = [](int file) {
        struct stat info {};
        if (fstat(file, &info) == 0) flushed.insert(info.st_ino);
        return fsync(file);
    };
    auto inode = [](const std::string& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_ino;
    };
    for (const std::string& smallFolder : {folder.Path(), other}) {
        SCOPED_TRACE(smallFolder);
        flushed.clear();
        const std::string large = folder.File("tart.png"), small = smallFolder + "/tart_k.png";
        ASSERT_TRUE(Save(large, small)) << failure.reason;
        EXPECT_EQ(flushed, (std::set<ino_t>{inode(large), inode(small), inode(folder.Path()), inode(smallFolder)}));
    }
}

TEST_F(FileSaveTest, PermissionsAreKeptWithoutSetIdBitsAndNewFilesFollowTheUmask) {
    const std::string large = folder.File("tart.png"), small = folder.File("tart_k.png");
    Write(large, "old large");
    chmod(large.c_str(), 06444);  // read-only, and setuid/setgid that must not reach a picture
    const mode_t before = umask(027);
    const bool saved = Save(large, small);
    umask(before);
    ASSERT_TRUE(saved) << failure.reason;
    struct stat info {};
    ASSERT_EQ(stat(large.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    ASSERT_EQ(stat(small.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ExpectAllOrNothing(folder.Path(), large, small, true, "", "");
}

TEST_F(FileSaveTest, ASymlinkedTargetIsWrittenThroughAndStaysALink) {
    const std::string real = folder.File("real");
    fs::create_directory(real);
    Write(real + "/tart.png", "old large");
    fs::create_directory(folder.File("shown"));
    fs::create_symlink("../real/tart.png", folder.File("shown/tart.png"));
    fs::create_symlink("../real/missing_k.png", folder.File("shown/tart_k.png"));  // dangling
    ASSERT_TRUE(Save(folder.File("shown/tart.png"), folder.File("shown/tart_k.png"))) << failure.reason;
    EXPECT_TRUE(fs::is_symlink(folder.File("shown/tart.png")));
    EXPECT_TRUE(fs::is_symlink(folder.File("shown/tart_k.png")));
    EXPECT_EQ(Read(real + "/tart.png"), "new large");
    EXPECT_EQ(Read(real + "/missing_k.png"), "new small");
    EXPECT_EQ(Listing(real), (std::set<std::string>{"tart.png", "missing_k.png"}));

    // A failure keeps the file behind the link as it was.
    InstallFaults({{Call::Rename, 1, EIO, "missing_k.png"}});
    Write(real + "/tart.png", "old large");
    EXPECT_FALSE(Save(folder.File("shown/tart.png"), folder.File("shown/tart_k.png")));
    EXPECT_EQ(Read(real + "/tart.png"), "old large");
    EXPECT_EQ(Read(real + "/missing_k.png"), "new small");
    EXPECT_EQ(Listing(real), (std::set<std::string>{"tart.png", "missing_k.png"}));
}

// A shared folder with the sticky bit where someone else owns the small file.
TEST_F(FileSaveTest, AStickyFolderSaysWhoMayReplaceTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    chmod(folder.Path().c_str(), 0755);
    const std::string shared = folder.File("shared");
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    const std::string large = shared + "/tart.png", small = shared + "/tart_k.png";
    Write(large, "old large");
    Write(small, "old small");
    const uid_t other = 65534;
    ASSERT_EQ(chown(large.c_str(), other, other), 0);

    // As the other user, who owns the large file but not the small one.
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(other) != 0 || setuid(other) != 0) _exit(3);
        SaveFailure refused;
        const bool saved = SaveFilesTogether({{large, &NewLarge}, {small, &NewSmall}}, refused);
        const bool told = refused.path == small && refused.reason.find("anderen Benutzer") != std::string::npos;
        _exit(saved ? 1 : told ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ExpectAllOrNothing(shared, large, small, false, "old large", "old small");

    // The same refusal where the kernel is the first to say no.
    ASSERT_EQ(chown(small.c_str(), other, other), 0);
    InstallFaults({{Call::Rename, 1, EPERM, "tart_k.png"}});
    EXPECT_FALSE(Save(large, small));
    EXPECT_EQ(failure.path, small);
    EXPECT_NE(failure.reason.find("anderen Benutzer"), std::string::npos) << failure.reason;
    ExpectAllOrNothing(shared, large, small, false, "old large", "old small");
}

TEST_F(FileSaveTest, AFullDiskLeavesTheOldPair) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    const std::string small_fs = folder.File("small_fs");
    fs::create_directory(small_fs);
    if (mount("tmpfs", small_fs.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount: " << errno;
    const std::string large = small_fs + "/tart.png", small = small_fs + "/tart_k.png";
    Write(large, std::string(12000, 'L'));
    Write(small, std::string(12000, 'S'));
    const std::vector<uint8_t> big(30000, 'x');
    const bool saved = SaveFilesTogether({{large, &big}, {small, &big}}, failure);
    EXPECT_FALSE(saved);
    EXPECT_EQ(failure.reason, "kein Platz mehr auf dem Datenträger");
    EXPECT_EQ(Read(large), std::string(12000, 'L'));
    EXPECT_EQ(Read(small), std::string(12000, 'S'));
    EXPECT_EQ(Listing(small_fs), (std::set<std::string>{"tart.png", "tart_k.png"}));
    umount(small_fs.c_str());
}

// The process killed after its first temporary file is complete.
void KillWhileSaving(const std::string& large, const std::string& small, bool unnamed) {
    const pid_t child = fork();
    if (child == 0) {
        InstallFaults(unnamed ? std::vector<Fault>{} : std::vector<Fault>{{Call::OpenUnnamed, 0, EOPNOTSUPP}});
        afterTemporary = [](size_t) { raise(SIGKILL); };
        SaveFailure ignored;
        SaveFilesTogether({{large, &NewLarge}, {small, &NewSmall}}, ignored);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(FileSaveTest, AKilledSaveLeavesNoStrayFile) {
    const std::string large = folder.File("tart.png"), small = folder.File("tart_k.png");
    Write(large, "old large");
    KillWhileSaving(large, small, true);
    EXPECT_EQ(Read(large), "old large");
    EXPECT_EQ(Listing(folder.Path()), std::set<std::string>{"tart.png"}) << "unnamed files die with the process";

    // Without unnamed files the dead process's files (both are written before the first
    // is flushed) stay until the next save in that folder.
    KillWhileSaving(large, small, false);
    EXPECT_EQ(Listing(folder.Path()).size(), 3u);
    ASSERT_TRUE(Save(large, small)) << failure.reason;
    ExpectAllOrNothing(folder.Path(), large, small, true, "", "");
}

}  // namespace
