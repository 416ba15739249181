#include "batch/review_page.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "batch/name_text.h"
#include "batch/review_preview.h"
#include "imaging/file_save.h"

namespace fs = std::filesystem;

namespace {

// The path of target as seen from folder (both as given, relative to the working folder).
std::string RelativeTo(const std::string& target, const fs::path& folder) {
    std::error_code ec;
    const fs::path path(target);
    // The file's own name is kept as it is: a link is linked to, not what it points at.
    fs::path parent = fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec);
    const fs::path relative = (parent / path.filename()).lexically_relative(folder);
    return relative.empty() ? path.filename().native() : relative.native();
}

struct Group {
    PhotoVerdict verdict;
    const char* id;
    const char* title;
    const char* badge;
};

constexpr Group Groups[] = {
    {PhotoVerdict::Error, "fehler", "Fehler", "Fehler"},
    {PhotoVerdict::NotFound, "nicht-gefunden", "Kein Teller gefunden", "nicht gefunden"},
    {PhotoVerdict::Found, "gefunden", "Teller gefunden", "gefunden"},
    {PhotoVerdict::Given, "vorgegeben", "Auswahl vorgegeben", "vorgegeben"},
};

}  // namespace

const char* const ReviewPageMarker = "<meta name=\"generator\" content=\"kelvara-batch --review\">";

namespace {

const char* const PageStyle = R"(
:root { font-family: system-ui, sans-serif; color: #222; background: #ececec; }
body { margin: 0 auto; padding: 1.5rem; max-width: 110rem; }
h1 { font-size: 1.5rem; margin: 0 0 .3rem; }
h2 { font-size: 1.15rem; margin: 2rem 0 .8rem; }
.summary { margin: 0 0 .6rem; color: #444; }
nav a { margin-right: 1.2rem; color: #124d8a; }
ul { list-style: none; margin: 0; padding: 0; display: grid; gap: 1rem;
     grid-template-columns: repeat(auto-fill, minmax(34rem, 1fr)); }
li { background: #fff; border-radius: 6px; padding: .7rem; box-shadow: 0 1px 2px #0002;
     border-left: 5px solid #2f8f46; }
li.fehler { border-left-color: #c62828; }
li.nicht-gefunden { border-left-color: #e08a00; }
li.vorgegeben { border-left-color: #777; }
.pictures { display: flex; gap: .7rem; align-items: center; }
.preview { display: block; width: 320px; height: 240px; object-fit: contain; background: #ddd; }
.cutout { width: 180px; height: 180px; flex: none;
          background: repeating-conic-gradient(#ddd 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
.none { display: flex; align-items: center; justify-content: center; color: #777; font-size: .9rem; }
.badge { display: inline-block; font-size: .8rem; font-weight: 600; padding: .1rem .5rem;
         border-radius: 1rem; background: #2f8f46; color: #fff; margin-right: .5rem; }
.fehler .badge { background: #c62828; }
.nicht-gefunden .badge { background: #e08a00; }
.vorgegeben .badge { background: #777; }
.name { font-family: ui-monospace, monospace; font-size: .9rem; overflow-wrap: anywhere; }
.message { margin: .3rem 0 0; font-size: .9rem; color: #555; overflow-wrap: anywhere; }
.caption { margin-top: .6rem; }
)";

void AppendEntry(std::string& html, const PhotoRecord& record, const Group& group, const fs::path& folder) {
    html += "<li class=\"" + std::string(group.id) + "\">\n<div class=\"pictures\">";
    if (!record.preview.empty()) {
        html += "<a href=\"" + UrlPath(RelativeTo(record.file, folder)) + "\"><img class=\"preview\" src=\"" +
                UrlPath(RelativeTo(record.preview, folder)) + "\" width=\"" + std::to_string(record.previewWidth) +
                "\" height=\"" + std::to_string(record.previewHeight) + "\" loading=\"lazy\" alt=\"Vorschau\"></a>";
    } else {
        html += "<div class=\"preview none\">keine Vorschau</div>";
    }
    if (!record.smallCutout.empty()) {
        html += "<a href=\"" + UrlPath(RelativeTo(record.largeCutout, folder)) +
                "\"><img class=\"cutout\" src=\"" + UrlPath(RelativeTo(record.smallCutout, folder)) +
                "\" width=\"180\" height=\"180\" loading=\"lazy\" alt=\"Ausschnitt\"></a>";
    } else {
        html += "<div class=\"cutout none\">kein Ausschnitt</div>";
    }
    html += "</div>\n<div class=\"caption\"><span class=\"badge\">" + std::string(group.badge) +
            "</span><span class=\"name\">" + HtmlText(record.file) + "</span>";
    if (record.verdict == PhotoVerdict::Error || record.verdict == PhotoVerdict::NotFound)
        html += "<p class=\"message\">" + HtmlText(record.message) + "</p>";
    html += "</div>\n</li>\n";
}

}  // namespace

std::string HtmlText(const std::string& text) {
    std::string out;
    for (const char c : EscapeControls(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UrlPath(const std::string& path) {
    static const char* const Hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    return out;
}

namespace {

fs::path Absolute(const fs::path& path) {
    std::error_code ec;
    return fs::absolute(path, ec).lexically_normal();
}

bool IsBelow(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

bool IsPreviewName(const std::string& name) {
    constexpr std::string_view Ending = ".jpg";
    if (name.size() < 6 + Ending.size() || !name.ends_with(Ending)) return false;
    return std::all_of(name.begin(), name.end() - Ending.size(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string PreviewFolder(const std::string& pagePath, const std::vector<std::string>& outputs) {
    const fs::path page(pagePath);
    const std::string name = page.stem().native() + "-vorschau";
    for (int suffix = 1;; ++suffix) {
        const fs::path folder = page.parent_path() / (suffix == 1 ? name : name + "-" + std::to_string(suffix));
        const fs::path absolute = Absolute(folder);
        if (std::none_of(outputs.begin(), outputs.end(),
                         [&](const std::string& output) { return IsBelow(Absolute(output), absolute); }))
            return folder.native();
    }
}

std::string PreviewPath(const std::string& previewFolder, size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.jpg", index + 1);
    return (fs::path(previewFolder) / name).native();
}

void RemoveOldPreviews(const std::string& previewFolder) {
    std::error_code ec;
    for (fs::directory_iterator entry(previewFolder, ec), end; !ec && entry != end; entry.increment(ec)) {
        std::error_code kind;
        if (IsPreviewName(entry->path().filename().native()) && entry->is_regular_file(kind))
            fs::remove(entry->path(), kind);
    }
}

std::string ReviewPageHtml(const std::string& pagePath, const std::vector<PhotoRecord>& records,
                           const RunCounts& counts, double seconds) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(fs::path(pagePath), ec).parent_path(), ec);
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
        std::string(ReviewPageMarker) + "\n"
        "<title>Kelvara – " + std::to_string(records.size()) + " Fotos prüfen</title>\n<style>" + PageStyle +
        "</style>\n</head>\n<body>\n<header>\n<h1>Kelvara – Ergebnis der Stapelverarbeitung</h1>\n"
        "<p class=\"summary\">" + HtmlText(SummaryLine(counts, seconds)) + "</p>\n<nav>";
    size_t sizes[std::size(Groups)] = {};
    for (const PhotoRecord& record : records)
        for (size_t g = 0; g < std::size(Groups); ++g) sizes[g] += record.verdict == Groups[g].verdict;
    for (size_t g = 0; g < std::size(Groups); ++g)
        if (sizes[g] > 0)
            html += "<a href=\"#" + std::string(Groups[g].id) + "\">" + Groups[g].title + " (" +
                    std::to_string(sizes[g]) + ")</a>";
    html += "</nav>\n</header>\n";
    for (size_t g = 0; g < std::size(Groups); ++g) {
        if (sizes[g] == 0) continue;
        html += "<section id=\"" + std::string(Groups[g].id) + "\">\n<h2>" + Groups[g].title + " (" +
                std::to_string(sizes[g]) + ")</h2>\n<ul>\n";
        for (const PhotoRecord& record : records)
            if (record.verdict == Groups[g].verdict) AppendEntry(html, record, Groups[g], folder);
        html += "</ul>\n</section>\n";
    }
    return html + "</body>\n</html>\n";
}

bool WriteReviewPage(const std::string& pagePath, const std::vector<PhotoRecord>& records, const RunCounts& counts,
                     double seconds, std::string& error) {
    const std::string html = ReviewPageHtml(pagePath, records, counts, seconds);
    const std::vector<uint8_t> bytes(html.begin(), html.end());
    SaveFailure failure;
    if (SaveFilesTogether({FileToSave{pagePath, &bytes}}, failure)) return true;
    error = failure.reason;
    return false;
}
