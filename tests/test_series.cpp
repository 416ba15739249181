// The correction round: which photos a series holds and where each saves, the
// replace-or-ask rule for those names, and the round in the window (title, Page Down
// and Page Up, Ctrl+S without the dialog).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "canvas/canvas.h"
#include "export/export.h"
#include "cutout_check.h"
#include "export/planned_save.h"
#include "plate_fixture.h"
#include "platform/platform.h"
#include "series/report_lines.h"
#include "series/series_list.h"
#include "series/series_round.h"
#include "shell/shell.h"
#include "tool_run.h"

namespace {

std::vector<std::string> Files(const std::vector<SeriesPhoto>& photos) {
    std::vector<std::string> files;
    for (const SeriesPhoto& photo : photos) files.push_back(photo.file);
    return files;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> DialogKinds() {
    std::vector<std::string> kinds;
    for (const ShownDialog& dialog : HeadlessShownDialogs()) kinds.push_back(dialog.kind);
    return kinds;
}

}  // namespace

using SeriesList = AppTest;

TEST_F(SeriesList, PhotosAndFoldersAreListedAsTheBatchListsThemWithTheirPlannedNames) {
    std::filesystem::create_directories(folder.File("fotos/b"));
    for (const char* name : {"fotos/b/z.jpg", "fotos/a.JPG", "fotos/notiz.txt", "einzeln.jpeg"})
        WriteText(folder.File(name), "x");
    const std::string fotos = folder.File("fotos"), single = folder.File("einzeln.jpeg");
    const struct {
        const char* name;
        std::string outDir;
        CutoutFormat format;
        std::vector<std::string> large;
    } cases[] = {
        {"beside each photo", "", CutoutFormat::Png, {fotos + "/a.png", fotos + "/b/z.png", folder.File("einzeln.png")}},
        {"below --out, keeping the folders below a folder argument",
         folder.File("aus"),
         CutoutFormat::Png,
         {folder.File("aus/a.png"), folder.File("aus/b/z.png"), folder.File("aus/einzeln.png")}},
        {"as WebP beside each photo", "", CutoutFormat::Webp,
         {fotos + "/a.webp", fotos + "/b/z.webp", folder.File("einzeln.webp")}},
        {"as WebP below --out", folder.File("aus"), CutoutFormat::Webp,
         {folder.File("aus/a.webp"), folder.File("aus/b/z.webp"), folder.File("aus/einzeln.webp")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SeriesPhoto> photos;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(BuildSeries(SeriesRequest{{fotos, single}, c.outDir, false, c.format}, photos, notes, error))
            << error;
        EXPECT_EQ(Files(photos), (std::vector<std::string>{fotos + "/a.JPG", fotos + "/b/z.jpg", single}));
        for (size_t i = 0; i < photos.size(); ++i) {
            EXPECT_EQ(photos[i].names.large, c.large[i]);
            EXPECT_EQ(photos[i].names.small, SmallCutoutName(c.large[i], c.format));
            EXPECT_EQ(photos[i].names.source, NameSource::Planned);
        }
    }
    // A PNG photo's names beside it are its own name: never saved there.
    WriteText(folder.File("fotos/p.png"), "x");
    {
        std::vector<SeriesPhoto> photos;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(BuildSeries(SeriesRequest{{folder.File("fotos/p.png"), single}, "", false}, photos, notes, error));
        EXPECT_EQ(photos[0].refusal, "Die Datei \u201E" + fotos + "/p.png\u201C ist ein Foto dieser Serie; ein "
                                     "Ausschnitt ersetzt nie ein Foto.");
        EXPECT_EQ(photos[1].refusal, "");
    }
    std::filesystem::remove(folder.File("fotos/p.png"));
    // Two photos whose names meet: the later one is not saved over the earlier one's.
    WriteText(folder.File("fotos/a.jpg"), "x");
    std::vector<SeriesPhoto> photos;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(BuildSeries(SeriesRequest{{fotos}, "", false}, photos, notes, error));
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_EQ(photos[0].refusal, "");
    EXPECT_NE(photos[1].refusal.find("a.JPG"), std::string::npos) << photos[1].refusal;
}

TEST_F(SeriesList, FromAReportComeThePhotosThatNeedALookOrWithEveryAllItsPhotos) {
    // "/tmp/\xff.jpg" and its names come as base64 only.
    const std::string report = folder.File("lauf.jsonl");
    WriteText(report,
              R"({"file":"ok.jpg","loaded":true,"detection":{"method":"plate","status":"found","review":"ok"},"outputs":["o/ok.png","o/ok_k.png"]})"
              "\n"
              R"({"file":"pruefen.jpg","loaded":true,"detection":{"method":"plate","status":"found","review":"check"},"outputs":["o/pruefen.png","o/pruefen_k.png"]})"
              "\n"
              R"({"file":"leer.jpg","loaded":true,"detection":{"method":"plate","status":"failed"},"outputs":[],"notSaved":"kein Teller gefunden, nicht gespeichert","plannedOutputs":["o/leer.png","o/leer_k.png"]})"
              "\n"
              R"({"file":"notloesung.jpg","loaded":true,"detection":{"method":"plate","status":"failed"},"fallback":"centre","outputs":["o/notloesung.png","o/notloesung_k.png"]})"
              "\n"
              R"({"file":"kaputt.jpg","loaded":false,"error":"Die Datei ist kein JPEG."})"
              "\n"
              R"({"file":"alt.jpg","loaded":false,"skipped":"aktuell","plannedOutputs":["o/alt.png","o/alt_k.png"],"outputs":["o/alt.png","o/alt_k.png"]})"
              "\n"
              R"({"file":"vergeben.jpg","loaded":true,"detection":{"method":"plate","status":"found","review":"ok"},"error":"Die Datei gibt es schon."})"
              "\n"
              R"({"file":"/tmp/\ufffd.jpg","fileBase64":"L3RtcC//LmpwZw==","loaded":true,"detection":{"method":"plate","status":"failed"},"outputs":[],"plannedOutputs":["o/\ufffd.png","o/\ufffd_k.png"],"plannedOutputsBase64":["by//LnBuZw==","by//X2sucG5n"]})"
              "\n"
              "kein JSON\n");
    const struct {
        bool every;
        std::vector<std::string> files;
    } cases[] = {
        {false, {"pruefen.jpg", "leer.jpg", "notloesung.jpg", "vergeben.jpg", "/tmp/\xff.jpg"}},
        {true, {"ok.jpg", "pruefen.jpg", "leer.jpg", "notloesung.jpg", "alt.jpg", "vergeben.jpg", "/tmp/\xff.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.every);
        std::vector<SeriesPhoto> photos;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(BuildSeries(SeriesRequest{{report}, "", c.every}, photos, notes, error)) << error;
        EXPECT_EQ(Files(photos), c.files);
        ASSERT_EQ(notes.size(), 1u);  // the line that is no report line
        for (const SeriesPhoto& photo : photos) {
            SCOPED_TRACE(photo.file);
            if (photo.file == "vergeben.jpg") {
                // No names in its line: planned beside it, as for a photo named directly.
                EXPECT_EQ(photo.names.large, "vergeben.png");
                EXPECT_EQ(photo.names.source, NameSource::Planned);
            } else if (photo.file == "/tmp/\xff.jpg") {
                EXPECT_EQ(photo.names.large, "o/\xff.png");
                EXPECT_EQ(photo.names.small, "o/\xff_k.png");
                EXPECT_EQ(photo.names.source, NameSource::Report);
            } else {
                const std::string stem = "o/" + photo.file.substr(0, photo.file.size() - 4);
                EXPECT_EQ(photo.names.large, stem + ".png");
                EXPECT_EQ(photo.names.small, stem + "_k.png");
                EXPECT_EQ(photo.names.source, NameSource::Report);
            }
        }
    }
    // With --out the line without names gets the batch's name there instead.
    std::vector<SeriesPhoto> photos;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(BuildSeries(SeriesRequest{{report}, "aus", false}, photos, notes, error));
    EXPECT_EQ(photos[3].names.large, "aus/vergeben.png");
    EXPECT_FALSE(BuildSeries(SeriesRequest{{folder.File("fehlt.jsonl")}, "", false}, photos, notes, error));
    EXPECT_NE(error.find("fehlt.jsonl"), std::string::npos);
}

// A report is a file like any other: its names may point anywhere and carry anything.
TEST_F(SeriesList, AReportsNamesStartInItsRunsFolderAndAreAskedAboutOutsideIt) {
    const std::string report = folder.File("fremd.jsonl");
    const std::string look = R"("loaded":true,"detection":{"method":"plate","status":"found","review":"check"},)";
    const std::string run = R"(,"runFolder":"/lauf","outDir":"o"})";
    WriteText(report,
              "{\"file\":\"a.jpg\"," + look + R"("outputs":["o/a.png","o/a_k.png"])" + run + "\n" +
              "{\"file\":\"b.jpg\"," + look + R"("outputs":["/home/u/logo.png","/home/u/logo_k.png"])" + run + "\n" +
              "{\"file\":\"c.jpg\"," + look + R"("outputs":["../c.png","../c_k.png"])" + run + "\n" +
              "{\"file\":\"fotos/d.jpg\"," + look + R"("outputs":["fotos/d.png","fotos/d_k.png"])" + run + "\n" +
              "{\"file\":\"e.jpg\"," + look + R"("outputs":["o/e.png","o/e_k.png"]})" + "\n" +
              "{\"file\":\"f.jpg\"," + look + R"("outputs":["o/./a.png","o/a_k.png"])" + run + "\n" +
              "{\"file\":\"g.png\"," + look + R"("outputs":["g.png","g_k.png"])" + run + "\n" +
              // NUL, newline, a mark that reverses the text, one that hides: passed over.
              "{\"fileBase64\":\"YQBiLmpwZw==\"," + look + R"("outputs":["o/h.png","o/h_k.png"]})" + "\n" +
              "{\"file\":\"x\\ny.jpg\"," + look + R"("outputs":["o/i.png","o/i_k.png"]})" + "\n" +
              "{\"file\":\"j.jpg\"," + look + R"("outputs":["o/\u202egnp.j.png","o/j_k.png"]})" + "\n" +
              "{\"file\":\"k.jpg\"," + look + R"("outputs":["o/k.png","o/k_k.png"],"runFolder":"/lauf\u200b"})" + "\n" +
              // An empty name is no name.
              "{\"fileBase64\":\"\"," + look + R"("outputs":["o/l.png","o/l_k.png"]})" + "\n");
    std::vector<SeriesPhoto> photos;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(BuildSeries(SeriesRequest{{report}, "", false}, photos, notes, error)) << error;
    const struct {
        std::string file, large;
        bool outside;
        bool claims;
        bool refused;
    } expected[] = {
        {"/lauf/a.jpg", "/lauf/o/a.png", false, true, false},
        {"/lauf/b.jpg", "/home/u/logo.png", true, true, false},
        {"/lauf/c.jpg", "/lauf/../c.png", true, true, false},
        {"/lauf/fotos/d.jpg", "/lauf/fotos/d.png", false, true, false},  // beside its photo
        {"e.jpg", "o/e.png", true, true, false},                         // an older report: from here, asked
        {"/lauf/f.jpg", "/lauf/o/./a.png", false, false, false},         // a.jpg's names: a.jpg's to replace
        {"/lauf/g.png", "/lauf/g.png", false, true, true},               // the photo itself
    };
    ASSERT_EQ(photos.size(), std::size(expected)) << ::testing::PrintToString(Files(photos));
    for (size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(photos[i].file);
        EXPECT_EQ(photos[i].file, expected[i].file);
        EXPECT_EQ(photos[i].names.large, expected[i].large);
        EXPECT_EQ(photos[i].outsideRun, expected[i].outside);
        EXPECT_EQ(photos[i].claims[0], expected[i].claims);
        EXPECT_EQ(photos[i].refusal.find("dieser Serie; ein Ausschnitt ersetzt nie ein Foto") != std::string::npos,
                  expected[i].refused)
            << photos[i].refusal;
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("sind 1 von 12 Zeilen keine Zeilen"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("nennen 4 von 12 Zeilen Dateinamen mit Steuerzeichen"), std::string::npos) << notes[1];
}

TEST(ReportLines, NamesWithControlOrHiddenOrReorderingCharactersAreUnsafe) {
    const struct {
        std::string name;
        bool unsafe;
    } cases[] = {
        {"o/teller.png", false},          {"o/Brötchen \xe2\x80\x93 1.png", false},
        {"o/\xff\xfe.png", false},        // not UTF-8: bytes of a name, shown escaped
        {std::string("a\0b", 3), true},   {"a\nb", true},
        {"a\tb", true},                   {"a\x7f", true},
        {"a\xc2\x85", true},              // C1 NEL
        {"a\xe2\x80\xae", true},          // U+202E
        {"a\xe2\x81\xa6", true},          // U+2066
        {"a\xd8\x9c", true},              // U+061C
        {"a\xe2\x80\x8b", true},          // U+200B
        {"a\xe2\x80\xa8", true},          // U+2028
        {"a\xef\xbb\xbf", true},          // U+FEFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HasUnsafeCharacter(c.name), c.unsafe);
    }
}

TEST(ReportLines, Base64DecodesExactlyAndRefusesWhatIsNotBase64) {
    const struct {
        const char* text;
        bool valid;
        std::string bytes;
    } cases[] = {{"", true, ""},           {"Zg==", true, "f"},     {"Zm8=", true, "fo"}, {"Zm9v", true, "foo"},
                 {"/w==", true, "\xff"},   {"Zg=", false, ""},      {"Z===", false, ""},  {"Zm9v!A==", false, ""},
                 {"Zg==Zg==", false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string bytes;
        EXPECT_EQ(DecodeBase64(c.text, bytes), c.valid);
        if (c.valid) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

// A photo on show and a place to save it; the files written are real cut-outs.
class PlannedSave : public AppTest {
protected:
    void SetUp() override { ShowPhoto(MakeTestPicture(120, 90)); }

    // Writes a real cut-out pair under large (and its small name) with the photo on show,
    // in the format of large's ending; returns the two files as written.
    KnownFiles WriteCutouts(const std::string& large) {
        CutoutWrite write;
        write.format = CutoutFormatOf(large);
        std::string message;
        EXPECT_TRUE(WriteCutoutPair(large, write, message)) << message;
        return {write.written[0], write.written[1]};
    }
};

TEST_F(PlannedSave, ReplacesWithoutAQuestionOnlyFilesStillAsTheSeriesOrTheRunWroteThem) {
    enum Existing { None, Recorded, Unrecorded, ChangedInPlace, CopiedOver, LinkToRecorded, OtherFile };
    const struct {
        const char* name;
        NameSource source;
        Existing existing;
        const char* ending; // of the large name: ".png", ".webp" or ".txt" (not a cut-out's name)
        int questions;      // overwrite questions asked
        int messages;       // message boxes
        PlannedSaveResult result;  // answer No to every question
    } cases[] = {
        {"planned, free", NameSource::Planned, None, ".png", 0, 0, PlannedSaveResult::Saved},
        {"planned as WebP, free", NameSource::Planned, None, ".webp", 0, 0, PlannedSaveResult::Saved},
        {"planned, written by this series", NameSource::Planned, Recorded, ".png", 0, 0, PlannedSaveResult::Saved},
        {"planned, a cut-out nobody recorded", NameSource::Planned, Unrecorded, ".png", 1, 0,
         PlannedSaveResult::Declined},
        {"report, the run's cut-outs", NameSource::Report, Recorded, ".png", 0, 0, PlannedSaveResult::Saved},
        {"report, the run's WebP cut-outs", NameSource::Report, Recorded, ".webp", 0, 0, PlannedSaveResult::Saved},
        {"report, a cut-out the run did not write", NameSource::Report, Unrecorded, ".png", 1, 0,
         PlannedSaveResult::Declined},
        {"report, the run's file changed in place", NameSource::Report, ChangedInPlace, ".png", 1, 0,
         PlannedSaveResult::Declined},
        {"report, the same bytes in another file", NameSource::Report, CopiedOver, ".png", 1, 0,
         PlannedSaveResult::Declined},
        {"report, a link to the run's cut-outs", NameSource::Report, LinkToRecorded, ".png", 1, 0,
         PlannedSaveResult::Declined},
        {"report, some other file", NameSource::Report, OtherFile, ".png", 1, 0, PlannedSaveResult::Declined},
        {"report, not a cut-out's name", NameSource::Report, OtherFile, ".txt", 0, 1, PlannedSaveResult::Refused},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessReset(HeadlessConfig{});
        const std::string dir = folder.File(std::to_string(index++));
        std::filesystem::create_directories(dir);
        const std::string ending = c.ending == std::string(".txt") ? ".png" : c.ending;
        const std::string large = dir + "/x" + c.ending, small = dir + "/x_k" + ending;
        KnownFiles recorded;
        switch (c.existing) {
            case None: break;
            case Recorded: recorded = WriteCutouts(large); break;
            case Unrecorded: WriteCutouts(large); break;
            case ChangedInPlace: {
                recorded = WriteCutouts(large);
                std::string bytes = ReadAll(large);
                bytes[bytes.size() / 2] ^= 1;
                std::ofstream(large, std::ios::binary | std::ios::in) << bytes;  // same inode, same size
                std::ofstream(small, std::ios::binary | std::ios::in) << bytes.substr(0, 8);
                break;
            }
            case CopiedOver:
                recorded = WriteCutouts(large);
                for (const std::string& name : {large, small}) {
                    std::filesystem::copy_file(name, name + ".kopie");
                    std::filesystem::rename(name + ".kopie", name);
                }
                break;
            case LinkToRecorded:
                recorded = WriteCutouts(dir + "/ziel.png");
                ASSERT_EQ(symlink((dir + "/ziel.png").c_str(), large.c_str()), 0);
                ASSERT_EQ(symlink((dir + "/ziel_k.png").c_str(), small.c_str()), 0);
                break;
            case OtherFile:
                WriteText(large, "mein Text");
                WriteText(small, "mein Text");
                break;
        }
        const std::string before = ReadAll(large);
        KnownFiles written;
        const PlannedSaveResult result = SaveToPlannedNames(PlannedNames{large, small, c.source}, recorded, written);
        EXPECT_EQ(result, c.result);
        int questions = 0, messages = 0;
        for (const ShownDialog& dialog : HeadlessShownDialogs()) {
            questions += dialog.kind == "yesno";
            messages += dialog.kind == "message";
        }
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(messages, c.messages);
        if (result == PlannedSaveResult::Saved) {
            EXPECT_TRUE(HoldsCutout(large, LargeCutoutSide));
            EXPECT_TRUE(HoldsCutout(small, SmallCutoutSide));
            // Written in the format the ending names, and recorded as written.
            EXPECT_EQ(ReadAll(large).substr(0, 4), ending == ".webp" ? "RIFF" : "\x89PNG");
            HeldFile held;
            ASSERT_TRUE(written[0] && written[1]);
            EXPECT_TRUE(IsCutoutAsWritten(large, *written[0], held));
            EXPECT_TRUE(IsCutoutAsWritten(small, *written[1], held));
        } else {
            EXPECT_EQ(ReadAll(large), before);  // untouched
        }
    }
    // A Yes to the question replaces the file.
    HeadlessReset(HeadlessConfig{});
    const std::string other = folder.File("fremd.png");
    WriteText(other, "fremd");
    HeadlessQueueYesNo(true);
    KnownFiles written;
    EXPECT_EQ(SaveToPlannedNames(PlannedNames{other, SmallCutoutName(other), NameSource::Planned}, {}, written),
              PlannedSaveResult::Saved);
    EXPECT_TRUE(HoldsCutout(other, LargeCutoutSide));
}

// A name that was free when the save looked gets no file or link that appears there
// before the files are put in place: the link is not followed into someone's file.
TEST_F(PlannedSave, ANameFreeWhenCheckedIsNeverReplacedByWhatAppearsThere) {
    const std::string large = folder.File("neu.png"), letter = folder.File("brief.txt");
    WriteText(letter, "someone's letter");
    ASSERT_EQ(symlink(letter.c_str(), large.c_str()), 0);
    CutoutWrite write;
    write.wasFree[0] = write.wasFree[1] = true;
    std::string message;
    EXPECT_FALSE(WriteCutoutPair(large, write, message));
    EXPECT_NE(message.find("gibt es schon"), std::string::npos) << message;
    EXPECT_EQ(ReadAll(letter), "someone's letter");
    EXPECT_FALSE(std::filesystem::exists(folder.File("neu_k.png")));
}

TEST(CutoutNames, ARunsNamesEndInPngOrWebpAndTheSmallNameFollowsTheLargeOne) {
    const struct {
        const char* large;
        const char* small;
        bool pair;
    } cases[] = {{"o/a.png", "o/a_k.png", true},      {"a.png", "a_k.png", true},
                 {"o/a.png", "o/b_k.png", false},     {"/home/u/.bashrc", "/home/u/.bashrc_k.png", false},
                 {"o/.png", "o/_k.png", false},       {".png", "_k.png", false},
                 {"o/a.PNG", "o/a_k.PNG", false},     {"o/a.png", "o/a.png", false},
                 {"o/a.webp", "o/a_k.webp", true},    {"o/a.webp", "o/a_k.png", false},
                 {"o/.webp", "o/_k.webp", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.large);
        EXPECT_EQ(IsCutoutNamePair(c.large, c.small), c.pair);
    }
}

// The round in the window: three photos, the middle one without a plate.
class SeriesRound : public AppTest {
protected:
    void SetUp() override {
        StartScript(HeadlessConfig{});
        const EllipsePlateScene scene{500, 360, 250, 180, 140, 140, 0, 3};
        for (const char* name : {"a.jpg", "c.jpg"})
            ASSERT_TRUE(WriteBytes(folder.File(name), EncodeTestJpeg(MakeEllipsePlatePhoto(scene))));
        ASSERT_TRUE(WriteBytes(folder.File("b.jpg"), EncodeTestJpeg(MakeUniformPhoto(300, 200, PackColour(90, 90, 90)))));
        SetFolderSeries();
        BuildMainMenu();
        StartSeriesKeys();
    }
    void TearDown() override { ClearSeries(); }
};

TEST_F(SeriesRound, PagesThroughThePhotosKeepingEachSelectionAndSavesWithCtrlSWithoutTheDialog) {
    RunEventLoop();
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 1/3 \u2013 a.jpg");
    const CanvasRect photoRect = appState.PhotoRect, found = appState.SelectionRect;
    EXPECT_FALSE(found == photoRect);  // the plate finder set it
    // A drag moves the selection 10 pixels right; Page Down, then back with Page Up.
    const int32_t midX = (found.left + found.right) / 2, midY = (found.top + found.bottom) / 2;
    HeadlessQueueEvent(ButtonDownEvent, midX, midY);
    HeadlessQueueEvent(MouseMoveEvent, midX + 10, midY);
    HeadlessQueueEvent(ButtonUpEvent, midX + 10, midY);
    HeadlessQueuePageKey(KeyPageDown);
    // Each run below ends with a.jpg changed and not saved: closing asks, and is let go.
    HeadlessQueueYesNo(true);
    RunEventLoop();
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 2/3 \u2013 b.jpg \u2013 kein Teller gefunden");
    EXPECT_EQ(appState.SelectionRect, appState.PhotoRect);
    HeadlessQueuePageKey(KeyPageUp);
    HeadlessQueueYesNo(true);
    RunEventLoop();
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 1/3 \u2013 a.jpg");
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{found.top, found.bottom, found.left + 10, found.right + 10}));
    // Nothing before the first photo.
    HeadlessQueuePageKey(KeyPageUp);
    HeadlessQueueYesNo(true);
    RunEventLoop();
    EXPECT_EQ(SeriesPosition(), 0);
    const std::vector<std::string> closeQuestions(3, "yesno");
    EXPECT_EQ(DialogKinds(), closeQuestions);

    // Ctrl+S: saved beside the photo without a dialog, and on to the next.
    HeadlessQueueKey(KeyModifier::Ctrl, 's');
    RunEventLoop();
    EXPECT_TRUE(HoldsCutout(folder.File("a.png"), LargeCutoutSide));
    EXPECT_TRUE(HoldsCutout(folder.File("a_k.png"), SmallCutoutSide));
    EXPECT_EQ(SeriesPosition(), 1);
    EXPECT_EQ(DialogKinds(), closeQuestions);
    // Saved again: replaced without a question, since this series wrote it.
    HeadlessQueuePageKey(KeyPageUp);
    HeadlessQueueKey(KeyModifier::Ctrl, 's');
    RunEventLoop();
    EXPECT_EQ(DialogKinds(), closeQuestions);

    // "Bild speichern" from the menu keeps its dialog.
    HeadlessQueueSaveAnswer("");
    HeadlessQueueMenu(MenuSave);
    RunEventLoop();
    EXPECT_EQ(DialogKinds(), (std::vector<std::string>{"yesno", "yesno", "yesno", "save"}));

    // The last photo's name is taken by someone else's file: the question, then the end of the series.
    WriteText(folder.File("c.png"), "fremd");
    HeadlessQueuePageKey(KeyPageDown);
    HeadlessQueueYesNo(true);
    HeadlessQueueKey(KeyModifier::Ctrl, 's');
    RunEventLoop();
    EXPECT_EQ(DialogKinds(), (std::vector<std::string>{"yesno", "yesno", "yesno", "save", "yesno", "message"}));
    EXPECT_NE(HeadlessShownDialogs().back().text.find("Die Serie ist fertig"), std::string::npos);
    EXPECT_TRUE(HoldsCutout(folder.File("c.png"), LargeCutoutSide));
    EXPECT_EQ(appState.photoLoaded, 0);
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 3/3 \u2013 c.jpg \u2013 gespeichert: c.png");
}

TEST_F(SeriesRound, CutsAtTheSizesAskedForAndATrueCircleForTiltedPlates) {
    std::vector<SeriesPhoto> photos;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(BuildSeries(SeriesRequest{{folder.File("a.jpg")}, "", false}, photos, notes, error)) << error;
    SetSeries(std::move(photos), SeriesSettings{CutoutSizes{700, 380}, TiltedPlate::Circle});
    RunEventLoop();
    const CanvasRect& s = appState.SelectionRect;
    EXPECT_EQ(s.right - s.left, s.bottom - s.top);
    HeadlessQueueKey(KeyModifier::Ctrl, 's');
    RunEventLoop();
    EXPECT_TRUE(HoldsCutout(folder.File("a.png"), 700));
    EXPECT_TRUE(HoldsCutout(folder.File("a_k.png"), 380));
}

TEST_F(SeriesRound, APhotoLoadedFromTheMenuSavesWithTheDialogAsAlways) {
    const std::string other = WritePhoto(120, 90, "anders.jpg");
    HeadlessQueueOpenAnswer(other);
    HeadlessQueueMenu(MenuLoad);
    HeadlessQueueSaveAnswer(folder.File("anders_aus"));
    HeadlessQueueKey(KeyModifier::Ctrl, 's');
    RunEventLoop();
    EXPECT_EQ(DialogKinds(), (std::vector<std::string>{"open", "save"}));
    EXPECT_TRUE(HoldsCutout(folder.File("anders_aus.png"), LargeCutoutSide));
    EXPECT_FALSE(std::filesystem::exists(folder.File("a.png")));
}

// A run's report read back in another folder: its cut-outs (WebP from a one-pixel
// selection, which has no alpha channel) are replaced without a question by the first
// line that names them; a second line with the same names is asked, and a file the run
// did not write is asked about however much it looks like a cut-out.
TEST_F(AppTest, ARunsOwnCutoutsAreReplacedWithoutAQuestionOnlyByTheLineThatClaimsThem) {
    ASSERT_TRUE(WriteBytes(folder.File("a.jpg"), EncodeTestJpeg(MakeTestPicture(120, 90))));
    ASSERT_TRUE(WriteBytes(folder.File("b.jpg"), EncodeTestJpeg(MakeTestPicture(100, 80))));
    const ToolRun run = RunTool(folder.Path(), "--quiet --json --select 10,10,1,1 --format webp --out o a.jpg b.jpg");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(R"("outputFiles":[{"device":)"), std::string::npos) << lines[0];
    const std::string before = ReadAll(folder.File("o/a.webp"));
    EXPECT_EQ(before.substr(12, 4), "VP8 ");  // opaque: no alpha chunk
    // b's cut-out replaced by a look-alike the run did not write.
    std::filesystem::copy_file(folder.File("o/a.webp"), folder.File("o/b.webp"),
                               std::filesystem::copy_options::overwrite_existing);
    WriteText(folder.File("lauf.jsonl"), lines[0] + "\n" + lines[0] + "\n" + lines[1] + "\n");

    StartScript(HeadlessConfig{});
    std::vector<SeriesPhoto> photos;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(BuildSeries(SeriesRequest{{folder.File("lauf.jsonl")}, "", true}, photos, notes, error)) << error;
    ASSERT_EQ(photos.size(), 3u);
    SetSeries(std::move(photos));
    BuildMainMenu();
    StartSeriesKeys();
    RunEventLoop();
    HeadlessQueueKey(KeyModifier::Ctrl, 's');
    RunEventLoop();
    EXPECT_EQ(DialogKinds(), std::vector<std::string>{});
    EXPECT_NE(ReadAll(folder.File("o/a.webp")), before);
    EXPECT_EQ(SeriesPosition(), 1);
    // The same names again: asked, and a No keeps the file just saved.
    const std::string saved = ReadAll(folder.File("o/a.webp"));
    HeadlessQueueYesNo(false);
    HeadlessQueueKey(KeyModifier::Ctrl, 's');
    RunEventLoop();
    ASSERT_EQ(DialogKinds(), std::vector<std::string>{"yesno"});
    EXPECT_NE(HeadlessShownDialogs()[0].text.find(folder.File("o/a.webp")), std::string::npos);
    EXPECT_EQ(ReadAll(folder.File("o/a.webp")), saved);
    // b: its large file is not the one the run wrote.
    HeadlessQueuePageKey(KeyPageDown);
    HeadlessQueueYesNo(false);
    HeadlessQueueKey(KeyModifier::Ctrl, 's');
    RunEventLoop();
    ASSERT_EQ(DialogKinds(), (std::vector<std::string>{"yesno", "yesno"}));
    EXPECT_NE(HeadlessShownDialogs()[1].text.find("Die Datei \u201E" + folder.File("o/b.webp") + "\u201C gibt es schon"),
              std::string::npos)
        << HeadlessShownDialogs()[1].text;
    ClearSeries();
}

// A photo loaded from the menu in the middle of the round takes nothing of the series
// photo it replaced: back on it, its own selection is there.
TEST_F(SeriesRound, APhotoLoadedFromTheMenuLeavesTheSeriesPhotosSelectionAsItWas) {
    RunEventLoop();
    const CanvasRect found = appState.SelectionRect;
    HeadlessQueuePageKey(KeyRight);
    HeadlessQueueOpenAnswer(WritePhoto(120, 90, "anders.jpg"));
    HeadlessQueueMenu(MenuLoad);
    HeadlessQueuePageKey(KeyPageDown);
    HeadlessQueuePageKey(KeyPageUp);
    HeadlessQueueYesNo(true);  // a changed, not saved: closing asks
    RunEventLoop();
    EXPECT_EQ(SeriesPosition(), 0);
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{found.top, found.bottom, found.left + 1, found.right + 1}));
}
