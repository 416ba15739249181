#include "series/report_lines.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The exact name: the base64 field where the name is not UTF-8, the text field otherwise.
bool ReadName(const json& line, const char* key, std::string& name) {
    const std::string base64Key = std::string(key) + "Base64";
    if (const auto it = line.find(base64Key); it != line.end() && it->is_string())
        return DecodeBase64(it->get<std::string>(), name);
    const auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return false;
    name = it->get<std::string>();
    return !name.empty();
}

bool ReadNames(const json& line, const char* key, std::vector<std::string>& names) {
    const std::string base64Key = std::string(key) + "Base64";
    auto it = line.find(base64Key);
    const bool encoded = it != line.end();
    if (!encoded) it = line.find(key);
    if (it == line.end() || !it->is_array() || it->size() != 2) return false;
    std::vector<std::string> read;
    for (const json& entry : *it) {
        if (!entry.is_string()) return false;
        std::string name = entry.get<std::string>();
        if (encoded && !DecodeBase64(entry.get<std::string>(), name)) return false;
        read.push_back(std::move(name));
    }
    names = std::move(read);
    return true;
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
    if (text.size() % 4 != 0) return false;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=') return false;
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const int value = k >= 4 - padding ? 0 : Base64Value(text[i + k]);
            if (value < 0) return false;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xff));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
    }
    bytes = std::move(out);
    return true;
}

bool ReadReportLine(const std::string& text, ReportPhoto& photo) {
    const json line = json::parse(text, nullptr, false);
    if (!line.is_object()) return false;
    photo = ReportPhoto{};
    if (!ReadName(line, "file", photo.file)) return false;
    // The files it wrote, else the names it planned for files it did not write.
    if (!ReadNames(line, "outputs", photo.planned)) ReadNames(line, "plannedOutputs", photo.planned);
    photo.skipped = Has(line, "skipped");
    const auto loaded = line.find("loaded");
    photo.loaded = !photo.skipped && loaded != line.end() && loaded->is_boolean() && loaded->get<bool>();
    if (!photo.loaded) return true;
    const auto outputs = line.find("outputs");
    const bool noFiles = (outputs != line.end() && outputs->is_array() && outputs->empty()) ||
                         Has(line, "notSaved") || Has(line, "error");
    const json detection = line.value("detection", json::object());
    photo.needsLook = noFiles || TextIs(detection, "status", "failed") || TextIs(detection, "status", "no-centre") ||
                      TextIs(detection, "review", "check") ||
                      Has(line, "fallback");
    return true;
}
