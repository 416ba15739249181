// The window program's command line: a photo or a series, --help and --version.
// Answered before any window exists, so both questions work without a display.
#include <CLI/CLI.hpp>

#include "catalog/photo_inputs.h"
#include "find/find_command.h"
#include "series/series_list.h"
#include "shell/shell.h"

namespace {

// The lead paragraph of the --help text, which app.help() prints above the usage line and the
// options.
const char* const Description =
    "Kelvara schneidet Teller aus Fotos von Gerichten aus: Foto laden, den Teller mit\n"
    "\u201ETeller finden\u201C finden lassen, die Auswahl mit der Maus ziehen oder mit den\n"
    "Pfeiltasten schieben (Strg+Z nimmt zurück), dann als runden Ausschnitt speichern\n"
    "(350 x 350 und 190 x 190 Pixel, PNG; F9 zeigt ihn vorher). \u201Eautomatische Auswahl\u201C\n"
    "ist das alte Verfahren, für Ergebnisse wie in früheren Läufen: helle Teller, groß im Fenster.\n"
    "Mehrere Fotos, ein Ordner oder ein Bericht von kelvara-batch (.jsonl) ergeben eine\n"
    "Serie: Bild auf, Bild ab blättern, Strg+S speichert ohne Dialog unter den geplanten Namen\n"
    "(mit --format webp als WebP, mit --sizes in anderen Größen), Entf verwirft ein Foto\n"
    "ohne Teller (Strg+Z gleich danach holt es zurück).\n";

}  // namespace

// CLI11 signals --help, --version and every refusal by throwing, so the three catch blocks below
// turn those exceptions into the action main acts on; a normal parse leaves action at Run.
StartArguments ReadStartArguments(int argc, const char* const* argv) {
    CLI::App app(Description, "kelvara");
    // The formatter's headings are renamed so the help text reads entirely in German.
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("Usage", "Aufruf");
    formatter->label("Positionals", "Argumente");
    formatter->label("Options", "Optionen");
    formatter->label("OPTIONS", "OPTIONEN");
    app.formatter(formatter);
    // Every option is put in the group "Optionen", so it is listed under the same German heading
    // as the labels above.
    app.option_defaults()->group("Optionen");
    app.set_help_flag("-h,--help", "diese Hilfe zeigen und beenden");
    // KELVARA_VERSION is pasted beside a string literal, so it must itself expand to a string
    // literal.
    app.set_version_flag("--version", "kelvara " KELVARA_VERSION, "die Version zeigen und beenden");
    StartArguments start;
    std::vector<std::string> inputs;
    app.add_option("--out", start.outDir,
                   "in der Serie unter den Namen speichern, die kelvara-batch --out ORDNER plant")
        ->type_name("ORDNER");
    app.add_flag("--alle", start.every, "aus einem Bericht jedes geladene Foto nehmen, nicht nur die zu prüfenden");
    // Stays empty when --format is absent, which then selects PNG below.
    std::string formatText;
    CLI::Option* format =
        app.add_option("--format", formatText,
                       "in der Serie die Ausschnitte als PNG (Vorgabe) oder WebP speichern, wie kelvara-batch "
                       "--format; Namen aus einem Bericht behalten ihre Endung")
            ->type_name("png|webp");
    std::string sizesText, tiltText;
    CLI::Option* sizes =
        app.add_option("--sizes", sizesText,
                       "in der Serie die Seitenlängen des großen und des kleinen Ausschnitts, wie kelvara-batch "
                       "--sizes (Vorgabe 350,190)")
            ->type_name("L,S");
    CLI::Option* tilt =
        app.add_option("--tilt", tiltText,
                       "schräg gesehene Teller rund stauchen (squeeze, Vorgabe) oder den größten Kreis im Teller "
                       "ausschneiden (circle), wie kelvara-batch --tilt")
            ->type_name("squeeze|circle");
    app.add_option("FOTO", inputs,
                   "ein Foto (JPEG, HEIC/HEIF, PNG oder WebP), das beim Start geladen wird; mehrere Fotos, "
                   "Ordner oder Berichte (.jsonl) von kelvara-batch ergeben eine Serie")
        ->type_name("");
    try {
        app.parse(argc, argv);
        // These checks run after parse and throw ValidationError, a ParseError, so a bad value
        // ends up as Refuse just like an unknown option.
        if (format->count() > 0 && formatText != "png" && formatText != "webp")
            throw CLI::ValidationError("--format erwartet png oder webp, nicht \u201E" + formatText + "\u201C");
        start.format = formatText == "webp" ? CutoutFormat::Webp : CutoutFormat::Png;
        std::string error;
        // Runs only when --sizes was given, so the default sizes in settings stay untouched
        // otherwise; ParseCutoutSizes supplies the complaint.
        if (sizes->count() > 0 && !ParseCutoutSizes(sizesText, start.settings.sizes, error))
            throw CLI::ValidationError(error);
        if (tilt->count() > 0 && !ParseTilt(tiltText, start.settings.tilt, error)) throw CLI::ValidationError(error);
        // For example, "a.jpg" alone opens as a single photo, "a.jpg --alle" makes a series of
        // one, and a folder or a .jsonl report alone makes a series. Only this check touches the
        // file system.
        const bool series = inputs.size() > 1 || !start.outDir.empty() || start.every || format->count() > 0 ||
                            sizes->count() > 0 || tilt->count() > 0 ||
                            (inputs.size() == 1 && (IsFolder(inputs[0]) || IsReportName(inputs[0])));
        if (series)
            start.series = inputs;
        else if (!inputs.empty())
            start.photo = inputs[0];
    } catch (const CLI::CallForHelp&) {
        start.action = StartArguments::Help;
        start.message = app.help();
    } catch (const CLI::CallForVersion&) {
        start.action = StartArguments::Version;
        start.message = app.version() + "\n";
    } catch (const CLI::ParseError& error) {
        start.action = StartArguments::Refuse;
        // Clears the inputs, so a refused command line never carries a photo or a series along
        // with its message.
        start.photo.clear();
        start.series.clear();
        // what() gives CLI11's text, or the message thrown above for --format, --sizes or --tilt.
        start.message = "kelvara: " + std::string(error.what()) + "\nMehr mit: kelvara --help\n";
    }
    return start;
}
