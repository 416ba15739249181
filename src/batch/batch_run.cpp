#include "batch/batch_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "batch/batch_report.h"
#include "batch/name_text.h"
#include "platform/headless/headless.h"

namespace {

// One report line, flushed at once so that a reader sees each photo as it is done.
// False when it did not reach stdout whole.
bool WriteLine(const std::string& line) {
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    return written && !std::ferror(stdout);
}

void ShowProgress(size_t index, size_t count, const std::string& photo) {
    const size_t slash = photo.rfind('/');
    const std::string name = EscapeControls(slash == std::string::npos ? photo : photo.substr(slash + 1));
    std::fprintf(stderr, "\r[%zu/%zu] %s\x1b[K", index + 1, count, name.c_str());
    std::fflush(stderr);
}

}  // namespace

int RunBatch(const BatchOptions& options) {
    HeadlessConfig window;
    window.innerWidth = options.windowWidth;
    window.innerHeight = options.windowHeight;
    window.canvas = false;
    HeadlessReset(window);
    // A person watching a long run sees which photo is being worked on; scripts reading
    // stderr from a pipe get no progress noise.
    const bool showProgress = isatty(STDERR_FILENO) == 1;
    const std::vector<PhotoJob> jobs = PlanPhotoJobs(options);
    bool allSucceeded = true;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (showProgress) ShowProgress(i, jobs.size(), jobs[i].file);
        const PhotoReport report = ProcessPhoto(options, jobs[i]);
        allSucceeded = allSucceeded && report.Succeeded();
        if (showProgress) std::fprintf(stderr, "\r\x1b[K");
        if (!WriteLine(options.json ? FormatJson(report) : FormatText(report))) {
            // Going on would write files nobody is told about.
            const int reason = errno;
            std::fprintf(stderr, "kelvara-batch: der Bericht konnte nicht geschrieben werden%s%s\n",
                         reason != 0 ? ": " : "", reason != 0 ? std::strerror(reason) : "");
            return 1;
        }
    }
    return allSucceeded ? 0 : 1;
}
