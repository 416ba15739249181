// Option parsing through CLI11; the values of --window and --select are read here, in
// 64 bits, so that no later sum of them can overflow.
#include "batch/batch_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "core/image.h"

// The defaults and limits in this text are written as literals rather than read from BatchOptions,
// MaxImageSide, MaxJobs or MaxTimeLimit, so a changed default or bound needs its line here changed
// too.
const char* const BatchUsage =
    "Aufruf: kelvara-batch [OPTIONEN] FOTO|ORDNER|-...\n"
    "  --window BxH      innere Fenstergröße, für die geladen wird (Vorgabe 1920x1080)\n"
    "  --select plate    den Teller mit dem Tellerfinder finden (Vorgabe)\n"
    "  --select auto     die automatische Auswahl des Fensters\n"
    "  --select X,Y,B,H  Auswahl von B x H Pixeln ab Fotopixel (X, Y)\n"
    "  --out ORDNER      die Ausschnitte als ORDNER/NAME.png und ORDNER/NAME_k.png speichern,\n"
    "                    Fotos aus Ordnern in den gleichen Unterordnern\n"
    "  --fallback centre ohne gefundenen Teller das größte Quadrat in der Mitte ausschneiden\n"
    "  --fallback whole  ohne gefundenen Teller das ganze Foto ausschneiden\n"
    "                    (ohne --fallback bekommt ein Foto ohne Teller keine Dateien)\n"
    "  --overwrite       vorhandene Ausgabedateien ersetzen, mit --review auch eine Datei,\n"
    "                    die keine Prüfseite ist, unter dem Namen der Seite\n"
    "  --update          Fotos überspringen, deren Ausgabedateien aus dem Foto, wie es ist, mit\n"
    "                    denselben Einstellungen gemacht sind; sonst nur Dateien dieses Fotos ersetzen\n"
    "  --as-stored       Pixel wie gespeichert: nicht nach EXIF aufgerichtet, nicht nach sRGB umgerechnet\n"
    "  --format png|webp Ausschnitte als PNG (Vorgabe) oder WebP schreiben\n"
    "  --sizes L,S       Seitenlängen des großen und des kleinen Ausschnitts (Vorgabe 350,190;\n"
    "                    je 16 bis 4096 Pixel)\n"
    "  --tilt squeeze    einen schräg gesehenen Teller rund stauchen (Vorgabe)\n"
    "  --tilt circle     den größten Kreis im Teller ausschneiden, nichts gestreckt\n"
    "  --beyond-photo inside       ragt der Teller über den Bildrand, die Auswahl um seine Mitte\n"
    "                              verkleinern, bis sie im Foto liegt (Vorgabe)\n"
    "  --beyond-photo transparent  den ganzen Teller behalten, jenseits des Bildrands durchsichtig\n"
    "  --json            eine JSON-Zeile je Foto\n"
    "  --jobs N          N Fotos gleichzeitig bearbeiten (Vorgabe: ein Foto je Prozessor)\n"
    "  --time-limit S    höchstens S Sekunden je Foto, sonst ist es ein Fehler (Vorgabe 60)\n"
    "  --review DATEI    eine Prüfseite (HTML) mit Vorschaubildern schreiben, daneben den Bericht\n"
    "                    als DATEI.jsonl (ohne .html) für die Korrekturrunde im Fenster\n"
    "  --quiet           kein Fortschrittsbalken, keine Zusammenfassung\n"
    "  -0                die Namen auf der Standardeingabe enden mit NUL statt Zeilenende\n"
    "  -h, --help        diese Hilfe\n"
    "  --version         die Version\n"
    "Ein Ordner steht für seine Fotos (JPEG, HEIC/HEIF, PNG, WebP) in allen Unterordnern,\n"
    "ein - für Namen von der Standardeingabe.\n"
    "Exit-Code: 0 alles geladen (und gespeichert), 1 Fehler, 2 falscher Aufruf,\n"
    "3 keine Fehler, aber mindestens ein Foto ohne gefundenen Teller nicht gespeichert,\n"
    "130/143/129 abgebrochen mit Strg+C/SIGTERM/SIGHUP.\n";

namespace fs = std::filesystem;

namespace {

// Splits "a<sep>b<sep>..." into exactly count whole numbers; anything that does not
// fit 64 bits is refused here rather than wrapped.
bool ParseNumbers(const std::string& text, char separator, size_t count, std::vector<int64_t>& values) {
    // Cleared first so the result never mixes with an earlier call's values; on a false return the
    // vector may still hold the fields read before the failing one.
    values.clear();
    size_t start = 0;
    for (;;) {
        // Each field runs up to the next separator or to the end of the text.
        const size_t next = text.find(separator, start);
        const size_t end = next == std::string::npos ? text.size() : next;
        int64_t value = 0;
        // std::from_chars takes an optional leading '-' but no '+' or spaces, and reports
        // errc::result_out_of_range instead of wrapping when the digits exceed 64 bits.
        const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, value);
        // Three refusals: no number or out of range, trailing characters ("12a"), and an empty
        // field, as in "3,,4", a trailing "3," or an empty text. Example: "1920x1080" with 'x'
        // gives {1920, 1080}.
        if (ec != std::errc{} || ptr != text.data() + end || start == end) return false;
        values.push_back(value);
        if (next == std::string::npos) break;
        start = next + 1;
    }
    // The count is checked only once all fields have been read, so "1,2,3" for a count of 2 is
    // read in full and then refused.
    return values.size() == count;
}

bool ParseWindow(const std::string& text, BatchOptions& options, std::string& error) {
    std::vector<int64_t> v;
    // The short-circuit reaches v[0] and v[1] only after exactly two values were read; both are
    // bounded by MaxImageSide before the narrowing casts below.
    if (!ParseNumbers(text, 'x', 2, v) || v[0] < 1 || v[1] < 1 || v[0] > MaxImageSide || v[1] > MaxImageSide) {
        error = "--window erwartet BxH mit Zahlen von 1 bis " + std::to_string(MaxImageSide) + ", nicht \"" + text +
                "\"";
        return false;
    }
    // options is written only after every check has passed, so a refused value leaves the earlier
    // window untouched.
    options.windowWidth = static_cast<int32_t>(v[0]);
    options.windowHeight = static_cast<int32_t>(v[1]);
    return true;
}

// A photo is never shown larger than the window, so a selection may reach at most
// twice the window's size out from the photo's corner: anything further is empty
// area, and allowing it would let one argument demand gigabytes for a black cut-out.
bool ParseSelection(const std::string& text, BatchOptions& options, std::string& error) {
    // Both words clear hasSelection; "plate" also clears automaticSelection, which is how the
    // plate finder is told apart from the automatic selection.
    if (text == "plate" || text == "auto") {
        options.hasSelection = false;
        options.automaticSelection = text == "auto";
        return true;
    }
    // Doubled in 64 bits, so even a window of MaxImageSide cannot overflow. Example: a 1920x1080
    // window gives reachX 3840 and reachY 2160, unless MaxImageSide is smaller.
    const int64_t reachX = std::min<int64_t>(2 * int64_t{options.windowWidth}, MaxImageSide);
    const int64_t reachY = std::min<int64_t>(2 * int64_t{options.windowHeight}, MaxImageSide);
    std::vector<int64_t> v;
    // A count of 4 guarantees that v[0] to v[3] exist for the checks below.
    if (!ParseNumbers(text, ',', 4, v)) {
        error = "--select erwartet plate, auto oder X,Y,B,H aus ganzen Zahlen, nicht \"" + text + "\"";
        return false;
    }
    // Compared on both sides rather than through an absolute value, which the most
    // negative 64-bit number does not have.
    if (v[0] < -reachX || v[0] > reachX || v[1] < -reachY || v[1] > reachY || v[2] < 1 || v[3] < 1 ||
        v[2] > reachX || v[3] > reachY) {
        // The message gives the bounds computed for this window, so the user sees which limit to
        // stay within.
        error = "--select \"" + text + "\": bei diesem Fenster muss -" + std::to_string(reachX) + " <= X <= " +
                std::to_string(reachX) + ", -" + std::to_string(reachY) + " <= Y <= " + std::to_string(reachY) +
                ", 1 <= B <= " + std::to_string(reachX) + " und 1 <= H <= " + std::to_string(reachY) + " sein";
        return false;
    }
    options.hasSelection = true;
    // Each value now lies within ±reach and reach is at most MaxImageSide, which is why the
    // int32_t casts keep it. Example: "-100,50,800,600" with the 1920x1080 window is accepted.
    options.selection = ManualSelection{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                                        static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3])};
    return true;
}

bool ParseJobs(const std::string& text, BatchOptions& options, std::string& error) {
    std::vector<int64_t> v;
    // ParseNumbers with a count of 1 means any comma ("4,2") is refused; the separator plays no
    // other part here.
    if (!ParseNumbers(text, ',', 1, v) || v[0] < 1 || v[0] > MaxJobs) {
        error = "--jobs erwartet eine Zahl von 1 bis " + std::to_string(MaxJobs) + ", nicht \"" + text + "\"";
        return false;
    }
    options.jobs = static_cast<int32_t>(v[0]);
    return true;
}

bool ParseTimeLimit(const std::string& text, BatchOptions& options, std::string& error) {
    double seconds = 0;
    // The double form of from_chars also accepts "2.5", "1e1", "nan" and "inf".
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // !(seconds > 0) refuses zero, negatives and NaN alike, and "inf" fails the MaxTimeLimit
    // bound.
    if (ec != std::errc{} || ptr != text.data() + text.size() || !(seconds > 0) || seconds > MaxTimeLimit) {
        error = "--time-limit erwartet Sekunden über 0 bis " + std::to_string(MaxTimeLimit) + ", nicht \"" + text +
                "\"";
        return false;
    }
    options.timeLimitSeconds = seconds;
    return true;
}

bool ParseFallback(const std::string& text, BatchOptions& options, std::string& error) {
    // Any other word is refused; an empty value never gets here because the missing-value check
    // runs first.
    if (text == "centre" || text == "whole") {
        options.fallback = text == "centre" ? PlateFallback::Centre : PlateFallback::Whole;
        return true;
    }
    error = "--fallback erwartet centre oder whole, nicht \"" + text + "\"";
    return false;
}

}  // namespace

bool ParseBatchOptions(const std::vector<std::string>& args, BatchOptions& options, std::string& error) {
    // Reset to the defaults so that nothing from an earlier call or from the caller's object
    // carries over.
    options = BatchOptions{};
    error.clear();
    // Help or version wins over everything else on the line, whatever else is wrong with it.
    for (const std::string& arg : args) {
        // The scan stops at "--", so a "--help" after it is left to the parser as a photo name.
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            (arg == "--version" ? options.version : options.help) = true;
            return true;
        }
    }
    CLI::App app{"kelvara-batch"};
    // Called with no arguments, this removes CLI11's own -h/--help; the scan above handles both
    // instead.
    app.set_help_flag();
    std::string windowText, selectText;
    // Values are optional to CLI11 so that it never swallows the next option as one
    // ("--out --json"); a missing value is caught below with a message of our own.
    CLI::Option* window = app.add_option("--window", windowText)->expected(0, 1);
    CLI::Option* select = app.add_option("--select", selectText)->expected(0, 1);
    // --out and --review are bound straight into options; the other valued options go through text
    // first and are parsed only after the missing-value check.
    CLI::Option* out = app.add_option("--out", options.outDir)->expected(0, 1);
    std::string jobsText, timeLimitText;
    CLI::Option* jobs = app.add_option("--jobs", jobsText)->expected(0, 1);
    CLI::Option* timeLimit = app.add_option("--time-limit", timeLimitText)->expected(0, 1);
    CLI::Option* review = app.add_option("--review", options.reviewPage)->expected(0, 1);
    std::string fallbackText;
    CLI::Option* fallback = app.add_option("--fallback", fallbackText)->expected(0, 1);
    std::string formatText;
    CLI::Option* format = app.add_option("--format", formatText)->expected(0, 1);
    std::string sizesText, tiltText, beyondText;
    CLI::Option* sizes = app.add_option("--sizes", sizesText)->expected(0, 1);
    CLI::Option* tilt = app.add_option("--tilt", tiltText)->expected(0, 1);
    CLI::Option* beyond = app.add_option("--beyond-photo", beyondText)->expected(0, 1);
    // This list drives both the TakeLast policy and the missing-value check, so every new option
    // with a value has to be added here.
    const std::vector<CLI::Option*> valued = {window, select, out,   jobs, timeLimit, review,
                                              fallback, format, sizes, tilt, beyond};
    // With TakeLast a repeated option keeps a single value, so each bound string holds one text
    // rather than a joined list.
    for (CLI::Option* option : valued) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--overwrite", options.overwrite);
    app.add_flag("--update", options.update);
    app.add_flag("--json", options.json);
    app.add_flag("--quiet", options.quiet);
    app.add_flag("-0", options.nulSeparated);
    app.add_flag("--as-stored", options.asStored);
    app.add_option("photos", options.photos);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        // The first leftover argument that is not "--" is named in the message; the bare message
        // below covers the case where "--" is the only leftover.
        for (const std::string& extra : app.remaining())
            if (extra != "--") {
                error = "unbekannte Option " + extra;
                return false;
            }
        error = "unbekannte Option";
        return false;
    } catch (const CLI::ParseError& e) {
        // Any other CLI11 failure keeps CLI11's own wording after the prefix.
        error = std::string("ungültiger Aufruf: ") + e.what();
        return false;
    }
    for (CLI::Option* option : valued) {
        // Catches both an option given without a value ("--out --json") and one given an empty
        // string ("--out ''").
        if (option->count() > 0 && (option->results().empty() || option->results().back().empty())) {
            error = option->get_name() + " braucht einen Wert";
            return false;
        }
    }
    if (window->count() > 0 && !ParseWindow(windowText, options, error)) return false;
    // After --window: the selection's bounds depend on the window.
    if (select->count() > 0 && !ParseSelection(selectText, options, error)) return false;
    // These two are independent of the window and of each other, so their position among the
    // checks does not matter.
    if (jobs->count() > 0 && !ParseJobs(jobsText, options, error)) return false;
    if (timeLimit->count() > 0 && !ParseTimeLimit(timeLimitText, options, error)) return false;
    if (format->count() > 0) {
        // Checked inline; anything other than exactly "png" or "webp" is refused, case included.
        if (formatText != "png" && formatText != "webp") {
            error = "--format erwartet png oder webp, nicht \"" + formatText + "\"";
            return false;
        }
        options.format = formatText == "webp" ? CutoutFormat::Webp : CutoutFormat::Png;
    }
    if (sizes->count() > 0 && !ParseCutoutSizes(sizesText, options.sizes, error)) return false;
    if (tilt->count() > 0 && !ParseTilt(tiltText, options.plateRule.tilt, error)) return false;
    if (beyond->count() > 0) {
        if (beyondText != "inside" && beyondText != "transparent") {
            error = "--beyond-photo erwartet inside oder transparent, nicht \u201E" + beyondText + "\u201C";
            return false;
        }
        options.plateRule.beyond =
            beyondText == "transparent" ? PlateBeyondPhoto::Transparent : PlateBeyondPhoto::Inside;
    }
    // Run after --select was parsed, so the clash is found wherever the options stand on the line;
    // a plain "--select plate" or no --select passes.
    if ((tilt->count() > 0 || beyond->count() > 0) && (options.hasSelection || options.automaticSelection)) {
        error = std::string(tilt->count() > 0 ? "--tilt" : "--beyond-photo") + " gilt nur zusammen mit --select plate";
        return false;
    }
    // --overwrite needs something to write; --review counts because the page itself may replace a
    // file.
    if (options.overwrite && options.outDir.empty() && options.reviewPage.empty()) {
        error = "--overwrite gilt nur zusammen mit --out oder --review";
        return false;
    }
    // --update compares existing output files, which only --out produces.
    if (options.update && options.outDir.empty()) {
        error = "--update gilt nur zusammen mit --out";
        return false;
    }
    if (fallback->count() > 0 && !ParseFallback(fallbackText, options, error)) return false;
    // Tested after parsing so that even a fallback given before --select auto is refused.
    if (options.fallback != PlateFallback::None && (options.hasSelection || options.automaticSelection)) {
        error = "--fallback gilt nur zusammen mit --select plate";
        return false;
    }
    // The report takes the page's name with .jsonl, so a page that already ends in .jsonl would
    // share the report's name.
    if (!options.reviewPage.empty() && fs::path(options.reviewPage).extension() == ".jsonl") {
        error = "--review erwartet eine HTML-Datei; neben ihr wird der Bericht als .jsonl geschrieben";
        return false;
    }
    // -0 reads names from stdin even when "-" is not given, as find -print0 | ... expects.
    if (options.nulSeparated && std::find(options.photos.begin(), options.photos.end(), "-") == options.photos.end())
        options.photos.push_back("-");
    // Checked after the -0 step, so "-0" on its own counts as naming a photo source.
    if (options.photos.empty()) {
        error = "kein Foto angegeben";
        return false;
    }
    return true;
}
