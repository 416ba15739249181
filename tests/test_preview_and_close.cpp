// The preview window (what "Bild speichern" would write as the small file, on a
// checkerboard, following the selection) and the question before a series with
// changed selections not yet saved is closed.
#include <filesystem>
#include <fstream>
#include <vector>

#include "app_fixture.h"
#include "export/export.h"
#include "imaging/png_encode.h"
#include "plate_fixture.h"
#include "platform/checkerboard.h"
#include "platform/platform.h"
#include "series/series_list.h"
#include "series/series_round.h"
#include "shell/shell.h"

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t ScreenPixel(const Image& screen, int32_t x, int32_t y) {
    const uint8_t* p = screen.Row(y) + 3 * x;
    return PackColour(p[0], p[1], p[2]);
}

const EllipsePlateScene Scene{500, 360, 250, 180, 140, 140, 0, 3};

}  // namespace

using Preview = AppTest;

// The preview is the small file's picture, made while dragging and without a save:
// saved afterwards, the file holds exactly what the preview showed.
TEST_F(Preview, ShowsTheSmallCutoutAsSavedFollowsADragAndGoesWithTheWindow) {
    const std::string photo = folder.File("teller.jpg");
    ASSERT_TRUE(WriteBytes(photo, EncodeTestJpeg(MakeEllipsePlatePhoto(Scene))));
    BuildMainMenu();
    HeadlessQueuePageKey(KeyF9);  // before any photo: the checkerboard alone
    RunEventLoop();
    ASSERT_TRUE(HeadlessPreviewShown());
    EXPECT_EQ(HeadlessPreviewTitle(), "Kelvara \u2013 Vorschau");
    // Room round the cut-out for the whole title.
    EXPECT_EQ(HeadlessPreviewWidth(), SmallCutoutSide + 60);
    EXPECT_EQ(HeadlessPreviewHeight(), SmallCutoutSide + 20);
    EXPECT_TRUE(HeadlessPreviewPicture().Empty());

    // Loaded, then the right edge dragged in two moves without letting go.
    HeadlessQueueDrop(photo);
    HeadlessQueueBurstEnd();
    HeadlessQueueEvent(ButtonDownEvent, 640, 288);
    HeadlessQueueEvent(MouseMoveEvent, 600, 288);
    HeadlessQueueBurstEnd();
    HeadlessQueueEvent(MouseMoveEvent, 560, 280);
    RunEventLoop();
    EXPECT_EQ(appState.dragActive, 1);
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{108, 468, 150, 570}));
    EXPECT_EQ(HeadlessPreviewUpdates(), 4) << "the empty one, the load and each burst of the drag";
    const Image shown = CopyImage(HeadlessPreviewPicture());
    ASSERT_EQ(shown.width, SmallCutoutSide);
    ASSERT_EQ(shown.format, PixelFormat::Rgba32);

    // Centred on the checkerboard: the margin and the transparent corners show its
    // squares, the middle the photo.
    const Image& screen = HeadlessPreviewScreen();
    const int32_t left = 30, top = 10;
    EXPECT_EQ(ScreenPixel(screen, 0, 0), PackColour(CheckerLight, CheckerLight, CheckerLight));
    EXPECT_EQ(ScreenPixel(screen, CheckerSquare, 0), PackColour(CheckerDark, CheckerDark, CheckerDark));
    EXPECT_EQ(ScreenPixel(screen, left + 2, top + 1), PackColour(CheckerDark, CheckerDark, CheckerDark));
    const uint8_t* middle = shown.Row(95) + 4 * 95;
    EXPECT_EQ(middle[3], 255);
    EXPECT_EQ(ScreenPixel(screen, left + 95, top + 95), PackColour(middle[0], middle[1], middle[2]));

    // "Bild speichern" writes the very picture the preview shows.
    HeadlessQueueEvent(ButtonUpEvent, 560, 280);
    HeadlessQueueSaveAnswer(folder.File("ausschnitt"));
    HeadlessQueueMenu(MenuSave);
    RunEventLoop();
    std::vector<uint8_t> previewPng;
    std::string error;
    ASSERT_TRUE(EncodePng(shown, previewPng, error)) << error;
    EXPECT_EQ(ReadBytes(folder.File("ausschnitt_k.png")), previewPng);
    // Saved, the photo is off the canvas and the preview shows the checkerboard alone.
    EXPECT_TRUE(HeadlessPreviewPicture().Empty());

    // F9 and the entry both close and open it; the program's end takes it with the window.
    HeadlessQueuePageKey(KeyF9);
    RunEventLoop();
    EXPECT_FALSE(HeadlessPreviewShown());
    HeadlessQueueMenu(MenuPreview);
    RunEventLoop();
    EXPECT_TRUE(HeadlessPreviewShown());
    HeadlessQueuePageKey(KeyF9);
    EXPECT_EQ(RunKelvara(photo), 0);
    EXPECT_FALSE(HeadlessPreviewShown());
}

TEST_F(Preview, IsTheCutoutOfASelectionReachingPastThePhotoToo) {
    ShowPhoto(MakeTestPicture(300, 200));
    // As the minimum-size rule leaves it: twelve columns left of the photo.
    appState.SelectionRect = CanvasRect{40, 140, 38, 90};
    Cutouts saved;
    ASSERT_TRUE(MakeCutouts(saved));
    const Image preview = PreviewCutout();
    ASSERT_EQ(preview.width, SmallCutoutSide);
    for (int32_t y = 0; y < preview.height; ++y)
        ASSERT_EQ(std::memcmp(preview.Row(y), saved.small.Row(y), size_t(preview.width) * 4), 0) << "row " << y;
}

namespace {

struct CloseCase {
    const char* name;
    std::vector<int32_t> keys;  // pressed on the first photo of the series, in order, before Ctrl+Q
    bool answer;                // to the question, if it comes
    std::string question;       // "" for none
    bool closed;                // the loop ended at Ctrl+Q
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseQuestion : public AppTest, public testing::WithParamInterface<CloseCase> {};

const CloseCase CloseCases[] = {
    {"NothingChangedClosesWithoutAQuestion", {}, false, "", true},
    {"AChangeAsksAndNoKeepsTheWindow", {KeyRight}, false,
     "Die Änderungen an 1 Foto sind nicht gespeichert. Trotzdem schließen?", false},
    {"AChangeAsksAndYesCloses", {KeyRight}, true,
     "Die Änderungen an 1 Foto sind nicht gespeichert. Trotzdem schließen?", true},
    {"ChangesOnTwoPhotosAreCounted", {KeyRight, KeyPageDown, KeyUp}, true,
     "Die Änderungen an 2 Fotos sind nicht gespeichert. Trotzdem schließen?", true},
    {"AChangeTakenBackIsNoChange", {KeyRight, CtrlKey('z')}, false, "", true},
    {"ASavedChangeIsNoChange", {KeyRight, CtrlKey('s'), KeyPageUp}, false, "", true},
    {"AChangeAfterTheSaveCounts", {KeyRight, CtrlKey('s'), KeyPageUp, KeyLeft}, true,
     "Die Änderungen an 1 Foto sind nicht gespeichert. Trotzdem schließen?", true},
};

}  // namespace

TEST_P(CloseQuestion, AsksBeforeASeriesWithUnsavedChangesCloses) {
    const CloseCase& c = GetParam();
    for (const char* name : {"a.jpg", "b.jpg"})
        ASSERT_TRUE(WriteBytes(folder.File(name), EncodeTestJpeg(MakeEllipsePlatePhoto(Scene))));
    SetFolderSeries();
    for (int32_t key : c.keys) HeadlessQueuePageKey(key);
    HeadlessQueueKey(KeyModifier::Ctrl, 'q');
    // Behind Ctrl+Q: handled only when the window stays.
    HeadlessQueueMenu(MenuPreview);
    if (!c.question.empty()) HeadlessQueueYesNo(c.answer);
    // Staying, the script's end closes again and the question comes again.
    if (!c.question.empty() && !c.answer) HeadlessQueueYesNo(true);
    EXPECT_EQ(RunKelvara(), 0);
    std::vector<std::string> questions;
    for (const ShownDialog& dialog : HeadlessShownDialogs())
        if (dialog.kind == "yesno") {
            questions.push_back(dialog.text);
            EXPECT_EQ(dialog.title, "Kelvara");
        }
    if (c.question.empty()) {
        EXPECT_TRUE(questions.empty());
    } else {
        ASSERT_EQ(questions.size(), c.answer ? 1u : 2u);
        EXPECT_EQ(questions[0], c.question);
    }
    EXPECT_EQ(HeadlessPreviewUpdates() > 0, !c.closed) << "the entry behind Ctrl+Q";
    for (const char* name : {"a.png", "b.png"}) std::filesystem::remove(folder.File(name));
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseQuestion, testing::ValuesIn(CloseCases),
                         [](const testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// Outside a series closing stays as it always was, whatever the selection.
TEST_F(AppTest, WithoutASeriesAChangedSelectionClosesWithoutAQuestion) {
    HeadlessQueueDrop(WritePhoto(300, 200));
    HeadlessQueuePageKey(KeyRight);
    HeadlessQueueKey(KeyModifier::Ctrl, 'q');
    HeadlessQueueMenu(MenuPreview);
    EXPECT_EQ(RunKelvara(), 0);
    EXPECT_TRUE(HeadlessShownDialogs().empty());
    EXPECT_EQ(HeadlessPreviewUpdates(), 0);
}
