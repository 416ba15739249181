// Saving a pair of files all or nothing: injected failures at every step, real names,
// links, permissions, a full disk and a killed process.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "os/file_save.h"
#include "os/file_save_hooks.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Rename: any rename but a swap; NoReplace and Exchange: only renames with that flag.
enum class Call { OpenUnnamed, Write, Close, LinkBackup, Rename, NoReplace, Exchange, Fsync };

// Call `call` (a rename: onto the name `onto`, when given) fails with `error` the nth time
// it is made (0: every time).
struct Fault {
    // Call is the kind of call to break; nth is the 1-based count of matching calls at which the
    // fault fires, and 0 makes it fire on every match; error becomes errno; onto, when set, limits
    // a rename fault to that target name; count is bumped by Fails on each matching call.
    Call call;
    int nth;
    int error;
    const char* onto = nullptr;
    int count = 0;
};

// Namespace-level so that the capture-free hook lambdas installed below can reach it;
// InstallFaults replaces it as a whole, which also resets every count.
std::vector<Fault> faults;
// Called by the step hook with the step reached and the index of the file in the pair; the tests
// use 0 for the large file and 1 for the small one. Left empty, it does nothing.
std::function<void(SaveStep, size_t)> atStep;
// Run just before a swap of names or a link of an old file's second name is tried.
std::function<void(Call)> beforeCall;

// Walks the faults in order; a fault matches when its kind is this call and, if it names a target,
// the rename target is that same name. Each match bumps the fault's count. The first fault whose
// count reaches nth, or whose nth is 0, sets errno and makes the call fail. Later faults are then
// not counted for that call. For example, {Rename, 1, EIO, "tart_k.png"} lets renames onto
// "tart.png" through and fails only the first one onto "tart_k.png".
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

// Takes the fault list by value, so each install starts with fresh counts. Every hook asks Fails
// before doing the real system call, so a chosen call fails without touching the file system.
void InstallFaults(std::vector<Fault> chosen) {
    faults = std::move(chosen);
    fileSaveHooks.openAt = [](int folder, const char* name, int flags, mode_t mode) {
        // The whole O_TMPFILE mask is compared, not just any bit of it. On Linux that flag
        // includes the O_DIRECTORY bit, so ordinary opens of folders are never counted as unnamed
        // opens.
        if ((flags & O_TMPFILE) == O_TMPFILE && Fails(Call::OpenUnnamed)) return -1;
        return openat(folder, name, flags, mode);
    };
    fileSaveHooks.write = [](int file, const void* bytes, size_t count) -> ssize_t {
        // Each write call is counted. A nine-byte text takes two writes (five bytes, then four),
        // so nth 4 lands on the second chunk of the second file.
        if (Fails(Call::Write)) return -1;
        // Five bytes at a time, so a failure can come after part of a file is written.
        return write(file, bytes, count > 5 ? 5 : count);
    };
    fileSaveHooks.close = [](int file) {
        // An injected failure still closes the descriptor, so the save sees a failing close
        // without leaking the file.
        if (Fails(Call::Close)) {
            close(file);
            return -1;
        }
        return close(file);
    };
    fileSaveHooks.linkAt = [](int fromFolder, const char* from, int toFolder, const char* to, int flags) {
        // Only links with no flags count as LinkBackup. Links made with other flags pass through
        // without a fault and without calling beforeCall.
        if (flags == 0 && beforeCall) beforeCall(Call::LinkBackup);
        if (flags == 0 && Fails(Call::LinkBackup)) return -1;
        return linkat(fromFolder, from, toFolder, to, flags);
    };
    fileSaveHooks.renameAt = [](int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
        // Swaps count as Exchange. Every other rename, RENAME_NOREPLACE included, first counts as
        // Rename. A no-replace rename is then checked a second time as NoReplace, so either kind
        // of fault can break it.
        if (beforeCall) beforeCall(flags == RENAME_EXCHANGE ? Call::Exchange : Call::Rename);
        if (flags == RENAME_EXCHANGE ? Fails(Call::Exchange, to) : Fails(Call::Rename, to)) return -1;
        if (flags == RENAME_NOREPLACE && Fails(Call::NoReplace, to)) return -1;
        return renameat2(fromFolder, from, toFolder, to, flags);
    };
    fileSaveHooks.fsync = [](int file) {
        if (Fails(Call::Fsync)) return -1;
        return fsync(file);
    };
    // Forwards each step the save reports to whatever atStep holds at that moment, so a test can
    // change atStep between saves without reinstalling the hooks.
    fileSaveHooks.at = [](SaveStep step, size_t index) {
        if (atStep) atStep(step, index);
    };
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Creates or truncates the file. The stream is a temporary, so the file is flushed and closed
// before the next line.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Errors are swallowed, so a folder that does not exist lists as an empty set rather than
// throwing.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

// Both payloads are nine bytes, which the five-byte write hook splits into two writes per file.
const std::vector<uint8_t> NewLarge{'n', 'e', 'w', ' ', 'l', 'a', 'r', 'g', 'e'};
const std::vector<uint8_t> NewSmall{'n', 'e', 'w', ' ', 's', 'm', 'a', 'l', 'l'};

class FileSaveTest : public ::testing::Test {
protected:
    // Hooks and the two callbacks are reset after each test so that no fault leaks into the next.
    // The faults list itself is only replaced by the next InstallFaults.
    void TearDown() override {
        RestoreFileSaveHooks();
        atStep = nullptr;
        beforeCall = nullptr;
    }
    // Saves the fixed pair of payloads, large first, and leaves any error in the fixture's failure
    // member.
    bool Save(const std::string& large, const std::string& small) {
        return SaveFilesTogether({{large, &NewLarge}, {small, &NewSmall}}, failure);
    }
    // A fresh folder for each test.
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
    // Any other entry, such as a temporary or a moved-aside old file, fails the check and is named
    // in the message.
    for (const std::string& name : Listing(dir))
        EXPECT_TRUE(name == fs::path(large).filename() || name == fs::path(small).filename()) << "left over: " << name;
}

// One injected-fault scenario. failedFile and reason are only checked when saved is false; reason
// need only occur somewhere in the reported text.
struct FaultCase {
    const char* what;
    std::vector<Fault> faults;
    bool saved;
    const char* failedFile;  // "large" or "small"
    const char* reason;
    // With this set, the files are compared against the new contents even though the save returned
    // false.
    bool newOnDisk = false;  // reported as failed, but both new files are in place
};

class SaveFaults : public FileSaveTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SaveFaults, LeaveBothFilesNewOrBothAsTheyWere) {
    const FaultCase& c = GetParam();
    // Each scenario runs twice: once replacing existing files and once creating both names from
    // nothing.
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "replacing" : "new files");
        const std::string large = folder.File("tart.png"), small = folder.File("tart_k.png");
        // Clears what the previous round left, so the second round really starts without files.
        fs::remove(large);
        fs::remove(small);
        if (existing) {
            Write(large, "old large");
            Write(small, "old small");
        }
        // Installed per round from a copy of the case's faults, so the counts start at zero each
        // time.
        InstallFaults(c.faults);
        const bool saved = Save(large, small);
        // The real calls are put back before checking, so the checks themselves never hit a fault.
        RestoreFileSaveHooks();
        EXPECT_EQ(saved, c.saved);
        ExpectAllOrNothing(folder.Path(), large, small, saved || c.newOnDisk, existing ? "old large" : "<none>",
                           existing ? "old small" : "<none>");
        if (!c.saved) {
            // The failure must name the file of the pair at fault, and its reason must contain the
            // expected text.
            EXPECT_EQ(failure.path, std::string(c.failedFile) == "large" ? large : small);
            EXPECT_NE(failure.reason.find(c.reason), std::string::npos) << failure.reason;
        }
    }
}

// Counts follow the pair's order, large then small. With two writes per file, Write nth 4 is the
// second chunk of the small file and nth 1 the first chunk of the large one. Close nth 2 and Fsync
// nth 2 hit the small file. Fsync nth 3 comes after both files' flushes, when both share one
// folder. Faults with nth 0 remove a feature, such as hard links, swaps, no-replace renames or
// unnamed files, for the whole save, and those cases must still succeed.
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
        // The old files are gone by then: a kill during that flush must leave nothing else.
        FaultCase{"FolderFlushFailsAfterTheRenames", {{Call::Fsync, 3, EIO}}, false, "small", strerror(EIO), true},
        FaultCase{"NoHardLinksSwapsTheNames", {{Call::LinkBackup, 0, EPERM}}, true, "", ""},
        FaultCase{"NoHardLinksAndTheLastSwapFails",
                  {{Call::LinkBackup, 0, EPERM}, {Call::Exchange, 1, EIO, "tart_k.png"}, {Call::Rename, 1, EIO, "tart_k.png"}},
                  false,
                  "small",
                  strerror(EIO)},
        FaultCase{"NoHardLinksNoSwapMovesTheOldFileAside",
                  {{Call::LinkBackup, 0, EPERM}, {Call::Exchange, 0, EINVAL}},
                  true,
                  "",
                  ""},
        FaultCase{"NoHardLinksNoSwapAndTheLastRenameFails",
                  {{Call::LinkBackup, 0, EPERM}, {Call::Exchange, 0, EINVAL}, {Call::Rename, 1, EIO, "tart_k.png"}},
                  false,
                  "small",
                  strerror(EIO)},
        FaultCase{"NoRenameWithoutReplacing", {{Call::NoReplace, 0, EINVAL}}, true, "", ""},
        FaultCase{"NoRenameWithoutReplacingNorHardLinks",
                  {{Call::NoReplace, 0, EINVAL}, {Call::LinkBackup, 0, EPERM}},
                  true,
                  "",
                  ""},
        FaultCase{"NoUnnamedFiles", {{Call::OpenUnnamed, 0, EOPNOTSUPP}}, true, "", ""},
        FaultCase{"NoUnnamedFilesAndTheSecondRenameFails",
                  {{Call::OpenUnnamed, 0, EOPNOTSUPP}, {Call::Rename, 1, ENOSPC, "tart_k.png"}},
                  false,
                  "small",
                  "kein Platz"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.what; });

// With the folder limit at 255, the stem has 251 characters. That makes the large name 255
// characters, which fits, and the small one 257, which does not.
TEST_F(FileSaveTest, ANameTooLongForTheSmallFileChangesNothing) {
    // The large name fits the folder's limit, the small one (two characters longer) does not.
    const long nameMax = pathconf(folder.Path().c_str(), _PC_NAME_MAX);
    const std::string stem(static_cast<size_t>(nameMax) - 4, 'a');
    const std::string large = folder.File(stem + ".png"), small = folder.File(stem + "_k.png");
    Write(large, "old large");
    // The large file already exists and must survive the refusal unchanged. The listing check
    // below also shows that no small file or temporary was left.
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
    // The folder is removed once the first file's temporary has been flushed, so the save loses
    // its folder partway through.
    atStep = [&](SaveStep step, size_t index) {
        if (step == SaveStep::TemporaryFlushed && index == 0) fs::remove_all(sub);
    };
    EXPECT_FALSE(Save(sub + "/tart.png", sub + "/tart_k.png"));
    EXPECT_NE(failure.reason.find("existiert nicht"), std::string::npos) << failure.reason;
    // After a failure, not even the removed subfolder may be recreated.
    EXPECT_TRUE(Listing(folder.Path()).empty());

    // A folder missing from the start is reported against the first file of the pair, with the
    // exact reason text.
    EXPECT_FALSE(Save(folder.File("gone/tart.png"), folder.File("gone/tart_k.png")));
    EXPECT_EQ(failure.path, folder.File("gone/tart.png"));
    EXPECT_EQ(failure.reason, "der Ordner existiert nicht");
}

// A namespace-level set, so that the capture-free fsync hook below can record into it.
std::set<ino_t> flushed;

// Flushes are merged where they can be (a folder shared by both files is flushed once),
// but every new file and every folder that got a name must still reach the disk.
TEST_F(FileSaveTest, EveryNewFileAndEveryFolderIsFlushed) {
    const std::string other = folder.File("other");
    fs::create_directory(other);
    // Records the inode of every descriptor flushed, whether file or folder, and then flushes it
    // for real. Only this hook is replaced; every other call stays real.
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
    // In the first round both files share one folder, so the expected set holds three inodes. In
    // the second the small file sits in its own folder, so it holds four.
    for (const std::string& smallFolder : {folder.Path(), other}) {
        SCOPED_TRACE(smallFolder);
        flushed.clear();
        const std::string large = folder.File("tart.png"), small = smallFolder + "/tart_k.png";
        ASSERT_TRUE(Save(large, small)) << failure.reason;
        // The sets must be equal, so a flush of any other inode fails the test. Because it is a
        // set, flushing the same inode twice goes unnoticed.
        EXPECT_EQ(flushed, (std::set<ino_t>{inode(large), inode(small), inode(folder.Path()), inode(smallFolder)}));
    }
}

TEST_F(FileSaveTest, PermissionsAreKeptWithoutSetIdBitsAndNewFilesFollowTheUmask) {
    const std::string large = folder.File("tart.png"), small = folder.File("tart_k.png");
    Write(large, "old large");
    chmod(large.c_str(), 06444);  // read-only, and setuid/setgid that must not reach a picture
    // The umask only applies to the file that is new. The old umask is restored before any
    // assertion can end the test.
    const mode_t before = umask(027);
    const bool saved = Save(large, small);
    umask(before);
    ASSERT_TRUE(saved) << failure.reason;
    struct stat info {};
    ASSERT_EQ(stat(large.c_str(), &info), 0);
    // The old mode was 06444. The replacement keeps 0444 and loses the set-user-ID and
    // set-group-ID bits.
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    ASSERT_EQ(stat(small.c_str(), &info), 0);
    // The new small file gets 0666 minus the umask 027, which is 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ExpectAllOrNothing(folder.Path(), large, small, true, "", "");
}

TEST_F(FileSaveTest, ASymlinkedTargetIsWrittenThroughAndStaysALink) {
    const std::string real = folder.File("real");
    fs::create_directory(real);
    Write(real + "/tart.png", "old large");
    fs::create_directory(folder.File("shown"));
    // Both links are relative to the "shown" folder, so they resolve into "real". The small one
    // points at a file that does not exist yet.
    fs::create_symlink("../real/tart.png", folder.File("shown/tart.png"));
    fs::create_symlink("../real/missing_k.png", folder.File("shown/tart_k.png"));  // dangling
    ASSERT_TRUE(Save(folder.File("shown/tart.png"), folder.File("shown/tart_k.png"))) << failure.reason;
    EXPECT_TRUE(fs::is_symlink(folder.File("shown/tart.png")));
    EXPECT_TRUE(fs::is_symlink(folder.File("shown/tart_k.png")));
    EXPECT_EQ(Read(real + "/tart.png"), "new large");
    // The dangling link's target is created behind it, under the target's name.
    EXPECT_EQ(Read(real + "/missing_k.png"), "new small");
    EXPECT_EQ(Listing(real), (std::set<std::string>{"tart.png", "missing_k.png"}));

    // A failure keeps the file behind the link as it was.
    InstallFaults({{Call::Rename, 1, EIO, "missing_k.png"}});
    // The fault names "missing_k.png", not "tart_k.png", so it only fires if the save renames onto
    // the name behind the link. The large file is reset to its old text so a rollback can be seen.
    Write(real + "/tart.png", "old large");
    EXPECT_FALSE(Save(folder.File("shown/tart.png"), folder.File("shown/tart_k.png")));
    EXPECT_EQ(Read(real + "/tart.png"), "old large");
    // The small file still holds its content from the first save.
    EXPECT_EQ(Read(real + "/missing_k.png"), "new small");
    EXPECT_EQ(Listing(real), (std::set<std::string>{"tart.png", "missing_k.png"}));
}

// A shared folder with the sticky bit where someone else owns the small file.
TEST_F(FileSaveTest, AStickyFolderSaysWhoMayReplaceTheFile) {
    // Requires root, since it hands files to another user and then drops to that user in a child.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    // Lets the other user reach the folders inside the temporary folder.
    chmod(folder.Path().c_str(), 0755);
    const std::string shared = folder.File("shared");
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    const std::string large = shared + "/tart.png", small = shared + "/tart_k.png";
    Write(large, "old large");
    Write(small, "old small");
    // The user ID 65534 is also used as the group ID.
    const uid_t other = 65534;
    ASSERT_EQ(chown(large.c_str(), other, other), 0);

    // As the other user, who owns the large file but not the small one.
    const pid_t child = fork();
    // Fork keeps the test process as root. The child's exit code says what happened: 0 refused
    // with the expected path and reason, 1 saved, 2 refused for another reason, 3 could not switch
    // user.
    if (child == 0) {
        if (setgid(other) != 0 || setuid(other) != 0) _exit(3);
        SaveFailure refused;
        const bool saved = SaveFilesTogether({{large, &NewLarge}, {small, &NewSmall}}, refused);
        const bool told = refused.path == small && refused.reason.find("anderen Benutzer") != std::string::npos;
        // _exit skips the child's copies of the test framework, so it cannot report or clean up in
        // the parent's place.
        _exit(saved ? 1 : told ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ExpectAllOrNothing(shared, large, small, false, "old large", "old small");

    // The same refusal where the kernel is the first to say no.
    ASSERT_EQ(chown(small.c_str(), other, other), 0);
    // Back in the root parent, the small file now belongs to the other user too. The refusal comes
    // from the injected EPERM on the rename onto the small name, and its reason must still name
    // another user.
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
    // A 64 KiB tmpfs holds the 24,000 bytes of old files. It has no room for two more 30,000-byte
    // files while the old ones still exist.
    if (mount("tmpfs", small_fs.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount: " << errno;
    const std::string large = small_fs + "/tart.png", small = small_fs + "/tart_k.png";
    Write(large, std::string(12000, 'L'));
    Write(small, std::string(12000, 'S'));
    const std::vector<uint8_t> big(30000, 'x');
    const bool saved = SaveFilesTogether({{large, &big}, {small, &big}}, failure);
    EXPECT_FALSE(saved);
    // The exact reason text is expected, and both old files must keep every byte.
    EXPECT_EQ(failure.reason, "kein Platz mehr auf dem Datenträger");
    EXPECT_EQ(Read(large), std::string(12000, 'L'));
    EXPECT_EQ(Read(small), std::string(12000, 'S'));
    EXPECT_EQ(Listing(small_fs), (std::set<std::string>{"tart.png", "tart_k.png"}));
    // Reached even when the checks above fail, since they do not end the test.
    umount(small_fs.c_str());
}

// The process killed after its first temporary file is complete.
void KillWhileSaving(const std::string& large, const std::string& small, bool unnamed) {
    // The child installs the faults and raises SIGKILL itself at the first TemporaryFlushed step.
    // The parent only checks that the child died of that signal.
    const pid_t child = fork();
    if (child == 0) {
        // With unnamed=false every O_TMPFILE open fails with EOPNOTSUPP, so the save has to write
        // its temporaries under names in the folder.
        InstallFaults(unnamed ? std::vector<Fault>{} : std::vector<Fault>{{Call::OpenUnnamed, 0, EOPNOTSUPP}});
        atStep = [](SaveStep step, size_t) {
            if (step == SaveStep::TemporaryFlushed) raise(SIGKILL);
        };
        SaveFailure ignored;
        SaveFilesTogether({{large, &NewLarge}, {small, &NewSmall}}, ignored);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // ASSERT in a void function only ends this helper. The calling test continues and checks what
    // is on disk.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The first kill uses unnamed temporaries, the second named ones.
TEST_F(FileSaveTest, AKilledSaveLeavesNoStrayFile) {
    const std::string large = folder.File("tart.png"), small = folder.File("tart_k.png");
    Write(large, "old large");
    KillWhileSaving(large, small, true);
    EXPECT_EQ(Read(large), "old large");
    EXPECT_EQ(Listing(folder.Path()), std::set<std::string>{"tart.png"}) << "unnamed files die with the process";

    // Without unnamed files the dead process's files (both are written before the first
    // is flushed) stay until the next save in that folder.
    KillWhileSaving(large, small, false);
    // The old large file plus the two named temporaries of the dead process.
    EXPECT_EQ(Listing(folder.Path()).size(), 3u);
    // This save in the same folder must remove those leftovers as well as write the new pair.
    ASSERT_TRUE(Save(large, small)) << failure.reason;
    ExpectAllOrNothing(folder.Path(), large, small, true, "", "");
}

// ---- names that must never be replaced ----------------------------------------------------

// Another process takes the small name while this save writes: the large file just placed
// goes again, and the other process's file stays.
TEST_F(FileSaveTest, ANameTakenMeanwhileFailsThePairAndKeepsTheOtherFile) {
    // Each round deletes both names so that both start absent.
    const std::string large = folder.File("tart.png"), small = folder.File("tart_k.png");
    // With noRenameFlag set, no-replace renames fail with EINVAL, so the save has to fall back to
    // another way of not replacing.
    for (const bool noRenameFlag : {false, true}) {
        SCOPED_TRACE(noRenameFlag ? "by hard link" : "by rename without replacing");
        fs::remove(large);
        Write(small, "");
        fs::remove(small);
        InstallFaults(noRenameFlag ? std::vector<Fault>{{Call::NoReplace, 0, EINVAL}} : std::vector<Fault>{});
        // Once the small file's temporary is flushed, another writer takes the small name.
        atStep = [&](SaveStep step, size_t index) {
            if (step == SaveStep::TemporaryFlushed && index == 1) Write(small, "other");
        };
        // The third member is false for both files. With it, an existing name must not be
        // replaced; that is what the test requires.
        EXPECT_FALSE(SaveFilesTogether({{large, &NewLarge, false}, {small, &NewSmall, false}}, failure));
        EXPECT_EQ(failure.path, small);
        EXPECT_EQ(failure.reason, "eine Datei dieses Namens gibt es schon");
        // The large name must be absent again, and the other writer's "other" file must stay.
        ExpectAllOrNothing(folder.Path(), large, small, false, "<none>", "other");
    }
    // Taken before the save starts: refused before anything is written, the other file kept.
    RestoreFileSaveHooks();
    // The small name still holds "other" from the loop, so the save has to refuse before writing
    // anything.
    EXPECT_FALSE(SaveFilesTogether({{large, &NewLarge, false}, {small, &NewSmall, false}}, failure));
    EXPECT_EQ(failure.path, small);
    ExpectAllOrNothing(folder.Path(), large, small, false, "<none>", "other");
}

// Two processes save the same names at the same time, neither may replace: each pair is
// saved by exactly one of them, whole, and the other is told.
TEST_F(FileSaveTest, TwoProcessesSavingTheSameNamesNeverReplaceEachOther) {
    // Forty pairs, each fought over by both children.
    constexpr int Pairs = 40;
    int start[2], results[2][2];
    // The start pipe is a barrier. The children block in read until every write end is closed, and
    // only the parent's close after both forks closes the last one.
    ASSERT_EQ(pipe(start), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(pipe(results[c]), 0);
        children[c] = fork();
        if (children[c] == 0) {
            // The child drops its own copy of the write end. Otherwise read would never see end of
            // file.
            close(start[1]);
            char go;
            // Any byte arriving, rather than end of file, counts as a broken start.
            if (read(start[0], &go, 1) != 0) _exit(3);  // every child starts when the pipe closes
            // One character per pair: 'S' saved, 'R' refused because the name exists, '-' failed
            // in any other way. Child 0 writes "A" and child 1 writes "B".
            std::string saved(Pairs, '-');
            const std::vector<uint8_t> mine{static_cast<uint8_t>('A' + c)};
            for (int i = 0; i < Pairs; ++i) {
                const std::string stem = folder.File(std::to_string(i));
                SaveFailure refused;
                if (SaveFilesTogether({{stem + ".png", &mine, false}, {stem + "_k.png", &mine, false}}, refused))
                    saved[static_cast<size_t>(i)] = 'S';
                else if (refused.reason == "eine Datei dieses Namens gibt es schon")
                    saved[static_cast<size_t>(i)] = 'R';
            }
            // Forty bytes go into the pipe before the parent reads. That is far below a pipe's
            // capacity, so the write does not block the child's exit.
            _exit(write(results[c][1], saved.data(), saved.size()) == Pairs ? 0 : 4);
        }
        // The parent keeps only the read end, so the child's write end is the only one left.
        close(results[c][1]);
    }
    close(start[0]);
    close(start[1]);
    std::string outcome[2];
    for (int c = 0; c < 2; ++c) {
        int status = 0;
        ASSERT_EQ(waitpid(children[c], &status, 0), children[c]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        outcome[c].resize(Pairs);
        ASSERT_EQ(read(results[c][0], outcome[c].data(), Pairs), Pairs);
        close(results[c][0]);
    }
    for (int i = 0; i < Pairs; ++i) {
        SCOPED_TRACE(i);
        const char a = outcome[0][static_cast<size_t>(i)], b = outcome[1][static_cast<size_t>(i)];
        // For each pair exactly one child saved and the other was refused. A '-' or two successes
        // fail the test.
        ASSERT_TRUE((a == 'S' && b == 'R') || (a == 'R' && b == 'S')) << a << b;
        const std::string winner(1, a == 'S' ? 'A' : 'B');
        // Both files of a pair must come from the same child, so a pair is never mixed.
        EXPECT_EQ(Read(folder.File(std::to_string(i) + ".png")), winner);
        EXPECT_EQ(Read(folder.File(std::to_string(i) + "_k.png")), winner);
    }
    // Two names per pair and nothing more: no temporary of either child may remain.
    EXPECT_EQ(Listing(folder.Path()).size(), 2u * Pairs) << "no hidden file left";
}

// ---- links in shared sticky folders ---------------------------------------------------------

struct LinkCase {
    // The folder owner and link owner are user IDs given to the shared folder and to the link
    // itself.
    const char* what;
    uid_t folderOwner, linkOwner;
    bool linkIsFolder;  // the link stands for a folder on the way, not for the file
    // Whether the save is expected to go through the link and overwrite the file in "home".
    bool followed;
};

class StickyLinks : public FileSaveTest, public ::testing::WithParamInterface<LinkCase> {};

// Runs as root with a sticky, world-writable shared folder. A link in it points into "home", whose
// file must only change when the link may be followed.
TEST_P(StickyLinks, AreFollowedOnlyWhenTheyBelongToTheUserOrTheFolderOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    const LinkCase& c = GetParam();
    // Lets other users reach the folders inside the temporary folder.
    chmod(folder.Path().c_str(), 0755);
    const std::string shared = folder.File("shared"), home = folder.File("home");
    fs::create_directory(shared);
    fs::create_directory(home);
    ASSERT_EQ(chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    chmod(shared.c_str(), 01777);
    Write(home + "/bashrc_k.png", "precious");
    const std::string link = shared + (c.linkIsFolder ? "/into" : "/tart_k.png");
    fs::create_symlink(c.linkIsFolder ? home : home + "/bashrc_k.png", link);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    // Through a folder link both names of the pair cross the link, and the small one lands on
    // "bashrc_k.png". Through a file link only the small name does.
    const std::string stem = c.linkIsFolder ? shared + "/into/bashrc" : shared + "/tart";
    const bool saved = Save(stem + ".png", stem + "_k.png");
    EXPECT_EQ(saved, c.followed) << failure.reason;
    EXPECT_EQ(Read(home + "/bashrc_k.png"), c.followed ? "new small" : "precious");
    if (!c.followed) {
        // For a folder link the large name is the first one that crosses it; for a file link it is
        // the small name.
        EXPECT_EQ(failure.path, stem + (c.linkIsFolder ? ".png" : "_k.png")) << "the first name that crosses it";
        EXPECT_NE(failure.reason.find("Verknüpfung eines anderen Benutzers"), std::string::npos) << failure.reason;
        // Only the link itself is left in the shared folder, so not even a temporary was written
        // before the refusal.
        EXPECT_EQ(Listing(shared), std::set<std::string>{fs::path(link).filename()}) << "nothing written";
        EXPECT_EQ(Listing(home), std::set<std::string>{"bashrc_k.png"});
    }
}

// The last two cases are followed: one link belongs to the running user, root, and one to the
// folder's owner.
constexpr uid_t Root = 0, Nobody = 65534;
INSTANTIATE_TEST_SUITE_P(Owners, StickyLinks,
                         ::testing::Values(LinkCase{"AnotherUsersLinkToTheFile", Root, Nobody, false, false},
                                           LinkCase{"AnotherUsersLinkToAFolder", Root, Nobody, true, false},
                                           LinkCase{"OwnLink", Nobody, Root, false, true},
                                           LinkCase{"TheFolderOwnersLink", Nobody, Nobody, true, true}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.what; });

// ---- kills and signals after the renames -----------------------------------------------------

// Runs a save of the pair in a child that dies or is signalled at `step`; returns its wait status.
int SaveInChild(const std::string& large, const std::string& small, std::vector<Fault> chosen, SaveStep at,
                int signal) {
    // Static so the capture-free step lambda can read them. They are set before the fork, so the
    // child's copies hold this call's values.
    static int sent;
    static SaveStep when;
    sent = signal;
    when = at;
    const pid_t child = fork();
    if (child == 0) {
        InstallFaults(std::move(chosen));
        // Only the first file's report of the chosen step raises the signal.
        atStep = [](SaveStep step, size_t index) {
            if (step == when && index == 0) raise(sent);
        };
        SaveFailure ignored;
        const bool saved = SaveFilesTogether({{large, &NewLarge}, {small, &NewSmall}}, ignored);
        // The exit status tells a finished save (0) from a failed one (1). A signal shows instead
        // when the process was ended by it.
        _exit(saved ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Both the hard-link path and the moved-aside path run, each with both signals.
TEST_F(FileSaveTest, AKillOrTerminationAfterTheRenamesLeavesTheNewFilesAndNothingElse) {
    const std::string large = folder.File("tart.png"), small = folder.File("tart_k.png");
    for (const bool hardLinks : {true, false}) {
        // SIGKILL cannot wait: the process dies with the folder not yet flushed. SIGTERM
        // waits for the end of the save, then ends the process.
        for (const int signal : {SIGKILL, SIGTERM}) {
            SCOPED_TRACE(std::string(hardLinks ? "hard links, " : "moved aside, ") + strsignal(signal));
            Write(large, "old large");
            Write(small, "old small");
            // Failing both hard links and name swaps makes the save move the old files aside under
            // hidden names.
            const std::vector<Fault> noLinks{{Call::LinkBackup, 0, EPERM}, {Call::Exchange, 0, EINVAL}};
            // SIGKILL hits at the start of the folder flushes; SIGTERM once all files are placed.
            // In both cases the child must die of that signal and leave exactly the new pair.
            const int status = SaveInChild(large, small, hardLinks ? std::vector<Fault>{} : noLinks,
                                           signal == SIGKILL ? SaveStep::FoldersFlushing : SaveStep::AllPlaced, signal);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            ExpectAllOrNothing(folder.Path(), large, small, true, "", "");
        }
    }
}

// Without hard links or a swap of names, the old file has only a hidden name for a moment:
// a process killed then must not cost it.
TEST_F(FileSaveTest, AnOldFileMovedAsideWhenTheProcessDiedIsPutBackByTheNextSave) {
    // The child is killed right after the first old file has been moved to its hidden name.
    const std::string large = folder.File("tart.png"), small = folder.File("tart_k.png");
    Write(large, "old large");
    Write(small, "old small");
    const int status = SaveInChild(large, small, {{Call::LinkBackup, 0, EPERM}, {Call::Exchange, 0, EINVAL}},
                                   SaveStep::OldMovedAside, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // The large name is empty at that point: the old file exists only under its hidden name.
    EXPECT_EQ(Read(large), "<none>");
    // Saving an unrelated file in the same folder runs the sweep, which must give the old file its
    // name back.
    ASSERT_TRUE(SaveFilesTogether({{folder.File("other.png"), &NewLarge}}, failure)) << failure.reason;
    EXPECT_EQ(Read(large), "old large");
    EXPECT_EQ(Listing(folder.Path()), (std::set<std::string>{"tart.png", "tart_k.png", "other.png"}));
}

// ---- the sweep of leftovers ------------------------------------------------------------------

pid_t DeadPid() {
    // Forks a child that exits at once and is reaped, so the returned ID belongs to a process that
    // has ended.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Leftovers are planted in two folders, and one save in each runs the sweep. The "old" folder sees
// a clock moved forward 25 hours.
TEST_F(FileSaveTest, TheSweepRemovesOnlyWhatASurelyEndedProcessOfThisHostLeft) {
    const HiddenOrigin self = ThisHiddenOrigin();
    HiddenOrigin otherHost = self, otherBoot = self, otherSpace = self;
    // Changing the first character of a field, 'a' to 'b' or anything else to 'a', always gives a
    // value that differs from this process's.
    otherHost.host[0] = otherHost.host[0] == 'a' ? 'b' : 'a';
    otherBoot.boot[0] = otherBoot.boot[0] == 'a' ? 'b' : 'a';
    otherSpace.pidNamespace[0] = otherSpace.pidNamespace[0] == 'a' ? 'b' : 'a';
    // The parent of the test process is alive for the whole test, so it stands in for a live
    // process of this host.
    const long dead = DeadPid(), alive = getppid();
    std::string overflow = HiddenFileName('t', self, dead);
    // Replaces the ten characters that end just before the last sixteen characters and the
    // separator before them with a twenty-digit number, matching the case named "a PID of twenty
    // digits".
    overflow.replace(overflow.size() - 16 - 1 - 10, 10, "99999999999999999999");
    std::string upper = HiddenFileName('t', self, dead);
    // The last character becomes an upper-case letter, matching the case named "capital
    // hexadecimal".
    upper.back() = 'F';

    enum Fate { Kept, Removed, PutBack };
    struct NameCase {
        const char* what;
        std::string name;
        // Kept: the name stays. Removed: the name is gone. PutBack: the name is gone and its
        // content is back under the target named after its last dash.
        Fate young, old;  // a day old or more
    };
    // Each file's content is its own description, so a file put back can be recognised by reading
    // it.
    const std::vector<NameCase> cases{
        {"dead process of this host", HiddenFileName('t', self, dead), Removed, Removed},
        {"its old file's second name", HiddenFileName('b', self, dead), Removed, Removed},
        {"live process of this host", HiddenFileName('t', self, alive), Kept, Removed},
        {"this process", HiddenFileName('t', self, getpid()), Kept, Kept},
        {"another host", HiddenFileName('t', otherHost, dead), Kept, Kept},
        {"another boot", HiddenFileName('t', otherBoot, dead), Kept, Removed},
        {"another PID namespace", HiddenFileName('t', otherSpace, dead), Kept, Removed},
        {"old file moved aside", HiddenFileName('m', self, dead, "moved.png"), PutBack, PutBack},
        {"moved aside by a live process", HiddenFileName('m', self, alive, "alive.png"), Kept, PutBack},
        {"moved aside, name unknown", HiddenFileName('m', self, dead), Kept, Kept},
        {"moved aside of another host", HiddenFileName('m', otherHost, dead, "host.png"), Kept, Kept},
        {"a PID of twenty digits", overflow, Kept, Kept},
        {"capital hexadecimal", upper, Kept, Kept},
        {"a target on a temporary file", HiddenFileName('t', self, dead) + "-x.png", Kept, Kept},
        {"unknown kind", ".kelvara-x" + HiddenFileName('t', self, dead).substr(10), Kept, Kept},
        {"host name with dashes", ".kelvara-vm-2024-" + std::to_string(dead) + "-00112233", Kept, Kept},
    };
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "a day old" : "young");
        const std::string sub = folder.File(old ? "old" : "young");
        fs::create_directory(sub);
        for (const NameCase& c : cases) Write(sub + "/" + c.name, c.what);
        // Only the "old" folder's save sees the clock 25 hours ahead, which is more than a day.
        if (old) fileSaveHooks.now = [] { return time(nullptr) + 25 * 60 * 60; };
        ASSERT_TRUE(SaveFilesTogether({{sub + "/tart.png", &NewLarge}}, failure)) << failure.reason;
        RestoreFileSaveHooks();
        const std::set<std::string> left = Listing(sub);
        for (const NameCase& c : cases) {
            const Fate fate = old ? c.old : c.young;
            // For a file put back, the target is the text after the last dash. For example, a name
            // ending in "-moved.png" must reappear as "moved.png".
            const std::string target = fate == PutBack ? c.name.substr(c.name.rfind('-') + 1) : "";
            EXPECT_EQ(left.count(c.name), fate == Kept ? 1u : 0u) << c.what;
            if (fate == PutBack) {
                EXPECT_EQ(Read(sub + "/" + target), c.what);
            }
        }
    }
}

// ---- what a replaced file keeps ---------------------------------------------------------------

// A POSIX access ACL as the kernel stores it: the owner, a named user, the group, the mask, others.
std::string AccessAclBytes(uid_t namedUser) {
    // Builds the attribute value by hand: a four-byte version, then five entries of two, two and
    // four bytes, 44 bytes in all.
    std::string bytes;
    // Appends the value lowest byte first, using exactly size bytes.
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
    };
    put(2, 4);  // version
    // The mask (r) matches the group bits of 0640, so setting it leaves the bits alone.
    const uint32_t entries[][3] = {{0x01, 6, 0xffffffff}, {0x02, 6, namedUser}, {0x04, 4, 0xffffffff},
                                   {0x10, 4, 0xffffffff}, {0x20, 0, 0xffffffff}};
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return bytes;
}

std::string Attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "<none>" : std::string(value, static_cast<size_t>(length));
}

// A non-root run chowns the file to its own IDs, so only the mode and attribute checks really test
// anything. As root, the file goes to user 65534 and group 33.
TEST_F(FileSaveTest, AReplacedFileKeepsOwnerGroupAclAndUserAttributes) {
    const std::string large = folder.File("tart.png"), small = folder.File("tart_k.png");
    Write(large, "old large");
    const bool root = geteuid() == 0;
    const uid_t owner = root ? 65534 : geteuid();
    const gid_t group = root ? 33 : getegid();
    ASSERT_EQ(chown(large.c_str(), owner, group), 0);
    chmod(large.c_str(), 0640);
    const std::string acl = AccessAclBytes(1000);
    // Both attributes must be set for the attribute checks below to run.
    const bool attributes = setxattr(large.c_str(), "user.shop", "teller", 6, 0) == 0 &&
                            setxattr(large.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    ASSERT_TRUE(Save(large, small)) << failure.reason;
    struct stat info {};
    ASSERT_EQ(stat(large.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Read(large), "new large");
    // Owner, group, mode and content are checked before the skip, so they are tested on every file
    // system.
    if (!attributes) GTEST_SKIP() << "the test folder's file system keeps no ACLs or user attributes";
    EXPECT_EQ(Attribute(large, "user.shop"), "teller");
    EXPECT_EQ(Attribute(large, "system.posix_acl_access"), acl);
}

// A name that must still be the file the caller checked: another user swaps it for a
// link to a file elsewhere, or for a file of their own, after the check or in the very
// step that replaces it. Nothing outside is written and the swapped-in entry stays.
TEST_F(FileSaveTest, ANameThatMustStillBeTheCheckedFileIsNeverReplacedByWhatWasSwappedIn) {
    // Every case gets its own folder. The large file is the checked one, and privat.txt outside
    // the folder is what a swapped-in link points at.
    enum Swap { Nothing, ForALink, ForAnotherFile, Removed };
    const struct {
        const char* name;
        Swap swap;
        // Together with the call below, this picks the moment of the swap. With Call::Write, the
        // swap happens when the small file's temporary has been flushed. Otherwise it happens just
        // before the first call of that kind.
        SaveStep step;  // when: after every file is written ...
        Call call;      // ... or just before this call (Call::Write: not at a call)
        bool noSwapOfNames;  // the file system cannot swap names (RENAME_EXCHANGE fails)
        bool saved;
    } cases[] = {
        {"untouched", Nothing, SaveStep::TemporaryFlushed, Call::Write, false, true},
        {"a link after the check", ForALink, SaveStep::TemporaryFlushed, Call::Write, false, false},
        {"another file after the check", ForAnotherFile, SaveStep::TemporaryFlushed, Call::Write, false, false},
        {"removed after the check", Removed, SaveStep::TemporaryFlushed, Call::Write, false, true},
        {"a link just before the swap of names", ForALink, SaveStep::AllPlaced, Call::Exchange, false, false},
        {"another file just before the swap", ForAnotherFile, SaveStep::AllPlaced, Call::Exchange, false, false},
        {"a link just before the second name, no swaps", ForALink, SaveStep::AllPlaced, Call::LinkBackup, true, false},
        {"another file before the second name", ForAnotherFile, SaveStep::AllPlaced, Call::LinkBackup, true, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = folder.File(std::to_string(index++));
        fs::create_directories(dir);
        const std::string large = dir + "/x.png", small = dir + "/x_k.png", outside = folder.File("privat.txt");
        Write(large, "checked");
        Write(small, "old small");
        Write(outside, "someone's letter");
        const HeldFile checked(large);
        ASSERT_TRUE(checked.Held());
        static std::function<void()> swap;
        // The done flag makes the swap happen only once. Later calls of the same kind then see the
        // swapped-in entry without it being swapped again.
        swap = [&, done = false]() mutable {
            if (done) return;
            done = true;
            if (c.swap == Nothing) return;
            fs::remove(large);
            if (c.swap == ForALink) fs::create_symlink(outside, large);
            if (c.swap == ForAnotherFile) Write(large, "theirs");
        };
        // Cases that forbid name swaps fail every exchange with EINVAL, which moves the save to
        // the hard-link path.
        InstallFaults(c.noSwapOfNames ? std::vector<Fault>{{Call::Exchange, 0, EINVAL}} : std::vector<Fault>{});
        atStep = [&](SaveStep step, size_t i) {
            if (c.call == Call::Write && step == c.step && i == 1) swap();
        };
        beforeCall = [&](Call call) {
            if (call == c.call) swap();
        };
        FileIdentity placed;
        // The checked file's identity is given with the large name. placed receives the identity
        // of the file put there, and the test compares it with the new file's device and inode.
        const bool saved = SaveFilesTogether({{large, &NewLarge}, {small, &NewSmall}},
                                             {{checked.Identity(), &placed}}, failure);
        EXPECT_EQ(saved, c.saved) << failure.reason;
        EXPECT_EQ(Read(outside), "someone's letter");
        if (saved) {
            EXPECT_EQ(Read(large), "new large");
            EXPECT_EQ(Read(small), "new small");
            struct stat now {};
            ASSERT_EQ(lstat(large.c_str(), &now), 0);
            // lstat, so a link left at the name would give the link's identity, not its target's.
            EXPECT_EQ(placed, (FileIdentity{now.st_dev, now.st_ino}));
        } else {
            EXPECT_NE(failure.reason.find("nicht mehr die Datei, die geprüft wurde"), std::string::npos)
                << failure.reason;
            // After a refusal the swapped-in entry is still there: the link keeps pointing at the
            // letter, or the other file keeps "theirs". The small file is untouched.
            EXPECT_EQ(fs::is_symlink(large), c.swap == ForALink);
            EXPECT_EQ(Read(large), c.swap == ForALink ? "someone's letter" : "theirs");
            EXPECT_EQ(Read(small), "old small");
        }
        // Every case must leave exactly the two names, with no temporary or hidden second name.
        EXPECT_EQ(Listing(dir), (std::set<std::string>{"x.png", "x_k.png"}));
        RestoreFileSaveHooks();
        atStep = nullptr;
        beforeCall = nullptr;
    }
}

// Removing a cut-out only while it is the file checked: swapped for a link or a file of
// someone else's before the removal or in its very step, the swapped-in entry stays.
TEST_F(FileSaveTest, ARemovalTakesOnlyTheCheckedFileAndPutsBackWhatWasSwappedIn) {
    // Each case makes one call to RemoveFileIfStill on a file whose identity was taken beforehand.
    // The swap happens either before that call or just before its first rename.
    enum Swap { Nothing, ForALink, ForAnotherFile, Removed };
    const struct {
        const char* name;
        Swap swap;
        bool beforeTheCall;  // else in the step that moves it aside
        bool removed;
    } cases[] = {
        {"untouched", Nothing, true, true},
        {"gone already", Removed, true, true},
        {"a link before the removal", ForALink, true, false},
        {"another file before the removal", ForAnotherFile, true, false},
        {"a link in the very step", ForALink, false, false},
        {"another file in the very step", ForAnotherFile, false, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder names from 100 up keep these folders apart from the other test's numbered
        // folders.
        const std::string dir = folder.File(std::to_string(100 + index++));
        fs::create_directories(dir);
        const std::string name = dir + "/x.png", outside = folder.File("brief.txt");
        Write(name, "checked");
        Write(outside, "someone's letter");
        const HeldFile checked(name);
        ASSERT_TRUE(checked.Held());
        const auto swap = [&] {
            if (c.swap == Nothing) return;
            fs::remove(name);
            if (c.swap == ForALink) fs::create_symlink(outside, name);
            if (c.swap == ForAnotherFile) Write(name, "theirs");
        };
        InstallFaults({});
        // Static so the capture-free beforeCall lambda can reach it. It holds the swap only for
        // the in-step cases.
        static std::function<void()> inStep;
        inStep = c.beforeTheCall ? std::function<void()>() : std::function<void()>(swap);
        beforeCall = [](Call call) {
            // std::exchange empties it before calling, so only the first rename triggers the swap.
            if (call == Call::Rename && inStep) std::exchange(inStep, nullptr)();
        };
        if (c.beforeTheCall) swap();
        // A file that is already gone counts as removed. A swapped-in entry makes the call return
        // false with the reason below.
        EXPECT_EQ(RemoveFileIfStill(name, checked.Identity(), failure), c.removed) << failure.reason;
        EXPECT_EQ(Read(outside), "someone's letter");
        if (c.removed) {
            // symlink_status, so a dangling link left at the name would still count as present.
            EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
        } else {
            EXPECT_NE(failure.reason.find("nicht mehr die Datei, die geprüft wurde"), std::string::npos);
            EXPECT_EQ(fs::is_symlink(name), c.swap == ForALink);
            EXPECT_EQ(Read(name), c.swap == ForALink ? "someone's letter" : "theirs");
        }
        // A refused removal must leave the swapped-in entry as the folder's only name, with
        // nothing hidden beside it.
        EXPECT_EQ(Listing(dir), c.removed ? std::set<std::string>{} : std::set<std::string>{"x.png"});
        RestoreFileSaveHooks();
        beforeCall = nullptr;
    }
}

}  // namespace
