// kelvara-batch: loads photos as the window would and reports, one line per photo,
// what the window would show. Runs on the headless front without any canvas.
#include <unistd.h>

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
    // A person watching a long run sees which photo is being worked on; scripts reading
    // stderr from a pipe get no progress noise.
    const bool showProgress = isatty(STDERR_FILENO) == 1;
    bool allSucceeded = true;
    for (size_t i = 0; i < options.photos.size(); ++i) {
        const std::string& photo = options.photos[i];
        if (showProgress) {
            const size_t slash = photo.find_last_of('/');
            std::fprintf(stderr, "\r[%zu/%zu] %s\x1b[K", i + 1, options.photos.size(),
                         photo.c_str() + (slash == std::string::npos ? 0 : slash + 1));
            std::fflush(stderr);
        }
        const PhotoReport report = ProcessPhoto(options, photo);
        allSucceeded = allSucceeded && report.Succeeded();
        const std::string line = options.json ? FormatJson(report) : FormatText(report);
        if (showProgress) std::fprintf(stderr, "\r\x1b[K");
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return allSucceeded ? 0 : 1;
}
