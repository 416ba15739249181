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
#include "platform/platform.h"

namespace {

// The endings a run gives its large cut-outs; the small name puts "_k" before it.
constexpr std::pair<const char*, CutoutFormat> CutoutEndings[] = {{".png", CutoutFormat::Png},
                                                                  {".webp", CutoutFormat::Webp}};

std::string Quoted(const std::string& name) { return "\u201E" + name + "\u201C"; }

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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

PlannedSaveResult SaveToPlannedNames(const PlannedNames& names, const KnownFiles& mayReplace, KnownFiles& written,
                                     const CutoutSettings& settings) {
    const bool fromReport = names.source == NameSource::Report;
    if (fromReport && !IsCutoutNamePair(names.large, names.small)) {
        ShowMessage("Kelvara", "Der Bericht nennt " + Quoted(names.large) + " und " + Quoted(names.small) +
                                   " als Ausschnitte; das sind keine Namen von Ausschnitten (NAME.png und "
                                   "NAME_k.png oder NAME.webp und NAME_k.webp). Es wird nichts gespeichert.");
        return PlannedSaveResult::Refused;
    }
    CutoutWrite write;
    write.format = CutoutFormatOf(names.large);
    write.settings = settings;
    std::vector<std::string> asked;
    const std::string* files[] = {&names.large, &names.small};
    HeldFile held[2];  // open until the save is done, so their inodes stay theirs
    for (size_t i = 0; i < 2; ++i) {
        const std::string& name = *files[i];
        if (!NameExists(name)) {
            write.wasFree[i] = true;
            continue;
        }
        if (!mayReplace[i] || !IsCutoutAsWritten(name, *mayReplace[i], held[i])) {
            asked.push_back(name);
            // A Yes is for the file asked about; a link is followed as every save follows one.
            held[i] = HeldFile(name);
        }
        if (held[i].Held()) write.onlyIf[i] = held[i].Identity();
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
    if (!WriteCutoutPair(names.large, write, message)) {
        ShowMessage("Kelvara", message);
        return PlannedSaveResult::Failed;
    }
    written = {write.written[0], write.written[1]};
    return PlannedSaveResult::Saved;
}
