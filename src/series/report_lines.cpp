/*
 * Turns one line of a batch report, a JSON object, into a ReportPhoto. It reads the photo's exact
 * name, the two output names the run wrote or planned, and the run's folder and output directory,
 * preferring the "…Base64" field of a name over its text field. It refuses any line whose names
 * hold unsafe characters, then derives the loaded, skipped, rejected and needsLook flags from the
 * line's fields. The base64, UTF-8 and sha256 checks below keep each name and hash exact rather
 * than approximate.
 */
#include "series/report_lines.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The exact name: the base64 field where the name is not UTF-8, the text field otherwise.
bool ReadName(const json& line, const char* key, std::string& name) {
    // When the base64 field is a string it alone decides: a bad or empty decoding returns false
    // without falling back to the text field.
    const std::string base64Key = std::string(key) + "Base64";
    if (const auto it = line.find(base64Key); it != line.end() && it->is_string())
        return DecodeBase64(it->get<std::string>(), name) && !name.empty();
    const auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return false;
    name = it->get<std::string>();
    return !name.empty();
}

// Exactly two entries or nothing; names is only assigned after both entries read, so a failed read
// leaves the caller's vector as it was.
bool ReadNames(const json& line, const char* key, std::vector<std::string>& names) {
    const std::string base64Key = std::string(key) + "Base64";
    auto it = line.find(base64Key);
    // Once the base64 key exists, the text key is never consulted, even if the base64 value is not
    // a two-entry array.
    const bool encoded = it != line.end();
    if (!encoded) it = line.find(key);
    if (it == line.end() || !it->is_array() || it->size() != 2) return false;
    std::vector<std::string> read;
    for (const json& entry : *it) {
        if (!entry.is_string()) return false;
        std::string name = entry.get<std::string>();
        // name already holds the raw text, so the decode overwrites it only for the encoded key;
        // unlike ReadName, empty names pass here.
        if (encoded && !DecodeBase64(entry.get<std::string>(), name)) return false;
        read.push_back(std::move(name));
    }
    names = std::move(read);
    return true;
}

// An optional path field: absent is fine, anything but a name is not.
bool ReadOptionalName(const json& line, const char* key, std::string& name) {
    // Absent leaves name untouched, which is "" because ReadReportLine resets the photo first;
    // present but empty or malformed makes the line NotALine.
    if (!line.contains(key) && !line.contains(std::string(key) + "Base64")) return true;
    return ReadName(line, key, name);
}

bool ReadNumber(const json& object, const char* key, uint64_t& value) {
    const auto it = object.find(key);
    // Negative and fractional numbers fail, so a device, inode or size never wraps round into a
    // large value.
    if (it == object.end() || !it->is_number_unsigned()) return false;
    value = it->get<uint64_t>();
    return true;
}

}  // namespace

bool IsSha256(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void ReadWrittenFiles(const json& line, std::optional<WrittenFile> (&written)[2]) {
    const auto it = line.find("outputFiles");
    // All or nothing: both entries are checked into the local array before either is stored, so
    // one bad entry leaves both optionals empty.
    if (it == line.end() || !it->is_array() || it->size() != 2) return;
    WrittenFile files[2];
    for (size_t i = 0; i < 2; ++i) {
        const json& entry = (*it)[i];
        uint64_t device = 0, inode = 0;
        if (!entry.is_object() || !ReadNumber(entry, "device", device) || !ReadNumber(entry, "inode", inode) ||
            !ReadNumber(entry, "size", files[i].size))
            return;
        const auto hash = entry.find("sha256");
        if (hash == entry.end() || !hash->is_string() || !IsSha256(hash->get<std::string>())) return;
        files[i].identity = FileIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
        files[i].sha256 = hash->get<std::string>();
    }
    written[0] = files[0];
    written[1] = files[1];
}

namespace {

// The code point of the UTF-8 sequence at text[at] and its length; 0 and 1 for a byte that starts none.
uint32_t CodePointAt(const std::string& text, size_t at, size_t& length) {
    // Bytes past the end read as 0, which fails the continuation test, so a sequence cut short by
    // the end returns 0 with length 1.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(i < text.size() ? text[i] : 0); };
    const uint8_t lead = byte(at);
    length = 1;
    if (lead < 0x80) return lead;
    // For 0xC3 0xA4: count 2, mask 0x7F >> 2 = 0x1F, code (0x03 << 6) | 0x24 = 0xE4. A stray
    // continuation byte (0x80..0xBF) as lead gives count 1 and returns 0.
    const size_t count = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (count == 1) return 0;
    uint32_t code = lead & (0x7F >> count);
    for (size_t k = 1; k < count; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + k) & 0x3F);
    }
    length = count;
    return code;
}

bool Has(const json& object, const char* key) { return object.is_object() && object.contains(key); }

bool TextIs(const json& object, const char* key, const char* value) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get<std::string>() == value;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool DecodeBase64(const std::string& text, std::string& bytes) {
    // Padding is honoured only in the last group; an '=' anywhere else hits Base64Value's -1 and
    // fails. bytes is untouched on failure.
    if (text.size() % 4 != 0) return false;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // Padding 1 with '=' in the third place means "xx=y", which is refused.
        if (padding == 1 && text[i + 2] == '=') return false;
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const int value = k >= 4 - padding ? 0 : Base64Value(text[i + k]);
            if (value < 0) return false;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        // "TQ==" has padding 2: group = 19 << 18 | 16 << 12, so group >> 16 = 77, and one byte 'M'
        // is output.
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xff));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
    }
    bytes = std::move(out);
    return true;
}

bool HasUnsafeCharacter(const std::string& name) {
    for (size_t at = 0, length = 1; at < name.size(); at += length) {
        const uint32_t c = CodePointAt(name, at, length);
        // A byte that starts no UTF-8 sequence gives code 0, which would otherwise count as a
        // control character; it is passed over as a raw byte of a non-UTF-8 name.
        if (length == 1 && static_cast<uint8_t>(name[at]) >= 0x80) continue;  // not UTF-8: a byte of the name
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
            (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF)
            return true;
    }
    return false;
}

ReportLineRead ReadReportLine(const std::string& text, ReportPhoto& photo) {
    // Parsing without exceptions: malformed text yields a discarded value, which is not an object,
    // so it becomes NotALine.
    const json line = json::parse(text, nullptr, false);
    if (!line.is_object()) return ReportLineRead::NotALine;
    // Reset so nothing from an earlier line read into the same photo carries over.
    photo = ReportPhoto{};
    if (!ReadName(line, "file", photo.file)) return ReportLineRead::NotALine;
    // The files it wrote, else the names it planned for files it did not write.
    if (ReadNames(line, "outputs", photo.planned))
        ReadWrittenFiles(line, photo.written);
    else
        ReadNames(line, "plannedOutputs", photo.planned);
    if (!ReadOptionalName(line, "runFolder", photo.runFolder) || !ReadOptionalName(line, "outDir", photo.outDir))
        return ReportLineRead::NotALine;
    for (const std::string* name : {&photo.file, &photo.runFolder, &photo.outDir})
        if (HasUnsafeCharacter(*name)) return ReportLineRead::UnsafeName;
    for (const std::string& name : photo.planned)
        if (HasUnsafeCharacter(name)) return ReportLineRead::UnsafeName;
    // A "skipped" of "verworfen" marks the photo as rejected; any other "skipped" value means up
    // to date, and that forces loaded false.
    photo.rejected = TextIs(line, "skipped", "verworfen");
    photo.skipped = Has(line, "skipped") && !photo.rejected;
    const auto loaded = line.find("loaded");
    photo.loaded = !photo.skipped && loaded != line.end() && loaded->is_boolean() && loaded->get<bool>();
    if (const auto reasons = line.find("reasons"); reasons != line.end() && reasons->is_array())
        for (const json& reason : *reasons)
            if (reason.is_string()) photo.reasons.push_back(reason.get<std::string>());
    // A photo neither loaded nor skipped never needs a look.
    if (!photo.loaded && !photo.skipped) return ReportLineRead::Read;
    // A skipped photo carries the verdict of the run that made its files, while it lasts.
    const auto outputs = line.find("outputs");
    const bool noFiles = (outputs != line.end() && outputs->is_array() && outputs->empty()) ||
                         Has(line, "notSaved") || (photo.loaded && Has(line, "error"));
    // A "detection" field that is missing or not an object makes every TextIs on it false.
    const json detection = line.value("detection", json::object());
    photo.needsLook = noFiles || TextIs(detection, "status", "failed") || TextIs(detection, "status", "no-centre") ||
                      TextIs(detection, "review", "check") ||
                      Has(line, "fallback");
    return ReportLineRead::Read;
}
