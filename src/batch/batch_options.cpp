#include "batch/batch_options.h"

#include <charconv>

const char* const BatchUsage =
    "Aufruf: kelvara-batch [--window BxH] [--select auto|X,Y,B,H] [--out ORDNER [--overwrite]] [--json] FOTO...\n"
    "  --window BxH      innere Fenstergröße, für die geladen wird (Vorgabe 1920x1080)\n"
    "  --select auto     den Teller automatisch finden (Vorgabe)\n"
    "  --select X,Y,B,H  Auswahl von B x H Pixeln ab Fotopixel (X, Y)\n"
    "  --out ORDNER      die Ausschnitte als ORDNER/NAME.png und ORDNER/NAME_k.png speichern\n"
    "  --overwrite       vorhandene Ausgabedateien ersetzen\n"
    "  --json            eine JSON-Zeile je Foto\n";

namespace {

bool ParseInt(const std::string& text, int32_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end && !text.empty();
}

// Splits "a<sep>b<sep>..." into exactly count integers.
bool ParseInts(const std::string& text, char separator, size_t count, std::vector<int32_t>& values) {
    values.clear();
    size_t start = 0;
    for (;;) {
        const size_t next = text.find(separator, start);
        int32_t value = 0;
        if (!ParseInt(text.substr(start, next == std::string::npos ? std::string::npos : next - start), value))
            return false;
        values.push_back(value);
        if (next == std::string::npos) break;
        start = next + 1;
    }
    return values.size() == count;
}

}  // namespace

bool ParseBatchOptions(const std::vector<std::string>& args, BatchOptions& options, std::string& error) {
    options = BatchOptions{};
    std::vector<int32_t> values;
    bool onlyPhotos = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (onlyPhotos || arg.empty() || arg[0] != '-') {
            options.photos.push_back(arg);
        } else if (arg == "--") {
            onlyPhotos = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--overwrite") {
            options.overwrite = true;
        } else if (arg == "--window" || arg == "--select" || arg == "--out") {
            if (i + 1 == args.size()) {
                error = arg + " braucht einen Wert";
                return false;
            }
            const std::string& value = args[++i];
            if (arg == "--out") {
                if (value.empty()) {
                    error = "--out braucht einen Ordner";
                    return false;
                }
                options.outDir = value;
            } else if (arg == "--window") {
                if (!ParseInts(value, 'x', 2, values) || values[0] < 1 || values[1] < 1) {
                    error = "--window erwartet BxH mit positiven Zahlen, nicht \"" + value + "\"";
                    return false;
                }
                options.windowWidth = values[0];
                options.windowHeight = values[1];
            } else if (value == "auto") {
                options.hasSelection = false;
            } else {
                if (!ParseInts(value, ',', 4, values) || values[2] < 1 || values[3] < 1) {
                    error = "--select erwartet X,Y,B,H mit positiver Breite und Höhe, nicht \"" + value + "\"";
                    return false;
                }
                options.hasSelection = true;
                options.selection = ManualSelection{values[0], values[1], values[2], values[3]};
            }
        } else {
            error = "unbekannte Option " + arg;
            return false;
        }
    }
    if (options.overwrite && options.outDir.empty()) {
        error = "--overwrite gilt nur zusammen mit --out";
        return false;
    }
    if (options.photos.empty()) {
        error = "kein Foto angegeben";
        return false;
    }
    return true;
}
