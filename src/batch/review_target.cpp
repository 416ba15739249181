/*
 * Checks the --review targets before the run writes anything, returning a German refusal, or an
 * empty string when every target may be written. A target is refused for a picture extension, for
 * being a folder or another non-regular file, or for being a photo or cut-out of the run, matched
 * by path or by device and inode. An existing target is allowed only with overwrite, or when the
 * first target already holds a page of an earlier run, which IsEarlierReviewPage recognises from
 * the file's first 8192 bytes. Later targets take over the first target's answer.
 */
#include "batch/review_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "batch/review_page.h"

namespace fs = std::filesystem;

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
    struct stat info {};
    // No value when stat fails, for example when the file does not exist yet, so only files that
    // exist are compared by identity.
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

std::string Absolute(const std::string& path) {
    std::error_code ec;
    return fs::absolute(fs::path(path), ec).lexically_normal().native();
}

bool HasPictureExtension(const std::string& path) {
    // Compares the lower-cased last extension, so Bild.JPG matches and foto.jpg.html does not.
    std::string extension = fs::path(path).extension().native();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::string_view Pictures[] = {".jpg", ".jpeg", ".png", ".webp", ".heic", ".heif", ".hif"};
    return std::find(std::begin(Pictures), std::end(Pictures), extension) != std::end(Pictures);
}

std::string Quoted(const std::string& path) { return "\u201E" + path + "\u201C"; }

// Whether the path names a file of the run itself, by name or, where both exist, as the same file.
std::string RunFileRefusal(const std::string& target, const std::vector<PhotoJob>& jobs) {
    const std::string absolute = Absolute(target);
    const std::optional<FileId> id = IdOf(target);
    auto same = [&](const std::string& path) {
        if (path.empty()) return false;
        if (Absolute(path) == absolute) return true;
        // An engaged optional never equals an empty one, so a missing file on either side never
        // matches by identity.
        return id && IdOf(path) == id;
    };
    for (const PhotoJob& job : jobs) {
        if (same(job.file))
            return Quoted(target) + " ist eines der Fotos dieses Laufs; die Prüfseite würde es ersetzen.";
        if (same(job.largeOutput) || same(job.smallOutput))
            return Quoted(target) + " bekommt in diesem Lauf einen Ausschnitt; die Prüfseite würde ihn ersetzen.";
    }
    return "";
}

}  // namespace

bool IsEarlierReviewPage(const std::string& path) {
    // Non-blocking: a FIFO under the page's name must not hang the run.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return false;
    struct stat info {};
    std::string head(8192, '\0');
    ssize_t got = -1;
    // Reads at most 8192 bytes, and only from a regular file; a failed open, an empty file or any
    // other kind of file gives false.
    if (fstat(file, &info) == 0 && S_ISREG(info.st_mode)) got = pread(file, head.data(), head.size(), 0);
    close(file);
    if (got <= 0) return false;
    head.resize(static_cast<size_t>(got));
    // Pages from before the marker are known by their heading.
    return head.find(ReviewPageMarker) != std::string::npos ||
           head.find("<h1>Kelvara – Ergebnis der Stapelverarbeitung</h1>") != std::string::npos;
}

std::string ReviewTargetRefusal(const std::vector<std::string>& targets, const std::vector<PhotoJob>& jobs,
                                bool overwrite) {
    const std::string prefix = "--review: ";
    bool pageIsEarlier = false;
    for (size_t i = 0; i < targets.size(); ++i) {
        const std::string& target = targets[i];
        if (HasPictureExtension(target))
            return prefix + Quoted(target) +
                   " hat die Endung eines Bildes; die Prüfseite braucht einen eigenen Namen wie seite.html "
                   "(stand dort ein Platzhalter wie *.jpg?).";
        struct stat entry {};
        // lstat tells whether the name exists at all, a dangling link included; stat tells what
        // the name reaches, so a link to a folder counts as a folder.
        const bool exists = lstat(target.c_str(), &entry) == 0;
        struct stat info {};
        const bool reaches = exists && stat(target.c_str(), &info) == 0;
        if (reaches && S_ISDIR(info.st_mode)) return prefix + Quoted(target) + " ist ein Ordner.";
        if (reaches && !S_ISREG(info.st_mode)) return prefix + Quoted(target) + " ist keine gewöhnliche Datei.";
        const std::string ofTheRun = RunFileRefusal(target, jobs);
        if (!ofTheRun.empty()) return prefix + ofTheRun;
        // Only the first target is read; every later target takes over its answer.
        const bool earlier = reaches && (i == 0 ? IsEarlierReviewPage(target) : pageIsEarlier);
        if (i == 0) pageIsEarlier = earlier;
        // A name that does not exist passes; one that does, a dangling link included, needs an
        // earlier page or overwrite.
        if (exists && !earlier && !overwrite)
            return prefix + Quoted(target) +
                   " gibt es schon, und es ist keine Prüfseite von kelvara-batch (ersetzen mit --overwrite).";
    }
    return "";
}
