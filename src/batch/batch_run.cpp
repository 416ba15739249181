#include "batch/batch_run.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "batch/batch_report.h"
#include "catalog/photo_inputs.h"
#include "batch/photo_record.h"
#include "batch/progress.h"
#include "batch/review_page.h"
#include "batch/review_preview.h"
#include "batch/worker_pool.h"
#include "platform/headless/headless.h"

namespace fs = std::filesystem;

namespace {

// Test hooks, honoured only here in the worker: make the worker die or hang on the photo of this file name.
bool HookNames(const char* variable, const std::string& file) {
    const char* name = std::getenv(variable);
    return name && *name && fs::path(file).filename().native() == name;
}

PlateOutline FoundPlate(const PhotoReport& report) {
    PlateOutline plate;
    if (report.searched && report.plate.found) {
        const PlateEllipse& e = report.plate.ellipse;
        plate.present = true;
        plate.centreX = e.cx;
        plate.centreY = e.cy;
        plate.a = e.a;
        plate.b = e.b;
        plate.angleDegrees = e.angle;
        return plate;
    }
    if (!report.detected || report.detection.status != DetectionStatus::Found) return plate;
    plate.present = true;
    plate.centreX = report.detection.centreColumn;
    plate.centreY = report.detection.centreRow;
    plate.a = plate.b = report.detection.radius;
    return plate;
}

// A worker handles photo after photo of much the same size. By default the allocator
// hands large blocks back to the kernel when they are freed, and each photo then pays
// again for the first touch of every 4 KB page of its buffers (page faults do not scale
// over the cores). Kept, the blocks of one photo serve the next. Blocks from 1 MB on
// still come fresh from the kernel: they are asked for in huge pages (core/byte_buffer),
// a few faults each, and kept among the small ones they would only fragment the heap
// and raise the worker's peak. Memory stays at the largest photo's peak; beyond
// MostKeptFree it goes back, so one giant photo does not pin memory for the whole run.
void KeepFreedMemoryForTheNextPhoto() {
    constexpr int LargestPooledBlock = 1 << 20;
    constexpr int MostKeptFree = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, LargestPooledBlock);
    mallopt(M_TRIM_THRESHOLD, MostKeptFree);
}

std::string FormatReport(const BatchOptions& options, const PhotoReport& report) {
    return options.json ? FormatJson(report) : FormatText(report);
}

// Runs in a worker: one photo, its files, its preview.
std::string WorkOnPhoto(const BatchOptions& options, const std::string& previewFolder, const PhotoJob& job,
                        size_t index) {
    if (HookNames("KELVARA_TEST_ABORT_ON", job.file)) std::abort();
    if (HookNames("KELVARA_TEST_HANG_ON", job.file))
        for (;;) pause();
    if (!job.largeOutput.empty() && job.refusal.empty()) {
        // The folders below --out that mirror a folder argument; one that cannot be made
        // shows up as the save's own error.
        std::error_code ec;
        fs::create_directories(fs::path(job.largeOutput).parent_path(), ec);
    }
    const PhotoReport report = ProcessPhoto(options, job);
    PhotoRecord record = RecordOfReport(report, FormatReport(options, report));
    if (!options.reviewPage.empty() && report.outcome.loaded) {
        const std::string path = PreviewPath(previewFolder, index);
        const PreviewResult preview = WritePreview(path, FoundPlate(report));
        if (preview.ok) {
            record.preview = path;
            record.previewWidth = preview.width;
            record.previewHeight = preview.height;
        }
    }
    return PackRecord(record);
}

PhotoRecord FailedRecord(const BatchOptions& options, const std::string& file, const std::string& reason) {
    PhotoReport report;
    report.file = file;
    report.outcome.error = reason;
    return RecordOfReport(report, FormatReport(options, report));
}

// One report line, flushed at once so that a reader sees each photo as it is done.
// False when it did not reach stdout whole.
bool WriteLine(const std::string& line) {
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    return written && !std::ferror(stdout);
}

}  // namespace

int AvailableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

int RunBatch(const BatchOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    KeepFreedMemoryForTheNextPhoto();  // inherited by the workers
    HeadlessConfig window;
    window.innerWidth = options.windowWidth;
    window.innerHeight = options.windowHeight;
    window.canvas = false;
    HeadlessReset(window);

    std::vector<InputPhoto> inputs;
    std::string error;
    if (!ExpandInputs(options.photos, options.nulSeparated, stdin, inputs, error)) {
        std::fprintf(stderr, "kelvara-batch: %s\n", error.c_str());
        return 1;
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "kelvara-batch: keine Fotos gefunden\n");
        return 1;
    }
    const std::vector<PhotoJob> jobs = PlanPhotoJobs(options.outDir, inputs);
    std::string previewFolder;
    if (!options.reviewPage.empty()) {
        std::vector<std::string> outputs;
        for (const PhotoJob& job : jobs)
            if (!job.largeOutput.empty()) outputs.insert(outputs.end(), {job.largeOutput, job.smallOutput});
        previewFolder = PreviewFolder(options.reviewPage, outputs);
        std::error_code ec;
        fs::create_directories(previewFolder, ec);
        if (ec) {
            std::fprintf(stderr, "kelvara-batch: der Ordner für die Vorschaubilder kann nicht angelegt werden: %s\n",
                         ec.message().c_str());
            return 1;
        }
        RemoveOldPreviews(previewFolder);
    }

    ProgressBar bar = StartProgress(stderr, jobs.size(), options.quiet);
    const bool stdoutIsTerminal = isatty(STDOUT_FILENO) == 1;
    std::vector<PhotoRecord> records;
    records.reserve(jobs.size());
    bool allSucceeded = true, reportLost = false;
    PoolSettings settings;
    settings.workers = options.jobs > 0 ? options.jobs : AvailableCores();
    settings.timeLimitSeconds = options.timeLimitSeconds;
    RunInWorkers(
        jobs.size(), settings, [&](size_t i) { return WorkOnPhoto(options, previewFolder, jobs[i], i); },
        [&](size_t done) { ShowProgress(bar, done); },
        [&](size_t i, TaskOutcome& outcome) {
            PhotoRecord record;
            if (!outcome.finished)
                record = FailedRecord(options, jobs[i].file, outcome.failure);
            else if (!UnpackRecord(outcome.record, record))
                record = FailedRecord(options, jobs[i].file, "Der Arbeitsprozess hat Unlesbares geschickt.");
            allSucceeded = allSucceeded && record.verdict != PhotoVerdict::Error;
            // The bar shares the line only when both streams go to the terminal.
            if (stdoutIsTerminal) ClearProgress(bar);
            if (!WriteLine(record.line)) {
                // Going on would write files nobody is told about.
                const int reason = errno;
                ClearProgress(bar);
                std::fprintf(stderr, "kelvara-batch: der Bericht konnte nicht geschrieben werden%s%s\n",
                             reason != 0 ? ": " : "", reason != 0 ? std::strerror(reason) : "");
                reportLost = true;
                return false;
            }
            record.line.clear();  // printed; the summary and the page need the rest
            records.push_back(std::move(record));
            return true;
        });
    ClearProgress(bar);
    if (reportLost) return 1;

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const RunCounts counts = CountRecords(records);
    if (!options.reviewPage.empty() && !WriteReviewPage(options.reviewPage, records, counts, seconds, error)) {
        std::fprintf(stderr, "kelvara-batch: die Prüfseite %s wurde nicht geschrieben: %s\n",
                     options.reviewPage.c_str(), error.c_str());
        allSucceeded = false;
    }
    if (!options.quiet) std::fprintf(stderr, "%s\n", SummaryLine(counts, seconds).c_str());
    return allSucceeded ? 0 : 1;
}
