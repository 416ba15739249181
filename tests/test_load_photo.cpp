// "Bild laden": the dialog, the extension rule, the reduction to the window, the
// placement, and what survives a load that fails.
#include <cctype>
#include <cstring>
#include <filesystem>

#include "app_fixture.h"
#include "intake/intake.h"
#include "platform/platform.h"
#include "shell/shell.h"

using LoadCommand = AppTest;

// Without a configured size the window is 800 x 600, so the 300 x 200 photo lands at left (800 -
// 300) / 2 = 250 and top (600 - 25 - 200) / 2 = 187.5, rounded away from zero to 188; CanvasRect
// reads top, bottom, left, right, giving {188, 388, 250, 550}.
TEST_F(LoadCommand, ShowsTheOpenDialogAndThePhotoCentredWithItsSelection) {
    HeadlessQueueOpenAnswer(WritePhoto(300, 200));
    HandleEvent(MenuEvent);  // no menu command yet: nothing
    HeadlessQueueMenu(MenuLoad);
    RunEventLoop();
    // Exactly one dialog appears, the open dialog; a successful load shows no message box after
    // it.
    ASSERT_EQ(HeadlessShownDialogs().size(), 1u);
    const ShownDialog& dialog = HeadlessShownDialogs()[0];
    EXPECT_EQ(dialog.kind, "open");
    EXPECT_EQ(dialog.title, "Kelvara - Bild laden");
    EXPECT_EQ(dialog.text, "");
    // First every name the load rule accepts, then the single types.
    EXPECT_EQ(dialog.filterList,
              "Fotos (*.jpg *.jpeg *.JPG *.JPEG)|*.jpg;*.jpeg;*.JPG;*.JPEG|"
              "Foto (*.jpg)|*.jpg|Foto(*.jpeg)|*.jpeg|Foto (*.JPG)|*.JPG|Foto (*.JPEG)|*.JPEG|");
    // Index 0 preselects the combined filter, the one that lists all four accepted endings.
    EXPECT_EQ(dialog.preselected, 0);
    EXPECT_EQ(appState.photoLoaded, 1);
    EXPECT_EQ(appState.PhotoRect, (CanvasRect{188, 388, 250, 550}));
    // A fresh load makes the selection cover the whole placed photo.
    EXPECT_EQ(appState.SelectionRect, appState.PhotoRect);
    // The photo's pixels are on the canvas where PhotoRect says (inside the overlay lines).
    DrawPass pass;
    ASSERT_TRUE(StartImageDrawing(pass, WorkPhoto));
    // Canvas pixel (280, 228) must equal photo pixel (30, 40), so the photo is drawn unscaled with
    // its corner at left 250, top 188.
    EXPECT_EQ(HeadlessCanvasPixel(250 + 30, 188 + 40), ReadPixel(pass, 30, 40));
    StopDrawing(pass);
    // One pixel up and left of the photo's corner still shows the background.
    EXPECT_EQ(HeadlessCanvasPixel(249, 187), Background);
}

// No open answer is queued, so the dialog returns without a file: it is still recorded, but no
// photo is marked loaded and the window gets no paint pass.
TEST_F(LoadCommand, CancelledDialogChangesNothing) {
    HeadlessQueueMenu(MenuLoad);
    RunEventLoop();
    EXPECT_EQ(appState.photoLoaded, 0);
    EXPECT_EQ(HeadlessShownDialogs().size(), 1u);
    EXPECT_EQ(HeadlessWindowPasses(), 0);
}

struct NameCase {
    const char* name;
    bool accepted;
};

// Calls LoadPhoto directly, so the only dialog that can appear is the refusal message.
class ExtensionRule : public AppTest, public testing::WithParamInterface<NameCase> {};

TEST_P(ExtensionRule, AcceptsOnlyTheFourExactEndings) {
    const NameCase c = GetParam();
    // The directory must exist before WritePhoto can put bil.der/teller into it; the only dot in
    // that path is in a directory, so its refusal shows that the ending is read from the file name
    // alone.
    std::filesystem::create_directories(folder.File("bil.der"));
    const std::string path = WritePhoto(40, 30, c.name);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(LoadPhoto(path), c.accepted);
    // An accepted name loads without any dialog; 40 x 30 fits the window, so the width stays 40.
    if (c.accepted) {
        EXPECT_TRUE(HeadlessShownDialogs().empty());
        EXPECT_EQ(WorkPhoto.width, 40);
    } else {
        ASSERT_EQ(HeadlessShownDialogs().size(), 1u);
        const ShownDialog& box = HeadlessShownDialogs()[0];
        EXPECT_EQ(box.kind, "message");
        EXPECT_EQ(box.title, "Kelvara");
        EXPECT_EQ(box.text, "Es können nur Bilder in mit den Endungen .jpg | .JPG oder .jpeg | JPEG geladen werden!");
        // The refusal goes by name alone: a refused file holds the same kind of JPEG the accepted
        // names load, yet WorkPhoto stays empty.
        EXPECT_TRUE(WorkPhoto.Empty());
    }
}

// Only the four exact spellings pass; mixed case such as .Jpg, a later suffix as in .jpg.bak, and
// an empty ending after the dot are refused.
INSTANTIATE_TEST_SUITE_P(Names, ExtensionRule,
                         testing::Values(NameCase{"a.jpg", true}, NameCase{"a.jpeg", true}, NameCase{"a.JPG", true},
                                         NameCase{"a.JPEG", true}, NameCase{"a.Jpg", false},
                                         NameCase{"a.jpG", false}, NameCase{"a.jpg.bak", false},
                                         NameCase{"a.png", false}, NameCase{"bil.der/teller", false},
                                         NameCase{"a.", false}),
                         [](const auto& info) {
                             // Parameter names may hold only letters, digits and underscores, so
                             // every other character becomes '_': a.jpg gives a_jpg,
                             // bil.der/teller gives bil_der_teller.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST_F(LoadCommand, MissingOrDamagedFileIsToldAndKeepsThePhotoOnShow) {
    HeadlessQueueOpenAnswer(WritePhoto(300, 200));
    HeadlessQueueMenu(MenuLoad);
    RunEventLoop();
    ASSERT_EQ(appState.photoLoaded, 1);
    const CanvasRect photoRect = appState.PhotoRect;
    appState.SelectionRect = CanvasRect{200, 300, 300, 400};  // edited by the user
    // Snapshots of the photo and of the whole canvas let the end of the test prove, byte for byte,
    // that nothing changed.
    const Image before = CopyImage(WorkPhoto);
    const Image canvasBefore = CopyImage(HeadlessCanvas());

    std::vector<uint8_t> damaged = EncodeTestJpeg(MakeTestPicture(500, 400));
    damaged.resize(damaged.size() / 2);
    ASSERT_TRUE(WriteBytes(folder.File("damaged.jpg"), damaged));
    ASSERT_TRUE(WriteBytes(folder.File("empty.jpg"), {}));
    // The eight-byte PNG signature followed by the first chunk's length, 13; its first byte is not
    // the JPEG start marker.
    ASSERT_TRUE(WriteBytes(folder.File("png.jpg"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}));
    for (const char* name : {"missing.jpg", "damaged.jpg", "empty.jpg", "png.jpg"}) {
        HeadlessQueueOpenAnswer(folder.File(name));
        HeadlessQueueMenu(MenuLoad);
    }
    RunEventLoop();
    // Each failed load: its open dialog, then a message box naming the file and the reason.
    const struct {
        const char* name;
        const char* reason;
    } told[] = {{"missing.jpg", "nicht gelesen"},
                {"damaged.jpg", "unvollständig"},
                {"empty.jpg", "kein JPEG"},
                {"png.jpg", "kein JPEG"}};
    const std::vector<ShownDialog>& dialogs = HeadlessShownDialogs();
    // The list still holds the first load's open dialog, so 1 + 4 × (open + message) = 9; the
    // message for case i sits at 2 + 2i, e.g. png.jpg at 8.
    ASSERT_EQ(dialogs.size(), 9u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(told[i].name);
        const ShownDialog& message = dialogs[2 + 2 * i];
        EXPECT_EQ(message.kind, "message");
        EXPECT_EQ(message.title, "Kelvara");
        // The file name must appear between the „ and “ quotes in the message text.
        EXPECT_NE(message.text.find(std::string("„") + told[i].name + "“"), std::string::npos) << message.text;
        EXPECT_NE(message.text.find(told[i].reason), std::string::npos) << message.text;
    }
    // The earlier photo stays: the loaded flag, the placement and even the user's edited selection
    // survive all four failures.
    EXPECT_EQ(appState.photoLoaded, 1);
    EXPECT_EQ(appState.PhotoRect, photoRect);
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{200, 300, 300, 400}));
    ASSERT_EQ(WorkPhoto.width, before.width);
    ASSERT_EQ(WorkPhoto.height, before.height);
    EXPECT_EQ(std::memcmp(WorkPhoto.pixels.get(), before.pixels.get(), before.stride * before.height), 0);
    EXPECT_EQ(std::memcmp(HeadlessCanvas().pixels.get(), canvasBefore.pixels.get(),
                          canvasBefore.stride * canvasBefore.height),
              0)
        << "nothing was repainted";
}

// A successful second load drops the edited selection: the 100 x 50 photo goes to top (575 - 50) /
// 2 = 262.5 → 263 and left (800 - 100) / 2 = 350, and the selection equals that new rect.
TEST_F(LoadCommand, ASecondLoadReplacesThePhotoAndResetsTheSelection) {
    HeadlessQueueOpenAnswer(WritePhoto(300, 200, "one.jpg"));
    HeadlessQueueMenu(MenuLoad);
    RunEventLoop();
    appState.SelectionRect = CanvasRect{200, 300, 300, 400};
    HeadlessQueueOpenAnswer(WritePhoto(100, 50, "two.jpg"));
    HeadlessQueueMenu(MenuLoad);
    RunEventLoop();
    EXPECT_EQ(WorkPhoto.width, 100);
    EXPECT_EQ(appState.SelectionRect, appState.PhotoRect);
    EXPECT_EQ(appState.PhotoRect, (CanvasRect{263, 313, 350, 450}));
}

// Photo size -> shown size in an 800 x 600 window (targets 640 and 480).
struct ReductionCase {
    // width and height are the stored photo size, shownWidth and shownHeight the size WorkPhoto
    // ends up with, and reduced says whether the loader reported shrinking it.
    int32_t width, height;
    int32_t shownWidth, shownHeight;
    bool reduced;
};

class Reduction : public AppTest, public testing::WithParamInterface<ReductionCase> {};

// A photo is reduced only when a side exceeds the window; it is then scaled by the smaller of 640
// / width and 480 / height, keeping its proportions. Example: 1800 x 700 uses 640 / 1800, so the
// height becomes 700 × 0.3556 = 248.9, rounded to 249.
TEST_P(Reduction, ShrinksOnlyPhotosLargerThanTheWindow) {
    const ReductionCase c = GetParam();
    const LoadOutcome outcome = LoadPhotoQuietly(WritePhoto(c.width, c.height));
    ASSERT_TRUE(outcome.loaded) << outcome.error;
    EXPECT_EQ(WorkPhoto.width, c.shownWidth);
    EXPECT_EQ(WorkPhoto.height, c.shownHeight);
    EXPECT_EQ(outcome.reduced, c.reduced);
}

// Equal to the window (800 x 600) is not larger, so it stays; one pixel more on either side
// triggers the reduction: 801 x 600 gives 600 × 640 / 801 = 479.4 → 479, and 800 x 601 gives 800 ×
// 480 / 601 = 638.9 → 639.
INSTANTIATE_TEST_SUITE_P(Sizes, Reduction,
                         testing::Values(ReductionCase{4000, 3000, 640, 480, true},
                                         ReductionCase{1000, 500, 640, 320, true},
                                         ReductionCase{1200, 900, 640, 480, true},
                                         ReductionCase{1800, 700, 640, 249, true},
                                         ReductionCase{700, 500, 700, 500, false},
                                         ReductionCase{800, 600, 800, 600, false},
                                         ReductionCase{801, 600, 640, 479, true},
                                         ReductionCase{800, 601, 639, 480, true},
                                         ReductionCase{641, 480, 641, 480, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// 4000 x 2 is reduced by 640 / 4000 = 0.16, so its height becomes 2 × 0.16 = 0.32 and rounds to 0;
// the load fails without counting as an extension refusal and leaves WorkPhoto empty.
TEST_F(LoadCommand, ThinPhotoWhoseReducedSideRoundsToZeroIsRefused) {
    const LoadOutcome outcome = LoadPhotoQuietly(WritePhoto(4000, 2));
    EXPECT_FALSE(outcome.loaded);
    EXPECT_FALSE(outcome.refusedExtension);
    EXPECT_TRUE(WorkPhoto.Empty());
}

struct PlacementCase {
    // W and H are the window's inner size, width and height the photo's size, and expected is the
    // rect as top, bottom, left, right.
    int32_t W, H, width, height;
    CanvasRect expected;
};

class Placement : public AppTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, CentresHorizontallyAndInInnerHeightLess25RoundingAwayFromZero) {
    const PlacementCase c = GetParam();
    HeadlessConfig config;
    config.innerWidth = c.W;
    config.innerHeight = c.H;
    // Starting with a custom inner size makes the placement depend on W and H instead of the
    // default 800 x 600.
    StartScript(config);
    WorkPhoto = CreateZeroImage(c.width, c.height, PixelFormat::Rgb24);
    PlacePhoto();
    EXPECT_EQ(appState.PhotoRect, CanvasRect{}) << "no photo loaded: nothing placed";
    // Only once photoLoaded is set does PlacePhoto compute the rect; ResetSelection then copies it
    // into SelectionRect.
    appState.photoLoaded = 1;
    PlacePhoto();
    ResetSelection();
    EXPECT_EQ(appState.PhotoRect, c.expected);
    EXPECT_EQ(appState.SelectionRect, c.expected);
}

// Halves round away from zero in both directions: 805 wide gives left 2.5 → 3, a 600-high photo
// gives top (575 - 600) / 2 = -12.5 → -13, and a photo wider than the window gets left (800 - 810)
// / 2 = -5.
INSTANTIATE_TEST_SUITE_P(Windows, Placement,
                         testing::Values(PlacementCase{800, 600, 640, 480, {48, 528, 80, 720}},
                                         PlacementCase{805, 600, 800, 500, {38, 538, 3, 803}},
                                         PlacementCase{800, 600, 800, 600, {-13, 587, 0, 800}},
                                         PlacementCase{800, 600, 810, 100, {238, 338, -5, 805}}));
