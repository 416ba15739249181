// Undo and redo of the selection, and the arrow keys that move it: what one change is
// (a drag from press to release, a command, a key), the redo list a new change clears,
// a load's fresh history and each series photo's own, and arrow moves kept by the drag's rules.
#include <vector>

#include "app_fixture.h"
#include "canvas/canvas.h"
#include "plate_fixture.h"
#include "platform/platform.h"
#include "series/series_list.h"
#include "series/series_round.h"
#include "shell/shell.h"

namespace {

// What a step of a case does; every step is handled as a run of its own.
struct Step {
    enum Kind { Press, Move, Release, Key, Menu, Drop } kind;
    int32_t a = 0, b = 0;  // Press, Move: the pointer; Key: the key code; Menu: the command
    // The selection after the step: that after step sameAs (Load: as loaded), or Changed.
    int32_t sameAs = 0;
};
constexpr int32_t Load = -1, Changed = -2;

Step Press(int32_t x, int32_t y, int32_t sameAs) { return {Step::Press, x, y, sameAs}; }
Step MoveTo(int32_t x, int32_t y, int32_t sameAs) { return {Step::Move, x, y, sameAs}; }
Step Release(int32_t sameAs) { return {Step::Release, 0, 0, sameAs}; }
Step Key(int32_t key, int32_t sameAs) { return {Step::Key, key, 0, sameAs}; }
Step Menu(int32_t command, int32_t sameAs) { return {Step::Menu, command, 0, sameAs}; }
Step DropAgain(int32_t sameAs) { return {Step::Drop, 0, 0, sameAs}; }

const int32_t Undo = CtrlKey('z'), RedoShift = ShiftKey(CtrlKey('z')), RedoY = CtrlKey('y');

struct HistoryCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

// The plate photo, 500 x 360, shown at (150, 108) in the 800 x 600 window: the selection
// starts as the photo, {108, 468, 150, 650}. A press at (160, 288) grabs the left edge.
const HistoryCase HistoryCases[] = {
    {"ADragFromPressToReleaseIsOneChange",
     {Press(160, 288, Load), MoveTo(170, 288, Changed), MoveTo(190, 290, Changed), Release(2), Key(Undo, Load),
      Key(RedoShift, 2)}},
    {"TellerFindenIsOneChange", {Menu(MenuFindPlate, Changed), Key(Undo, Load), Key(RedoY, 0)}},
    {"AutomatischeAuswahlIsOneChange", {Menu(MenuAutoSelect, Changed), Key(Undo, Load), Key(RedoY, 0)}},
    {"EachArrowPressIsOneChange",
     {Press(160, 288, Load), MoveTo(200, 288, Changed), Release(1), Key(KeyRight, Changed),
      Key(ShiftKey(KeyDown), Changed), Key(Undo, 3), Key(Undo, 2), Key(RedoY, 3)}},
    {"ANewChangeClearsTheRedoList",
     {Press(160, 288, Load), MoveTo(200, 288, Changed), Release(1), Key(Undo, Load), Key(KeyLeft, Changed),
      Key(RedoY, 4), Key(RedoShift, 4), Key(Undo, Load)}},
    {"UndoAndRedoStopAtTheEnds",
     {Key(Undo, Load), Menu(MenuFindPlate, Changed), Key(Undo, Load), Key(Undo, Load), Key(RedoY, 1),
      Key(RedoY, 1)}},
    {"ACommandInTheMiddleOfADragSplitsIt",
     {Press(160, 288, Load), MoveTo(170, 288, Changed), Menu(MenuFindPlate, Changed), MoveTo(175, 288, Changed),
      Release(3), Key(Undo, 2), Key(Undo, 1), Key(Undo, Load), Key(RedoY, 1)}},
    {"ALoadStartsANewHistory",
     {Press(160, 288, Load), MoveTo(200, 288, Changed), Release(1), DropAgain(Load), Key(Undo, Load),
      Key(RedoY, Load)}},
};

class SelectionHistoryTable : public AppTest, public testing::WithParamInterface<HistoryCase> {};

}  // namespace

TEST_P(SelectionHistoryTable, TakesBackAndRedoesWholeChanges) {
    const std::string photo = folder.File("teller.jpg");
    ASSERT_TRUE(WriteBytes(photo, EncodeTestJpeg(MakeEllipsePlatePhoto({500, 360, 250, 180, 140, 140, 0, 3}))));
    BuildMainMenu();
    HeadlessQueueDrop(photo);
    RunEventLoop();
    ASSERT_EQ(appState.SelectionRect, (CanvasRect{108, 468, 150, 650}));
    const CanvasRect loaded = appState.SelectionRect;
    std::vector<CanvasRect> after;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        switch (step.kind) {
            case Step::Press: HeadlessQueueEvent(ButtonDownEvent, step.a, step.b); break;
            case Step::Move: HeadlessQueueEvent(MouseMoveEvent, step.a, step.b); break;
            case Step::Release: HeadlessQueueEvent(ButtonUpEvent, step.a, step.b); break;
            case Step::Key: HeadlessQueuePageKey(step.a); break;
            case Step::Menu: HeadlessQueueMenu(step.a); break;
            case Step::Drop: HeadlessQueueDrop(photo); break;
        }
        RunEventLoop();
        const CanvasRect now = appState.SelectionRect;
        if (step.sameAs == Changed) {
            EXPECT_FALSE(now == (after.empty() ? loaded : after.back())) << "the step changed nothing";
        } else {
            const CanvasRect& wanted = step.sameAs == Load ? loaded : after[step.sameAs];
            EXPECT_EQ(now, wanted) << "got " << now.top << "," << now.bottom << "," << now.left << "," << now.right;
        }
        after.push_back(now);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionHistoryTable, testing::ValuesIn(HistoryCases),
                         [](const testing::TestParamInfo<HistoryCase>& info) { return info.param.name; });

// In a series each photo keeps its own history for the session: paging away and back
// undoes that photo's changes, never another's.
TEST_F(AppTest, EachSeriesPhotoKeepsItsOwnHistory) {
    const EllipsePlateScene scene{500, 360, 250, 180, 140, 140, 0, 3};
    for (const char* name : {"a.jpg", "b.jpg"})
        ASSERT_TRUE(WriteBytes(folder.File(name), EncodeTestJpeg(MakeEllipsePlatePhoto(scene))));
    SetFolderSeries();
    BuildMainMenu();
    StartSeriesKeys();
    RunEventLoop();
    const CanvasRect found = appState.SelectionRect;  // the finder's, alike on both photos
    auto moved = [&](int32_t dx, int32_t dy) {
        return CanvasRect{found.top + dy, found.bottom + dy, found.left + dx, found.right + dx};
    };
    // a: one pixel right; b: ten down, then one left.
    HeadlessQueuePageKey(KeyRight);
    HeadlessQueuePageKey(KeyPageDown);
    HeadlessQueuePageKey(ShiftKey(KeyDown));
    HeadlessQueuePageKey(KeyLeft);
    HeadlessQueuePageKey(KeyPageUp);
    HeadlessQueueYesNo(true);  // closing with both changed asks
    RunEventLoop();
    EXPECT_EQ(SeriesPosition(), 0);
    EXPECT_EQ(appState.SelectionRect, moved(1, 0));
    HeadlessQueuePageKey(CtrlKey('z'));
    HeadlessQueuePageKey(CtrlKey('z'));  // a has no more to take back
    HeadlessQueueYesNo(true);
    RunEventLoop();
    EXPECT_EQ(appState.SelectionRect, found);
    HeadlessQueuePageKey(KeyPageDown);
    HeadlessQueuePageKey(CtrlKey('z'));
    HeadlessQueueYesNo(true);
    RunEventLoop();
    EXPECT_EQ(SeriesPosition(), 1);
    EXPECT_EQ(appState.SelectionRect, moved(0, 10));
    // Back on a, its redo is still there.
    HeadlessQueuePageKey(KeyPageUp);
    HeadlessQueuePageKey(CtrlKey('y'));
    HeadlessQueueYesNo(true);
    RunEventLoop();
    EXPECT_EQ(appState.SelectionRect, moved(1, 0));
    ClearSeries();
}

namespace {

struct ArrowCase {
    const char* name;
    CanvasRect selection;
    int32_t key;
    CanvasRect expected;
};

void PrintTo(const ArrowCase& c, std::ostream* os) { *os << c.name; }

class ArrowKeys : public AppTest, public testing::WithParamInterface<ArrowCase> {};

// The photo is {30, 430, 50, 650} (top, bottom, left, right).
const ArrowCase ArrowCases[] = {
    {"RightMovesOnePixel", {100, 300, 200, 400}, KeyRight, {100, 300, 201, 401}},
    {"ShiftDownMovesTen", {100, 300, 200, 400}, ShiftKey(KeyDown), {110, 310, 200, 400}},
    {"ShiftUpAndShiftLeft", {100, 300, 200, 400}, ShiftKey(KeyUp), {90, 290, 200, 400}},
    {"AgainstTheLeftEdgeTheTrailingEdgeStillMoves", {100, 300, 55, 255}, ShiftKey(KeyLeft), {100, 300, 50, 245}},
    {"ExactlyOntoTheEdgeIsNoCorrection", {100, 300, 51, 251}, KeyLeft, {100, 300, 50, 250}},
    {"AtTheRightEdge", {100, 300, 400, 650}, KeyRight, {100, 300, 401, 650}},
    {"AtTheTopEdge", {30, 230, 200, 400}, KeyUp, {30, 229, 200, 400}},
    {"AtTheBottomEdge", {300, 430, 200, 400}, ShiftKey(KeyDown), {310, 430, 200, 400}},
    {"AtMinimumWidthAtTheRightEdge", {100, 300, 598, 650}, ShiftKey(KeyRight), {100, 300, 598, 650}},
};

// Where a drag's minimum-size correction pushes an edge past the photo (and ends the
// drag), a key leaves the selection where it is: pressed again and again, it would
// otherwise walk the selection off the photo a step at a time.
const ArrowCase PastThePhotoCases[] = {
    {"AtMinimumWidthAgainstTheLeftEdge", {100, 300, 50, 102}, KeyLeft, {100, 300, 50, 102}},
    {"AtMinimumHeightAgainstTheTopEdge", {30, 82, 200, 400}, ShiftKey(KeyUp), {30, 82, 200, 400}},
};

}  // namespace

// An arrow key moves the whole selection exactly as dragging its middle by the same
// step does: the same edge and minimum-size corrections, in the same order.
TEST_P(ArrowKeys, MoveTheSelectionAsADragWould) {
    const ArrowCase& c = GetParam();
    ShowPhoto(MakeTestPicture(600, 400));
    TakeWindowKeys();
    appState.SelectionRect = c.selection;
    HeadlessQueuePageKey(c.key);
    RunEventLoop();
    EXPECT_EQ(appState.SelectionRect, c.expected);
    EXPECT_EQ(appState.dragActive, 0);

    // The same step as a drag of the selection's middle.
    const int32_t step = (c.key & ShiftKey(0)) ? 10 : 1;
    const int32_t plain = c.key & ~ShiftKey(0);
    const int32_t dx = plain == KeyLeft ? -step : plain == KeyRight ? step : 0;
    const int32_t dy = plain == KeyUp ? -step : plain == KeyDown ? step : 0;
    appState.SelectionRect = c.selection;
    const int32_t x = (c.selection.left + c.selection.right) / 2, y = (c.selection.top + c.selection.bottom) / 2;
    HeadlessQueueEvent(ButtonDownEvent, x, y);
    HeadlessQueueEvent(MouseMoveEvent, x + dx, y + dy);
    HeadlessQueueEvent(ButtonUpEvent, x + dx, y + dy);
    RunEventLoop();
    EXPECT_EQ(appState.SelectionRect, c.expected) << "a drag by the same step";
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrowKeys, testing::ValuesIn(ArrowCases),
                         [](const testing::TestParamInfo<ArrowCase>& info) { return info.param.name; });

class ArrowKeysAtThePhotosEdge : public AppTest, public testing::WithParamInterface<ArrowCase> {};

TEST_P(ArrowKeysAtThePhotosEdge, NeverTakeTheSelectionOffThePhoto) {
    const ArrowCase& c = GetParam();
    ShowPhoto(MakeTestPicture(600, 400));
    TakeWindowKeys();
    appState.SelectionRect = c.selection;
    for (int press = 0; press < 3; ++press) HeadlessQueuePageKey(c.key);
    RunEventLoop();
    EXPECT_EQ(appState.SelectionRect, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrowKeysAtThePhotosEdge, testing::ValuesIn(PastThePhotoCases),
                         [](const testing::TestParamInfo<ArrowCase>& info) { return info.param.name; });

TEST_F(AppTest, ArrowKeysWithoutAPhotoDoNothing) {
    TakeWindowKeys();
    appState.SelectionRect = CanvasRect{100, 300, 200, 400};
    HeadlessQueuePageKey(KeyLeft);
    HeadlessQueuePageKey(CtrlKey('z'));
    RunEventLoop();
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{100, 300, 200, 400}));
    EXPECT_EQ(HeadlessWindowPasses(), 0);
}
