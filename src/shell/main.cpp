// kelvara: the window program. A photo named on the command line is opened at start;
// several, a folder or a report make a series.
#include <cstdio>
#include <utility>
#include <vector>

#include "series/series_list.h"
#include "series/series_round.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    const StartArguments start = ReadStartArguments(argc, argv);
    switch (start.action) {
        case StartArguments::Help:
        case StartArguments::Version:
            // A full disk or a closed pipe is a failure, not a silent success.
            if (std::fputs(start.message.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
                std::fputs("kelvara: die Ausgabe konnte nicht geschrieben werden\n", stderr);
                return 1;
            }
            return 0;
        case StartArguments::Refuse:
            std::fputs(start.message.c_str(), stderr);
            return 2;
        case StartArguments::Run:
            break;
    }
    if (!start.series.empty()) {
        std::vector<SeriesPhoto> photos;
        std::vector<std::string> notes;
        std::string error;
        if (!BuildSeries(SeriesRequest{start.series, start.outDir, start.every, start.format}, photos, notes, error)) {
            std::fprintf(stderr, "kelvara: %s\n", error.c_str());
            return 1;
        }
        for (const std::string& note : notes) std::fprintf(stderr, "kelvara: %s\n", note.c_str());
        if (photos.empty()) {
            std::fputs("kelvara: keine Fotos in der Serie (aus einem Bericht nur die, die einen Blick brauchen; "
                       "alle mit --alle)\n",
                       stderr);
            return 0;
        }
        SetSeries(std::move(photos), start.settings);
    }
    return RunKelvara(start.photo);
}
