// kelvara-batch over many photos: inputs from folders and stdin, the output tree,
// worker processes that crash or hang, the summary and the review page.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <set>
#include <sstream>

#include "app_fixture.h"
#include "batch/photo_record.h"
#include "batch/progress.h"
#include "batch/review_page.h"
#include "batch/worker_pool.h"
#include "catalog/photo_inputs.h"
#include "plate_fixture.h"
#include "series/report_lines.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// The text from at up to the next end marker.
std::string Between(const std::string& text, size_t at, const char* end) {
    // Searches for end starting at at, so a marker before at is ignored: for the text `<li
    // class="gefunden">`, an at of 11 and the end `"` give `gefunden`. If end is missing, find
    // returns npos, the length overflows, and substr takes the rest of the text. An at past the
    // end makes substr throw std::out_of_range.
    return text.substr(at, text.find(end, at) - at);
}

// Joins each photo's path and its output folder with '|', so one vector comparison checks both at
// once. A photo at the top of the listed folder has an empty outFolder and so ends in a bare '|'.
std::vector<std::string> Paths(const std::vector<InputPhoto>& photos) {
    std::vector<std::string> paths;
    for (const InputPhoto& photo : photos) paths.push_back(photo.path + "|" + photo.outFolder);
    return paths;
}

}  // namespace

using BatchInputs = AppTest;

// Only the file names in the expected list count as photos here: notes.txt, the GIF and d.Png are
// absent, and upper- and lower-case extensions of the listed kinds are both accepted.
TEST_F(BatchInputs, FoldersGiveTheirPhotosRecursivelyInSortedOrderWithoutLeavingTheTree) {
    const std::string root = folder.File("fotos");
    const std::string outside = folder.File("outside.jpg");
    fs::create_directories(root + "/b/deep");
    fs::create_directories(root + "/a");
    for (const char* name : {"b/deep/z.jpeg", "b/y.JPG", "a/x.JPEG", "c.jpg", "B.jpg", "notes.txt", "a/x.gif", "a/w.webp", "C.HEIC", "d.Png"})
        WriteBytes(root + "/" + name, {'x'});
    WriteBytes(outside, {'x'});
    // The relative link target resolves inside the tree, so the photo is listed under the link's
    // own name. Its outFolder is empty because the link sits at the root, not under a/.
    fs::create_symlink("a/x.JPEG", root + "/inside.jpg");     // to a photo in the tree: listed
    fs::create_symlink(outside, root + "/outside.jpg");      // out of the tree: skipped
    // Neither this link nor the "/" link adds entries: no b/... path appears twice and nothing
    // from outside root appears in the expected list.
    fs::create_symlink("b", root + "/linked-folder");        // folders are not followed
    fs::create_symlink("/", root + "/rootlink");
    // A link whose target does not exist produces no entry.
    fs::create_symlink("missing.jpg", root + "/dangling.jpg");
    std::vector<InputPhoto> photos;
    // The found photos are appended to the vector passed in, which starts empty here.
    ListFolderPhotos(root, photos);
    // The order is a byte-wise sort of the full path, so "B.jpg" and "C.HEIC" come before "a/...",
    // and "c.jpg" comes after "b/...". The part after '|' is the photo's folder relative to root,
    // for example "b/deep" for z.jpeg.
    const std::vector<std::string> expected = {
        root + "/B.jpg|",        root + "/C.HEIC|",      root + "/a/w.webp|a",           root + "/a/x.JPEG|a",
        root + "/b/deep/z.jpeg|b/deep", root + "/b/y.JPG|b",
        root + "/c.jpg|",        root + "/inside.jpg|",
    };
    EXPECT_EQ(Paths(photos), expected);
}

// "-" among the inputs means names are read from the given stream. A name that is a folder expands
// to its photos, and "first.jpg" is passed through as given, without any existence check.
TEST_F(BatchInputs, DashReadsNamesFromStdinByLineOrNul) {
    fs::create_directories(folder.File("d"));
    WriteBytes(folder.File("d/in-folder.jpg"), {'x'});
    struct Case {
        std::string text;
        bool nul;
        std::vector<std::string> expected;
    };
    const std::string d = folder.File("d");
    // By line: the empty line is dropped, folder d becomes its one photo, and the space in "line
    // two.jpg" is kept. NUL-separated: the length 13 is needed because the literal holds a NUL; it
    // covers "new\nline.jpg" (12 bytes) plus that NUL. The newline then stays part of the name.
    const Case cases[] = {
        {"a.jpg\n\n" + d + "\nline two.jpg\n", false, {"first.jpg|", "a.jpg|", d + "/in-folder.jpg|", "line two.jpg|"}},
        {std::string("new\nline.jpg\0", 13) + d + std::string("\0", 1), true,
         {"first.jpg|", "new\nline.jpg|", d + "/in-folder.jpg|"}},
    };
    for (const Case& c : cases) {
        // fmemopen serves the string's bytes as a FILE*. The const_cast only satisfies the C
        // signature, since mode "r" never writes to the buffer.
        FILE* in = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
        std::vector<InputPhoto> photos;
        std::string error;
        // Both cases expect each name exactly once, so the second "-" adds nothing once the first
        // has read the stream to its end.
        ASSERT_TRUE(ExpandInputs({"first.jpg", "-", "-"}, c.nul, in, photos, error)) << error;
        fclose(in);
        EXPECT_EQ(Paths(photos), c.expected) << (c.nul ? "NUL-separated" : "by line");
    }
}

// There are 6 tasks on 2 workers with a 0.5 s limit. Task 0 sleeps 0.2 s so that task 1 finishes
// first, yet the results must still arrive by index. Task 2 dies by signal and task 4 never
// returns.
TEST(WorkerPool, CrashesAndHangsAreThatTasksErrorsAndResultsComeInOrder) {
    PoolSettings settings;
    settings.workers = 2;
    settings.timeLimitSeconds = 0.5;
    std::vector<size_t> order, progress;
    std::vector<TaskOutcome> outcomes;
    // The arguments are the task count, the settings, the task run in a worker, a progress
    // callback and a per-task result callback. The string a task returns comes back as
    // outcome.record.
    RunInWorkers(
        6, settings,
        [](size_t i) -> std::string {
            if (i == 0) usleep(200'000);  // the first task ends after later ones
            if (i == 2) std::abort();
            // This loop never returns, so the worker ends only when the pool enforces the 0.5 s
            // time limit.
            if (i == 4)
                for (;;) pause();
            return "task " + std::to_string(i);
        },
        [&](size_t done) { progress.push_back(done); },
        [&](size_t i, TaskOutcome& outcome) {
            order.push_back(i);
            outcomes.push_back(outcome);
            return true;
        });
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    // Progress counts every task once, failed ones included, and passes the running total: 1 to 6.
    EXPECT_EQ(progress, (std::vector<size_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(outcomes.size(), 6u);
    for (size_t i : {0, 1, 3, 5}) {
        EXPECT_TRUE(outcomes[i].finished);
        EXPECT_EQ(outcomes[i].record, "task " + std::to_string(i));
    }
    EXPECT_FALSE(outcomes[2].finished);
    // The failure text for a crash names the signal. For a hang it mentions the time limit, in
    // German ("Zeitlimit").
    EXPECT_NE(outcomes[2].failure.find("SIGABRT"), std::string::npos) << outcomes[2].failure;
    EXPECT_FALSE(outcomes[4].finished);
    EXPECT_NE(outcomes[4].failure.find("Zeitlimit"), std::string::npos) << outcomes[4].failure;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while an unreaped child exists, whether running or a zombie.
    // A return of -1 therefore means the pool left no child behind.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "every worker is reaped";
}

TEST(ReviewPageText, NamesAreShownSafelyAndLinkedByteExactly) {
    // The markup characters < > & " become entities and the valid UTF-8 for ä passes through. The
    // stray byte 0xFF and the newline are shown as the literal text \xff and \n.
    EXPECT_EQ(HtmlText("a<b>&\"\xC3\xA4\xFF\n"), "a&lt;b&gt;&amp;&quot;\xC3\xA4\\xff\\n");
    // Each UTF-8 byte, the space and '#' are percent-encoded, while '/' is kept so the path still
    // names the same file.
    EXPECT_EQ(UrlPath("vorspeisen/s\xC3\xBC" "ppe #1.jpg"), "vorspeisen/s%C3%BCppe%20%231.jpg");
}

// 0.375 is exactly representable as a double, so EXPECT_EQ can compare the value after packing and
// unpacking without any tolerance.
TEST(RunSummary, FoundPlatesToCheckAreCountedAndTheirFlagSurvivesTheWorkersTrip) {
    PhotoRecord doubtful;
    doubtful.verdict = PhotoVerdict::Found;
    doubtful.check = true;
    doubtful.confidence = 0.375;
    PhotoRecord back;
    ASSERT_TRUE(UnpackRecord(PackRecord(doubtful), back));
    EXPECT_TRUE(back.check);
    EXPECT_EQ(back.confidence, 0.375);

    PhotoRecord clear = doubtful, missed;
    clear.check = false;
    missed.verdict = PhotoVerdict::NotFound;
    // doubtful counts twice and clear once, giving 3 found, of which the 2 doubtful records are to
    // be checked. missed gives 1 not found. The time 2 is printed with a decimal comma as "2,0 s".
    // The "davon ... prüfen" part appears only when at least one found record has check set, as
    // the second line shows.
    EXPECT_EQ(SummaryLine(CountRecords({doubtful, clear, missed, doubtful}), 2),
              "4 Fotos in 2,0 s: 3 Teller gefunden, davon 2 prüfen, 1 nicht gefunden, 0 gespeichert, 0 Fehler");
    EXPECT_EQ(SummaryLine(CountRecords({clear, missed}), 2),
              "2 Fotos in 2,0 s: 1 Teller gefunden, 1 nicht gefunden, 0 gespeichert, 0 Fehler");
}

// Each number once: what became of the photos without a plate goes with their count
// when it holds for all of them, and only then.
TEST(RunSummary, APhotoWithoutAPlateIsCountedOnceWithWhatBecameOfIt) {
    // found is saved; unsaved carries notSaved; cutAnyway was cut by the fallback and saved;
    // missed has only the NotFound verdict. Rejected records count as neither found nor not found.
    PhotoRecord found, unsaved, cutAnyway, missed, rejected;
    found.verdict = PhotoVerdict::Found;
    found.saved = true;
    unsaved.verdict = cutAnyway.verdict = missed.verdict = PhotoVerdict::NotFound;
    unsaved.notSaved = true;
    cutAnyway.fallback = cutAnyway.saved = true;
    rejected.verdict = PhotoVerdict::Rejected;
    // In the first two cases every not-found photo shares one fate, which is joined to their
    // count. In the third the fates differ, so the count stands alone and the known part follows
    // after ';'. The fourth shows rejected photos only in that tail. cutAnyway's saved flag raises
    // "gespeichert" to 2.
    const std::pair<std::vector<PhotoRecord>, const char*> cases[] = {
        {{found, unsaved, unsaved},
         "3 Fotos in 1,0 s: 1 Teller gefunden, 2 nicht gefunden und nicht gespeichert, 1 gespeichert, 0 Fehler"},
        {{found, cutAnyway},
         "2 Fotos in 1,0 s: 1 Teller gefunden, 1 nicht gefunden und mit --fallback ausgeschnitten, 2 gespeichert, "
         "0 Fehler"},
        {{unsaved, missed},
         "2 Fotos in 1,0 s: 0 Teller gefunden, 2 nicht gefunden, 0 gespeichert, 0 Fehler; 1 kein Teller gefunden, "
         "nicht gespeichert"},
        {{found, rejected, rejected},
         "3 Fotos in 1,0 s: 1 Teller gefunden, 0 nicht gefunden, 1 gespeichert, 0 Fehler; 2 in der Korrekturrunde "
         "verworfen"},
    };
    // The elapsed time of 1 appears as "1,0 s".
    for (const auto& [records, line] : cases) EXPECT_EQ(SummaryLine(CountRecords(records), 1), line);
}

// Two photos are named winzig.jpg in different folders, so the output tree must mirror the folders
// to keep their files apart.
class BatchRunTool : public AppTest {
protected:
    // fotos/ with a plate, a photo too small for a centre, a broken file and one the hook makes the worker crash on.
    void SetUp() override {
        AppTest::SetUp();
        fs::create_directories(folder.File("fotos/vorspeisen"));
        fs::create_directories(folder.File("fotos/haupt"));
        // Only this photo has a plate scene. The two winzig photos of 18x30 and 20x30 pixels load
        // but yield no plate, and kaputt.jpg is just the three JPEG start bytes.
        ASSERT_TRUE(WriteBytes(folder.File("fotos/haupt/teller.jpg"), EncodeTestJpeg(MakePlatePhoto(PlateScene{}))));
        ASSERT_TRUE(WriteBytes(folder.File("fotos/haupt/winzig.jpg"), EncodeTestJpeg(MakeTestPicture(18, 30))));
        ASSERT_TRUE(WriteBytes(folder.File("fotos/vorspeisen/kaputt.jpg"), {0xFF, 0xD8, 0xFF}));
        ASSERT_TRUE(WriteBytes(folder.File("fotos/vorspeisen/absturz.jpg"), EncodeTestJpeg(MakeTestPicture(60, 40))));
        ASSERT_TRUE(WriteBytes(folder.File("fotos/vorspeisen/winzig.jpg"), EncodeTestJpeg(MakeTestPicture(20, 30))));
    }
};

TEST_F(BatchRunTool, FolderRunOnTwoWorkersMirrorsTheTreeReportsInOrderAndSurvivesACrash) {
    // The hooked program aborts the worker on any photo named in KELVARA_TEST_ABORT_ON. With two
    // jobs, the lines must still come out in input order.
    const ToolRun run = RunTool(folder.Path(), "--window 1300x1000 --jobs 2 --json --out o --review o/index.html fotos",
                                "", "KELVARA_TEST_ABORT_ON=absturz.jpg", KELVARA_BATCH_HOOKED);
    // Exit code 1 here follows from the two errors. A run without errors but with photos lacking a
    // plate exits with 3, as a later test shows.
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Lines(run.out);
    // The input order sorts haupt before vorspeisen, and within vorspeisen absturz < kaputt <
    // winzig. The crashed photo still gets its own line.
    const char* const inOrder[] = {"fotos/haupt/teller.jpg", "fotos/haupt/winzig.jpg", "fotos/vorspeisen/absturz.jpg",
                                   "fotos/vorspeisen/kaputt.jpg", "fotos/vorspeisen/winzig.jpg"};
    ASSERT_EQ(lines.size(), std::size(inOrder)) << run.out;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find(std::string("{\"file\":\"") + inOrder[i] + "\""), 0u) << lines[i];
    EXPECT_NE(lines[0].find("\"status\":\"found\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"error\":\"Der Arbeitsprozess ist bei diesem Foto abgestürzt (Signal SIGABRT).\""),
              std::string::npos)
        << lines[2];
    // The found plate's files below --out in its folder; the photos without a plate get none.
    for (const char* output : {"o/haupt/teller.png", "o/haupt/teller_k.png"})
        EXPECT_TRUE(fs::is_regular_file(folder.File(output))) << output;
    // Cut-outs go below --out in the photo's own folder, never at the top. A photo without a plate
    // gets no file unless --fallback is given.
    for (const char* output : {"o/teller.png", "o/haupt/winzig.png", "o/vorspeisen/winzig.png"})
        EXPECT_FALSE(fs::exists(folder.File(output))) << output;
    // "5 Fotos in " is 11 characters, so the substring from index 11 up to " s:" copies the
    // elapsed time the run measured. Only the counts are really compared.
    EXPECT_EQ(run.err, "5 Fotos in " + run.err.substr(11, run.err.find(" s:") - 11) +
                           " s: 1 Teller gefunden, 2 nicht gefunden und nicht gespeichert, 1 gespeichert, 2 Fehler\n");
    // Beside the page, the report: the very lines printed.
    EXPECT_EQ(ReadText(folder.File("o/index.jsonl")), run.out);

    // The review page: one entry per photo, failed ones first, then those without a plate,
    // each group in input order, and every picture and link a file that is there.
    const std::string page = ReadText(folder.File("o/index.html"));
    std::vector<std::string> entries;
    // Adding 11 skips `<li class="` so that the entry's class is read. Adding 19 skips `<span
    // class="name">` so that the shown file name is read, up to the next tag.
    for (size_t at = page.find("<li class=\""); at != std::string::npos; at = page.find("<li class=\"", at + 1)) {
        const std::string kind = Between(page, at + 11, "\"");
        entries.push_back(kind + " " + Between(page, page.find("<span class=\"name\">", at) + 19, "<"));
    }
    // The classes order the groups as failed, then no plate, then found. Within a group the input
    // order holds, as the two winzig entries show.
    EXPECT_EQ(entries, (std::vector<std::string>{"fehler fotos/vorspeisen/absturz.jpg", "fehler fotos/vorspeisen/kaputt.jpg",
                                                 "nicht-gefunden fotos/haupt/winzig.jpg",
                                                 "nicht-gefunden fotos/vorspeisen/winzig.jpg",
                                                 "gefunden fotos/haupt/teller.jpg"}));
    size_t previews = 0, links = 0;
    // Previews appear as CSS url(...) values and files as href attributes. Each target is relative
    // to the page's folder, o/.
    for (const auto& [attribute, end] : {std::pair{"url(", ")"}, {"href=\"", "\""}}) {
        for (size_t at = page.find(attribute); at != std::string::npos; at = page.find(attribute, at + 1)) {
            const std::string target = Between(page, at + std::strlen(attribute), end);
            // Targets starting with '#' are anchors within the page itself and name no file.
            if (target[0] == '#') continue;  // the page's own sections
            ++links;
            EXPECT_EQ(target.find("://"), std::string::npos) << "nothing from the network: " << target;
            EXPECT_TRUE(fs::is_regular_file(folder.File("o/" + target))) << target;
            // rfind with position 0 is a starts-with test for the preview folder.
            previews += target.rfind("index-vorschau/", 0) == 0;
        }
    }
    // Three photos loaded (teller and both winzig). The crashed and the broken photo have no
    // picture and so no preview.
    EXPECT_EQ(previews, 3u) << "every photo that loaded has a preview";
    // Each of the 3 loaded photos links a preview and the photo itself. Only the found plate adds
    // its two cut-outs, so 3×2+2 = 8.
    EXPECT_EQ(links, 3u * 2 + 1u * 2) << "preview and photo, small and large cut-out";
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST_F(BatchRunTool, NamesFromStdinQuietAndATimeLimit) {
    // Small photos only: the time limit must hold for the one that does not hang, sanitizers and all.
    const std::string names = std::string("fotos/haupt/winzig.jpg") + '\0' + "fotos/vorspeisen/absturz.jpg" + '\0';
    // With -0 and no photo arguments, the names come from standard input, separated by NULs.
    // --quiet leaves standard error empty, but each photo still gets a line on standard output.
    const ToolRun run = RunTool(folder.Path(), "--window 1300x1000 --quiet --time-limit 1 -0", names,
                                "KELVARA_TEST_HANG_ON=absturz.jpg", KELVARA_BATCH_HOOKED);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0].find("fotos/haupt/winzig.jpg: geladen"), 0u) << lines[0];
    // The hung photo fails with the time-limit text, while the other small photo loads within the
    // same 1 s limit.
    EXPECT_EQ(lines[1], "fotos/vorspeisen/absturz.jpg: nicht geladen: Zeitlimit von 1 s für dieses Foto überschritten; abgebrochen.");
}

TEST_F(BatchRunTool, PreviewsNeverMixWithCutOutsAndAShorterRunLeavesNoStaleOnes) {
    // Returns the entry names of one folder below the test folder as a set, so order plays no part
    // in the comparison.
    auto names = [&](const std::string& dir) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder.File(dir))) found.insert(entry.path().filename());
        return found;
    };
    // A photo folder named like the preview folder: its cut-outs keep the name, the previews move aside.
    fs::create_directories(folder.File("fotos/index-vorschau"));
    fs::copy_file(folder.File("fotos/haupt/teller.jpg"), folder.File("fotos/index-vorschau/teller.jpg"));
    const std::string args = "--window 1300x1000 --quiet --out o --review o/index.html ";
    RunTool(folder.Path(), args + "fotos");
    EXPECT_EQ(names("o/index-vorschau"), (std::set<std::string>{"teller.png", "teller_k.png"}));
    // Previews are numbered by input position: 1 haupt/teller, 2 haupt/winzig, 3
    // index-vorschau/teller, 4 absturz, 5 kaputt, 6 winzig. Without the hooked program absturz
    // loads here, and only the broken kaputt (5) has no preview.
    EXPECT_EQ(names("o/index-vorschau-2"), (std::set<std::string>{"000001.jpg", "000002.jpg", "000003.jpg",
                                                                  "000004.jpg", "000006.jpg"}));

    // Three photos now: the earlier run's later previews go, files that are not previews stay.
    std::ofstream(folder.File("o/index-vorschau-2/notiz.txt")) << "mine";
    fs::remove_all(folder.File("fotos/vorspeisen"));
    RunTool(folder.Path(), args + "fotos");
    // With 3 photos, previews 000004 and 000006 from the earlier run are removed, and notiz.txt
    // stays because it is not a preview name.
    EXPECT_EQ(names("o/index-vorschau-2"), (std::set<std::string>{"000001.jpg", "000002.jpg", "000003.jpg", "notiz.txt"}));
    EXPECT_NE(ReadText(folder.File("o/index.html")).find("url(index-vorschau-2/000003.jpg)"), std::string::npos);
}

TEST_F(BatchRunTool, CutOutsInsideThePhotoFolderAreNotPhotosOfTheNextRun) {
    // PNG files are photos too; the run's own output folder is not listed.
    const std::string args = "--window 1300x1000 --quiet --fallback whole --out fotos/haupt/aus fotos/haupt";
    const ToolRun first = RunTool(folder.Path(), args);
    // Two lines: with --fallback whole, winzig is cut too, and the output folder aus/ adds no
    // photos.
    ASSERT_EQ(Lines(first.out).size(), 2u) << first.out;
    // --overwrite is needed because the first run's files already exist. Listing aus/ again would
    // show up as more lines and as a nested aus/aus.
    const ToolRun again = RunTool(folder.Path(), args + " --overwrite");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(Lines(again.out).size(), 2u) << again.out;
    EXPECT_FALSE(fs::exists(folder.File("fotos/haupt/aus/aus")));
}

TEST_F(BatchRunTool, OnlyPhotosWithoutAPlateExitWithThreeAndThePageShowsTheCorrectionCommand) {
    // Without --json the report file still holds JSON lines, one per photo.
    const ToolRun run = RunTool(folder.Path(), "--window 1300x1000 --quiet --out 'a b' --review 'a b/seite.html' fotos/haupt");
    // The only problem is a photo without a plate, so the exit code is 3 rather than 0 or 1.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::vector<std::string> lines = Lines(ReadText(folder.File("a b/seite.jsonl")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("{\"file\":\"fotos/haupt/teller.jpg\"", 0), 0u) << lines[0];
    // A photo without a plate lists no outputs, but plannedOutputs records where its cut-outs
    // would go.
    EXPECT_NE(lines[1].find("\"outputs\":[],\"notSaved\":\"kein Teller gefunden, nicht gespeichert\","
                            "\"plannedOutputs\":[\"a b/winzig.png\",\"a b/winzig_k.png\"]"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(Lines(run.out)[1].find("fotos/haupt/winzig.jpg: geladen"), 0u) << run.out;
    const std::string page = ReadText(folder.File("a b/seite.html"));
    // The page shows a shell command: cd to the quoted test folder, then kelvara on the report. As
    // HTML, && becomes &amp;&amp; and the single quotes become &#39;.
    EXPECT_NE(page.find("<code>cd " + HtmlText(ShellWord(folder.Path())) + " &amp;&amp; kelvara &#39;a b/seite.jsonl&#39;</code>"),
              std::string::npos)
        << page;
}

TEST_F(BatchRunTool, UpdateSkipsOnlyWhatThisPhotoMadeWithTheSameOptions) {
    const std::string args = " --quiet --json --fallback whole --out o ";
    // This first run saves teller and winzig, each as a .png and a _k.png in o/, because
    // --fallback whole also cuts winzig.
    ASSERT_EQ(RunTool(folder.Path(), "--window 1300x1000" + args + "fotos/haupt").exitCode, 0);
    const std::string winzig = folder.File("fotos/haupt/winzig.jpg");
    fs::create_directories(folder.File("karte2"));
    ASSERT_TRUE(WriteBytes(folder.File("karte2/teller.jpg"), EncodeTestJpeg(MakeTestPicture(64, 48))));
    // Another dish under the old name with the old time, as cp -p, rsync -a or unzip leave it.
    const auto replaceKeepingTime = [](const std::string& path, const Image& picture) {
        const fs::file_time_type time = fs::last_write_time(path);
        ASSERT_TRUE(WriteBytes(path, EncodeTestJpeg(picture)));
        fs::last_write_time(path, time);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string window;
        std::string photos;
        std::vector<const char*> expected;  // per line: "skipped", "saved" or the start of the error
    };
    // The cases run in sequence on one o/ folder, each starting from what the one before left. The
    // hand-written teller_k.png from the first case stays throughout.
    const Case cases[] = {
        {"a cut-out corrected by hand stays",
         [&] { ASSERT_TRUE(WriteBytes(folder.File("o/teller_k.png"), {'m', 'i', 'n', 'e'})); }, "1300x1000", "fotos/haupt",
         {"skipped", "skipped"}},
        {"a photo replaced with its old time", [&] { replaceKeepingTime(winzig, MakeTestPicture(24, 30)); }, "1300x1000",
         "fotos/haupt", {"skipped", "saved"}},
        // The hand-made file is no file of the run's: it is not replaced without --overwrite.
        {"another window size", [] {}, "1200x1000", "fotos/haupt",
         {"Die Datei \u201Eo/teller_k.png\u201C gibt es schon", "saved"}},
        {"another photo of the same name", [] {}, "1200x1000", "karte2/teller.jpg",
         {"Die Datei \u201Eo/teller.png\u201C gibt es schon"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The change is applied before the run whose lines are checked, and SCOPED_TRACE names the
        // case in any failure.
        c.change();
        const ToolRun run = RunTool(folder.Path(), "--update --window " + c.window + args + c.photos);
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), c.expected.size()) << run.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            const nlohmann::json line = nlohmann::json::parse(lines[i]);
            const std::string expected = c.expected[i];
            if (expected == "skipped") {
                // A skipped photo's line carries "skipped":"aktuell".
                EXPECT_EQ(line.value("skipped", ""), "aktuell") << lines[i];
            } else if (expected == "saved") {
                // A saved photo's line shows it loaded, gives output sizes and has no error.
                EXPECT_TRUE(line["loaded"].get<bool>() && line.contains("outputBytes") && !line.contains("error")) << lines[i];
            } else {
                // Only the start of the error is compared, so the rest of the message may vary.
                EXPECT_EQ(line.value("error", "").rfind(expected, 0), 0u) << lines[i];
            }
        }
        // Whatever the case, the run leaves the hand-written cut-out as it was.
        EXPECT_TRUE(ReadText(folder.File("o/teller_k.png")) == "mine");
    }
    // --overwrite makes every file the run's again.
    EXPECT_EQ(RunTool(folder.Path(), "--overwrite --window 1300x1000" + args + "fotos/haupt").exitCode, 0);
    const ToolRun summary = RunTool(folder.Path(), "--update --window 1300x1000 --fallback whole --out o fotos/haupt");
    // Without --quiet the summary reaches standard error, and its tail counts the 2 photos that
    // were up to date.
    EXPECT_NE(summary.err.find("0 Fehler; 2 aktuell, übersprungen\n"), std::string::npos) << summary.err << summary.out;
}

TEST_F(BatchRunTool, UpdateCarriesAFlagFromTheReportBesideThePageUntilTheFilesAreCorrected) {
    const std::string args = "--update --window 1300x1000 --quiet --json --out o --review o/index.html fotos/haupt/teller.jpg";
    // substr(9) drops "--update " (8 characters and a space), so the first run is a plain run.
    ASSERT_EQ(RunTool(folder.Path(), args.substr(9)).exitCode, 0);
    // The report beside the page as a run leaves it for a plate it is unsure of; without
    // the record in the output folder, the report is what the next run goes by.
    std::string report = ReadText(folder.File("o/index.jsonl"));
    // "\"review\":\"ok\"" is 13 characters long, which is how many the replace overwrites with the
    // check value.
    const size_t ok = report.find("\"review\":\"ok\"");
    ASSERT_NE(ok, std::string::npos) << report;
    report.replace(ok, 13, "\"review\":\"check\"");
    std::ofstream(folder.File("o/index.jsonl"), std::ios::trunc) << report;
    // With this record in the output folder gone, the next run has only the edited report beside
    // the page to go by.
    fs::remove(folder.File("o/.kelvara-batch-stand.jsonl"));

    for (const char* round : {"carried", "carried again", "ended by a correction"}) {
        SCOPED_TRACE(round);
        const bool ended = std::string(round) == "ended by a correction";
        if (ended) {
            // New bytes in the cut-out count as a correction. The photo is still skipped as up to
            // date, but the flag ends.
            ASSERT_TRUE(WriteBytes(folder.File("o/teller.png"), {'n', 'e', 'u'}));
        }
        const ToolRun run = RunTool(folder.Path(), args);
        ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
        const nlohmann::json line = nlohmann::json::parse(Lines(run.out)[0]);
        EXPECT_EQ(line.value("skipped", ""), "aktuell") << line;
        // While the flag is carried, the line repeats the detection with review "check". After the
        // correction there is no detection at all.
        EXPECT_EQ(line.contains("detection"), !ended) << line;
        if (!ended) {
            EXPECT_EQ(line["detection"]["review"], "check") << line;
        }
        const std::string page = ReadText(folder.File("o/index.html"));
        EXPECT_EQ(page.find("<h2>Prüfen (1)</h2>") != std::string::npos, !ended) << page;
        // While the photo is flagged, the page reuses the preview from the earlier run.
        EXPECT_EQ(page.find("index-vorschau/000001.jpg") != std::string::npos, !ended) << "the earlier preview";
        // The correction round takes the photo while its flag lasts.
        ReportPhoto photo;
        // Reading the line back as the correction round would shows needsLook following the
        // carried flag.
        ASSERT_EQ(ReadReportLine(Lines(ReadText(folder.File("o/index.jsonl")))[0], photo), ReportLineRead::Read);
        EXPECT_EQ(photo.needsLook, !ended);
    }
}

TEST(ReviewPages, ManyPhotosPageTheFoundOnesAndKeepWhatNeedsALookOnTheFirstPage) {
    // For n found photos this adds an error at each i%40==3 and a no-plate photo at each i%50==7.
    // For 250 that is i = 3, 43, …, 243 (7 errors) and 7, 57, …, 207 (5 no plate), plus 4 photos
    // to check.
    const auto makeRecords = [](size_t found) {
        std::vector<PhotoRecord> records;
        const auto add = [&](const std::string& name, PhotoVerdict verdict, bool check, double confidence) {
            PhotoRecord record;
            record.file = "fotos/" + name + ".jpg";
            record.verdict = verdict;
            record.check = check;
            record.confidence = confidence;
            records.push_back(record);
        };
        for (size_t i = 0; i < found; ++i) {
            add("gut" + std::to_string(i), PhotoVerdict::Found, false, 0.9);
            if (i % 40 == 3) add("fehler" + std::to_string(i), PhotoVerdict::Error, false, 0);
            if (i % 50 == 7) add("ohne" + std::to_string(i), PhotoVerdict::NotFound, false, 0);
        }
        for (const double confidence : {0.6, 0.3, 0.5, 0.3}) add("unsicher" + std::to_string(confidence), PhotoVerdict::Found, true, confidence);
        return records;
    };
    ReviewRun run;
    run.pagePath = "o/index.html";
    run.previewFolder = "o/index-vorschau";
    const std::vector<PhotoRecord> records = makeRecords(250);
    // The third argument is the number of found photos per page: 250 of them give 3 pages, and the
    // extra pages go in the preview folder.
    const std::vector<ReviewPageFile> pages = ReviewPages(run, records, 100);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].path, "o/index-vorschau/seite-2.html");
    const auto names = [](const std::string& html) {
        std::vector<std::string> found;
        for (size_t at = html.find("<li class=\""); at != std::string::npos; at = html.find("<li class=\"", at + 1))
            found.push_back(Between(html, at + 11, "\"") + " " +
                            Between(html, html.find("<span class=\"name\">", at) + 25, ".jpg"));
        return found;
    };
    const std::vector<std::string> first = names(pages[0].html);
    // The first page holds all 16 entries that need a look, then the first 100 found ones.
    ASSERT_EQ(first.size(), 7u + 5u + 4u + 100u);
    EXPECT_EQ(first[0], "fehler fehler3");
    EXPECT_EQ(first[7], "nicht-gefunden ohne7");
    // The entries to check are sorted by rising confidence, and std::to_string prints 0.3 as
    // "0.300000".
    EXPECT_EQ(std::vector<std::string>(first.begin() + 12, first.begin() + 17),
              (std::vector<std::string>{"pruefen unsicher0.300000", "pruefen unsicher0.300000", "pruefen unsicher0.500000",
                                        "pruefen unsicher0.600000", "gefunden gut0"}))
        << "least sure first";
    EXPECT_EQ(names(pages[1].html).front(), "gefunden gut100");
    EXPECT_EQ(names(pages[2].html).size(), 50u);
    EXPECT_EQ(names(pages[2].html).back(), "gefunden gut249");
    for (const std::string& entry : names(pages[1].html)) EXPECT_EQ(entry.rfind("gefunden ", 0), 0u) << entry;
    // Pages link each other relative to their own folder.
    EXPECT_NE(pages[0].html.find("href=\"index-vorschau/seite-3.html\""), std::string::npos);
    EXPECT_NE(pages[2].html.find("href=\"seite-2.html\""), std::string::npos);
    EXPECT_NE(pages[2].html.find("href=\"../index.html\""), std::string::npos);
    // Eighty times the photos: more pages, each of them no larger.
    const std::vector<ReviewPageFile> more = ReviewPages(run, makeRecords(20000), 100);
    // 20000 found photos at 100 per page give 200 pages, and a middle page stays about the size of
    // one from the small run.
    EXPECT_EQ(more.size(), 200u);
    EXPECT_LT(more[100].html.size(), pages[1].html.size() + 1000);

    // Past lookInFull photos that need a look, those are paged too, ahead of the rest and in
    // the same order: the first page keeps its size and links each section where it starts.
    const std::vector<ReviewPageFile> paged = ReviewPages(run, makeRecords(20000), 100, 100);
    EXPECT_EQ(paged.size(), 210u) << "500 failed, 400 without a plate, 4 to check, 20000 found";
    const std::vector<std::string> pagedFirst = names(paged[0].html);
    ASSERT_EQ(pagedFirst.size(), 100u);
    for (const std::string& entry : pagedFirst) EXPECT_EQ(entry.rfind("fehler ", 0), 0u) << entry;
    // For 2000 photos, the 94 entries needing a look also exceed the cap of 10, so both first
    // pages hold 100 entries. The 200 bytes leave room for the longer counts.
    EXPECT_LT(paged[0].html.size(), ReviewPages(run, makeRecords(2000), 100, 10)[0].html.size() + 200)
        << "a tenth of the photos, the same first page";
    // The 500 errors fill pages 1 to 5, so the photos without a plate start on page 6.
    EXPECT_NE(paged[0].html.find("href=\"index-vorschau/seite-6.html#nicht-gefunden\">Kein Teller gefunden (400)"),
              std::string::npos);
    EXPECT_NE(paged[0].html.find("904 Fotos brauchen einen Blick: auf den Seiten 1 bis 10."), std::string::npos);
    // Page 10 holds the last 4 entries to check, least sure first, and the found photos continue
    // right after them on the same page.
    const std::vector<std::string> turn = names(paged[9].html);
    EXPECT_EQ(std::vector<std::string>(turn.begin(), turn.begin() + 5),
              (std::vector<std::string>{"pruefen unsicher0.300000", "pruefen unsicher0.300000", "pruefen unsicher0.500000",
                                        "pruefen unsicher0.600000", "gefunden gut0"}));
}

// A plain word is left bare. Otherwise it is single-quoted, with ' written as '\'', and a word
// with a newline or invalid byte uses $'...' with \x escapes. The empty word becomes ''.
TEST(ReviewPageText, ShellWordsReadBackAsTheyWere) {
    const std::pair<std::string, std::string> cases[] = {
        {"o/index.jsonl", "o/index.jsonl"},
        {"Fotos von Anna's Küche", "'Fotos von Anna'\\''s Küche'"},
        {"a\nb\xFF", "$'a\\x0ab\\xff'"},
        {"", "''"},
    };
    for (const auto& [word, shown] : cases) EXPECT_EQ(ShellWord(word), shown) << word;
}
