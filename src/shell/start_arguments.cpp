// The window program's command line: an optional photo, --help and --version.
// Answered before any window exists, so both questions work without a display.
#include <CLI/CLI.hpp>

#include "shell/shell.h"

namespace {

const char* const Description =
    "Kelvara schneidet Teller aus Fotos von Gerichten aus: Foto laden, den Teller finden\n"
    "lassen (\"automatische Auswahl\") oder die Auswahl mit der Maus ziehen, dann als\n"
    "runden Ausschnitt speichern (350 x 350 und 190 x 190 Pixel, PNG).\n";

}  // namespace

StartArguments ReadStartArguments(int argc, const char* const* argv) {
    CLI::App app(Description, "kelvara");
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("Usage", "Aufruf");
    formatter->label("Positionals", "Argumente");
    formatter->label("Options", "Optionen");
    formatter->label("OPTIONS", "OPTIONEN");
    app.formatter(formatter);
    app.option_defaults()->group("Optionen");
    app.set_help_flag("-h,--help", "diese Hilfe zeigen und beenden");
    app.set_version_flag("--version", "kelvara " KELVARA_VERSION, "die Version zeigen und beenden");
    StartArguments start;
    app.add_option("FOTO", start.photo, "ein JPEG-Foto (.jpg, .jpeg, .JPG, .JPEG), das beim Start geladen wird")
        ->type_name("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        start.action = StartArguments::Help;
        start.message = app.help();
    } catch (const CLI::CallForVersion&) {
        start.action = StartArguments::Version;
        start.message = app.version() + "\n";
    } catch (const CLI::ParseError& error) {
        start.action = StartArguments::Refuse;
        start.photo.clear();
        start.message = "kelvara: " + std::string(error.what()) + "\nMehr mit: kelvara --help\n";
    }
    return start;
}
