// "Bild speichern": the names, the overwrite question, the disc, the cut-outs and the files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "export/export.h"
#include "imaging/png_encode.h"
#include "imaging/smooth_resize.h"
#include "intake/intake.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

// Returns the whole file as bytes. A file that cannot be opened yields an empty string, which
// callers compare against expected contents.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Width and height from a PNG file's IHDR; 0 x 0 when it is not one.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
    const std::string b = ReadAll(path);
    // A PNG starts with one byte followed by "PNG". Width and height are big-endian at offsets 16
    // and 20, after the 8-byte signature and the IHDR chunk's length and type.
    if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
    // Each byte is cast to uint8_t before shifting, so values above 127 are not sign-extended
    // where char is signed.
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
               uint8_t(b[at + 3]);
    };
    return {be32(16), be32(20)};
}

// Reads row y at x times the bytes per pixel. RGB24 images get alpha 0, so an RGB pixel packs with
// alpha 0 whatever its colour.
uint32_t Pixel(const Image& image, int32_t x, int32_t y) {
    const uint8_t* p = image.Row(y) + x * image.BytesPerPixel();
    return PackColour(p[0], p[1], p[2], image.format == PixelFormat::Rgba32 ? p[3] : 0);
}

// DiscArt reads opaque black as inside the disc; this value marks the pixels outside it.
constexpr uint32_t TransparentWhite = PackColour(255, 255, 255, 0);

}  // namespace

// ---- names ----------------------------------------------------------------------

struct NameCase {
    const char* chosen;
    const char* large;
    const char* small;
};

class SaveNames : public testing::TestWithParam<NameCase> {};

TEST_P(SaveNames, EndInPngAndTheSmallNameReplacesTheLastFourCharacters) {
    EXPECT_EQ(NormaliseSaveName(GetParam().chosen), GetParam().large);
    EXPECT_EQ(SmallCutoutName(GetParam().large), GetParam().small);
}

// The large name keeps everything up to the last dot of the last path part, whether parts are
// split by / or \, and ends it in .png. So teller.tar.gz becomes teller.tar.png, a dot in a folder
// name is ignored, and a trailing dot stays, giving teller..png. The small name swaps the final
// four characters for _k.png.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveNames,
    testing::Values(NameCase{"/b/teller.png", "/b/teller.png", "/b/teller_k.png"},
                    NameCase{"/b/teller", "/b/teller.png", "/b/teller_k.png"},
                    NameCase{"/b/teller.PNG", "/b/teller.png", "/b/teller_k.png"},
                    NameCase{"/b/teller.jpg", "/b/teller.png", "/b/teller_k.png"},
                    NameCase{"/b/teller.tar.gz", "/b/teller.tar.png", "/b/teller.tar_k.png"},
                    NameCase{"/b/teller.", "/b/teller..png", "/b/teller._k.png"},
                    NameCase{"/b/bil.der/teller", "/b/bil.der/teller.png", "/b/bil.der/teller_k.png"},
                    NameCase{"C:\\Bil.der\\teller", "C:\\Bil.der\\teller.png", "C:\\Bil.der\\teller_k.png"}));

// ---- the disc -------------------------------------------------------------------------

namespace {

// The disc of an n x n piece as art: '#' opaque, '.' transparent white.
std::vector<std::string> DiscArt(int32_t n) {
    // CutDisc works on a piece from CreateZeroImage. Each pixel must come out as opaque black or
    // transparent white; '?' marks any other value and fails the comparison.
    Image piece = CreateZeroImage(n, n, PixelFormat::Rgb24);
    const Image disc = CutDisc(piece);
    std::vector<std::string> art;
    for (int32_t y = 0; y < n; ++y) {
        std::string row;
        for (int32_t x = 0; x < n; ++x) {
            const uint32_t p = Pixel(disc, x, y);
            row += p == PackColour(0, 0, 0, 255) ? '#' : p == TransparentWhite ? '.' : '?';
        }
        art.push_back(row);
    }
    return art;
}

}  // namespace

// Expected shapes for n of 1, 3, 5 and 7, written row by row from the top.
TEST(Disc, SmallRadiiGiveTheirKnownShapes) {
    EXPECT_EQ(DiscArt(1), (std::vector<std::string>{"#"}));
    EXPECT_EQ(DiscArt(3), (std::vector<std::string>{".#.", "###", ".#."}));
    EXPECT_EQ(DiscArt(5), (std::vector<std::string>{"..#..", ".....", "#####", ".....", "..#.."}));
    EXPECT_EQ(DiscArt(7), (std::vector<std::string>{"...#...", "..###..", ".#####.", "#######", ".#####.", "..###..",
                                                    "...#..."}));
}

// n is the side of the square piece; firstRows lists only the top rows that are checked by
// position.
struct DiscRows {
    int32_t n;
    std::vector<std::pair<int32_t, int32_t>> firstRows;  // first and last opaque column, from row 0 down
};

class DiscRuns : public testing::TestWithParam<DiscRows> {};

TEST_P(DiscRuns, EachRowIsOneRunAndTheShapeIsSymmetric) {
    const DiscRows c = GetParam();
    const std::vector<std::string> art = DiscArt(c.n);
    // Checks the listed top rows first. Then every row must be one unbroken run of '#', equal to
    // its mirror row and to its matching column.
    for (size_t y = 0; y < c.firstRows.size(); ++y) {
        EXPECT_EQ(static_cast<int32_t>(art[y].find('#')), c.firstRows[y].first) << "row " << y;
        EXPECT_EQ(static_cast<int32_t>(art[y].rfind('#')), c.firstRows[y].second) << "row " << y;
    }
    for (int32_t y = 0; y < c.n; ++y) {
        const size_t first = art[y].find('#'), last = art[y].rfind('#');
        // Searching for '.' from the first '#' must land just after the last '#', or find nothing
        // when the run reaches the end of the row.
        EXPECT_EQ(art[y].find('.', first), last + 1 == art[y].size() ? std::string::npos : last + 1) << "row " << y;
        EXPECT_EQ(art[y], art[c.n - 1 - y]);
        // art[y][x] equal to art[x][y] makes the shape symmetric about the main diagonal, so the
        // columns obey the same run rules as the rows.
        for (int32_t x = 0; x < c.n; ++x) EXPECT_EQ(art[y][x], art[x][y]) << "diagonal at " << x << "," << y;
    }
}

// For n 201, the top row holds only column 100 and the sixth runs from 71 to 129, symmetric about
// the centre column.
INSTANTIATE_TEST_SUITE_P(
    Radii, DiscRuns,
    testing::Values(DiscRows{17, {{8, 8}, {6, 10}, {4, 12}, {3, 13}, {2, 14}, {2, 14}, {1, 15}, {1, 15}, {0, 16}}},
                    DiscRows{201, {{100, 100}, {91, 109}, {83, 117}, {78, 122}, {74, 126}, {71, 129}}}),
    [](const auto& info) { return std::to_string(info.param.n) + "px"; });

// ---- cut-outs -------------------------------------------------------------------------

class ExportTest : public AppTest {
protected:
    // A photo in two colours (left half red, right half blue) shown at (40, 30).
    void ShowTwoColourPhoto(int32_t w, int32_t h) {
        // Writes three bytes per pixel. Columns below w / 2 get (200, 30, 20) and the rest (10,
        // 30, 220); with w 301, the red half is columns 0 to 149.
        WorkPhoto = AllocateImage(w, h, PixelFormat::Rgb24);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = WorkPhoto.Row(y) + 3 * x;
                p[0] = x < w / 2 ? 200 : 10, p[1] = 30, p[2] = x < w / 2 ? 20 : 220;
            }
        appState.photoLoaded = 1;
        // The photo sits at left 40 and top 30, and the selection covers it exactly.
        appState.PhotoRect = CanvasRect{30, 30 + h, 40, 40 + w};
        appState.SelectionRect = appState.PhotoRect;
    }
};

// A 301-pixel square selection is cut into a 350-pixel large and a 190-pixel small square. All
// four corners and (20, 20) must lie outside the disc on both.
TEST_F(ExportTest, CornersAreTransparentWhiteAndTheMiddleKeepsThePhotosColour) {
    ShowTwoColourPhoto(301, 301);
    Cutouts cutouts;
    ASSERT_TRUE(MakeCutouts(cutouts));
    ASSERT_EQ(cutouts.large.width, 350);
    ASSERT_EQ(cutouts.small.width, 190);
    for (const Image* image : {&cutouts.large, &cutouts.small}) {
        const int32_t last = image->width - 1;
        for (const auto& [x, y] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {last, 0}, {0, last}, {last, last},
                                                                           {20, 20}})
            EXPECT_EQ(Pixel(*image, x, y), TransparentWhite) << x << "," << y;
    }
    EXPECT_EQ(Pixel(cutouts.large, 100, 175), PackColour(200, 30, 20, 255));
    EXPECT_EQ(Pixel(cutouts.large, 250, 175), PackColour(10, 30, 220, 255));

    // The small file is made from the large one.
    Image fromLarge = CopyImage(cutouts.large);
    // Shrinking a copy of the large cut-out to 190 x 190 must give the small one byte for byte;
    // the compared length counts four bytes per pixel.
    ASSERT_TRUE(ResizeSmooth(fromLarge, 190, 190));
    EXPECT_EQ(std::memcmp(fromLarge.pixels.get(), cutouts.small.pixels.get(), 190 * 190 * 4), 0);
}

TEST_F(ExportTest, ANonSquareSelectionIsSqueezedNotCropped) {
    ShowTwoColourPhoto(300, 200);  // squeezed to 199 x 199: the halves stay halves
    Cutouts cutouts;
    ASSERT_TRUE(MakeCutouts(cutouts));
    // Columns 120 and 230 lie well inside each half of the 350-pixel width, so a squeeze that
    // keeps proportions keeps red on the left and blue on the right.
    EXPECT_EQ(Pixel(cutouts.large, 120, 175), PackColour(200, 30, 20, 255));
    EXPECT_EQ(Pixel(cutouts.large, 230, 175), PackColour(10, 30, 220, 255));
}

TEST_F(ExportTest, SelectionOutsideThePhotoIsBlack) {
    ShowTwoColourPhoto(301, 301);
    // The minimum-size rule of a drag can leave the left edge 40 pixels left of the photo.
    appState.SelectionRect.left -= 40;
    appState.SelectionRect.right -= 40;
    Cutouts cutouts;
    ASSERT_TRUE(MakeCutouts(cutouts));
    EXPECT_EQ(Pixel(cutouts.large, 20, 175), PackColour(0, 0, 0, 255));
    EXPECT_EQ(Pixel(cutouts.large, 120, 175), PackColour(200, 30, 20, 255));
}

// A 2 x 2 photo gives a 2 x 2 selection. The test expects even the corner of the large square to
// be opaque and the two opposite corners to match.
TEST_F(ExportTest, TinySelectionsGiveOneColourSquares) {
    ShowTwoColourPhoto(2, 2);
    Cutouts cutouts;
    ASSERT_TRUE(MakeCutouts(cutouts));
    EXPECT_EQ(AlphaOf(Pixel(cutouts.large, 0, 0)), 255);
    EXPECT_EQ(Pixel(cutouts.large, 0, 0), Pixel(cutouts.large, 349, 349));
    appState.SelectionRect = CanvasRect{30, 30, 40, 45};  // no rows
    // A selection of height zero must make MakeCutouts return false.
    EXPECT_FALSE(MakeCutouts(cutouts));
}

// ---- the save command -------------------------------------------------------------------

TEST_F(ExportTest, SavesBothFilesAndTakesThePhotoOffTheCanvas) {
    // Expects one save dialog with no preset name and the PNG filter. Afterwards both files exist
    // at 350 and 190 pixels, the photo is unloaded and the canvas is cleared to Background.
    ShowTwoColourPhoto(301, 301);
    HeadlessQueueSaveAnswer(folder.File("teller"));
    HeadlessQueueMenu(MenuSave);
    RunEventLoop();
    ASSERT_EQ(HeadlessShownDialogs().size(), 1u);
    const ShownDialog& dialog = HeadlessShownDialogs()[0];
    EXPECT_EQ(dialog.kind, "save");
    EXPECT_EQ(dialog.title, "Kelvara - Bild speichern");
    EXPECT_EQ(dialog.text, "");
    EXPECT_EQ(dialog.filterList, "PNG (*.png)|*.png");
    EXPECT_EQ(dialog.preselected, 0);
    EXPECT_EQ(PngSize(folder.File("teller.png")), (std::pair<uint32_t, uint32_t>{350, 350}));
    EXPECT_EQ(PngSize(folder.File("teller_k.png")), (std::pair<uint32_t, uint32_t>{190, 190}));
    EXPECT_EQ(appState.photoLoaded, 0);
    EXPECT_EQ(CountCanvas(Background), CanvasArea());
    // The two entries are teller.png and teller_k.png.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2) << "no temporary file left";
}

TEST_F(ExportTest, ExistingFileAsksNoReopensWithTheNameThenCancelWritesNothingYesReplaces) {
    ShowTwoColourPhoto(101, 101);
    ASSERT_TRUE(WriteBytes(folder.File("teller.png"), {'o', 'l', 'd'}));
    // teller.PNG is normalised to teller.png, which exists, so the yes/no question follows. No
    // reopens the dialog, and the empty answer cancels, leaving the old bytes in place.
    HeadlessQueueSaveAnswer(folder.File("teller.PNG"));
    HeadlessQueueYesNo(false);
    HeadlessQueueSaveAnswer("");
    EXPECT_EQ(ChooseSaveFile(), "");
    ASSERT_EQ(HeadlessShownDialogs().size(), 3u);
    EXPECT_EQ(HeadlessShownDialogs()[1].kind, "yesno");
    EXPECT_EQ(HeadlessShownDialogs()[1].title, "Kelvara");
    EXPECT_EQ(HeadlessShownDialogs()[1].text, "Datei existiert bereits! Wollen Sie diese überschreiben?");
    EXPECT_EQ(HeadlessShownDialogs()[0].text, "") << "the first dialog opens with no name";
    EXPECT_EQ(HeadlessShownDialogs()[2].text, folder.File("teller.png"))
        << "after No the dialog opens again in the same folder with the name just refused";
    EXPECT_EQ(ReadAll(folder.File("teller.png")), "old");

    // The small file is replaced without a question; a folder of the name does not count as a file.
    ASSERT_TRUE(WriteBytes(folder.File("teller_k.png"), {'o', 'l', 'd'}));
    std::filesystem::create_directory(folder.File("dir.png"));
    HeadlessQueueSaveAnswer(folder.File("dir"));
    // dir.png is a folder, so no question is asked and the normalised name is returned.
    EXPECT_EQ(ChooseSaveFile(), folder.File("dir.png"));
    HeadlessQueueSaveAnswer(folder.File("teller"));
    HeadlessQueueYesNo(true);
    HeadlessQueueMenu(MenuSave);
    RunEventLoop();
    // With Yes, both files are replaced. The last dialog is the question, so a successful save
    // shows no message after it.
    EXPECT_EQ(HeadlessShownDialogs().back().kind, "yesno");
    EXPECT_EQ(PngSize(folder.File("teller.png")).first, 350u);
    EXPECT_EQ(PngSize(folder.File("teller_k.png")).first, 190u);
}

// "Ja" to the overwrite question must never replace the photo on show by its own
// cut-out: a PNG photo saved under its own name, or under the name whose small file it is.
TEST_F(ExportTest, TheSaveRefusesToPutACutoutInThePlaceOfThePhotoOnShow) {
    Image picture = AllocateImage(120, 90, PixelFormat::Rgba32);
    // The photo on show is written as a PNG whose rows differ, so its bytes can be compared after
    // the refused save.
    for (int32_t y = 0; y < picture.height; ++y) std::memset(picture.Row(y), 0xC0 + y % 7, size_t(picture.width) * 4);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(EncodePng(picture, png, error)) << error;
    const struct {
        const char* photo;
        const char* answer;
        const char* named;
    } cases[] = {{"foto.png", "foto", "foto.png"}, {"foto_k.png", "foto.png", "foto_k.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photo);
        // Each case starts from a fresh headless platform, so its list of dialogs is expected to
        // hold exactly save, message and save.
        HeadlessReset(HeadlessConfig{});
        ASSERT_TRUE(WriteBytes(folder.File(c.photo), png));
        ASSERT_TRUE(OpenPhotoFile(folder.File(c.photo), PhotoTypes::Any));
        HeadlessQueueSaveAnswer(folder.File(c.answer));
        HeadlessQueueSaveAnswer("");
        HeadlessQueueMenu(MenuSave);
        RunEventLoop();
        std::vector<std::string> kinds;
        for (const ShownDialog& dialog : HeadlessShownDialogs()) kinds.push_back(dialog.kind);
        // No yes/no question appears: the refusal follows the first save dialog directly, and the
        // second dialog's empty answer cancels.
        ASSERT_EQ(kinds, (std::vector<std::string>{"save", "message", "save"}));
        EXPECT_EQ(HeadlessShownDialogs()[1].text, "\u201E" + folder.File(c.named) +
                                                      "\u201C ist das Foto, das gerade gezeigt wird; ein Ausschnitt "
                                                      "ersetzt es nicht. Bitte einen anderen Namen wählen.");
        // The photo file keeps its bytes and stays on show.
        EXPECT_EQ(ReadAll(folder.File(c.photo)), std::string(png.begin(), png.end()));
        EXPECT_EQ(appState.photoLoaded, 1);
    }
}

// A name the save would replace is asked about in any form, not only when it can be read.
TEST_F(ExportTest, TheQuestionComesForADanglingLinkAndAnUnreadableFile) {
    // link.png points to a file that does not exist, and locked.png gets mode 0; each must still
    // bring up the question.
    std::filesystem::create_symlink(folder.File("nowhere.png"), folder.File("link.png"));
    ASSERT_TRUE(WriteBytes(folder.File("locked.png"), {'o', 'l', 'd'}));
    chmod(folder.File("locked.png").c_str(), 0);
    for (const char* stem : {"link", "locked"}) {
        SCOPED_TRACE(stem);
        HeadlessQueueSaveAnswer(folder.File(stem));
        HeadlessQueueYesNo(false);
        HeadlessQueueSaveAnswer("");
        const size_t before = HeadlessShownDialogs().size();
        EXPECT_EQ(ChooseSaveFile(), "");
        // Three dialogs per name: save, the question, and the reopened save that cancels.
        ASSERT_EQ(HeadlessShownDialogs().size(), before + 3);
        EXPECT_EQ(HeadlessShownDialogs()[before + 1].kind, "yesno");
    }
    // Not asked about, a large file that appears before the save is not replaced.
    ShowTwoColourPhoto(101, 101);
    std::string message;
    // With SmallOnly the export may replace only the small file. locked.png exists, so the call
    // must fail with a message containing "gibt es schon" and create no small file.
    EXPECT_FALSE(ExportCutouts(folder.File("locked.png"), message, ReplaceExisting::SmallOnly));
    EXPECT_NE(message.find("gibt es schon"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(folder.File("locked_k.png")));
}

// Yes agrees to replace teller.png, but teller_k.png is a folder. The message must name the small
// file's path, and the pass count taken before the loop must be unchanged.
TEST_F(ExportTest, AFailedWriteSaysWhichFileKeepsThePhotoAndTheOldFiles) {
    ShowTwoColourPhoto(101, 101);
    ASSERT_TRUE(WriteBytes(folder.File("teller.png"), {'o', 'l', 'd'}));
    std::filesystem::create_directory(folder.File("teller_k.png"));  // the small file cannot be written
    HeadlessQueueSaveAnswer(folder.File("teller.png"));
    HeadlessQueueYesNo(true);
    HeadlessQueueMenu(MenuSave);
    const int32_t passes = HeadlessWindowPasses();
    RunEventLoop();
    const ShownDialog& box = HeadlessShownDialogs().back();
    EXPECT_EQ(box.kind, "message");
    EXPECT_EQ(box.title, "Kelvara");
    EXPECT_NE(box.text.find(folder.File("teller_k.png")), std::string::npos) << box.text;
    EXPECT_EQ(ReadAll(folder.File("teller.png")), "old") << "the agreed replacement waits for the pair";
    EXPECT_EQ(appState.photoLoaded, 1);
    EXPECT_EQ(HeadlessWindowPasses(), passes) << "the canvas is not cleared";
    // The two entries are the old teller.png and the folder teller_k.png.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2) << "no temporary file left";

    // A folder that has vanished.
    HeadlessQueueSaveAnswer(folder.File("gone/teller"));
    // No question is queued, because teller.png does not exist in the missing folder; the message
    // must still name that path.
    HeadlessQueueMenu(MenuSave);
    RunEventLoop();
    EXPECT_NE(HeadlessShownDialogs().back().text.find("gone/teller.png"), std::string::npos);
    EXPECT_EQ(appState.photoLoaded, 1);
}

TEST_F(ExportTest, AReadOnlyFolderLeavesNoFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write into read-only folders";
    ShowTwoColourPhoto(101, 101);
    const std::string locked = folder.File("locked");
    std::filesystem::create_directory(locked);
    chmod(locked.c_str(), 0555);
    std::string message;
    // ExportCutouts, called without a ReplaceExisting argument, must fail in the read-only folder
    // and name the file.
    EXPECT_FALSE(ExportCutouts(locked + "/teller.png", message));
    EXPECT_NE(message.find("teller.png"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(locked));
    // The checks above use EXPECT, which does not return early, so write permission is restored
    // even when they fail.
    chmod(locked.c_str(), 0755);
}

// ---- selections reaching outside the photo -----------------------------------------

namespace {

struct Reach {
    int32_t x, y, w, h;  // the selection relative to the photo's top-left corner
};

// Gives the SCOPED_TRACE text, for example 60,46 90x700.
std::string Describe(const Reach& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
}

}  // namespace

TEST_F(ExportTest, SelectionsBeyondThePhotoGiveTheSameBytesAsTheWholePiece) {
    // Every pixel different, so a wrong weight or a pixel off by one shows.
    WorkPhoto = AllocateImage(61, 47, PixelFormat::Rgb24);
    // A fixed seed and recurrence give the same pixel bytes on every run; state >> 16 supplies
    // each byte from the higher bits.
    uint32_t state = 12345;
    for (int32_t y = 0; y < 47; ++y)
        for (int32_t x = 0; x < 61 * 3; ++x) {
            state = state * 1103515245u + 12345u;
            WorkPhoto.Row(y)[x] = static_cast<uint8_t>(state >> 16);
        }
    appState.photoLoaded = 1;
    // A 61 x 47 photo at left 40 and top 30; the selection is set for each reach in the loop
    // below.
    appState.PhotoRect = CanvasRect{30, 30 + 47, 40, 40 + 61};
    const std::vector<Reach> reaches = {
        {0, 0, 61, 47},         {-40, 0, 301, 301},     {-5, -7, 80, 70},    {10, 5, 400, 120},
        {-1000, -20, 2000, 500}, {-300, -300, 701, 701}, {20, 30, 52, 52},   {-100, -100, 50, 60},
        {-3, -3, 1201, 999},    {60, 46, 90, 700},      {-2, 1, 3, 2},       {-349, -349, 700, 700},
        {-16000, -5, 32767, 60}, {-5, -16000, 70, 32767}};
    for (const Reach& r : reaches) {
        SCOPED_TRACE(Describe(r));
        // Maps a Reach onto canvas coordinates: {-40, 0, 301, 301} becomes top 30, bottom 331,
        // left 0, right 301.
        appState.SelectionRect = CanvasRect{30 + r.y, 30 + r.y + r.h, 40 + r.x, 40 + r.x + r.w};
        Cutouts whole, streamed;
        ASSERT_TRUE(MakeCutoutsWhole(whole));
        // Both ways of cutting must give the same bytes for the large and the small square. The
        // reaches 32767 wide match the largest selection in the next test.
        ASSERT_TRUE(MakeCutoutsBeyondPhoto(streamed));
        EXPECT_EQ(std::memcmp(whole.large.pixels.get(), streamed.large.pixels.get(), 350 * 350 * 4), 0);
        EXPECT_EQ(std::memcmp(whole.small.pixels.get(), streamed.small.pixels.get(), 190 * 190 * 4), 0);
    }
}

TEST_F(ExportTest, TheLargestSelectionIsCutFromThePhotoAlone) {
    ShowTwoColourPhoto(301, 301);
    // The photo in the middle of a selection of the largest size the canvas allows.
    appState.SelectionRect = CanvasRect{30 + 150 - 16383, 30 + 150 + 16384, 40 + 150 - 16383, 40 + 150 + 16384};
    Cutouts cutouts;
    ASSERT_TRUE(MakeCutouts(cutouts));
    // Scaled to 350 columns, the 301-pixel photo covers only a few pixels at the centre: the
    // corner lies outside the disc, (175, 100) is black, and (175, 175) is opaque.
    EXPECT_EQ(Pixel(cutouts.large, 0, 0), TransparentWhite);
    EXPECT_EQ(Pixel(cutouts.large, 175, 100), PackColour(0, 0, 0, 255)) << "black around the photo";
    EXPECT_EQ(AlphaOf(Pixel(cutouts.large, 175, 175)), 255);
}
