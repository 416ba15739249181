// kelvara-batch: loads photos as the window would and reports, one line per photo,
// what the window would show. Runs on the headless front without any canvas.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"

int main(int argc, char** argv) {
    BatchOptions options;
    std::string error;
    if (!ParseBatchOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "kelvara-batch: %s\n%s", error.c_str(), BatchUsage);
        return 2;
    }
    if (options.help || options.version) {
        const std::string text = options.help ? BatchUsage : "kelvara-batch " KELVARA_VERSION "\n";
        const bool written = std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0;
        if (!written) std::fprintf(stderr, "kelvara-batch: die Ausgabe konnte nicht geschrieben werden\n");
        return written ? 0 : 1;
    }
    return RunBatch(options);
}
