/*
 * Turns the run's names into its list of photos. A "-" is replaced by names read once from the
 * given stream, split at newlines or NULs. A folder is walked recursively in byte-sorted order,
 * and any other name is taken as given. The walk records each photo's folders below the argument
 * and leaves out folders whose device and inode are in the skip list. It follows a link to a photo
 * only when the target is a regular file inside the argument's tree; an unreadable folder becomes
 * an entry with a German reason, and the walk goes on.
 */
#include "catalog/photo_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "intake/intake.h"

namespace fs = std::filesystem;

namespace {

// True when path (already canonical) is root itself or lies below it.
bool InsideTree(const fs::path& path, const fs::path& root) {
    // Element by element, so root /a/b holds /a/b/c.jpg but not /a/bc, where "bc" differs from
    // "b".
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the empty element after a trailing slash
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::optional<FolderId> IdOf(const fs::path& path) {
    struct stat info {};
    // lstat, so a link is identified by itself, not by what it points to.
    if (lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

bool Skipped(const fs::path& folder, const std::vector<FolderId>& skip) {
    if (skip.empty()) return false;
    const std::optional<FolderId> id = IdOf(folder);
    return id && std::find(skip.begin(), skip.end(), *id) != skip.end();
}

void ListFolder(const fs::path& folder, const std::string& below, const fs::path& root,
                const std::vector<FolderId>& skip, std::vector<InputPhoto>& photos) {
    std::error_code ec;
    std::vector<std::string> names;
    // The first error ends the listing, and the names gathered so far are dropped with it.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().native());
    if (ec) {
        photos.push_back({folder.native(), below,
                          "Der Ordner kann nicht gelesen werden: " + std::string(std::strerror(ec.value()))});
        return;
    }
    // Byte-wise, so the order is the same in every locale.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const fs::path entry = folder / name;
        // symlink_status does not follow links, so a link to a folder is never walked into; only
        // real folders are, which also keeps link loops out.
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (ec) continue;  // gone since it was listed
        if (fs::is_directory(status)) {
            // The folders below grow per level: "" gives "2023", which gives "2023/urlaub".
            if (!Skipped(entry, skip)) ListFolder(entry, below.empty() ? name : below + "/" + name, root, skip, photos);
            continue;
        }
        if (!HasAnyPhotoExtension(name)) continue;
        if (fs::is_symlink(status)) {
            const fs::path target = fs::canonical(entry, ec);
            if (ec || !InsideTree(target, root) || !fs::is_regular_file(target, ec)) continue;
            // A link into a skipped folder would bring back what the skip keeps out.
            if (!skip.empty() && Skipped(target.parent_path(), skip)) continue;
        } else if (!fs::is_regular_file(status)) {
            continue;  // FIFOs, sockets and devices are not photos
        }
        photos.push_back({entry.native(), below, ""});
    }
}

}  // namespace

bool IsFolder(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void ListFolderPhotos(const std::string& folder, std::vector<InputPhoto>& photos, const std::vector<FolderId>& skip) {
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) root = fs::absolute(folder, ec).lexically_normal();
    // A skipped argument folder yields nothing at all, not even an error entry.
    if (!skip.empty() && Skipped(root, skip)) return;
    // Entries keep the spelling the argument was given in; the canonical root serves only the link
    // check.
    ListFolder(fs::path(folder), "", root, skip, photos);
}

std::vector<std::string> SplitNameList(const std::string& text, char separator) {
    std::vector<std::string> names;
    size_t start = 0;
    // Empty pieces are dropped: "a\n\nb\n" gives "a" and "b", and the trailing separator adds
    // nothing.
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

namespace {

bool ReadAll(std::FILE* in, std::string& text) {
    char chunk[65536];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, in);
        text.append(chunk, got);
        // A short read means end of input or an error; ferror tells them apart.
        if (got < sizeof chunk) return !std::ferror(in);
    }
}

}  // namespace

bool GatherInputNames(const std::vector<std::string>& names, bool nulSeparated, std::FILE* in,
                      std::vector<std::string>& gathered, std::string& error) {
    bool stdinRead = false;
    for (const std::string& name : names) {
        if (name != "-") {
            gathered.push_back(name);
            continue;
        }
        // A second "-" adds nothing, because the stream is read only once.
        if (stdinRead) continue;
        stdinRead = true;
        std::string text;
        if (!ReadAll(in, text)) {
            error = "die Namensliste auf der Standardeingabe kann nicht gelesen werden: " +
                    std::string(std::strerror(errno));
            return false;
        }
        for (std::string& listed : SplitNameList(text, nulSeparated ? '\0' : '\n')) gathered.push_back(std::move(listed));
    }
    return true;
}

std::vector<InputPhoto> ListInputs(const std::vector<std::string>& names, const std::vector<FolderId>& skip) {
    std::vector<InputPhoto> photos;
    for (const std::string& name : names) {
        // stat follows links, so a link to a folder named directly is walked. A name that is not a
        // folder, even one that does not exist, goes in with no error here.
        if (IsFolder(name))
            ListFolderPhotos(name, photos, skip);
        else
            photos.push_back({name, "", ""});
    }
    return photos;
}

bool ExpandInputs(const std::vector<std::string>& names, bool nulSeparated, std::FILE* in,
                  std::vector<InputPhoto>& photos, std::string& error) {
    std::vector<std::string> gathered;
    if (!GatherInputNames(names, nulSeparated, in, gathered, error)) return false;
    std::vector<InputPhoto> listed = ListInputs(gathered);
    // Appends to photos, keeping what it already holds.
    photos.insert(photos.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    return true;
}
