#include "batch/batch_run.h"

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "batch/batch_report.h"
#include "batch/process_photo.h"
#include "imaging/heif_decode.h"
#include "catalog/photo_inputs.h"
#include "batch/photo_record.h"
#include "batch/preview_stage.h"
#include "batch/progress.h"
#include "batch/review_page.h"
#include "batch/review_preview.h"
#include "batch/review_target.h"
#include "batch/update_record.h"
#include "batch/worker_pool.h"
#include "series/report_lines.h"
#include "os/file_save.h"
#include "platform/headless/headless.h"
#include "series/reject_record.h"

namespace fs = std::filesystem;

namespace {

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

// The printed line, and the JSON line for the review page's report file and the --out record.
std::string WorkingFolder();

PhotoRecord RecordWithLines(const BatchOptions& options, PhotoReport report) {
    // Where the run worked and wrote: the correction round takes relative names from
    // there, and asks about names a report puts anywhere else.
    report.runFolder = WorkingFolder();
    report.outDir = options.outDir;
    const bool kept = !options.reviewPage.empty() || !options.outDir.empty();
    const std::string json = options.json || kept ? FormatJson(report) : "";
    return RecordOfReport(report, options.json ? json : FormatText(report), kept ? json : "");
}

// Where the previews go while the run lasts, and where the page will find them.
struct PreviewPlaces {
    std::string staged;  // the hidden folder
    std::string shown;   // the preview folder
};

// Runs in a worker: one photo, its files, its preview.
std::string WorkOnPhoto(const BatchOptions& options, const PreviewPlaces& previews, const PhotoJob& job, size_t index,
                        const EarlierPhoto* earlier) {
    if (TestHooks.beforePhoto) TestHooks.beforePhoto(job.file);
    const PhotoReport report = ProcessPhoto(options, job, earlier);
    if (TestHooks.afterPhoto) TestHooks.afterPhoto(job.file);
    PhotoRecord record = RecordWithLines(options, report);
    if (!options.reviewPage.empty() && report.outcome.loaded) {
        const PreviewResult preview = WritePreview(PreviewPath(previews.staged, index), FoundPlate(report));
        if (preview.ok) {
            record.preview = PreviewPath(previews.shown, index);
            record.previewWidth = preview.width;
            record.previewHeight = preview.height;
        }
    }
    return PackRecord(record);
}

PhotoRecord FailedRecord(const BatchOptions& options, const PhotoJob& job, const std::string& reason) {
    PhotoReport report;
    report.file = job.file;
    if (!job.largeOutput.empty() && job.refusal.empty()) report.plannedOutputs = {job.largeOutput, job.smallOutput};
    report.outcome.error = reason;
    return RecordWithLines(options, report);
}

std::string WorkingFolder() {
    std::error_code ec;
    const fs::path folder = fs::current_path(ec);
    return ec ? "." : folder.native();
}

// The window's correction round over this run's report. The report's paths are the
// run's, relative to the folder it ran in; its planned names come with it, so no --out.
std::string CorrectionCommand(const std::string& reportPath) {
    const std::string report = reportPath.front() == '-' ? "./" + reportPath : reportPath;
    return "cd " + ShellWord(WorkingFolder()) + " && kelvara " + ShellWord(report);
}

// One report line, flushed at once so that a reader sees each photo as it is done.
// False when it did not reach stdout whole.
bool WriteLine(const std::string& line) {
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    return written && !std::ferror(stdout);
}

std::string WriteErrorText(int reason) {
    if (reason == EPIPE) return ": der Leser hat die Ausgabe geschlossen";
    if (reason == ENOSPC) return ": kein Platz mehr auf dem Gerät";
    return reason != 0 ? ": " + std::string(std::strerror(reason)) : "";
}

volatile std::sig_atomic_t stopRequests = 0;
volatile std::sig_atomic_t stopSignal = 0;

void RequestStop(int signal) {
    stopSignal = signal;
    stopRequests = stopRequests + 1;
}

// What the run does with signals while it lasts. SIGINT, SIGTERM and SIGHUP (a closed
// terminal, a lost ssh session) stop it in good order (see RunBatch) unless they came
// ignored, as in a background job or under nohup; a closed pipe on stdout is a write
// error like any other; and an inherited ignored SIGCHLD would let the kernel reap
// crashed workers before their end could be read.
class RunSignals {
public:
    RunSignals() {
        stopRequests = 0;
        stopSignal = 0;
        for (size_t i = 0; i < std::size(Stops); ++i) {
            struct sigaction action {};
            sigaction(Stops[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler == SIG_IGN) continue;
            action.sa_handler = RequestStop;
            action.sa_flags = SA_RESTART;  // stdout's writes go on; the pool's wait wakes up all the same
            sigemptyset(&action.sa_mask);
            sigaction(Stops[i], &action, nullptr);
        }
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGCHLD, SIG_DFL);
    }
    ~RunSignals() {
        for (size_t i = 0; i < std::size(Stops); ++i) sigaction(Stops[i], &previous_[i], nullptr);
    }
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

private:
    static constexpr int Stops[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[std::size(Stops)] {};
};

const char* StopName(int signal) {
    if (signal == SIGINT) return "Strg+C";
    return signal == SIGHUP ? "SIGHUP" : "SIGTERM";
}

std::optional<FolderId> ExistingFolder(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

std::vector<std::string> PlannedOutputs(const std::vector<PhotoJob>& jobs) {
    std::vector<std::string> outputs;
    for (const PhotoJob& job : jobs)
        if (!job.largeOutput.empty()) outputs.insert(outputs.end(), {job.largeOutput, job.smallOutput});
    return outputs;
}

bool NotBefore(const std::timespec& time, const std::timespec& since) {
    return time.tv_sec != since.tv_sec ? time.tv_sec > since.tv_sec : time.tv_nsec >= since.tv_nsec;
}

// Both of the photo's files written since its task was handed out: the worker ended
// after putting them in place, before it could send its report. The change time, which
// no program can set back or forth as it can the modification time, tells a file put
// in place by this task from one that was there before.
bool FilesInPlace(const PhotoJob& job, const std::timespec& since) {
    if (job.largeOutput.empty() || !job.refusal.empty()) return false;
    for (const std::string& path : {job.largeOutput, job.smallOutput}) {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !NotBefore(info.st_ctim, since)) return false;
    }
    return true;
}

// Cut-outs are PNG or WebP files, and those are photos too: an --out folder inside a
// photo folder would hand the next run its own cut-outs as photos. It is left out of
// the listing unless it was named as a photo folder itself (cut-outs beside the photos;
// there a cut-out's names are those of the photo it was made from, refused as taken).
std::vector<FolderId> OutputFolderKeptOut(const std::string& outDir, const std::vector<std::string>& names) {
    struct stat info {};
    if (outDir.empty() || stat(outDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    const FolderId out{info.st_dev, info.st_ino};
    for (const std::string& name : names) {
        struct stat named {};
        if (stat(name.c_str(), &named) == 0 && FolderId{named.st_dev, named.st_ino} == out) return {};
    }
    return {out};
}

// The photos, the preview folder kept out of them. The folder a run puts its previews
// in is named after the page and moves aside for a photo folder whose cut-outs would
// land there, so the listing leaves out the usual one and lists again in the rare case
// that the run ends up with another existing one.
struct PlannedRun {
    std::vector<PhotoJob> jobs;
    std::string previewFolder;
};

PlannedRun PlanRun(const BatchOptions& options, const std::vector<std::string>& names) {
    PlannedRun run;
    std::vector<FolderId> skip = OutputFolderKeptOut(options.outDir, names);
    std::string skipped;
    if (!options.reviewPage.empty()) {
        skipped = PreviewFolder(options.reviewPage, {});
        if (const std::optional<FolderId> id = ExistingFolder(skipped)) skip.push_back(*id);
    }
    run.jobs = PlanPhotoJobs(options.outDir, ListInputs(names, skip), options.format);
    if (options.reviewPage.empty()) return run;
    run.previewFolder = PreviewFolder(options.reviewPage, PlannedOutputs(run.jobs));
    if (run.previewFolder != skipped)
        if (const std::optional<FolderId> id = ExistingFolder(run.previewFolder)) {
            // Fewer photos plan fewer outputs: the folder chosen stays free of cut-outs.
            skip.push_back(*id);
            run.jobs = PlanPhotoJobs(options.outDir, ListInputs(names, skip), options.format);
        }
    return run;
}

// What earlier runs left for this one: the record in --out (the verdicts and what made
// the files) and the report beside an earlier page of the same name.
struct EarlierRuns {
    std::string record;  // the --out record's text
    std::vector<RecordLine> recordLines;
    std::string report;  // the earlier page's report
    EarlierPhotos photos;  // of this run's photos
};

EarlierRuns ReadEarlierRuns(const BatchOptions& options, const std::vector<PhotoJob>& jobs) {
    EarlierRuns earlier;
    std::unordered_set<std::string> wanted;
    if (options.update)
        for (const PhotoJob& job : jobs) wanted.insert(RecordedPhotoName(job.file));
    if (!options.outDir.empty()) {
        earlier.record = ReadRecordText(UpdateRecordPath(options.outDir));
        AddEarlierLines(earlier.record, &wanted, earlier.photos, &earlier.recordLines);
    }
    if (!options.reviewPage.empty() && IsEarlierReviewPage(options.reviewPage)) {
        earlier.report = ReadRecordText(ReviewReportPath(options.reviewPage));
        // The record holds every photo this output folder got; the report fills in where it has none.
        if (options.update) AddEarlierLines(earlier.report, &wanted, earlier.photos);
    }
    return earlier;
}

// The preview an earlier page showed for a photo this run shows as that page did, as
// this run's preview number index.
class EarlierPreviews {
public:
    EarlierPreviews(const PreviewStage& stage, const EarlierPages& pages, const std::string& pagePath,
                    const std::string& previewFolder)
        : stage_(stage), pages_(pages), previewFolder_(previewFolder), fromPage_(CanonicalFolderOf(pagePath)),
          fromFolder_(CanonicalFolderOf(PreviewPath(previewFolder, 0))) {}

    void Keep(size_t index, PhotoRecord& record) {
        if (!record.preview.empty() || stage_.stageName.empty()) return;
        auto it = pages_.previewOnFirstPage.find(fromPage_.Href(record.file));
        if (it == pages_.previewOnFirstPage.end()) {
            it = pages_.previewOnFurtherPages.find(fromFolder_.Href(record.file));
            if (it == pages_.previewOnFurtherPages.end()) return;
        }
        const std::string path = PreviewPath(previewFolder_, index);
        if (CarryPreview(stage_, it->second, fs::path(path).filename().native())) record.preview = path;
    }

private:
    const PreviewStage& stage_;
    const EarlierPages& pages_;
    std::string previewFolder_;
    Linker fromPage_, fromFolder_;
};

// An interrupted run's page keeps the earlier page's word on the photos it did not reach.
void KeepEarlierLines(const std::string& earlierReport, const std::vector<PhotoJob>& jobs, size_t reached,
                      EarlierPreviews& previews, std::vector<PhotoRecord>& records, std::string& reportLines) {
    // A photo named twice has two lines, taken in order.
    std::unordered_map<std::string, std::deque<size_t>> unreached;
    std::unordered_map<std::string, size_t> done;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (i < reached) ++done[jobs[i].file];
        else unreached[jobs[i].file].push_back(i);
    }
    for (size_t at = 0; at < earlierReport.size() && !unreached.empty();) {
        const size_t end = std::min(earlierReport.find('\n', at), earlierReport.size());
        const std::string text = earlierReport.substr(at, end - at);
        at = end + 1;
        ReportPhoto photo;
        if (ReadReportLine(text, photo) != ReportLineRead::Read) continue;
        const auto job = unreached.find(photo.file);
        if (job == unreached.end()) continue;
        if (const auto d = done.find(photo.file); d != done.end() && d->second > 0) {
            --d->second;  // the line of a reached photo of that name
            continue;
        }
        const size_t index = job->second.front();
        PhotoRecord record;
        if (!EarlierReportRecord(text, jobs[index], record)) continue;
        previews.Keep(index, record);
        (reportLines += record.jsonLine) += '\n';
        record.jsonLine.clear();
        records.push_back(std::move(record));
        job->second.pop_front();
        if (job->second.empty()) unreached.erase(job);
    }
}

bool SaveRecord(const std::string& path, const std::string& text, std::string& error) {
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    SaveFailure failure;
    if (SaveFilesTogether({FileToSave{path, &bytes}}, failure)) return true;
    error = failure.reason;
    return false;
}

}  // namespace

WorkerTestHooks TestHooks;

int AvailableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

namespace {

// The photos rejected in a correction round over an earlier run of this page: they are
// left alone. A record that cannot be read keeps none out, and says so.
std::set<std::string> RejectedPhotos(const std::string& reviewPage) {
    std::set<std::string> photos;
    if (reviewPage.empty()) return photos;
    std::map<std::string, std::string> record;
    std::string error;
    if (!ReadRejectRecord(RejectRecordPath(ReviewReportPath(reviewPage)), record, error))
        std::fprintf(stderr, "kelvara-batch: %s; kein Foto wird als verworfen übergangen.\n", error.c_str());
    for (const auto& [name, line] : record) photos.insert(name);
    return photos;
}

}  // namespace

int RunBatch(const BatchOptions& givenOptions) {
    BatchOptions options = givenOptions;
    options.rejectedPhotos = RejectedPhotos(options.reviewPage);
    const auto start = std::chrono::steady_clock::now();
    const RunSignals signals;
    KeepFreedMemoryForTheNextPhoto();  // inherited by the workers
    HeadlessConfig window;
    window.innerWidth = options.windowWidth;
    window.innerHeight = options.windowHeight;
    window.canvas = false;
    HeadlessReset(window);

    std::vector<std::string> names;
    std::string error;
    if (!GatherInputNames(options.photos, options.nulSeparated, stdin, names, error)) {
        std::fprintf(stderr, "kelvara-batch: %s\n", error.c_str());
        return 1;
    }
    const PlannedRun plan = PlanRun(options, names);
    const std::vector<PhotoJob>& jobs = plan.jobs;
    if (jobs.empty()) {
        std::fprintf(stderr, "kelvara-batch: keine Fotos gefunden\n");
        return 1;
    }
    const std::string& previewFolder = plan.previewFolder;
    PreviewStage stage;
    EarlierPages earlierPages;
    if (!options.reviewPage.empty()) {
        std::string refusal = ReviewTargetRefusal({options.reviewPage, ReviewReportPath(options.reviewPage)}, jobs, options.overwrite);
        if (refusal.empty()) refusal = PreviewFolderRefusal(previewFolder);
        if (!refusal.empty()) {
            std::fprintf(stderr, "kelvara-batch: %s\n", refusal.c_str());
            return 2;
        }
        if (!StartPreviewStage(previewFolder, stage, error)) {
            std::fprintf(stderr, "kelvara-batch: %s\n", error.c_str());
            return 1;
        }
        earlierPages = ReadEarlierPages(options.reviewPage, previewFolder);
    }
    const EarlierRuns earlier = ReadEarlierRuns(options, jobs);
    std::vector<const EarlierPhoto*> earlierOf(jobs.size(), nullptr);
    if (options.update)
        for (size_t i = 0; i < jobs.size(); ++i)
            if (const auto it = earlier.photos.find(RecordedPhotoName(jobs[i].file)); it != earlier.photos.end())
                earlierOf[i] = &it->second;
    const PreviewPlaces previews{stage.stageFolder, previewFolder};
    EarlierPreviews earlierPreviews(stage, earlierPages, options.reviewPage, previewFolder);

    ProgressBar bar = StartProgress(stderr, jobs.size(), options.quiet);
    const bool stdoutIsTerminal = isatty(STDOUT_FILENO) == 1;
    std::vector<PhotoRecord> records;
    records.reserve(jobs.size());
    bool allSucceeded = true, reportLost = false;
    std::string reportLines;  // the review page's report file
    std::vector<std::pair<std::string, std::string>> recordLines;  // the --out record's lines of this run
    PoolSettings settings;
    settings.workers = options.jobs > 0 ? options.jobs : AvailableCores();
    // Several photos at once, a worker per core: no further threads for one photo.
    if (std::min<size_t>(size_t(settings.workers), jobs.size()) > 1) DecodeHeifOnOneThread();
    settings.timeLimitSeconds = options.timeLimitSeconds;
    settings.stopRequests = &stopRequests;
    RunInWorkers(
        jobs.size(), settings, [&](size_t i) { return WorkOnPhoto(options, previews, jobs[i], i, earlierOf[i]); },
        [&](size_t done) { ShowProgress(bar, done); },
        [&](size_t i, TaskOutcome& outcome) {
            PhotoRecord record;
            if (!outcome.finished && FilesInPlace(jobs[i], outcome.handedOut)) {
                PhotoReport report;
                report.file = jobs[i].file;
                report.plannedOutputs = report.outputs = {jobs[i].largeOutput, jobs[i].smallOutput};
                report.outcome.error = outcome.failure + " Die Ausschnitte " + jobs[i].largeOutput + " und " +
                                       jobs[i].smallOutput + " waren da schon gespeichert.";
                record = RecordWithLines(options, report);
            } else if (!outcome.finished) {
                record = FailedRecord(options, jobs[i], outcome.failure);
            } else if (!UnpackRecord(outcome.record, record)) {
                record = FailedRecord(options, jobs[i], "Der Arbeitsprozess hat Unlesbares geschickt.");
            }
            allSucceeded = allSucceeded && record.verdict != PhotoVerdict::Error;
            // The bar shares the line only when both streams go to the terminal.
            if (stdoutIsTerminal) ClearProgress(bar);
            if (!WriteLine(record.line)) {
                // Going on would write files nobody is told about.
                const int reason = errno;
                ClearProgress(bar);
                std::fprintf(stderr, "kelvara-batch: der Bericht konnte nicht geschrieben werden%s\n",
                             WriteErrorText(reason).c_str());
                reportLost = true;
                return false;
            }
            record.line.clear();  // printed; the summary and the page need the rest
            if (!record.recordName.empty()) recordLines.emplace_back(std::move(record.recordName), record.jsonLine);
            if (!options.reviewPage.empty()) {
                (reportLines += record.jsonLine) += '\n';
                // The earlier preview shows the earlier selection: not a correction's.
                if (record.earlierVerdict) earlierPreviews.Keep(i, record);
            }
            record.jsonLine.clear();
            records.push_back(std::move(record));
            return true;
        });
    ClearProgress(bar);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const RunCounts counts = CountRecords(records);
    if (!options.reviewPage.empty()) {
        // Cut short, the run's page still lists what the earlier one said of the photos
        // not reached, so that its to-do list is not lost.
        std::vector<PhotoRecord> shown = std::move(records);
        const size_t reached = shown.size();
        if (reached < jobs.size()) KeepEarlierLines(earlier.report, jobs, reached, earlierPreviews, shown, reportLines);
        const ReviewRun run{options.reviewPage, previewFolder, CorrectionCommand(ReviewReportPath(options.reviewPage)),
                            counts, seconds, &stage, &earlierPages.listed};
        if (!WriteReviewPage(run, shown, reportLines, error)) {
            DropPreviewStage(stage);
            std::fprintf(stderr, "kelvara-batch: die Prüfseite %s wurde nicht geschrieben: %s\n",
                         options.reviewPage.c_str(), error.c_str());
            allSucceeded = false;
        }
        shown.resize(reached);
        records = std::move(shown);
    }
    if (!recordLines.empty() || !earlier.record.empty()) {
        const std::string record = MergedRecord(earlier.record, earlier.recordLines, recordLines);
        if (record != earlier.record && !SaveRecord(UpdateRecordPath(options.outDir), record, error)) {
            std::fprintf(stderr, "kelvara-batch: der Stand für --update wurde nicht gespeichert: %s\n", error.c_str());
            allSucceeded = false;
        }
    }
    if (reportLost) return 1;
    if (!options.quiet) std::fprintf(stderr, "%s\n", SummaryLine(counts, seconds).c_str());
    if (stopSignal != 0) {
        const int signal = stopSignal;
        std::fprintf(stderr, "kelvara-batch: abgebrochen (%s) nach %zu von %zu Fotos\n", StopName(signal),
                     records.size(), jobs.size());
        return 128 + signal;
    }
    if (!allSucceeded) return 1;
    return counts.notSaved > 0 ? 3 : 0;
}

int BatchMain(int argc, char** argv) {
    BatchOptions options;
    std::string error;
    if (!ParseBatchOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "kelvara-batch: %s\n%s", error.c_str(), BatchUsage);
        return 2;
    }
    if (options.help || options.version) {
        std::signal(SIGPIPE, SIG_IGN);
        const std::string text = options.help ? BatchUsage : "kelvara-batch " KELVARA_VERSION "\n";
        errno = 0;
        const bool written = std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0;
        if (!written)
            std::fprintf(stderr, "kelvara-batch: die Ausgabe konnte nicht geschrieben werden%s\n",
                         WriteErrorText(errno).c_str());
        return written ? 0 : 1;
    }
    return RunBatch(options);
}
