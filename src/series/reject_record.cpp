/*
 * Keeps a record file of rejected photos: an exact header line, then one JSON object per line
 * naming a photo by "file" or, where given, by "fileBase64". ReadRejectRecord turns the file into
 * a map from photo name to its line as stored. WriteRejectRecord first reads the file already
 * there and will not replace one that fails to parse; otherwise it writes the header and the map's
 * lines in name order through SaveFilesTogether. RejectLineOf builds such a line from a report
 * line, and RejectRecordPath derives the record's path from the report's.
 */
#include "series/reject_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/file_save.h"
#include "series/report_lines.h"

const char* const RejectedText = "kein Teller \u2014 verworfen";
const char* const RejectRecordHeader = "kelvara: verworfene Fotos, 1";

namespace {

using nlohmann::json;

// A record is small; anything far larger is not one.
constexpr std::streamsize MostRecordBytes = 64 << 20;

// The exact name of a record line, or false for a line that is not one.
bool NameOfLine(const std::string& line, std::string& name) {
    // Parsed without exceptions: text that is not JSON parses to a discarded value, which is not
    // an object. A second key is allowed only if it is a string "fileBase64", whose decoded name
    // wins over "file". For example, {"file":"a.jpg","x":1} fails.
    const json object = json::parse(line, nullptr, false);
    if (!object.is_object() || object.empty() || object.size() > 2) return false;
    const auto file = object.find("file");
    if (file == object.end() || !file->is_string()) return false;
    const auto base64 = object.find("fileBase64");
    if (object.size() == 2 && (base64 == object.end() || !base64->is_string())) return false;
    if (base64 != object.end()) return DecodeBase64(base64->get<std::string>(), name) && !name.empty();
    name = file->get<std::string>();
    return !name.empty();
}

}  // namespace

// For example, "serie.jsonl" gives "serie.verworfen", and "serie" gives "serie.verworfen"; a bare
// ".jsonl" is not longer than the ending and gives ".jsonl.verworfen".
std::string RejectRecordPath(const std::string& reportPath) {
    const std::string ending = ".jsonl";
    const bool report = reportPath.size() > ending.size() &&
                        reportPath.compare(reportPath.size() - ending.size(), ending.size(), ending) == 0;
    return (report ? reportPath.substr(0, reportPath.size() - ending.size()) : reportPath) + ".verworfen";
}

bool ReadRejectRecord(const std::string& path, std::map<std::string, std::string>& photos, std::string& error) {
    photos.clear();
    struct stat entry {};
    // A missing path is an empty record; any other lstat failure falls through to the open and is
    // reported there.
    if (lstat(path.c_str(), &entry) != 0 && errno == ENOENT) return true;
    const auto refuse = [&](const std::string& why) {
        photos.clear();
        error = "\u201E" + path + "\u201C " + why;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in || stat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode))
        return refuse("kann nicht gelesen werden: " + std::string(std::strerror(errno ? errno : EINVAL)));
    if (entry.st_size > MostRecordBytes) return refuse("ist zu groß für eine Liste verworfener Fotos");
    std::string line;
    if (!std::getline(in, line) || line != RejectRecordHeader) return refuse("ist keine Liste verworfener Fotos");
    for (size_t number = 2; std::getline(in, line); ++number) {
        std::string name;
        if (!NameOfLine(line, name))
            return refuse("ist in Zeile " + std::to_string(number) + " keine Liste verworfener Fotos");
        photos[name] = line;
    }
    // bad() separates a read error from the normal end of file.
    if (in.bad()) return refuse("kann nicht gelesen werden: " + std::string(std::strerror(errno)));
    return true;
}

bool WriteRejectRecord(const std::string& path, const std::map<std::string, std::string>& photos,
                       std::string& error) {
    std::map<std::string, std::string> existing;
    // The file already there is read only as a guard; its entries are not merged, and the new file
    // holds exactly the given photos.
    if (!ReadRejectRecord(path, existing, error)) {
        error += "; sie wird nicht ersetzt";
        return false;
    }
    std::string text = std::string(RejectRecordHeader) + "\n";
    for (const auto& [name, line] : photos) text += line + "\n";
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    SaveFailure failure;
    if (SaveFilesTogether({FileToSave{path, &bytes}}, failure)) return true;
    error = "\u201E" + failure.path + "\u201C: " + failure.reason;
    return false;
}

std::string RejectLineOf(const std::string& reportLine) {
    const json line = json::parse(reportLine, nullptr, false);
    if (!line.is_object()) return "";
    json identity = json::object();
    for (const char* key : {"file", "fileBase64"})
        if (const auto it = line.find(key); it != line.end() && it->is_string()) identity[key] = *it;
    std::string name;
    // The replace handler keeps invalid UTF-8 from throwing; a non-empty result has passed the
    // same check that ReadRejectRecord applies.
    const std::string text = identity.dump(-1, ' ', false, json::error_handler_t::replace);
    return identity.contains("file") && NameOfLine(text, name) ? text : "";
}
