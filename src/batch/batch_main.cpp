// kelvara-batch: loads photos as the window would and reports, one line per photo,
// what the window would show. Runs on the headless front without any canvas.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "platform/headless/headless.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("%s", BatchUsage);
        return 0;
    }
    BatchOptions options;
    std::string error;
    if (!ParseBatchOptions(args, options, error)) {
        std::fprintf(stderr, "kelvara-batch: %s\n%s", error.c_str(), BatchUsage);
        return 2;
    }
    HeadlessConfig window;
    window.innerWidth = options.windowWidth;
    window.innerHeight = options.windowHeight;
    window.canvas = false;
    HeadlessReset(window);
    bool allLoaded = true;
    for (const std::string& photo : options.photos) {
        const PhotoReport report = ProcessPhoto(options, photo);
        allLoaded = allLoaded && report.outcome.loaded;
        const std::string line = options.json ? FormatJson(report) : FormatText(report);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return allLoaded ? 0 : 1;
}
