// What kelvara-batch must never do, whatever the command line, the signals or the
// workers: replace a file with its review page, take its previews for photos, kill a
// worker that is putting files in place, or end without saying why.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app_fixture.h"
#include "batch/batch_report.h"
#include "batch/review_page.h"
#include "batch/review_target.h"
#include "batch/worker_pool.h"
#include "imaging/png_encode.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename());
    return found;
}

}  // namespace

// Relative names: the check runs in the test's folder, as the program runs in the user's.
class ReviewTargets : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        previous_ = fs::current_path();
        fs::current_path(folder.Path());
        fs::create_directories("fotos");
        fs::create_directories("o");
        fs::create_directories("d");
        for (const char* name : {"fotos/a.jpg", "fotos/notiz", "o/a.png", "fremd.html", "alt.jsonl", "neben.jsonl"})
            std::ofstream(name) << "x";
        std::ofstream("frueher.html") << "<!DOCTYPE html>\n<head>\n" << ReviewPageMarker << "\n";
        std::ofstream("vorher.html") << "<!DOCTYPE html>\n<head><style></style><h1>Kelvara – Ergebnis der "
                                        "Stapelverarbeitung</h1>";
        mkfifo("fifo.html", 0644);
        fs::create_symlink("nirgends.html", "haengt.html");
        fs::create_symlink("fotos/a.jpg", "foto.html");
        fs::create_symlink("o/a.png", "ausschnitt.html");
        jobs_.push_back({"fotos/a.jpg", "o/a.png", "o/a_k.png", "", ""});
        jobs_.push_back({"./fotos/notiz", "", "", "", ""});
    }
    void TearDown() override { fs::current_path(previous_); }

    fs::path previous_;
    std::vector<PhotoJob> jobs_;
};

TEST_F(ReviewTargets, EveryFileThatIsNotAnEarlierPageIsRefusedBeforeAnyWork) {
    struct Case {
        std::vector<std::string> targets;
        bool overwrite;
        const char* refusal;  // part of the message, "" for none
    };
    const Case cases[] = {
        {{"fotos/b.jpg"}, false, "Endung eines Bildes"},  // a glob slip: --review fotos/*.jpg
        {{"seite.JPEG"}, true, "Endung eines Bildes"},
        {{"seite.Png"}, false, "Endung eines Bildes"},
        {{"seite.webp"}, false, "Endung eines Bildes"},
        {{"seite.heic"}, false, "Endung eines Bildes"},
        {{"seite.HEIF"}, false, "Endung eines Bildes"},
        {{"d"}, true, "ist ein Ordner"},
        {{"fifo.html"}, true, "keine gewöhnliche Datei"},
        {{"fotos/../fotos/notiz"}, true, "eines der Fotos"},
        {{"foto.html"}, true, "eines der Fotos"},          // a link to a photo of the run
        {{"ausschnitt.html"}, true, "einen Ausschnitt"},   // a link to a cut-out the run writes
        {{"fremd.html"}, false, "keine Prüfseite von kelvara-batch (ersetzen mit --overwrite)"},
        {{"haengt.html"}, false, "gibt es schon"},
        {{"fremd.html"}, true, ""},
        {{"frueher.html"}, false, ""},
        {{"vorher.html"}, false, ""},
        {{"neu.html"}, false, ""},
        {{"frueher.html", "alt.jsonl"}, false, ""},        // beside an earlier page: that page's
        {{"neu.html", "neben.jsonl"}, false, "„neben.jsonl“ gibt es schon"},
        {{"neu.html", "neben.jsonl"}, true, ""},
        {{"neu.html", "fotos/notiz"}, true, "eines der Fotos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targets.back() + (c.overwrite ? " --overwrite" : ""));
        const std::string refusal = ReviewTargetRefusal(c.targets, jobs_, c.overwrite);
        if (*c.refusal == '\0')
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
}

class BatchSafety : public AppTest {
protected:
    // fotos/ with a plate and a small photo.
    void SetUp() override {
        AppTest::SetUp();
        fs::create_directories(folder.File("fotos"));
        ASSERT_TRUE(WriteBytes(folder.File("fotos/teller.jpg"), EncodeTestJpeg(MakeTestPicture(80, 60))));
        ASSERT_TRUE(WriteBytes(folder.File("fotos/zweites.jpg"), EncodeTestJpeg(MakeTestPicture(60, 40))));
    }

    ToolStart Start(const std::string& args, std::vector<std::string> environment = {}) {
        ToolStart start;
        start.program = KELVARA_BATCH_HOOKED;
        start.folder = folder.Path();
        start.args = args;
        start.environment = std::move(environment);
        return start;
    }
};

TEST_F(BatchSafety, AGlobSlipAfterReviewEndsWithTwoAndTouchesNothing) {
    const std::string photo = ReadText(folder.File("fotos/teller.jpg"));
    // What the shell makes of --review fotos/*.jpg.
    const ToolRun run = RunTool(folder.Path(), "--out o --review fotos/teller.jpg fotos/zweites.jpg");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("„fotos/teller.jpg“ hat die Endung eines Bildes"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(folder.File("fotos/teller.jpg")), photo);
    EXPECT_EQ(Names(folder.File("fotos")), (std::set<std::string>{"teller.jpg", "zweites.jpg"}));
    EXPECT_FALSE(fs::exists(folder.File("o")));
}

std::vector<uint8_t> PngPhoto(int32_t side) {
    Image image = AllocateImage(side, side, PixelFormat::Rgba32);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side * 4; ++x) image.Row(y)[x] = static_cast<uint8_t>((x * 7 + y * 3) | (x % 4 == 3 ? 255 : 0));
    std::vector<uint8_t> png;
    std::string error;
    EXPECT_TRUE(EncodePng(image, png, error)) << error;
    return png;
}

// PNG photos with --out on their own folder: teller.png would be its own cut-out, and
// x.jpg's cut-outs would take the place of the photos x.png and x_k.png. A hard link
// of a photo in --out is that photo under another name.
TEST_F(BatchSafety, ARunNeverReplacesOneOfItsPhotosWhateverTheOptionsSay) {
    const std::vector<uint8_t> png = PngPhoto(64);
    fs::remove(folder.File("fotos/zweites.jpg"));  // its cut-outs would be photos of the next run
    for (const char* name : {"fotos/teller.png", "fotos/x.png", "fotos/x_k.png"})
        ASSERT_TRUE(WriteBytes(folder.File(name), png));
    ASSERT_TRUE(WriteBytes(folder.File("fotos/x.jpg"), EncodeTestJpeg(MakeTestPicture(80, 60))));
    fs::create_directories(folder.File("o"));
    fs::create_hard_link(folder.File("fotos/teller.png"), folder.File("o/teller.png"));
    const std::string photos[] = {"fotos/teller.png", "fotos/x.png", "fotos/x_k.png", "fotos/x.jpg", "fotos/teller.jpg"};
    std::map<std::string, std::string> before;
    for (const std::string& photo : photos) before[photo] = ReadText(folder.File(photo));
    const struct {
        const char* options;
        std::vector<std::string> refused;  // the photos whose lines say a photo is in the way
    } cases[] = {
        {"--out fotos", {"fotos/teller.png", "fotos/x.jpg", "fotos/x.png", "fotos/x_k.png", "fotos/teller.jpg"}},
        {"--out fotos --overwrite", {"fotos/teller.png", "fotos/x.jpg", "fotos/x.png", "fotos/x_k.png", "fotos/teller.jpg"}},
        {"--out fotos --update", {"fotos/teller.png", "fotos/x.jpg", "fotos/x.png", "fotos/x_k.png", "fotos/teller.jpg"}},
        {"--out o --overwrite", {"fotos/teller.png", "fotos/teller.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun run = RunTool(folder.Path(), std::string("--quiet --select 0,0,40,40 ") + c.options + " fotos");
        EXPECT_EQ(run.exitCode, 1) << run.out;
        for (const std::string& photo : photos) EXPECT_EQ(ReadText(folder.File(photo)), before[photo]) << photo;
        std::set<std::string> refused;
        for (const std::string& line : Lines(run.out)) {
            if (line.find("ein Ausschnitt ersetzt nie ein Foto") == std::string::npos) continue;
            refused.insert(line.substr(0, line.find(':')));
            EXPECT_EQ(line.find("--overwrite"), std::string::npos) << line;
        }
        EXPECT_EQ(refused, std::set<std::string>(c.refused.begin(), c.refused.end())) << run.out;
    }
}

TEST_F(BatchSafety, PreviewsBesideThePageNeverComeBackAsPhotos) {
    // A photo the user put among the previews stays out as well: the folder is the page's.
    fs::create_directories(folder.File("fotos/z-vorschau"));
    fs::copy_file(folder.File("fotos/zweites.jpg"), folder.File("fotos/z-vorschau/eigenes.jpg"));
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const ToolRun tool = RunTool(folder.File("fotos"), "--quiet --select 0,0,40,40 --review z.html .");
        EXPECT_EQ(tool.exitCode, 0) << tool.err;
        EXPECT_EQ(Lines(tool.out).size(), 2u) << tool.out;
        EXPECT_EQ(Names(folder.File("fotos/z-vorschau")),
                  (std::set<std::string>{"000001.jpg", "000002.jpg", "eigenes.jpg"}));
    }
}

TEST_F(BatchSafety, TheShippedProgramHasNoTestHooksAndMakesFoldersOnlyForLoadedPhotos) {
    fs::create_directories(folder.File("fotos/kaputt"));
    ASSERT_TRUE(WriteBytes(folder.File("fotos/kaputt/leer.jpg"), {0xFF, 0xD8, 0xFF}));
    const ToolRun run = RunTool(folder.Path(), "--quiet --select 0,0,40,40 --out o fotos", "",
                                "KELVARA_TEST_ABORT_ON=teller.jpg KELVARA_TEST_HANG_ON=zweites.jpg");
    EXPECT_EQ(run.exitCode, 1) << "the broken photo";
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_NE(lines[1].find("teller.jpg: geladen"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("zweites.jpg: geladen"), std::string::npos) << lines[2];
    EXPECT_TRUE(fs::exists(folder.File("o/teller.png")));
    EXPECT_FALSE(fs::exists(folder.File("o/kaputt"))) << "no folder for a photo that did not load";
}

TEST_F(BatchSafety, AWorkerEndedAfterSavingIsNotReportedAsCrashed) {
    const pid_t pid = StartTool(Start("--quiet --json --select 0,0,40,40 --time-limit 1 --out o fotos",
                                      {"KELVARA_TEST_HANG_AFTER_SAVE_ON=teller.jpg"}));
    const ToolRun run = FinishTool(pid, folder.Path());
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const nlohmann::json line = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(line["outputs"], nlohmann::json({"o/teller.png", "o/teller_k.png"})) << lines[0];
    const std::string error = line["error"];
    EXPECT_NE(error.find("Zeitlimit"), std::string::npos) << error;
    EXPECT_NE(error.find("schon gespeichert"), std::string::npos) << error;
    EXPECT_EQ(error.find("abgestürzt"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_regular_file(folder.File("o/teller.png")));
    EXPECT_TRUE(fs::is_regular_file(folder.File("o/teller_k.png")));
    EXPECT_EQ(Names(folder.File("o")), (std::set<std::string>{".kelvara-batch-stand.jsonl", "teller.png", "teller_k.png",
                                                              "zweites.png", "zweites_k.png"}))
        << "nothing left behind";
}

TEST_F(BatchSafety, InterruptedRunKeepsTheEarlierPageUntilItsOwnAndTheWordOnPhotosItDidNotReach) {
    struct Case {
        int signal;
        bool toTheGroup;  // Ctrl+C and a closed terminal reach the whole job, kill PID only the program
        int exitCode;
        const char* said;
    };
    const std::string args = "--jobs 1 --json --select 0,0,40,40 --review o/index.html fotos/teller.jpg fotos/zweites.jpg fotos";
    const std::set<std::string> fourPreviews = {"000001.jpg", "000002.jpg", "000003.jpg", "000004.jpg"};
    for (const Case& c : {Case{SIGINT, true, 130, "abgebrochen (Strg+C) nach 1 von 4 Fotos"},
                          Case{SIGTERM, false, 143, "abgebrochen (SIGTERM) nach 1 von 4 Fotos"},
                          Case{SIGHUP, true, 129, "abgebrochen (SIGHUP) nach 1 von 4 Fotos"},
                          Case{SIGKILL, false, 128 + SIGKILL, ""}}) {
        SCOPED_TRACE(c.signal);
        fs::remove_all(folder.File("o"));
        fs::remove(folder.File("slow-started"));
        ASSERT_EQ(RunTool(folder.Path(), args).exitCode, 0);
        const std::string earlierPage = ReadText(folder.File("o/index.html"));
        const std::vector<std::string> earlierLines = Lines(ReadText(folder.File("o/index.jsonl")));
        ASSERT_EQ(earlierLines.size(), 4u);

        const pid_t pid = StartTool(Start(args, {"KELVARA_TEST_SLOW_ON=teller.jpg"}));
        ASSERT_TRUE(AwaitFile(folder.File("slow-started")));
        // While the run lasts, the earlier page and all it links stay as they were.
        EXPECT_EQ(ReadText(folder.File("o/index.html")), earlierPage);
        EXPECT_EQ(Names(folder.File("o/index-vorschau")), fourPreviews);
        kill(c.toTheGroup ? -pid : pid, c.signal);
        const ToolRun run = FinishTool(pid, folder.Path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.signal == SIGKILL) {
            EXPECT_EQ(ReadText(folder.File("o/index.html")), earlierPage);
            EXPECT_EQ(Lines(ReadText(folder.File("o/index.jsonl"))), earlierLines);
            EXPECT_EQ(Names(folder.File("o/index-vorschau")), fourPreviews);
            // What the killed run had begun is cleared away by the next one.
            ASSERT_EQ(RunTool(folder.Path(), args).exitCode, 0);
            EXPECT_EQ(Names(folder.File("o")), (std::set<std::string>{"index-vorschau", "index.html", "index.jsonl"}));
            continue;
        }
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(nlohmann::json::parse(lines[0])["loaded"], true) << lines[0];
        EXPECT_NE(run.err.find("1 Foto in "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // The page shows the photo done and, for the three not reached, what the earlier
        // page said of them, with their previews.
        const std::vector<std::string> report = Lines(ReadText(folder.File("o/index.jsonl")));
        ASSERT_EQ(report.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(report.begin() + 1, report.end()),
                  std::vector<std::string>(earlierLines.begin() + 1, earlierLines.end()));
        EXPECT_EQ(Count(ReadText(folder.File("o/index.html")), "<li class="), 4u);
        EXPECT_EQ(Names(folder.File("o/index-vorschau")), fourPreviews);
    }
}

TEST_F(BatchSafety, OldPreviewsGoOnlyAsTheEarlierPageListedThemAndNeverThroughALink) {
    const std::string args = "--select 0,0,40,40 --review o/index.html fotos";
    // Somebody else's folder, linked where the previews go.
    fs::create_directories(folder.File("fremd"));
    fs::create_directories(folder.File("o"));
    for (const char* name : {"fremd/000001.jpg", "fremd/seite-2.html"}) std::ofstream(folder.File(name)) << "x";
    fs::create_directory_symlink("../fremd", folder.File("o/index-vorschau"));
    ToolRun run = RunTool(folder.Path(), args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("\u201Eo/index-vorschau\u201C ist ein Verweis"), std::string::npos) << run.err;
    EXPECT_EQ(Names(folder.File("fremd")), (std::set<std::string>{"000001.jpg", "seite-2.html"}));

    fs::remove(folder.File("o/index-vorschau"));
    ASSERT_EQ(RunTool(folder.Path(), args).exitCode, 0);
    // In the earlier folder: a link under a listed preview's name, a preview no page lists, a note.
    fs::remove(folder.File("o/index-vorschau/000001.jpg"));
    fs::create_symlink("../../fremd/000001.jpg", folder.File("o/index-vorschau/000001.jpg"));
    for (const char* name : {"o/index-vorschau/000099.jpg", "o/index-vorschau/notiz.txt"}) std::ofstream(folder.File(name)) << "x";
    run = RunTool(folder.Path(), "--select 0,0,40,40 --review o/index.html fotos/zweites.jpg");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Names(folder.File("fremd")), (std::set<std::string>{"000001.jpg", "seite-2.html"}));
    EXPECT_EQ(Names(folder.File("o/index-vorschau")), (std::set<std::string>{"000001.jpg", "000099.jpg", "notiz.txt"}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.File("o/index-vorschau/000001.jpg"))));
    EXPECT_EQ(Names(folder.File("o")), (std::set<std::string>{"index-vorschau", "index.html", "index.jsonl"}));

    // A file no page listed under a name the new run takes is set aside, and later runs leave it there.
    std::ofstream(folder.File("o/index-vorschau/000002.jpg")) << "mein";
    for (int run = 0; run < 2; ++run) ASSERT_EQ(RunTool(folder.Path(), args).exitCode, 0);
    std::set<std::string> aside = Names(folder.File("o"));
    for (const char* name : {"index-vorschau", "index.html", "index.jsonl"}) aside.erase(name);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside.begin()->ends_with(".uebrig")) << *aside.begin();
    EXPECT_EQ(ReadText(folder.File("o/" + *aside.begin() + "/000002.jpg")), "mein");
}

TEST_F(BatchSafety, SignalsAsTheJobInheritsThem) {
    // Ignored SIGINT (a background job): the photos in flight go on and the run ends as usual.
    ToolStart start = Start("--quiet --select 0,0,40,40 fotos", {"KELVARA_TEST_SLOW_ON=teller.jpg"});
    start.ignoredSignals = {SIGINT};
    pid_t pid = StartTool(start);
    ASSERT_TRUE(AwaitFile(folder.File("slow-started")));
    kill(-pid, SIGINT);
    ToolRun run = FinishTool(pid, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(Lines(run.out).size(), 2u) << run.out;

    // Under nohup a closed terminal's SIGHUP is no reason to stop either.
    fs::remove(folder.File("slow-started"));
    start.ignoredSignals = {SIGHUP};
    pid = StartTool(start);
    ASSERT_TRUE(AwaitFile(folder.File("slow-started")));
    kill(-pid, SIGHUP);
    run = FinishTool(pid, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(Lines(run.out).size(), 2u) << run.out;

    // Ignored SIGCHLD: a crash is still told as one.
    start = Start("--quiet fotos", {"KELVARA_TEST_ABORT_ON=teller.jpg"});
    start.ignoredSignals = {SIGCHLD};
    run = FinishTool(StartTool(start), folder.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("teller.jpg: nicht geladen: Der Arbeitsprozess ist bei diesem Foto abgestürzt (Signal SIGABRT)"),
              std::string::npos)
        << run.out;

    // A reader that has gone: exit 1 and a message, not death by SIGPIPE; and a page
    // that matches the cleaned preview folder.
    start = Start("--review seite.html fotos");
    start.stdoutToClosedPipe = true;
    run = FinishTool(StartTool(start), folder.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("der Bericht konnte nicht geschrieben werden: der Leser hat die Ausgabe geschlossen"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(IsEarlierReviewPage(folder.File("seite.html")));
}

TEST_F(BatchSafety, AStoppedJobDoesNotCountAgainstTheTimeLimit) {
    // The slow photo takes about a second of its two; the job stands still for three more.
    const pid_t pid = StartTool(Start("--quiet --select 0,0,40,40 --time-limit 2 fotos/teller.jpg", {"KELVARA_TEST_SLOW_ON=teller.jpg"}));
    ASSERT_TRUE(AwaitFile(folder.File("slow-started")));
    kill(-pid, SIGSTOP);
    sleep(3);
    kill(-pid, SIGCONT);
    const ToolRun run = FinishTool(pid, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out.find("fotos/teller.jpg: geladen"), 0u) << run.out;
}

TEST(WorkerPoolEnding, ASecondStopEndsTheTasksInFlightButNeverInsideAHeldBackEnd) {
    // Task 1 holds SIGTERM back while it "puts its files in place", as a save does; the
    // stop after task 0 must let it get there and hand out nothing more.
    const TempDir folder;
    const std::string placed = folder.File("placed");
    volatile std::sig_atomic_t stops = 0;
    PoolSettings settings;
    settings.workers = 2;
    settings.stopRequests = &stops;
    std::vector<size_t> reported;
    std::vector<TaskOutcome> outcomes;
    RunInWorkers(
        6, settings,
        [&](size_t i) -> std::string {
            if (i == 1) {
                sigset_t term;
                sigemptyset(&term);
                sigaddset(&term, SIGTERM);
                sigprocmask(SIG_BLOCK, &term, nullptr);
                usleep(300'000);
                std::ofstream(placed) << "x";
                sigprocmask(SIG_UNBLOCK, &term, nullptr);
                for (;;) pause();
            }
            if (i == 0) usleep(100'000);
            return "task " + std::to_string(i);
        },
        [](size_t) {},
        [&](size_t i, TaskOutcome& outcome) {
            reported.push_back(i);
            outcomes.push_back(outcome);
            stops = 2;
            return true;
        });
    EXPECT_EQ(reported, (std::vector<size_t>{0, 1}));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].finished);
    EXPECT_FALSE(outcomes[1].finished);
    EXPECT_EQ(outcomes[1].failure, "Abgebrochen, weil der Lauf unterbrochen wurde.");
    EXPECT_TRUE(fs::exists(placed)) << "the held-back end was waited for";
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "every worker is reaped";
}
