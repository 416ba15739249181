/*
 * Prepares a run's previews and further pages in a fresh hidden folder beside the page, then swaps
 * that folder into the preview folder's place around the page save. StartPreviewStage fills a
 * PreviewStage with the folder names, first clearing hidden folders left by processes that have
 * ended, and creates the stage. ReadEarlierPages follows the earlier first page and its further
 * pages to collect what they list, and CarryPreview hard-links earlier previews into the stage.
 * CommitPreviewStage swaps the folders, calls save, and swaps back if the save fails, while
 * DropPreviewStage removes the stage. The preview and stage folders are opened with O_NOFOLLOW, so
 * a link in their place is never followed.
 */
#include "batch/preview_stage.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include "batch/review_target.h"
#include "os/file_save.h"

namespace fs = std::filesystem;

namespace {

// Cap for a page read: 64 << 20 = 67,108,864 bytes; a larger file reads as "" and so lists
// nothing.
constexpr size_t MostPageBytes = size_t{64} << 20;

// A non-empty run of ASCII digits; "" is false, so names like ".jpg" or "seite-.html" do not pass.
bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// For finalName "vorschau" this gives ".vorschau.neu-"; StartPreviewStage appends "PID-RANDOM",
// and RemoveAbandonedStages matches this prefix.
std::string StagePrefix(const std::string& finalName) { return "." + finalName + ".neu-"; }

// Closes a descriptor at the end of its scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    // Copying is refused so one descriptor is never closed twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Returns "" when the entry is a link (O_NOFOLLOW), is not a regular file, cannot be opened or
// exceeds the cap; O_NONBLOCK keeps the open from waiting on a FIFO before fstat rejects it. A
// short or failed pread stops the loop and the text is cut to what was read.
std::string ReadRegular(int folder, const char* name) {
    Descriptor file(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > MostPageBytes)
        return {};
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = pread(file.fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    text.resize(done);
    return text;
}

// "bilder/000001.jpg" gives "000001.jpg"; text without a slash comes back as it is, and a trailing
// slash gives "".
std::string_view LastStep(std::string_view target) {
    const size_t slash = target.rfind('/');
    if (slash != std::string_view::npos) target.remove_prefix(slash + 1);
    return target;
}

// The last step of every link target on the page (url(...) and href="...") that is a
// preview's or a further page's name, and each preview by the link to its photo.
void ReadPage(const std::string& html, std::set<std::string>& names,
              std::unordered_map<std::string, std::string>& previews) {
    // Two passes over the page: each url( up to the next ')' and each href=" up to the next '"';
    // IsPreviewName drops every link that is not a preview or further page.
    for (const auto& [start, end] : {std::pair<std::string_view, char>{"url(", ')'}, {"href=\"", '"'}}) {
        for (size_t at = html.find(start); at != std::string::npos; at = html.find(start, at + 1)) {
            const size_t from = at + start.size();
            const size_t to = html.find(end, from);
            // No closing character after this opener means none follows any later opener either,
            // so the pass ends.
            if (to == std::string::npos) break;
            const std::string name(LastStep(std::string_view(html.data() + from, to - from)));
            if (IsPreviewName(name)) names.insert(name);
        }
    }
    constexpr std::string_view Entry = "<a class=\"preview\" href=\"", Picture = "url(";
    // The href value of a preview anchor is the photo link; the first url( before the tag's '>'
    // holds its preview.
    for (size_t at = html.find(Entry); at != std::string::npos; at = html.find(Entry, at + 1)) {
        const size_t from = at + Entry.size();
        const size_t to = html.find('"', from);
        const size_t tagEnd = html.find('>', from);
        const size_t picture = html.find(Picture, from);
        if (to == std::string::npos || tagEnd == std::string::npos || picture == std::string::npos || picture > tagEnd)
            break;
        const size_t pictureEnd = html.find(')', picture);
        // A url( whose ')' lies past the tag skips only this anchor; the missing pieces above end
        // the whole scan.
        if (pictureEnd == std::string::npos || pictureEnd > tagEnd) continue;
        const std::string name(
            LastStep(std::string_view(html.data() + picture + Picture.size(), pictureEnd - picture - Picture.size())));
        // emplace keeps the first preview met when a photo link appears twice.
        if (IsPreviewName(name) && name.ends_with(".jpg")) previews.emplace(html.substr(from, to - from), name);
    }
}

// Removes the given names (or, with every, each preview name) from the folder, then moves
// what else is in it to keep (when keep >= 0), then removes the folder if it is empty.
void EmptyFolder(int parent, const std::string& name, const std::set<std::string>* listed, int keep) {
    const int opened = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        // A link or a file where the folder was: the entry goes, never what it points to.
        struct stat entry {};
        if (fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entry.st_mode))
            unlinkat(parent, name.c_str(), 0);
        return;
    }
    DIR* folder = fdopendir(opened);
    if (!folder) {
        close(opened);
        return;
    }
    std::vector<std::string> others;
    while (const dirent* entry = readdir(folder)) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        // With a list only its exact names go; without one, every name IsPreviewName accepts.
        const bool ours = listed ? listed->contains(entryName) : IsPreviewName(entryName);
        // unlinkat without AT_REMOVEDIR fails on a subfolder, so folders and anything that cannot
        // be removed join the others.
        if (ours && unlinkat(dirfd(folder), entryName.c_str(), 0) == 0) continue;
        others.push_back(entryName);
    }
    // RENAME_NOREPLACE leaves an entry in place when keep already has its name; with keep -1
    // nothing moves and the final removal succeeds only if the folder is now empty.
    if (keep >= 0)
        for (const std::string& other : others)
            renameat2(dirfd(folder), other.c_str(), keep, other.c_str(), RENAME_NOREPLACE);
    closedir(folder);
    // What could not move (its name taken in the new folder) stays, under a name that a
    // later run's clearing of abandoned folders leaves alone.
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && keep >= 0)
        renameat2(parent, name.c_str(), parent, (name + ".uebrig").c_str(), RENAME_NOREPLACE);
}

// "PID-RANDOM" after the prefix: the process that made the folder, when it is surely gone.
bool MadeByEndedProcess(const std::string& suffix) {
    // Example: "4321-0a1b2c3d" has its dash at 4 and size 13 = 4 + 9, with eight lowercase hex
    // digits, as "%ld-%08x" writes them; pid 4321 counts as ended only when kill(pid, 0) fails
    // with ESRCH, so EPERM (a process of another user) keeps the folder.
    const size_t dash = suffix.find('-');
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (dash == std::string::npos || !AllDigits(std::string_view(suffix).substr(0, dash)) ||
        suffix.size() != dash + 9 || !std::all_of(suffix.begin() + static_cast<long>(dash) + 1, suffix.end(), isHex))
        return false;
    const long pid = std::strtol(suffix.substr(0, dash).c_str(), nullptr, 10);
    return pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Names are gathered first and the folders emptied only after closedir, so the removals do not run
// during readdir of the same folder; each gets null and -1, so preview names are deleted and
// nothing is moved.
void RemoveAbandonedStages(int pageFolder, const std::string& finalName) {
    const std::string prefix = StagePrefix(finalName);
    const int listing = openat(pageFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!folder) {
        if (listing >= 0) close(listing);
        return;
    }
    std::vector<std::string> abandoned;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.starts_with(prefix) && MadeByEndedProcess(name.substr(prefix.size()))) abandoned.push_back(name);
    }
    closedir(folder);
    for (const std::string& name : abandoned) EmptyFolder(pageFolder, name, nullptr, -1);
}

std::string Because(int error) { return std::strerror(error); }

// The folders under the two names change places: in one step, so that final never
// stands empty, where the file system can; else in three renames.
bool Exchange(int folder, const char* staged, const char* final) {
    // EINVAL, ENOSYS and EOPNOTSUPP mean the kernel or file system lacks RENAME_EXCHANGE; any
    // other error is a failure and nothing has moved.
    if (renameat2(folder, staged, folder, final, RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    const std::string aside = std::string(staged) + ".alt";
    // From here until the next rename, final does not exist.
    if (renameat2(folder, final, folder, aside.c_str(), RENAME_NOREPLACE) != 0) return false;
    if (renameat2(folder, staged, folder, final, RENAME_NOREPLACE) != 0 ||
        renameat2(folder, aside.c_str(), folder, staged, RENAME_NOREPLACE) != 0) {
        // Tries to put the earlier folder back under final.
        renameat2(folder, aside.c_str(), folder, final, RENAME_NOREPLACE);
        return false;
    }
    return true;
}

}  // namespace

bool IsPreviewName(const std::string& name) {
    constexpr std::string_view Ending = ".jpg", PageStart = "seite-", PageEnding = ".html";
    // A numbered preview needs at least six digits: "000001.jpg" passes, "12.jpg" fails here and
    // again at the page test.
    if (name.size() >= 6 + Ending.size() && name.ends_with(Ending))
        return AllDigits(std::string_view(name).substr(0, name.size() - Ending.size()));
    return name.starts_with(PageStart) && name.ends_with(PageEnding) && name.size() > PageStart.size() + PageEnding.size() &&
           AllDigits(std::string_view(name).substr(PageStart.size(), name.size() - PageStart.size() - PageEnding.size()));
}

std::string PreviewFolderRefusal(const std::string& previewFolder) {
    struct stat entry {};
    // lstat keeps a link to a folder from counting as a folder; a missing path or any lstat error
    // gives "".
    if (lstat(previewFolder.c_str(), &entry) != 0 || S_ISDIR(entry.st_mode)) return "";
    return "--review: \u201E" + previewFolder + "\u201C ist " +
           (S_ISLNK(entry.st_mode) ? "ein Verweis" : "kein Ordner") +
           "; die Vorschaubilder der Seite kommen in einen Ordner dieses Namens, der nur ihnen gehört.";
}

bool StartPreviewStage(const std::string& previewFolder, PreviewStage& stage, std::string& error) {
    const fs::path folder(previewFolder);
    // "out/vorschau" gives pageFolder "out" and finalName "vorschau"; a bare "vorschau" gives ".".
    stage.pageFolder = folder.parent_path().empty() ? "." : folder.parent_path().native();
    stage.finalName = folder.filename().native();
    std::error_code ec;
    // An error here is not reported; if the folder is missing, the open below fails and reports
    // it.
    fs::create_directories(stage.pageFolder, ec);
    Descriptor page(OpenFolderByLinkRule(stage.pageFolder));
    if (page.fd < 0) {
        error = "der Ordner der Prüfseite ist nicht zu öffnen: " + Because(errno);
        return false;
    }
    // Runs before the new name exists, so the stage being made is never among the abandoned ones.
    RemoveAbandonedStages(page.fd, stage.finalName);
    std::random_device random;
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%ld-%08x", static_cast<long>(getpid()), random());
    stage.stageName = StagePrefix(stage.finalName) + suffix;
    // mkdirat fails with EEXIST rather than reuse a name; 0777 is still narrowed by the umask.
    if (mkdirat(page.fd, stage.stageName.c_str(), 0777) != 0) {
        error = "der Ordner für die Vorschaubilder kann nicht angelegt werden: " + Because(errno);
        return false;
    }
    stage.stageFolder = (fs::path(stage.pageFolder) / stage.stageName).native();
    return true;
}

EarlierPages ReadEarlierPages(const std::string& pagePath, const std::string& previewFolder) {
    EarlierPages pages;
    if (!IsEarlierReviewPage(pagePath)) return pages;
    const fs::path page(pagePath), folder(previewFolder);
    {
        Descriptor pageFolder(OpenFolderByLinkRule(page.parent_path().native()));
        if (pageFolder.fd < 0) return pages;
        ReadPage(ReadRegular(pageFolder.fd, page.filename().c_str()), pages.listed, pages.previewOnFirstPage);
    }
    Descriptor pageFolder(OpenFolderByLinkRule(folder.parent_path().native()));
    if (pageFolder.fd < 0) return pages;
    Descriptor previews(openat(pageFolder.fd, folder.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (previews.fd < 0) return pages;
    std::set<std::string> read;
    // Repeats until a pass finds no unread page; the loop walks a copy because ReadPage adds to
    // listed, and read keeps pages that link each other from being read twice.
    for (bool more = true; more;) {
        more = false;
        for (const std::string& name : std::set<std::string>(pages.listed)) {
            if (!name.ends_with(".html") || !read.insert(name).second) continue;
            ReadPage(ReadRegular(previews.fd, name.c_str()), pages.listed, pages.previewOnFurtherPages);
            more = true;
        }
    }
    return pages;
}

bool CarryPreview(const PreviewStage& stage, const std::string& earlierName, const std::string& newName) {
    Descriptor page(OpenFolderByLinkRule(stage.pageFolder));
    if (page.fd < 0) return false;
    Descriptor earlier(openat(page.fd, stage.finalName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Descriptor staged(openat(page.fd, stage.stageName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // Only a regular file is linked; a link or folder under that name yields false.
    if (earlier.fd < 0 || staged.fd < 0 || fstatat(earlier.fd, earlierName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return false;
    // A second name: the earlier page keeps its preview until the new one is in place.
    return linkat(earlier.fd, earlierName.c_str(), staged.fd, newName.c_str(), 0) == 0;
}

bool CommitPreviewStage(const PreviewStage& stage, const std::set<std::string>& listed,
                        const std::function<bool(std::string&)>& save, std::string& error) {
    Descriptor page(OpenFolderByLinkRule(stage.pageFolder));
    if (page.fd < 0) {
        error = "der Ordner der Prüfseite ist nicht zu öffnen: " + Because(errno);
        return false;
    }
    const char* staged = stage.stageName.c_str();
    const char* final = stage.finalName.c_str();
    struct stat entry {};
    // Any entry under final, even a file, counts as earlier and is swapped rather than replaced.
    const bool earlier = fstatat(page.fd, final, &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (earlier ? !Exchange(page.fd, staged, final) : renameat2(page.fd, staged, page.fd, final, RENAME_NOREPLACE) != 0) {
        error = "die Vorschaubilder kommen nicht an ihren Platz " + stage.finalName + ": " + Because(errno);
        return false;
    }
    // save runs while the new folder stands under final, so what the page links already exists; on
    // failure the earlier layout is put back.
    if (!save(error)) {
        if (earlier)
            Exchange(page.fd, staged, final);
        else
            renameat2(page.fd, final, page.fd, staged, RENAME_NOREPLACE);
        return false;
    }
    // After the swap, stageName holds the earlier folder; its listed names are deleted and the
    // rest moves into the new folder; if previews.fd is -1 nothing moves.
    if (earlier) {
        Descriptor previews(openat(page.fd, final, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        EmptyFolder(page.fd, stage.stageName, &listed, previews.fd);
    }
    return true;
}

void DropPreviewStage(const PreviewStage& stage) {
    // An empty stageName means StartPreviewStage never named a stage.
    if (stage.stageName.empty()) return;
    Descriptor page(OpenFolderByLinkRule(stage.pageFolder));
    if (page.fd >= 0) EmptyFolder(page.fd, stage.stageName, nullptr, -1);
}
