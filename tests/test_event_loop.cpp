// Start-up, the event loop's bursts and closing, and the dispatch table.
#include "app_fixture.h"
#include "canvas/canvas.h"
#include "platform/platform.h"
#include "shell/shell.h"

using EventLoop = AppTest;

// RunKelvara drives the whole program from the headless script. The start-up clear and the repaint
// must leave every canvas pixel Background, and the platform must report its resources released.
TEST_F(EventLoop, StartsWithALightGreyCanvasAndEndsWithExitCodeZeroOnClose) {
    HeadlessQueueEvent(RepaintEvent);
    HeadlessQueueEvent(CloseEvent);
    EXPECT_EQ(RunKelvara(), 0);
    EXPECT_EQ(HeadlessTakenEvents(), (std::vector<int32_t>{RepaintEvent, CloseEvent}));
    EXPECT_EQ(CountCanvas(Background), CanvasArea());
    EXPECT_TRUE(HeadlessReleased());
    EXPECT_TRUE(HeadlessShownDialogs().empty());
}

// StartScript restarts the headless platform with each config, so two cases are tried: a missing
// window, and a window without a menu. In both, no event is taken from the queue and nothing is
// painted.
TEST_F(EventLoop, WindowOrMenuThatCannotBeCreatedEndsQuietlyWithZero) {
    for (bool windowOpens : {false, true}) {
        HeadlessConfig config;
        config.windowOpens = windowOpens;
        config.menuOpens = false;
        StartScript(config);
        HeadlessQueueMenu(MenuLoad);
        EXPECT_EQ(RunKelvara(), 0);
        EXPECT_TRUE(HeadlessTakenEvents().empty());
        EXPECT_EQ(HeadlessWindowPasses(), 0);
        EXPECT_TRUE(HeadlessReleased());
    }
}

// The close ends the loop while the queued menu command is still pending in the same burst. An
// empty dialog list shows that the load never opened its file dialog.
TEST_F(EventLoop, CloseInMidBurstLeavesTheRestOfTheBurstUnhandled) {
    HeadlessQueueEvent(RepaintEvent);
    HeadlessQueueEvent(CloseEvent);
    HeadlessQueueMenu(MenuLoad);
    RunKelvara();
    EXPECT_EQ(HeadlessTakenEvents(), (std::vector<int32_t>{RepaintEvent, CloseEvent}));
    EXPECT_TRUE(HeadlessShownDialogs().empty()) << "the load behind the close must not run";
}

// HeadlessQueueBurstEnd makes the next poll return nothing, which sends the loop back to a
// blocking wait.
TEST_F(EventLoop, DrainsEachBurstAndBlocksAgainAfterAnEmptyPoll) {
    HeadlessQueueEvent(MouseMoveEvent, 5, 5);
    HeadlessQueueEvent(ButtonUpEvent, 5, 5);
    HeadlessQueueBurstEnd();
    HeadlessQueueEvent(RepaintEvent);
    HeadlessQueueBurstEnd();
    RunKelvara();
    // wait, poll, poll -> 0, wait, poll -> 0, wait -> close (script exhausted)
    EXPECT_EQ(HeadlessTakenEvents(), (std::vector<int32_t>{MouseMoveEvent, ButtonUpEvent, NoEvent, RepaintEvent,
                                                           NoEvent, CloseEvent}));
    // Start-up clear plus the repaint's clear and redraw; the mouse and the empty polls paint nothing.
    EXPECT_EQ(HeadlessWindowPasses(), 1 + 1);
}

// With no photo loaded, detection, save and id 99 each open no dialog and paint nothing beyond the
// start-up clear.
TEST_F(EventLoop, DetectionAndSaveBeforeAnyLoadDoNothing) {
    HeadlessQueueMenu(MenuAutoSelect);
    HeadlessQueueMenu(MenuSave);
    HeadlessQueueMenu(99);
    RunKelvara();
    EXPECT_TRUE(HeadlessShownDialogs().empty());
    EXPECT_EQ(HeadlessWindowPasses(), 1) << "only the start-up clear";
    EXPECT_EQ(appState.photoLoaded, 0);
}

// event is passed to HandleEvent with dragActive preset; redraw is the return value expected from
// it.
struct DispatchCase {
    int32_t event;
    bool dragActive;
    bool redraw;
};

class Dispatch : public AppTest, public testing::WithParamInterface<DispatchCase> {};

// No photo is loaded here, so only the return value of HandleEvent is checked.
TEST_P(Dispatch, ReturnsTrueOnlyForAMoveDuringADrag) {
    const DispatchCase c = GetParam();
    appState.dragActive = c.dragActive;
    HeadlessSetPointer(10, 10);
    EXPECT_EQ(HandleEvent(c.event), c.redraw);
}

// 256 and -1 lie outside the named events and must return false whether or not a drag is active.
INSTANTIATE_TEST_SUITE_P(Events, Dispatch,
                         testing::Values(DispatchCase{MouseMoveEvent, false, false},
                                         DispatchCase{MouseMoveEvent, true, true},
                                         DispatchCase{ButtonDownEvent, false, false},
                                         DispatchCase{ButtonUpEvent, true, false},
                                         DispatchCase{DoubleClickEvent, true, false},
                                         DispatchCase{RepaintEvent, false, false},
                                         DispatchCase{MenuEvent, false, false}, DispatchCase{256, true, false},
                                         DispatchCase{-1, false, false}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so -1 is
                             // named as event0.
                             return "event" + std::to_string(info.param.event < 0 ? 0 : info.param.event) +
                                    (info.param.dragActive ? "_dragging" : "_idle");
                         });

// The double click inside the selection must not start a drag. The later move then runs through
// the loop without a window pass and without changing the selection.
TEST_F(EventLoop, DoubleClickStartsNoDragAndIdleMovesCauseNoRedraw) {
    appState.photoLoaded = 1;
    appState.PhotoRect = appState.SelectionRect = CanvasRect{100, 300, 100, 400};
    HeadlessSetPointer(200, 200);
    HandleEvent(DoubleClickEvent);
    EXPECT_EQ(appState.dragActive, 0);
    const int32_t passes = HeadlessWindowPasses();
    HeadlessQueueEvent(MouseMoveEvent, 210, 210);
    RunEventLoop();
    EXPECT_EQ(HeadlessWindowPasses(), passes);
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{100, 300, 100, 400}));
}

// The 200 x 100 photo keeps the PhotoRect it got when loaded: left 300 and top 238 are not
// recentred for the 1000-pixel width, and the selection still equals that rectangle.
TEST_F(EventLoop, ResizeKeepsPhotoAndSelectionAndTheRepaintPaintsThemAtTheSamePlace) {
    HeadlessQueueOpenAnswer(WritePhoto(200, 100));
    HeadlessQueueMenu(MenuLoad);
    HeadlessQueueBurstEnd();
    HeadlessQueueResize(1000, 700);
    RunEventLoop();
    EXPECT_EQ(appState.PhotoRect, (CanvasRect{238, 338, 300, 500}));
    EXPECT_EQ(appState.SelectionRect, appState.PhotoRect);
    EXPECT_EQ(HeadlessCanvas().width, 1000);
    EXPECT_EQ(HeadlessCanvasPixel(999, 679), Background) << "the new area is repainted by the RepaintEvent";
    EXPECT_EQ(HeadlessCanvasPixel(300, 238), Black) << "frame at the photo's top-left corner";
}
