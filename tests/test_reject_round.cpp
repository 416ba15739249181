// Rejecting a photo in the correction round: why it is there, what a reject removes and
// records, Ctrl+Z, and how the next round and a later run honour the record.
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "cutout_check.h"
#include "export/planned_save.h"
#include "plate_fixture.h"
#include "platform/platform.h"
#include "series/reject_record.h"
#include "series/series_list.h"
#include "series/series_round.h"
#include "shell/shell.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
}

class RejectRound : public AppTest {
protected:
    // fotos/leer.jpg without a plate, fotos/rand.jpg with a plate mostly past the photo's
    // left edge, fotos/teller.jpg with a plate that needs no look; a run with a page over them.
    void SetUp() override {
        AppTest::SetUp();
        fs::create_directories(folder.File("fotos"));
        ASSERT_TRUE(WriteBytes(folder.File("fotos/leer.jpg"), EncodeTestJpeg(MakeUniformPhoto(600, 400, PackColour(90, 90, 90)))));
        ASSERT_TRUE(WriteBytes(folder.File("fotos/rand.jpg"),
                               EncodeTestJpeg(MakeEllipsePlatePhoto(EllipsePlateScene{900, 600, 120, 300, 220, 220, 0, 3}))));
        ASSERT_TRUE(WriteBytes(folder.File("fotos/teller.jpg"), EncodeTestJpeg(MakeEllipsePlatePhoto(EllipsePlateScene{}))));
        Run("");
        ASSERT_TRUE(HoldsCutout(Out("rand.png"), LargeCutoutSide));
    }
    void TearDown() override { ClearSeries(); }

    ToolRun Run(const std::string& more) {
        return RunTool(folder.Path(), more + "--quiet --json --out " + folder.File("o") + " --review " + Out("index.html") +
                                          " " + folder.File("fotos"));
    }
    std::string Out(const std::string& name) { return folder.File("o/" + name); }

    std::vector<SeriesPhoto> Round() {
        std::vector<SeriesPhoto> photos;
        std::vector<std::string> notes;
        std::string error;
        EXPECT_TRUE(BuildSeries(SeriesRequest{{Out("index.jsonl")}, "", false}, photos, notes, error)) << error;
        return photos;
    }
    void StartRound() {
        SetSeries(Round());
        BuildMainMenu();
        StartSeriesKeys();
        RunEventLoop();
    }
    void Press(int32_t key) {
        HeadlessQueuePageKey(key);
        RunEventLoop();
    }
    void Undo() {
        HeadlessQueueKey(KeyModifier::Ctrl, 'z');
        RunEventLoop();
    }
    std::vector<std::string> Recorded() {
        std::map<std::string, std::string> photos;
        std::string error;
        EXPECT_TRUE(ReadRejectRecord(Out("index.verworfen"), photos, error)) << error;
        std::vector<std::string> names;
        for (const auto& [name, line] : photos) names.push_back(fs::path(name).filename().native());
        return names;
    }
};

TEST_F(RejectRound, TheTitleSaysWhyAndARejectRemovesOnlyCutOutsRecordsItAndCanBeUndone) {
    // A file the run did not write under the name the photo without a plate would get,
    // though it looks like a cut-out.
    fs::copy_file(Out("rand.png"), Out("leer.png"));
    StartRound();
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 1/2 \u2013 leer.jpg \u2013 kein Teller gefunden");
    Press(KeyDelete);
    EXPECT_NE(HeadlessShownDialogs().back().text.find("nicht gel\u00F6scht: \u201E" + Out("leer.png")), std::string::npos);
    EXPECT_EQ(ReadText(Out("leer.png")), ReadText(Out("rand.png")));
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 2/2 \u2013 rand.jpg \u2013 pr\u00FCfen: \u00FCber den Bildrand");
    EXPECT_EQ(Recorded(), std::vector<std::string>{"leer.jpg"});

    // Ctrl+Z takes back the last thing done: a nudge of the next photo's selection first,
    // then the reject.
    const CanvasRect found = appState.SelectionRect;
    HeadlessQueueYesNo(true);  // the script's end closes the window over the changed selection
    Press(KeyRight);
    EXPECT_FALSE(appState.SelectionRect == found);
    Undo();
    EXPECT_TRUE(appState.SelectionRect == found);
    EXPECT_EQ(Recorded(), std::vector<std::string>{"leer.jpg"});
    Undo();
    EXPECT_EQ(SeriesPosition(), 0);
    EXPECT_EQ(Recorded(), std::vector<std::string>{});
    Press(KeyDelete);
    EXPECT_EQ(Recorded(), std::vector<std::string>{"leer.jpg"});

    // The last photo rejected: its cut-outs go, and the round is done.
    Press(KeyDelete);
    EXPECT_FALSE(fs::exists(Out("rand.png")));
    EXPECT_FALSE(fs::exists(Out("rand_k.png")));
    EXPECT_NE(HeadlessShownDialogs().back().text.find("0 gespeichert, 2 verworfen, 0 gelassen"), std::string::npos);
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 2/2 \u2013 rand.jpg \u2013 kein Teller \u2014 verworfen");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"leer.jpg", "rand.jpg"}));

    // Ctrl+Z right after: the files and the photo are back, the record forgets it.
    Undo();
    EXPECT_TRUE(HoldsCutout(Out("rand.png"), LargeCutoutSide));
    EXPECT_TRUE(HoldsCutout(Out("rand_k.png"), SmallCutoutSide));
    EXPECT_EQ(SeriesPosition(), 1);
    EXPECT_EQ(appState.photoLoaded, 1);
    EXPECT_EQ(Recorded(), std::vector<std::string>{"leer.jpg"});
    Undo();  // only the last reject
    EXPECT_EQ(Recorded(), std::vector<std::string>{"leer.jpg"});
    Press(KeyDelete);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"leer.jpg", "rand.jpg"}));
    ClearSeries();

    // The next round leaves both out; a run honours the record and the page lists them.
    EXPECT_TRUE(Round().empty());
    const ToolRun run = Run("--update ");
    EXPECT_FALSE(fs::exists(Out("rand.png")));
    int rejected = 0;
    for (const std::string& line : Lines(run.out)) {
        const nlohmann::json report = nlohmann::json::parse(line);
        const bool wasRejected = report.value("skipped", "") == "verworfen";
        rejected += wasRejected;
        EXPECT_FALSE(wasRejected && report.contains("error"));
    }
    EXPECT_EQ(rejected, 2);
    const std::string page = ReadText(Out("index.html"));
    EXPECT_NE(page.find("<h2>Verworfen (2)</h2>"), std::string::npos);
    EXPECT_NE(page.find("<title>Kelvara \u2013 nichts zu pr\u00FCfen (3 Fotos)</title>"), std::string::npos);
}

TEST_F(RejectRound, ThePageNamesTheReasonsAndCountsOnlyThePhotosThatNeedALook) {
    const std::string page = ReadText(Out("index.html"));
    EXPECT_NE(page.find("<title>Kelvara \u2013 2 von 3 Fotos pr\u00FCfen</title>"), std::string::npos);
    EXPECT_NE(page.find("pr\u00FCfen: \u00FCber den Bildrand"), std::string::npos);
    EXPECT_EQ(page.find("pr\u00FCfen: kein Teller gefunden"), std::string::npos) << "said once";
}

// A later --update carries a plate's edge verdict with the photo it skips, and redoes the
// photos once the sizes, the tilt or the edge rule differ.
TEST_F(RejectRound, AnUpdateKeepsTheEdgeVerdictAndRedoesPhotosCutAnotherWay) {
    const auto lineOf = [](const ToolRun& run, const std::string& name) {
        for (const std::string& line : Lines(run.out))
            if (line.find(name) != std::string::npos) return nlohmann::json::parse(line);
        return nlohmann::json();
    };
    const nlohmann::json kept = lineOf(Run("--update "), "rand.jpg");
    EXPECT_EQ(kept.value("skipped", ""), "aktuell");
    EXPECT_EQ(kept["detection"]["review"], "check");
    EXPECT_EQ(kept["reasons"], nlohmann::json{"\u00FCber den Bildrand"});
    EXPECT_NE(ReadText(Out("index.html")).find("<h2>Pr\u00FCfen (1)</h2>"), std::string::npos);
    for (const char* other : {"--sizes 400,200 ", "--tilt circle ", "--beyond-photo transparent "}) {
        SCOPED_TRACE(other);
        const nlohmann::json redone = lineOf(Run(std::string("--update ") + other), "rand.jpg");
        EXPECT_FALSE(redone.contains("skipped"));
        EXPECT_EQ(redone["loaded"], true);
    }
    EXPECT_TRUE(HoldsCutout(Out("rand.png"), 350));  // the last run's, at the usual sizes
}

TEST_F(RejectRound, ARecordIsReadStrictlyAndNoOtherFileIsReplacedByIt) {
    const std::string record = Out("index.verworfen");
    const std::string header = std::string(RejectRecordHeader) + "\n";
    const std::pair<std::string, bool> cases[] = {
        {header + "{\"file\":\"a.jpg\"}\n", true},
        {header + "{\"file\":\"\\ufffd.jpg\",\"fileBase64\":\"/y5qcGc=\"}\n", true},
        {"{\"file\":\"a.jpg\"}\n", false},                         // no header
        {header + "{\"file\":\"a.jpg\",\"mehr\":1}\n", false},     // a key too many
        {header + "{\"file\":\"a.jpg\",\"fileBase64\":\"*\"}\n", false},
        {header + "a.jpg\n", false},
        {header + "{\"file\":\"\"}\n", false},
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        WriteText(record, text);
        std::map<std::string, std::string> photos;
        std::string error;
        EXPECT_EQ(ReadRejectRecord(record, photos, error), ok) << error;
        EXPECT_EQ(photos.size(), ok ? 1u : 0u);
        if (!ok) {
            EXPECT_FALSE(WriteRejectRecord(record, {{"b.jpg", "{\"file\":\"b.jpg\"}"}}, error));
            EXPECT_EQ(ReadText(record), text);
        }
    }
    // An unreadable record keeps no photo out, and the run says so.
    const ToolRun run = Run("--update ");
    EXPECT_NE(run.err.find("keine Liste verworfener Fotos"), std::string::npos);
}

}  // namespace
