// Editing the selection with the left button: grab bands, steps and the corrections in their order.
#include <vector>

#include "app_fixture.h"
#include "canvas/canvas.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

struct Point {
    int32_t x, y;
};

// One table row: the press sets the four edge flags, each point in moves is sent as a
// MouseMoveEvent, and expected and stillDragging are checked after the last move.
struct DragCase {
    const char* name;
    CanvasRect photo;
    CanvasRect selection;
    Point press;
    std::vector<Point> moves;
    CanvasRect expected;
    uint8_t left, right, top, bottom;  // flags set by the press
    // 1 when the drag must still be active after the last move; 0 when a correction ended it or
    // the press never started one.
    uint8_t stillDragging;
};

// CanvasRect order: top, bottom, left, right.
constexpr CanvasRect Photo{100, 500, 100, 700};

const DragCase Cases[] = {
    {"CentrePressMovesTheWholeSelectionWithoutAJump", Photo, {200, 400, 200, 500}, {350, 300},
     {{350, 300}, {360, 305}, {365, 290}}, {190, 390, 215, 515}, 0, 0, 0, 0, 1},
    {"PressOnRightColumnCountsAsInsideAndGrabsRight", Photo, {200, 400, 200, 500}, {500, 300},
     {{480, 300}}, {200, 400, 200, 480}, 0, 1, 0, 0, 1},
    {"PressOnBottomRowGrabsBottom", Photo, {200, 400, 200, 500}, {350, 400},
     {{350, 390}}, {200, 390, 200, 500}, 0, 0, 0, 1, 1},
    {"PressAtLeftPlus25GrabsLeft", Photo, {200, 400, 200, 500}, {225, 300},
     {{235, 300}}, {200, 400, 210, 500}, 1, 0, 0, 0, 1},
    {"PressAtLeftPlus26DoesNot", Photo, {200, 400, 200, 500}, {226, 300},
     {{236, 300}}, {200, 400, 210, 510}, 0, 0, 0, 0, 1},
    {"TopLeftCornerDragsLeftAndTopTogether", Photo, {200, 400, 200, 500}, {210, 210},
     {{230, 240}}, {230, 400, 220, 500}, 1, 0, 1, 0, 1},
    {"WholeMoveAgainstThePhotoEdgeNarrowsAndEndsTheDrag", Photo, {200, 400, 105, 305}, {200, 300},
     {{190, 300}, {180, 300}}, {200, 400, 100, 295}, 0, 0, 0, 0, 0},
    {"MinimumSizeMovesTheLeftEdgePastThePhoto", Photo, {200, 400, 100, 200}, {195, 300},
     {{135, 300}}, {200, 400, 88, 140}, 0, 1, 0, 0, 0},
    {"LeftEdgeDraggedRightStopsAtWidth52", Photo, {200, 400, 200, 300}, {210, 300},
     {{250, 300}, {270, 300}}, {200, 400, 248, 300}, 1, 0, 0, 0, 0},
    {"ExactlyOnThePhotoEdgeIsNoCorrection", Photo, {200, 400, 110, 300}, {250, 300},
     {{240, 300}, {240, 300}}, {200, 400, 100, 290}, 0, 0, 0, 0, 1},
    {"PointerOutsideJumpsTowardsTopLeftAndIsCorrected", Photo, {200, 400, 200, 500}, {350, 300},
     {{-1, -1}}, {47, 99, 97, 149}, 0, 0, 0, 0, 0},
    {"NarrowSelectionGrabsBothSidesAndWidensTo52", Photo, {200, 400, 300, 340}, {320, 300},
     {{330, 300}}, {200, 400, 298, 350}, 1, 1, 0, 0, 0},
    {"PressOutsideTheSelectionStartsNothing", Photo, {200, 400, 200, 500}, {150, 150},
     {{160, 160}}, {200, 400, 200, 500}, 0, 0, 0, 0, 0},
};

}  // namespace

// Combines the AppTest state with one DragCase per instance.
class DragRules : public AppTest, public testing::WithParamInterface<DragCase> {};

TEST_P(DragRules, PressThenMoves) {
    const DragCase& c = GetParam();
    appState.photoLoaded = 1;
    appState.PhotoRect = c.photo;
    appState.SelectionRect = c.selection;
    HeadlessSetPointer(c.press.x, c.press.y);
    // The press itself must not ask for a redraw; only moves during a drag do.
    EXPECT_FALSE(HandleEvent(ButtonDownEvent));
    EXPECT_EQ(appState.dragLeft, c.left);
    EXPECT_EQ(appState.dragRight, c.right);
    EXPECT_EQ(appState.dragTop, c.top);
    EXPECT_EQ(appState.dragBottom, c.bottom);
    for (const Point& p : c.moves) {
        // The expected return is whether a drag was active before this move. The move that ends a
        // drag still returns true, and later moves return false.
        const bool wasDragging = appState.dragActive == 1;
        HeadlessSetPointer(p.x, p.y);
        EXPECT_EQ(HandleEvent(MouseMoveEvent), wasDragging);
    }
    EXPECT_EQ(appState.SelectionRect, c.expected)
        << "got top " << appState.SelectionRect.top << " bottom " << appState.SelectionRect.bottom << " left "
        << appState.SelectionRect.left << " right " << appState.SelectionRect.right;
    EXPECT_EQ(appState.dragActive, c.stillDragging);
}

// Each case's name becomes the test name, so names must stay unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DragRules, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A press at x 205 grabs the left edge. After the release, a move to 250 must leave the selection
// as it was, although dragLeft is still 1.
TEST_F(AppTest, ReleaseEndsTheDragAndKeepsTheEdgeFlags) {
    appState.photoLoaded = 1;
    appState.PhotoRect = Photo;
    appState.SelectionRect = CanvasRect{200, 400, 200, 500};
    HeadlessSetPointer(205, 300);
    HandleEvent(ButtonDownEvent);
    HeadlessSetPointer(-1, -1);  // released outside the window: still delivered, still ends the drag
    HandleEvent(ButtonUpEvent);
    EXPECT_EQ(appState.dragActive, 0);
    EXPECT_EQ(appState.dragLeft, 1);
    HeadlessSetPointer(250, 300);
    EXPECT_FALSE(HandleEvent(MouseMoveEvent));
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{200, 400, 200, 500}));
}

// The second press at (150, 150) lies outside the selection. It clears the edge flags but keeps
// the drag and its reference point, so the later move shifts the whole by 10 in x and 20 in y.
TEST_F(AppTest, PressOutsideDuringADragClearsTheFlagsAndTheDragMovesTheWhole) {
    appState.photoLoaded = 1;
    appState.PhotoRect = Photo;
    appState.SelectionRect = CanvasRect{200, 400, 200, 500};
    HeadlessSetPointer(205, 300);
    HandleEvent(ButtonDownEvent);
    HeadlessSetPointer(150, 150);
    HandleEvent(ButtonDownEvent);
    EXPECT_EQ(appState.dragActive, 1);
    EXPECT_EQ(appState.dragLeft, 0);
    HeadlessSetPointer(215, 320);  // step from the last accepted press at (205, 300)
    EXPECT_TRUE(HandleEvent(MouseMoveEvent));
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{220, 420, 210, 510}));
}

// With photoLoaded never set, a press inside the selection clears both preset flags and starts no
// drag.
TEST_F(AppTest, WithoutAPhotoAPressOnlyClearsTheFlags) {
    appState.SelectionRect = CanvasRect{200, 400, 200, 500};
    appState.dragLeft = appState.dragTop = 1;
    HeadlessSetPointer(300, 300);
    HandleEvent(ButtonDownEvent);
    EXPECT_EQ(appState.dragActive, 0);
    EXPECT_EQ(appState.dragLeft + appState.dragTop, 0);
}

// The move queued after the button release is not a drag move, so it neither paints nor shifts the
// selection. The net step from (350, 300) to (340, 310) moves the whole by -10 in x and +10 in y.
TEST_F(AppTest, EachHandledDragMoveRepaintsThroughTheLoop) {
    appState.photoLoaded = 1;
    WorkPhoto = CreateZeroImage(600, 400, PixelFormat::Rgb24);
    appState.PhotoRect = Photo;
    appState.SelectionRect = CanvasRect{200, 400, 200, 500};
    HeadlessQueueEvent(ButtonDownEvent, 350, 300);
    HeadlessQueueEvent(MouseMoveEvent, 350, 300);  // same place: no change, still a redraw
    HeadlessQueueEvent(MouseMoveEvent, 340, 310);
    HeadlessQueueEvent(ButtonUpEvent, 340, 310);
    HeadlessQueueEvent(MouseMoveEvent, 330, 310);
    RunEventLoop();
    EXPECT_EQ(HeadlessWindowPasses(), 2 * 2) << "photo and overlay for each of the two drag moves";
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{210, 410, 190, 490}));
    // Canvas pixel at x 190, y 210: the selection's new left and top.
    EXPECT_EQ(HeadlessCanvasPixel(190, 210), Black);
}
