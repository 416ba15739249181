/*
 * Draws a one-line progress display on a terminal and builds the closing summary of a run.
 * StartProgress sets the output stream only when not quiet and the stream is a terminal;
 * ShowProgress then redraws at most every 100 ms, except the first draw and the final count,
 * rewriting the line from its start. ClearProgress erases that line before other text is printed.
 * CountRecords sums the photo records into RunCounts, which SummaryLine turns into one German
 * sentence with comma decimals.
 */
#include "batch/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

// "%.*f" rounds, then every '.' becomes ','; 3.14159 with one decimal gives "3,1".
std::string GermanDecimal(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
}

namespace {

using Clock = std::chrono::steady_clock;

int TerminalWidth(std::FILE* out) {
    winsize size{};
    // Falls back to 80 columns when the ioctl fails or reports zero width.
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string Decimal(double value) { return GermanDecimal(value, 1); }

std::string Duration(double seconds) {
    // Negative times show as 0; 3725 s gives "1:02:05", 125 s gives "2:05".
    const long total = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

}  // namespace

ProgressBar StartProgress(std::FILE* out, size_t total, bool quiet) {
    ProgressBar bar;
    if (!quiet && isatty(fileno(out)) == 1) bar.out = out;
    bar.total = total;
    bar.start = Clock::now();
    return bar;
}

std::string ProgressLine(size_t done, size_t total, double seconds, int width) {
    std::string counts = std::to_string(done) + "/" + std::to_string(total);
    std::string rate;
    if (done > 0 && seconds > 0) {
        const double perSecond = done / seconds;
        // Example: 30 of 120 done in 10 s is 3 per second and 90 / 3 = 30 s left, shown as "3,0
        // Fotos/s  noch 0:30".
        rate = "  " + Decimal(perSecond) + " Fotos/s  noch " + Duration((total - done) / perSecond);
    }
    // The bar takes whatever room the text leaves, within reason.
    const int room = width - 1 - static_cast<int>(counts.size() + rate.size()) - 3;
    const int barWidth = std::clamp(room, 0, 40);
    std::string line;
    // Below 10 columns the bar is left out and only the text is shown.
    if (barWidth >= 10) {
        // An empty run shows a full bar instead of dividing by zero; 40 * 30 / 120 gives 10
        // filled.
        const int filled = total == 0 ? barWidth : static_cast<int>(barWidth * done / total);
        line.reserve(barWidth + 3);
        line += '[';
        line.append(filled, '#').append(barWidth - filled, '-');
        line += "] ";
    }
    return line + counts + rate;
}

void ShowProgress(ProgressBar& bar, size_t done) {
    if (!bar.out) return;
    const Clock::time_point now = Clock::now();
    // The first draw and the draw at the total always happen, so the last count is never skipped.
    if (bar.drawn && done < bar.total && now - bar.lastDrawn < std::chrono::milliseconds(100)) return;
    bar.lastDrawn = now;
    const double seconds = std::chrono::duration<double>(now - bar.start).count();
    // "\x1b[K" clears to the end of the line, so a shorter line leaves nothing of the previous
    // one.
    std::fprintf(bar.out, "\r%s\x1b[K", ProgressLine(done, bar.total, seconds, TerminalWidth(bar.out)).c_str());
    std::fflush(bar.out);
    bar.drawn = true;
}

void ClearProgress(ProgressBar& bar) {
    if (!bar.out || !bar.drawn) return;
    std::fprintf(bar.out, "\r\x1b[K");
    std::fflush(bar.out);
    bar.drawn = false;
}

RunCounts CountRecords(const std::vector<PhotoRecord>& records) {
    RunCounts counts;
    counts.photos = records.size();
    for (const PhotoRecord& record : records) {
        counts.saved += record.saved;
        counts.check += record.verdict == PhotoVerdict::Found && record.check;
        counts.notSaved += record.notSaved;
        // Booleans add as 0 or 1; a check counts only with a found plate, and a fallback does not
        // count for a skipped photo.
        counts.fallback += record.fallback && record.verdict != PhotoVerdict::Skipped;
        switch (record.verdict) {
            case PhotoVerdict::Error: ++counts.errors; break;
            case PhotoVerdict::NotFound: ++counts.notFound; break;
            case PhotoVerdict::Found: ++counts.found; break;
            case PhotoVerdict::Given: ++counts.given; break;
            case PhotoVerdict::Skipped: ++counts.skipped; break;
            case PhotoVerdict::Rejected: ++counts.rejected; break;
        }
    }
    return counts;
}

std::string SummaryLine(const RunCounts& c, double seconds) {
    std::string line = std::to_string(c.photos) + (c.photos == 1 ? " Foto" : " Fotos") + " in " + Decimal(seconds) +
                       " s: " + std::to_string(c.found) + " Teller gefunden, ";
    if (c.check > 0) line += "davon " + std::to_string(c.check) + " prüfen, ";
    // What became of the photos without a plate is said with their count when it is all of
    // them, so that one number is not given twice.
    line += std::to_string(c.notFound) + " nicht gefunden";
    // Example: 5 not found, all 5 not saved and no fallback gives "5 nicht gefunden und nicht
    // gespeichert", and the separate not-saved clause below is left out.
    const bool allNotSaved = c.notSaved > 0 && c.notSaved == c.notFound && c.fallback == 0;
    const bool allFallback = c.fallback > 0 && c.fallback == c.notFound && c.notSaved == 0;
    if (allNotSaved) line += " und nicht gespeichert";
    if (allFallback) line += " und mit --fallback ausgeschnitten";
    line += ", ";
    if (c.given > 0) line += std::to_string(c.given) + " mit vorgegebener Auswahl, ";
    line += std::to_string(c.saved) + " gespeichert, " + std::to_string(c.errors) + " Fehler";
    if (c.notSaved > 0 && !allNotSaved)
        line += "; " + std::to_string(c.notSaved) + " kein Teller gefunden, nicht gespeichert";
    if (c.fallback > 0 && !allFallback)
        line += "; " + std::to_string(c.fallback) + " ohne Teller mit --fallback ausgeschnitten";
    if (c.skipped > 0) line += "; " + std::to_string(c.skipped) + " aktuell, übersprungen";
    if (c.rejected > 0) line += "; " + std::to_string(c.rejected) + " in der Korrekturrunde verworfen";
    return line;
}
