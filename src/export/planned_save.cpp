// The series save: planned names, the replace-or-ask rule, then the window's all-or-nothing pair.
#include "export/planned_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <filesystem>
#include <system_error>
#include <vector>

#include "export/export.h"
#include "imaging/webp_decode.h"
#include "platform/platform.h"

namespace {

// The endings a run gives its large cut-outs; the small name puts "_k" before it.
constexpr std::pair<const char*, CutoutFormat> CutoutEndings[] = {{".png", CutoutFormat::Png},
                                                                  {".webp", CutoutFormat::Webp}};

std::string Quoted(const std::string& name) { return "\u201E" + name + "\u201C"; }

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

bool NameExists(const std::string& path) {
    struct stat entry {};
    return lstat(path.c_str(), &entry) == 0 || errno != ENOENT;
}

}  // namespace

bool IsCutoutNamePair(const std::string& large, const std::string& small) {
    for (const auto& [text, format] : CutoutEndings) {
        const std::string ending = text;
        if (!EndsWith(large, ending) || large.size() == ending.size()) continue;
        const std::string stem = large.substr(0, large.size() - ending.size());
        if (stem.back() == '/') continue;
        return small == stem + "_k" + ending;
    }
    return false;
}

CutoutFormat CutoutFormatOf(const std::string& large) {
    for (const auto& [ending, format] : CutoutEndings)
        if (EndsWith(large, ending)) return format;
    return CutoutFormat::Png;
}

bool HoldsCutout(const std::string& path, int side) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
    // O_NOFOLLOW and the second look: the name may have been swapped for a link or a
    // FIFO since lstat, and reading must neither follow the one nor block on the other.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Enough for a PNG's IHDR and for a WebP's first chunk header, simple or extended.
    uint8_t head[40];
    const bool regular = fstat(fd, &entry) == 0 && S_ISREG(entry.st_mode);
    const ssize_t got = regular ? read(fd, head, sizeof head) : -1;
    close(fd);
    if (got < 29) return false;
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) {
        const PhotoHeader webp = ReadWebpHeader(head, size_t(got));
        return webp.ok && webp.alpha && webp.width == side && webp.height == side;
    }
    static const uint8_t Signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (size_t i = 0; i < sizeof Signature; ++i)
        if (head[i] != Signature[i]) return false;
    const uint32_t width = BigEndian32(head + 16), height = BigEndian32(head + 20);
    const uint8_t bitDepth = head[24], colourType = head[25];
    return width == static_cast<uint32_t>(side) && height == static_cast<uint32_t>(side) && bitDepth == 8 &&
           colourType == 6;
}

PlannedSaveResult SaveToPlannedNames(const PlannedNames& names, std::set<std::string>& written) {
    const bool fromReport = names.source == NameSource::Report;
    if (fromReport && !IsCutoutNamePair(names.large, names.small)) {
        ShowMessage("Kelvara", "Der Bericht nennt " + Quoted(names.large) + " und " + Quoted(names.small) +
                                   " als Ausschnitte; das sind keine Namen von Ausschnitten (NAME.png und "
                                   "NAME_k.png oder NAME.webp und NAME_k.webp). Es wird nichts gespeichert.");
        return PlannedSaveResult::Refused;
    }
    std::vector<std::string> asked;
    const std::pair<const std::string*, int> files[] = {{&names.large, LargeCutoutSide},
                                                         {&names.small, SmallCutoutSide}};
    for (const auto& [name, side] : files) {
        if (!NameExists(*name) || written.count(*name)) continue;
        if (fromReport && HoldsCutout(*name, side)) continue;
        asked.push_back(*name);
    }
    if (!asked.empty()) {
        const std::string question =
            asked.size() == 1 ? "Die Datei " + Quoted(asked[0]) + " gibt es schon. Wollen Sie sie überschreiben?"
                              : "Die Dateien " + Quoted(asked[0]) + " und " + Quoted(asked[1]) +
                                    " gibt es schon. Wollen Sie sie überschreiben?";
        if (!AskYesNo("Kelvara", question)) return PlannedSaveResult::Declined;
    }
    if (!fromReport) {
        // As the batch tool does for its output folder; a folder that cannot be made
        // shows up as the write's own failure below.
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(names.large).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    }
    std::string message;
    if (!ExportCutouts(names.large, message, ReplaceExisting::Both, CutoutFormatOf(names.large))) {
        ShowMessage("Kelvara", message);
        return PlannedSaveResult::Failed;
    }
    written.insert(names.large);
    written.insert(names.small);
    return PlannedSaveResult::Saved;
}
