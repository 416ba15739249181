#include "catalog/photo_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "intake/intake.h"

namespace fs = std::filesystem;

namespace {

// True when path (already canonical) is root itself or lies below it.
bool InsideTree(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the empty element after a trailing slash
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

void ListFolder(const fs::path& folder, const std::string& below, const fs::path& root,
                std::vector<InputPhoto>& photos) {
    std::error_code ec;
    std::vector<std::string> names;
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
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (ec) continue;  // gone since it was listed
        if (fs::is_directory(status)) {
            ListFolder(entry, below.empty() ? name : below + "/" + name, root, photos);
            continue;
        }
        if (!HasPhotoExtension(name)) continue;
        if (fs::is_symlink(status)) {
            const fs::path target = fs::canonical(entry, ec);
            if (ec || !InsideTree(target, root) || !fs::is_regular_file(target, ec)) continue;
        } else if (!fs::is_regular_file(status)) {
            continue;  // FIFOs, sockets and devices are not photos
        }
        photos.push_back({entry.native(), below, ""});
    }
}

bool IsFolder(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void ListFolderPhotos(const std::string& folder, std::vector<InputPhoto>& photos) {
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) root = fs::absolute(folder, ec).lexically_normal();
    ListFolder(fs::path(folder), "", root, photos);
}

std::vector<std::string> SplitNameList(const std::string& text, char separator) {
    std::vector<std::string> names;
    size_t start = 0;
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
        if (got < sizeof chunk) return !std::ferror(in);
    }
}

void AddName(const std::string& name, std::vector<InputPhoto>& photos) {
    if (IsFolder(name))
        ListFolderPhotos(name, photos);
    else
        photos.push_back({name, "", ""});
}

}  // namespace

bool ExpandInputs(const std::vector<std::string>& names, bool nulSeparated, std::FILE* in,
                  std::vector<InputPhoto>& photos, std::string& error) {
    bool stdinRead = false;
    for (const std::string& name : names) {
        if (name != "-") {
            AddName(name, photos);
            continue;
        }
        if (stdinRead) continue;
        stdinRead = true;
        std::string text;
        if (!ReadAll(in, text)) {
            error = "die Namensliste auf der Standardeingabe kann nicht gelesen werden: " +
                    std::string(std::strerror(errno));
            return false;
        }
        for (const std::string& listed : SplitNameList(text, nulSeparated ? '\0' : '\n')) AddName(listed, photos);
    }
    return true;
}
