/*
 * Builds the review pages from the run's photo records and writes them together with the report.
 * PageLayout puts each record into a group through GroupOf and orders the unsure plates by rising
 * confidence. It then decides whether the groups that need a look go whole on the first page or
 * join the paged list. Page renders one HTML file, and each page gets its own Linker so that every
 * href is relative to that page's folder. WriteReviewPage saves the later pages in batches first,
 * and the first page with its report last in a single save, optionally through a preview stage.
 * HtmlText, UrlPath and ShellWord escape text for HTML, for URLs and for a POSIX shell.
 */
#include "batch/review_page.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "batch/name_text.h"
#include "batch/preview_stage.h"
#include "batch/review_preview.h"
#include "os/file_save.h"

namespace fs = std::filesystem;

namespace {


// id serves as both the CSS class of each entry and the section anchor; title heads the section
// and its nav link; badge labels each entry.
struct Group {
    const char* id;
    const char* title;
    const char* badge;
};

// In the order of the pages. The groups before FoundGroup need a look.
enum GroupIndex : size_t {
    // GroupCount is not a group: it sizes Groups, groups_ and startPage_, and FoundGroup marks the
    // boundary below which groups count toward needLook_.
    ErrorGroup, NoPlateGroup, CheckGroup, FoundGroup, GivenGroup, SkippedGroup, RejectedGroup, GroupCount
};

// Indexed by GroupIndex, so this order must match the enum; the ids must match the li and badge
// classes in PageStyle.
constexpr Group Groups[GroupCount] = {
    {"fehler", "Fehler", "Fehler"},
    {"nicht-gefunden", "Kein Teller gefunden", "nicht gefunden"},
    {"pruefen", "Prüfen", "prüfen"},
    {"gefunden", "Teller gefunden", "gefunden"},
    {"vorgegeben", "Auswahl vorgegeben", "vorgegeben"},
    {"aktuell", "Aktuell (übersprungen)", "aktuell"},
    {"verworfen", "Verworfen", "verworfen"},
};

// Found records split on check. A Skipped record leaves the switch and is placed below by what the
// earlier run recorded.
GroupIndex GroupOf(const PhotoRecord& record) {
    switch (record.verdict) {
        case PhotoVerdict::Error: return ErrorGroup;
        case PhotoVerdict::NotFound: return NoPlateGroup;
        case PhotoVerdict::Found: return record.check ? CheckGroup : FoundGroup;
        case PhotoVerdict::Given: return GivenGroup;
        case PhotoVerdict::Rejected: return RejectedGroup;
        case PhotoVerdict::Skipped: break;
    }
    // A verdict carried over from the run that made the files.
    if (record.fallback) return NoPlateGroup;
    // For example, a skipped photo whose earlier plate was marked check lands in CheckGroup, so it
    // still counts as needing a look.
    return record.check ? CheckGroup : SkippedGroup;
}

}  // namespace

// Splits target into folder and file name, resolves the folder once per distinct text and caches
// it in parents_, then re-attaches the name and makes the result relative to the page's folder.
// For example, running from /r with the page folder /r/out, the target photos/a.jpg gives
// ../photos/a.jpg.
std::string Linker::Href(const std::string& target) {
    const fs::path path(target);
    // The file's own name is kept as it is: a link is linked to, not what it points at.
    const std::string parent = path.parent_path().native();
    auto it = parents_.find(parent);
    if (it == parents_.end()) {
        std::error_code ec;
        // The folder is cached even when resolving it fails, so each folder text is resolved at
        // most once per Linker.
        it = parents_.emplace(parent, fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec)).first;
    }
    // lexically_relative yields an empty path when no relative form exists, for example across
    // different root names; the bare file name is used then.
    const fs::path relative = (it->second / path.filename()).lexically_relative(folder_);
    return UrlPath(relative.empty() ? path.filename().native() : relative.native());
}

// Resolves a folder exactly as Href resolves link folders, so a Linker's folder_ and its cached
// parents compare in the same form.
std::filesystem::path CanonicalFolderOf(const std::string& path) {
    std::error_code ec;
    return fs::weakly_canonical(fs::absolute(fs::path(path), ec).parent_path(), ec);
}

// PageStart writes this into every page head, and IsEarlierReviewPage searches for it.
const char* const ReviewPageMarker = "<meta name=\"generator\" content=\"kelvara-batch --review\">";

namespace {

// Inline, so a page needs no other file. content-visibility: auto skips the layout of off-screen
// entries, and contain-intrinsic-size reserves 20rem for each so the scrollbar stays steady.
const char* const PageStyle = R"(
:root { font-family: system-ui, sans-serif; color: #222; background: #ececec; }
body { margin: 0 auto; padding: 1.5rem; max-width: 110rem; }
h1 { font-size: 1.5rem; margin: 0 0 .3rem; }
h2 { font-size: 1.15rem; margin: 2rem 0 .8rem; }
.summary { margin: 0 0 .6rem; color: #444; }
.command { margin: 0 0 .8rem; }
.command code { display: inline-block; background: #fff; padding: .2rem .5rem; border-radius: 4px;
                font-family: ui-monospace, monospace; overflow-wrap: anywhere; }
nav a, .pager a, .pager strong { margin-right: 1.2rem; color: #124d8a; }
.pager { margin: 1rem 0; }
ul { list-style: none; margin: 0; padding: 0; display: grid; gap: 1rem;
     grid-template-columns: repeat(auto-fill, minmax(34rem, 1fr)); }
li { background: #fff; border-radius: 6px; padding: .7rem; box-shadow: 0 1px 2px #0002;
     border-left: 5px solid #2f8f46; content-visibility: auto; contain-intrinsic-size: auto 20rem; }
li.fehler { border-left-color: #c62828; }
li.nicht-gefunden { border-left-color: #e08a00; }
li.pruefen { border-left-color: #c9a400; }
li.vorgegeben, li.aktuell, li.verworfen { border-left-color: #777; }
.pictures { display: flex; gap: .7rem; align-items: center; }
.preview { display: block; width: 320px; height: 240px; flex: none; background: #ddd center / contain no-repeat; }
.cutout span { display: block; width: 100%; height: 100%; background: center / contain no-repeat; }
.cutout { display: block; width: 180px; height: 180px; flex: none;
          background: repeating-conic-gradient(#ddd 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
.none { display: flex; align-items: center; justify-content: center; color: #777; font-size: .9rem; }
.badge { display: inline-block; font-size: .8rem; font-weight: 600; padding: .1rem .5rem;
         border-radius: 1rem; background: #2f8f46; color: #fff; margin-right: .5rem; }
.fehler .badge { background: #c62828; }
.nicht-gefunden .badge { background: #e08a00; }
.pruefen .badge { background: #c9a400; }
.vorgegeben .badge, .aktuell .badge, .verworfen .badge { background: #777; }
.reasons { margin: .3rem 0 0; font-size: .9rem; color: #8a5a00; }
.name { font-family: ui-monospace, monospace; font-size: .9rem; overflow-wrap: anywhere; }
.message { margin: .3rem 0 0; font-size: .9rem; color: #555; overflow-wrap: anywhere; }
.caption { margin-top: .6rem; }
)";

// Renders one li: a preview that links to the photo, or a placeholder; the cut-out, linking to the
// large one and showing the small one; then the badge, the escaped file name and the lines for the
// group.
void AppendEntry(std::string& html, const PhotoRecord& record, GroupIndex group, Linker& links) {
    html += "<li class=\"" + std::string(Groups[group].id) + "\">\n<div class=\"pictures\">";
    // Pictures as backgrounds, not <img>: a browser fetches and decodes the background of
    // an entry only once the entry is laid out, and entries off screen are not (below), so
    // a first page of a thousand entries opens as fast as an empty one.
    if (!record.preview.empty()) {
        // UrlPath leaves only letters, digits and -._~/, so the hrefs go into the quoted attribute
        // and into url() without further escaping.
        html += "<a class=\"preview\" href=\"" + links.Href(record.file) + "\" role=\"img\" aria-label=\"Vorschau\" "
                "style=\"background-image:url(" + links.Href(record.preview) + ")\"></a>";
    } else {
        html += "<div class=\"preview none\">keine Vorschau</div>";
    }
    // Only smallCutout is tested; the link then uses largeCutout as it stands.
    if (!record.smallCutout.empty()) {
        html += "<a class=\"cutout\" href=\"" + links.Href(record.largeCutout) +
                "\" role=\"img\" aria-label=\"Ausschnitt\"><span style=\"background-image:url(" +
                links.Href(record.smallCutout) + ")\"></span></a>";
    } else {
        html += "<div class=\"cutout none\">kein Ausschnitt</div>";
    }
    html += "</div>\n<div class=\"caption\"><span class=\"badge\">" + std::string(Groups[group].badge) +
            "</span><span class=\"name\">" + HtmlText(record.file) + "</span>";
    // A check entry shows its confidence with two decimals, so 0.4 becomes 0,40; a skipped record
    // in this group adds that it was not reloaded.
    if (group == CheckGroup)
        html += "<p class=\"message\">Konfidenz " + GermanDecimal(record.confidence, 2) +
                (record.verdict == PhotoVerdict::Skipped ? "; aktuell, nicht neu geladen" : "") + "</p>";
    else if (group == ErrorGroup || group == NoPlateGroup || group == SkippedGroup || group == RejectedGroup)
        html += "<p class=\"message\">" + HtmlText(record.message) + "</p>";
    // A photo without a plate says so already; its reasons are worth a line when there are more.
    if (!record.reasons.empty() && group != RejectedGroup && record.reasons != "kein Teller gefunden")
        html += "<p class=\"reasons\">pr\u00FCfen: " + HtmlText(record.reasons) + "</p>";
    html += "</div>\n</li>\n";
}

}  // namespace

// Runs EscapeControls first and then turns the five markup characters into entities; in that
// order, any &, <, > or quote that EscapeControls produces is escaped too.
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

// Every byte outside the kept set becomes %HH in upper-case hex, so a space gives %20 and a UTF-8
// name is encoded byte by byte. '/' is kept so that path steps stay steps.
std::string UrlPath(const std::string& path) {
    static const char* const Hex = "0123456789ABCDEF";
    std::string out;
    // unsigned char, so a byte above 0x7F gives c >> 4 in 8..15 and indexes Hex within bounds.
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

// Normalises lexically only, following no links, so both sides of IsBelow are in the same form.
fs::path Absolute(const fs::path& path) {
    std::error_code ec;
    return fs::absolute(path, ec).lexically_normal();
}

// A path equal to folder gives ".", which is neither empty nor "..", so the folder itself also
// counts as below.
bool IsBelow(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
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
    // Counts from 1 with six zero-padded digits, so index 0 gives 000001.jpg and the names sort in
    // run order.
    std::snprintf(name, sizeof name, "%06zu.jpg", index + 1);
    return (fs::path(previewFolder) / name).native();
}

std::string ReviewReportPath(const std::string& pagePath) {
    // replace_extension swaps only the last extension; a page named seite with no extension gets
    // seite.jsonl.
    return fs::path(pagePath).replace_extension(".jsonl").native();
}

// Three forms, in rising cost. foto.jpg stays bare, mein foto.jpg becomes 'mein foto.jpg', and
// it's becomes 'it'\''s'.
std::string ShellWord(const std::string& word) {
    // An empty word is never bare, so it comes out as '' and still counts as an argument.
    const bool bare = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-.,/:@%+=").find(c) != std::string_view::npos;
    });
    if (bare) return word;
    // Single quotes are enough for valid UTF-8 that EscapeControls leaves unchanged; inside them
    // only the quote itself needs the close, escape and reopen sequence.
    if (IsUtf8(word) && EscapeControls(word) == word) {
        std::string quoted = "'";
        for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    // Otherwise ANSI-C quoting: backslash and quote get a backslash, and bytes below 0x20 or from
    // 0x7F up become \xhh, so a newline shows as \x0a.
    static const char* const Hex = "0123456789abcdef";
    std::string quoted = "$'";
    for (const unsigned char c : word) {
        if (c == '\'' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            quoted += "\\x";
            quoted += Hex[c >> 4];
            quoted += Hex[c & 15];
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "'";
}

namespace {

std::string PagePath(const ReviewRun& run, size_t page) {
    // Page 1 is the page path as given; any later page n is seite-n.html in the preview folder, so
    // page 3 is PREVIEW/seite-3.html.
    if (page == 1) return run.pagePath;
    return (fs::path(run.previewFolder) / ("seite-" + std::to_string(page) + ".html")).native();
}

// The title is made only of numbers and fixed text, so it goes into title and h1 as it is, while
// the summary line goes through HtmlText.
std::string PageStart(const ReviewRun& run, const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
           std::string(ReviewPageMarker) + "\n<title>" + title + "</title>\n<style>" + PageStyle + "</style>\n</head>\n<body>\n<header>\n<h1>" + title +
           "</h1>\n<p class=\"summary\">" + HtmlText(SummaryLine(run.counts, run.seconds)) + "</p>\n";
}

// A few pages either side and both ends: the same size on every page, however many there are.
std::string Pager(const ReviewRun& run, size_t page, size_t pages, Linker& links) {
    // A single page gets no pager.
    if (pages < 2) return "";
    constexpr size_t Reach = 3;
    const auto link = [&](size_t target, const std::string& text) {
        return "<a href=\"" + links.Href(PagePath(run, target)) + "\">" + text + "</a>";
    };
    std::string html = "<p class=\"pager\">Seite " + std::to_string(page) + " von " + std::to_string(pages) + ": ";
    if (page > 1) html += link(page - 1, "\u2039 zur\u00FCck");
    // Lists page 1, the pages within Reach of the current one, and the last page, then sorts and
    // deduplicates them; a gap between listed pages gets an ellipsis. Page 10 of 40 shows 1 … 7 8
    // 9 10 11 12 13 … 40.
    std::vector<size_t> shown = {1};
    // The start is guarded because size_t cannot go below zero, so page 2 starts at 1 rather than
    // at a wrapped value.
    for (size_t p = page > Reach ? page - Reach : 1; p <= std::min(pages, page + Reach); ++p) shown.push_back(p);
    shown.push_back(pages);
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    for (size_t i = 0; i < shown.size(); ++i) {
        if (i > 0 && shown[i] > shown[i - 1] + 1) html += "\u2026 ";
        // The current page is shown in bold, not as a link.
        html += shown[i] == page ? "<strong>" + std::to_string(page) + "</strong>" : link(shown[i], std::to_string(shown[i]));
    }
    if (page < pages) html += link(page + 1, "weiter \u203A");
    return html + "</p>\n";
}

// size is the group's full count, so the heading shows it even when entries holds only this page's
// part.
void AppendSection(std::string& html, GroupIndex group, size_t size, const std::vector<const PhotoRecord*>& entries,
                   Linker& links) {
    html += "<section id=\"" + std::string(Groups[group].id) + "\">\n<h2>" + Groups[group].title + " (" +
            std::to_string(size) + ")</h2>\n<ul>\n";
    for (const PhotoRecord* record : entries) AppendEntry(html, *record, group, links);
    html += "</ul>\n</section>\n";
}

}  // namespace

namespace {

// "3 von 40 Fotos prüfen": the photos that need a look, not all of them.
std::string LookTitle(size_t needLook, size_t photos) {
    const std::string of = " von " + std::to_string(photos) + (photos == 1 ? " Foto" : " Fotos");
    // No look needed gives, for example, "nichts zu prüfen (40 Fotos)"; otherwise the result reads
    // "3 von 40 Fotos prüfen", using Foto for a single photo.
    if (needLook == 0) return "nichts zu pr\u00FCfen (" + std::to_string(photos) + (photos == 1 ? " Foto)" : " Fotos)");
    return std::to_string(needLook) + of + " pr\u00FCfen";
}

// Which photo goes on which page.
class PageLayout {
public:
    // perPage is raised to at least 1 so that the page arithmetic never divides by zero. The
    // layout keeps references to run and pointers into records, so both must outlive it.
    PageLayout(const ReviewRun& run, const std::vector<PhotoRecord>& records, size_t perPage, size_t lookInFull)
        : run_(run), photos_(records.size()), perPage_(std::max<size_t>(perPage, 1)) {
        // Records keep their run order within each group.
        for (const PhotoRecord& record : records) groups_[GroupOf(record)].push_back(&record);
        // stable_sort keeps run order among equal confidences; the least sure plate comes first.
        std::stable_sort(groups_[CheckGroup].begin(), groups_[CheckGroup].end(),
                         [](const PhotoRecord* a, const PhotoRecord* b) { return a->confidence < b->confidence; });
        // Adds up the error, no-plate and check groups: the photos that need a look.
        for (size_t g = 0; g < FoundGroup; ++g) needLook_ += groups_[g].size();
        // Up to lookInFull of these go whole onto page 1, outside paging. Beyond that, firstPaged_
        // stays 0 and they are paged ahead of the rest; with the defaults, 1200 such photos fill
        // pages 1 to 12.
        if (needLook_ <= lookInFull) firstPaged_ = FoundGroup;
        for (size_t g = firstPaged_; g < GroupCount; ++g)
            for (const PhotoRecord* record : groups_[g]) paged_.push_back({static_cast<GroupIndex>(g), record});
        // Ceiling division with at least one page, so an empty run still gets its first page; 250
        // paged entries at 100 per page give 3 pages.
        pages_ = std::max<size_t>(1, (paged_.size() + perPage_ - 1) / perPage_);
        // Walks backwards, so the last value written for each group is the page of its first
        // entry. With found entries at positions 0..149 and given entries from 150, the given
        // group starts on page 2.
        for (size_t i = paged_.size(); i-- > 0;) startPage_[paged_[i].group] = i / perPage_ + 1;
    }

    size_t Pages() const { return pages_; }

    // Each page builds its own Linker, because page 1 and the later pages sit in different
    // folders.
    ReviewPageFile Page(size_t page) const {
        const std::string path = PagePath(run_, page);
        Linker links(CanonicalFolderOf(path));
        std::string title = "Kelvara \u2013 " + LookTitle(needLook_, photos_);
        if (page > 1) title += " \u2013 Seite " + std::to_string(page);
        std::string html = PageStart(run_, title);
        if (page == 1) {
            if (!run_.command.empty())
                html += "<p class=\"command\">Korrekturrunde im Fenster (die Fotos, die einen Blick brauchen; "
                        "mit --alle jedes geladene): <code>" +
                        HtmlText(run_.command) + "</code></p>\n";
            html += "<nav>";
            for (size_t g = 0; g < GroupCount; ++g) {
                if (groups_[g].empty()) continue;
                std::string anchor = "#";
                anchor += Groups[g].id;
                // A group is on page 1 when it is unpaged or its paging starts there; otherwise
                // the link points to its start page plus the anchor.
                const bool here = g < firstPaged_ || startPage_[g] == 1;
                html += "<a href=\"" + (here ? anchor : links.Href(PagePath(run_, startPage_[g])) + anchor) + "\">" +
                        Groups[g].title + " (" + std::to_string(groups_[g].size()) + ")</a>";
            }
            html += "</nav>\n";
            // Shown only when the look groups are paged: they come first in paged_, so 1001 of
            // them at 100 per page fill pages 1 to 11.
            if (firstPaged_ == 0)
                html += "<p class=\"summary\">" + std::to_string(needLook_) +
                        " Fotos brauchen einen Blick: auf den Seiten 1 bis " +
                        std::to_string((needLook_ - 1) / perPage_ + 1) + ".</p>\n";
        } else {
            html += "<nav><a href=\"" + links.Href(run_.pagePath) +
                    "\">Zur \u00DCbersicht: was einen Blick braucht</a></nav>\n";
        }
        // The same pager appears above and below the entries.
        const std::string pager = Pager(run_, page, pages_, links);
        html += pager + "</header>\n";
        if (page == 1)
            for (size_t g = 0; g < firstPaged_; ++g)
                if (!groups_[g].empty())
                    AppendSection(html, static_cast<GroupIndex>(g), groups_[g].size(), groups_[g], links);
        // Takes this page's slice of paged_ and makes each run of one group into a section, so a
        // group split across pages gets a section on each page, headed with its full count.
        const size_t end = std::min(paged_.size(), page * perPage_);
        for (size_t i = (page - 1) * perPage_; i < end;) {
            const GroupIndex group = paged_[i].group;
            std::vector<const PhotoRecord*> entries;
            for (; i < end && paged_[i].group == group; ++i) entries.push_back(paged_[i].record);
            AppendSection(html, group, groups_[group].size(), entries, links);
        }
        return {path, html + pager + "</body>\n</html>\n"};
    }

private:
    struct PagedEntry {
        GroupIndex group;
        const PhotoRecord* record;
    };
    const ReviewRun& run_;
    size_t photos_;
    size_t perPage_;
    size_t needLook_ = 0;
    size_t firstPaged_ = 0;  // the groups from this one on are paged
    std::vector<const PhotoRecord*> groups_[GroupCount];
    std::vector<PagedEntry> paged_;  // the paged groups one after the other; a page may end inside one
    size_t pages_ = 1;
    size_t startPage_[GroupCount] = {};
};

bool SaveTexts(const std::vector<ReviewPageFile>& texts, std::string& error) {
    std::vector<std::vector<uint8_t>> bytes;
    // The reserve stops emplace_back from reallocating, which would leave the earlier
    // &bytes.back() pointers dangling.
    bytes.reserve(texts.size());
    std::vector<FileToSave> files;
    for (const ReviewPageFile& text : texts) {
        bytes.emplace_back(text.html.begin(), text.html.end());
        files.push_back(FileToSave{text.path, &bytes.back()});
    }
    SaveFailure failure;
    // The files of one call are saved together; on failure the reason goes to error.
    if (SaveFilesTogether(files, failure)) return true;
    error = failure.reason;
    return false;
}

}  // namespace

std::vector<ReviewPageFile> ReviewPages(const ReviewRun& run, const std::vector<PhotoRecord>& records,
                                        size_t perPage, size_t lookInFull) {
    // Renders every page in memory, first page first.
    const PageLayout layout(run, records, perPage, lookInFull);
    std::vector<ReviewPageFile> files;
    for (size_t page = 1; page <= layout.Pages(); ++page) files.push_back(layout.Page(page));
    return files;
}

bool WriteReviewPage(const ReviewRun& run, const std::vector<PhotoRecord>& records, const std::string& reportLines,
                     std::string& error) {
    // Always uses the default page size and the default threshold.
    const PageLayout layout(run, records, FoundPerPage, LookInFull);
    // The further pages a few at a time (a save holds its files open), the first page and
    // the report last and together: a page that is there always has its report.
    constexpr size_t PagesPerSave = 32;
    // Counts down from the last page to page 2, at most 32 pages per save. A failure returns
    // before the first page or the report is written.
    for (size_t page = layout.Pages(); page > 1;) {
        std::vector<ReviewPageFile> batch;
        for (; page > 1 && batch.size() < PagesPerSave; --page) {
            batch.push_back(layout.Page(page));
            // With a stage, each later page keeps its file name but goes into the stage folder,
            // which takes the preview folder's place at commit.
            if (run.stage) batch.back().path = (fs::path(run.stage->stageFolder) / fs::path(batch.back().path).filename()).native();
        }
        if (!SaveTexts(batch, error)) return false;
    }
    const auto saveFirst = [&](std::string& reason) {
        // The first page and the report go in a single save, so neither appears without the other.
        return SaveTexts({layout.Page(1), {ReviewReportPath(run.pagePath), reportLines}}, reason);
    };
    if (!run.stage) return saveFirst(error);
    // Static, so that the empty set used when the run lists no names outlives the call.
    static const std::set<std::string> NoneListed;
    // CommitPreviewStage receives saveFirst and so decides when the first page and the report are
    // written.
    return CommitPreviewStage(*run.stage, run.listed ? *run.listed : NoneListed, saveFirst, error);
}
