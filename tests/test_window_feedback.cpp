// What the window adds around the specified commands: greyed entries, keys, drops
// and a photo named at start, the title, the pointer's shape, and the command line.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "app_fixture.h"
#include "canvas/canvas.h"
#include "imaging/png_encode.h"
#include "imaging/webp_encode.h"
#include "intake/intake.h"
#include "platform/platform.h"
#include "shell/shell.h"

using WindowFeedback = AppTest;

namespace {

// Collects each entry's enabled flag in menu order, so a whole menu's greying compares as one
// vector against a literal.
std::vector<bool> EnabledEntries() {
    std::vector<bool> enabled;
    for (const HeadlessMenuEntry& entry : HeadlessMenuEntries()) enabled.push_back(entry.enabled);
    return enabled;
}

}  // namespace

TEST_F(WindowFeedback, EntriesThatWouldDoNothingAreGreyedUntilAPhotoIsOnShow) {
    const std::string photo = WritePhoto(120, 90, "teller.jpg");
    HeadlessQueueEvent(RepaintEvent);
    HeadlessQueueBurstEnd();
    RunKelvara();
    // ASSERT, not EXPECT, so the indexed loop below never reads past a shorter menu.
    ASSERT_EQ(HeadlessMenuEntries().size(), 5u);
    // Each row is the command id, the label, the Alt mnemonic and the Ctrl shortcut, where 0 means
    // the entry has no shortcut.
    const struct {
        int32_t command;
        const char* text;
        char mnemonic, shortcut;
    } expected[] = {{MenuLoad, "Bild laden", 'l', 'o'},
                    {MenuAutoSelect, "automatische Auswahl", 'a', 0},
                    {MenuSave, "Bild speichern", 's', 's'},
                    {MenuFindPlate, "Teller finden", 't', 0},
                    {MenuPreview, "Vorschau", 'v', 0}};
    for (size_t i = 0; i < 5; ++i) {
        // Tags any failure with the entry's index.
        SCOPED_TRACE(i);
        EXPECT_EQ(HeadlessMenuEntries()[i].command, expected[i].command);
        EXPECT_EQ(HeadlessMenuEntries()[i].text, expected[i].text);
        EXPECT_EQ(HeadlessMenuEntries()[i].mnemonic, expected[i].mnemonic);
        EXPECT_EQ(HeadlessMenuEntries()[i].shortcut, expected[i].shortcut);
    }
    // The preview shows the checkerboard alone without a photo, so it is never greyed.
    EXPECT_EQ(EnabledEntries(), (std::vector<bool>{true, false, false, false, true}));
    // With no photo the title is the bare name; a photo's file name follows an en dash, as checked
    // further down.
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara");

    // Loaded: all act. Saved: the photo is off the canvas and the three are greyed again.
    HeadlessQueueOpenAnswer(photo);
    // The open answer queued just before is what the dialog raised by this command returns.
    HeadlessQueueMenu(MenuLoad);
    // No StartScript comes between, so the menu and state left by RunKelvara carry over into this
    // loop.
    RunEventLoop();
    EXPECT_EQ(EnabledEntries(), (std::vector<bool>{true, true, true, true, true}));
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 teller.jpg");
    // The answer carries no ending, yet the title expects "ausschnitt.png".
    HeadlessQueueSaveAnswer(folder.File("ausschnitt"));
    HeadlessQueueMenu(MenuSave);
    RunEventLoop();
    EXPECT_EQ(appState.photoLoaded, 0);
    EXPECT_EQ(EnabledEntries(), (std::vector<bool>{true, false, false, false, true}));
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 gespeichert: ausschnitt.png");
}

struct KeyCase {
    const char* name;
    KeyModifier modifier;
    char letter;
    bool photoOnShow;
    // Only the dialog kinds are compared, not their texts.
    std::vector<std::string> dialogs;  // kinds of what came up
    bool closed;                       // the loop ended at the key, before the repaint behind it
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class Keys : public AppTest, public testing::WithParamInterface<KeyCase> {};

// A key reaches a command only through an enabled entry, so the save and detect keys need a photo
// on show first.
TEST_P(Keys, ReachTheCommandsOfEnabledEntriesAndClose) {
    const KeyCase& c = GetParam();
    if (c.photoOnShow) {
        HeadlessQueueDrop(WritePhoto(120, 90));
        HeadlessQueueBurstEnd();
    }
    HeadlessQueueKey(c.modifier, c.letter);
    // The repaint behind the key acts as a marker: if the key closes the window, the loop ends
    // before taking it.
    HeadlessQueueEvent(RepaintEvent);
    RunKelvara();
    std::vector<std::string> kinds;
    for (const ShownDialog& shown : HeadlessShownDialogs()) kinds.push_back(shown.kind);
    EXPECT_EQ(kinds, c.dialogs);
    const std::vector<int32_t>& taken = HeadlessTakenEvents();
    // CtrlQCloses expects no RepaintEvent among the taken events; AltQDoesNotClose expects one.
    const bool repainted = std::find(taken.begin(), taken.end(), RepaintEvent) != taken.end();
    EXPECT_EQ(!repainted, c.closed);
}

// The photo is 120 x 90 of test pattern: the detection finds no plate and says so.
INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    testing::Values(KeyCase{"CtrlOLoads", KeyModifier::Ctrl, 'o', false, {"open"}, false},
                    KeyCase{"CtrlUpperOLoads", KeyModifier::Ctrl, 'O', false, {"open"}, false},
                    KeyCase{"AltLLoads", KeyModifier::Alt, 'l', false, {"open"}, false},
                    KeyCase{"CtrlSWithoutPhotoDoesNothing", KeyModifier::Ctrl, 's', false, {}, false},
                    KeyCase{"CtrlSSaves", KeyModifier::Ctrl, 's', true, {"save"}, false},
                    KeyCase{"AltSSaves", KeyModifier::Alt, 's', true, {"save"}, false},
                    KeyCase{"AltAWithoutPhotoDoesNothing", KeyModifier::Alt, 'a', false, {}, false},
                    KeyCase{"AltADetects", KeyModifier::Alt, 'a', true, {"message"}, false},
                    KeyCase{"OtherKeyDoesNothing", KeyModifier::Ctrl, 'x', true, {}, false},
                    KeyCase{"CtrlQCloses", KeyModifier::Ctrl, 'q', false, {}, true},
                    KeyCase{"AltQDoesNotClose", KeyModifier::Alt, 'q', false, {}, false}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

namespace {

// Reads the whole file; a file that cannot be opened yields an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A 40 x 30 picture with transparent corners, as PNG or WebP.
std::vector<uint8_t> EncodedPicture(bool webp) {
    Image rgba = AllocateImage(40, 30, PixelFormat::Rgba32);
    const Image rgb = MakeTestPicture(40, 30);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            // The RGBA row uses 4 bytes per pixel and the RGB row 3, so pixel x = 10 starts at
            // byte 40 in one and byte 30 in the other.
            std::memcpy(rgba.Row(y) + 4 * x, rgb.Row(y) + 3 * x, 3);
            // Only the 5 x 5 block where both x and y are under 5 gets alpha 0; every other pixel
            // is opaque.
            rgba.Row(y)[4 * x + 3] = (x < 5 && y < 5) ? 0 : 255;
        }
    std::vector<uint8_t> bytes;
    std::string error;
    // A failed encode fails the test and shows the encoder's error text.
    EXPECT_TRUE(webp ? EncodeWebp(rgba, bytes, error) : EncodePng(rgba, bytes, error)) << error;
    return bytes;
}

struct OutsideCase {
    const char* name;
    const char* file;
    // A factory called inside the test, so fixture files are read when the case runs, not when the
    // suite is instantiated.
    std::vector<uint8_t> (*bytes)();
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class PhotosFromOutside : public AppTest, public testing::WithParamInterface<OutsideCase> {};

}  // namespace

// A photo named at start or dropped on the window loads whatever a series loads, with
// the series' pixels (upright, sRGB, transparency on the canvas grey) and messages;
// the open dialog keeps to JPEG.
TEST_P(PhotosFromOutside, LoadAsInASeriesWhenNamedAtStartOrDropped) {
    const std::string path = folder.File(GetParam().file);
    ASSERT_TRUE(WriteBytes(path, GetParam().bytes()));
    // The series loader gives the reference: its pixels if it loads, otherwise its failure text,
    // which the window must reproduce.
    const LoadOutcome series = LoadPhotoQuietly(path, PhotoRendering::Upright, PhotoTypes::Any);
    // Copied now, because the runs below load into WorkPhoto again.
    const Image expected = series.loaded ? CopyImage(WorkPhoto) : Image{};
    const std::string expectedMessage = series.loaded ? "" : LoadFailureText(path, series.error);
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "named at start" : "dropped");
        // Each pass starts from a fresh headless script.
        StartScript(HeadlessConfig{});
        if (atStart) {
            // A start photo that fails to load still lets the program end with 0.
            EXPECT_EQ(RunKelvara(path), 0);
        } else {
            HeadlessQueueDrop(path);
            RunEventLoop();
            EXPECT_EQ(appState.photoLoaded, series.loaded ? 1 : 0);
            if (series.loaded) {
                ASSERT_EQ(WorkPhoto.width, expected.width);
                ASSERT_EQ(WorkPhoto.height, expected.height);
                // Compares width * 3 bytes per row, only the RGB pixels, and names the first row
                // that differs.
                for (int32_t y = 0; y < expected.height; ++y)
                    ASSERT_EQ(std::memcmp(WorkPhoto.Row(y), expected.Row(y), size_t(expected.width) * 3), 0)
                        << "row " << y;
            }
        }
        if (series.loaded) {
            EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 " + std::string(GetParam().file));
            EXPECT_TRUE(HeadlessShownDialogs().empty());
            // On the canvas, centred as "Bild laden" centres a photo.
            const int32_t left = (800 - expected.width + 1) / 2, top = (600 - expected.height - 25 + 1) / 2;
            EXPECT_EQ(HeadlessCanvasPixel(left + expected.width / 2, top + expected.height / 2),
                      ImagePixel(expected, expected.width / 2, expected.height / 2));
        } else {
            // A failed load shows exactly one dialog, carrying the series' message.
            ASSERT_EQ(HeadlessShownDialogs().size(), 1u);
            EXPECT_EQ(HeadlessShownDialogs()[0].text, expectedMessage);
        }
    }
    // "Bild laden" still takes JPEG names only, with its own message.
    StartScript(HeadlessConfig{});
    // This pass has no RunKelvara, so the menu is built directly before a menu command is queued.
    BuildMainMenu();
    HeadlessQueueOpenAnswer(path);
    HeadlessQueueMenu(MenuLoad);
    RunEventLoop();
    EXPECT_EQ(appState.photoLoaded, 0);
    // The first dialog is the open dialog itself and the second is the refusal; every case's name
    // here has a non-JPEG ending.
    ASSERT_EQ(HeadlessShownDialogs().size(), 2u);
    EXPECT_EQ(HeadlessShownDialogs()[1].text, ExtensionRefusal);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PhotosFromOutside,
    testing::Values(
        // A phone's HEIC: turned upright by its own rotation, converted from Display P3.
        OutsideCase{"Heic", "handy.heic", [] { return ReadBytes(std::string(KELVARA_FIXTURES) + "/turned_p3.heic"); }},
        OutsideCase{"Png", "teller.png", [] { return EncodedPicture(false); }},
        OutsideCase{"Webp", "teller.webp", [] { return EncodedPicture(true); }},
        OutsideCase{"CutHeic", "kaputt.heic",
                    [] {
                        std::vector<uint8_t> heic = ReadBytes(std::string(KELVARA_FIXTURES) + "/turned_p3.heic");
                        // Keeps the first two thirds, e.g. 3000 bytes become 2000; the multiply
                        // comes before the divide.
                        heic.resize(heic.size() * 2 / 3);
                        return heic;
                    }}),
    [](const testing::TestParamInfo<OutsideCase>& info) { return info.param.name; });

TEST_F(WindowFeedback, ADropKeepsTheEndingsRuleWithTheSeriesMessageAndThePhotoOnShowStays) {
    const std::string photo = WritePhoto(300, 200, "a.jpg");
    // The ending's case differs from "jpg", and the test expects this name to be refused.
    const std::string wrongCase = WritePhoto(50, 50, "c.Jpg");
    HeadlessQueueDrop(photo);
    // The burst end lets the first drop finish loading before the second drop arrives.
    HeadlessQueueBurstEnd();
    HeadlessQueueDrop(wrongCase);
    RunEventLoop();
    // No open dialog; the refused name gets the endings message and the photo stays.
    ASSERT_EQ(HeadlessShownDialogs().size(), 1u);
    EXPECT_EQ(HeadlessShownDialogs()[0].kind, "message");
    EXPECT_EQ(HeadlessShownDialogs()[0].text, AnyPhotoExtensionRefusal);
    EXPECT_EQ(appState.photoLoaded, 1);
    // Top, bottom, left, right of a centred 300 x 200 photo: top (600 - 200 - 25 + 1) / 2 = 188,
    // left (800 - 300 + 1) / 2 = 250.
    EXPECT_EQ(appState.PhotoRect, (CanvasRect{188, 388, 250, 550}));
    EXPECT_EQ(WorkPhoto.width, 300);
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 a.jpg");
}

TEST_F(WindowFeedback, APhotoNamedAtStartIsOnShowBeforeAnythingElseIsHandled) {
    const std::string photo = WritePhoto(300, 200, "teller.jpeg");
    HeadlessQueueMenu(MenuAutoSelect);
    EXPECT_EQ(RunKelvara(photo), 0);
    // The start photo comes in as a drop, taken ahead of the queued menu command.
    EXPECT_EQ(HeadlessTakenEvents().front(), FileDropEvent);
    EXPECT_EQ(HeadlessWindowTitle(), "Kelvara \u2013 teller.jpeg");
    // The detection behind it ran on the photo: it had a photo to say something about.
    ASSERT_EQ(HeadlessShownDialogs().size(), 1u);
    // The detection's message is the only dialog shown; it appears because a photo was on show.
    EXPECT_EQ(HeadlessShownDialogs()[0].kind, "message");
}

// The selection is 200 x 100 at (250, 188); the grab bands reach 25 pixels in.
struct ShapeCase {
    const char* name;
    // The photo spans x 250 to 550 and y 188 to 388. The left band covers x 250 to 275, so 276 is
    // already inside, and a corner lies where two bands meet.
    int32_t x, y;
    PointerShape shape;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class PointerShapes : public AppTest, public testing::WithParamInterface<ShapeCase> {};

TEST_P(PointerShapes, ShowWhatAPressThereWouldDo) {
    HeadlessQueueDrop(WritePhoto(300, 200));
    // The pointer shape is chosen from the position of the last move; (-1, -1) lies off the
    // canvas.
    HeadlessQueueEvent(MouseMoveEvent, GetParam().x, GetParam().y);
    RunKelvara();
    EXPECT_EQ(HeadlessPointerShape(), GetParam().shape);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PointerShapes,
    testing::Values(ShapeCase{"Inside", 400, 288, PointerShape::Move},
                    ShapeCase{"LeftBandLastColumn", 275, 288, PointerShape::SizeWestEast},
                    ShapeCase{"JustPastLeftBand", 276, 288, PointerShape::Move},
                    ShapeCase{"RightEdgeColumnCountsInside", 550, 288, PointerShape::SizeWestEast},
                    ShapeCase{"TopBand", 400, 190, PointerShape::SizeNorthSouth},
                    ShapeCase{"BottomBand", 400, 388, PointerShape::SizeNorthSouth},
                    ShapeCase{"TopLeftCorner", 252, 190, PointerShape::SizeNwSe},
                    ShapeCase{"BottomRightCorner", 549, 387, PointerShape::SizeNwSe},
                    ShapeCase{"TopRightCorner", 549, 190, PointerShape::SizeNeSw},
                    ShapeCase{"BottomLeftCorner", 252, 387, PointerShape::SizeNeSw},
                    ShapeCase{"OutsideLeft", 249, 288, PointerShape::Arrow},
                    ShapeCase{"OffTheCanvas", -1, -1, PointerShape::Arrow}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST_F(WindowFeedback, PointerKeepsTheDragsShapeWhileDraggingAndTheArrowWithoutAPhoto) {
    HeadlessQueueEvent(MouseMoveEvent, 400, 288);
    RunKelvara();
    // No photo on show, so even a point where the selection would be keeps the arrow.
    EXPECT_EQ(HeadlessPointerShape(), PointerShape::Arrow) << "nothing to grab without a photo";

    StartScript(HeadlessConfig{});
    HeadlessQueueDrop(WritePhoto(300, 200));
    HeadlessQueueEvent(MouseMoveEvent, 260, 288);
    HeadlessQueueEvent(ButtonDownEvent, 260, 288);  // left band
    // On its own, this point would show Move; during the drag the shape stays the one the press
    // chose.
    HeadlessQueueEvent(MouseMoveEvent, 330, 300);   // the pointer is now well inside
    RunEventLoop();
    EXPECT_EQ(appState.dragActive, 1);
    EXPECT_EQ(HeadlessPointerShape(), PointerShape::SizeWestEast);

    StartScript(HeadlessConfig{});
    HeadlessQueueDrop(WritePhoto(300, 200));
    HeadlessQueueEvent(ButtonDownEvent, 260, 288);
    HeadlessQueueEvent(MouseMoveEvent, 330, 300);
    // Releasing at a point inside the selection brings back the shape for that spot, Move.
    HeadlessQueueEvent(ButtonUpEvent, 400, 300);  // released: the shape of the spot again
    RunEventLoop();
    EXPECT_EQ(HeadlessPointerShape(), PointerShape::Move);
}

// The defaults let most rows name only their action and photo.
struct ArgumentsCase {
    const char* name;
    std::vector<const char*> arguments;  // after the program name
    StartArguments::Action action;
    std::string photo;
    std::vector<std::string> series = {};
    std::string outDir = {};
    bool every = false;
    CutoutFormat format = CutoutFormat::Png;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

// Plain TestWithParam, without AppTest: only argument parsing is checked, with no window.
class CommandLine : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLine, AsksForWhatItNames) {
    // argv[0] is the program name, as the parser expects.
    std::vector<const char*> argv = {"kelvara"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const StartArguments start = ReadStartArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(start.action, GetParam().action);
    EXPECT_EQ(start.photo, GetParam().photo);
    EXPECT_EQ(start.series, GetParam().series);
    EXPECT_EQ(start.outDir, GetParam().outDir);
    EXPECT_EQ(start.every, GetParam().every);
    EXPECT_EQ(start.format, GetParam().format);
    // Version must contain the exact version line, Help the usage line, and Refuse a pointer to
    // --help. Run uses "", which find always matches at 0, so any message passes.
    const char* const expectedPart = start.action == StartArguments::Version ? "kelvara " KELVARA_VERSION "\n"
                                     : start.action == StartArguments::Help  ? "Aufruf: kelvara"
                                     : start.action == StartArguments::Refuse ? "kelvara --help"
                                                                              : "";
    EXPECT_NE(start.message.find(expectedPart), std::string::npos) << start.message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(ArgumentsCase{"Nothing", {}, StartArguments::Run, ""},
                    ArgumentsCase{"Photo", {"/tmp/teller.jpg"}, StartArguments::Run, "/tmp/teller.jpg"},
                    ArgumentsCase{"Help", {"--help"}, StartArguments::Help, ""},
                    ArgumentsCase{"ShortHelp", {"-h"}, StartArguments::Help, ""},
                    ArgumentsCase{"Version", {"--version"}, StartArguments::Version, ""},
                    ArgumentsCase{"TwoPhotosAreASeries", {"a.jpg", "b.jpg"}, StartArguments::Run, "", {"a.jpg", "b.jpg"}},
                    ArgumentsCase{"AFolderIsASeries", {"/tmp"}, StartArguments::Run, "", {"/tmp"}},
                    ArgumentsCase{"AReportIsASeries", {"lauf.jsonl"}, StartArguments::Run, "", {"lauf.jsonl"}},
                    ArgumentsCase{"OnePhotoWithOut", {"--out", "aus", "a.jpg"}, StartArguments::Run, "", {"a.jpg"}, "aus"},
                    ArgumentsCase{"Every", {"--alle", "lauf.jsonl"}, StartArguments::Run, "", {"lauf.jsonl"}, "", true},
                    ArgumentsCase{"OutWithoutFolder", {"a.jpg", "--out"}, StartArguments::Refuse, ""},
                    ArgumentsCase{"FormatWebpIsASeries", {"--format", "webp", "a.jpg"}, StartArguments::Run, "",
                                  {"a.jpg"}, "", false, CutoutFormat::Webp},
                    ArgumentsCase{"FormatPng", {"--format", "png", "a.jpg", "b.jpg"}, StartArguments::Run, "",
                                  {"a.jpg", "b.jpg"}},
                    ArgumentsCase{"UnknownFormat", {"--format", "jpg", "a.jpg"}, StartArguments::Refuse, ""},
                    ArgumentsCase{"UnknownOption", {"--bunt"}, StartArguments::Refuse, ""}),
    [](const testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });
