// "automatische Auswahl" end to end through the headless window, on generated photos.
#include <cstdlib>

#include "app_fixture.h"
#include "canvas/canvas.h"
#include "detect/detect.h"
#include "plate_fixture.h"
#include "platform/platform.h"
#include "shell/shell.h"

class DetectPlateTest : public AppTest {
protected:
    static std::string OnlyMessage() {
        const auto& shown = HeadlessShownDialogs();
        if (shown.size() != 1 || shown[0].kind != "message" || shown[0].title != "Kelvara") return "(none or more)";
        return shown[0].text;
    }
};

TEST_F(DetectPlateTest, FindsThePlateTellsTheUserAndRepaintsTheNewSelection) {
    PlateScene scene;  // 1200 x 900, plate radius 380 centred at (600, 450)
    ShowPhoto(MakePlatePhoto(scene));
    HeadlessQueueMenu(MenuAutoSelect);
    RunEventLoop();
    EXPECT_EQ(OnlyMessage(), "Automatische Auswahl ausgeführt!");
    const CanvasRect s = appState.SelectionRect;
    const int32_t centreX = (s.left + s.right) / 2 - 50, centreY = (s.top + s.bottom) / 2 - 30;
    EXPECT_LE(std::abs(centreX - scene.centreX), 4);
    EXPECT_LE(std::abs(centreY - scene.centreY), 4);
    EXPECT_EQ(s.right - s.left, s.bottom - s.top) << "a plate well inside the photo gives a square";
    EXPECT_EQ(HeadlessCanvasPixel(s.left, s.top + 40), Black) << "the canvas shows the new frame";
    EXPECT_EQ(ImagePixel(HeadlessShownDialogs()[0].canvas, s.left, s.top + 40), Black)
        << "the new frame is on show before the message asks the user to look at it";
    EXPECT_EQ(appState.photoWidth, 1200);
    EXPECT_EQ(appState.photoHeight, 900);

    // Again on the same photo, after an edit with the mouse: the same selection from scratch.
    const CanvasRect first = appState.SelectionRect;
    appState.SelectionRect = CanvasRect{100, 300, 100, 300};
    HeadlessQueueMenu(MenuAutoSelect);
    RunEventLoop();
    EXPECT_EQ(appState.SelectionRect, first);
}

TEST_F(DetectPlateTest, AUniformPhotoFailsWithTheMessageAndKeepsTheSelection) {
    // No outlines, so no votes: the centre is the middle of the scanned columns, and
    // no outline cell gives a radius.
    ShowPhoto(MakeUniformPhoto(400, 300, PackColour(250, 250, 250)));
    appState.SelectionRect = CanvasRect{40, 200, 60, 300};
    const DetectionResult result = RunDetection();
    EXPECT_EQ(result.status, DetectionStatus::Failed);
    EXPECT_EQ(result.centreRow, 149);
    EXPECT_EQ(result.centreColumn, 209);
    EXPECT_EQ(result.bestRadius, 0);
    DetectPlate();
    EXPECT_EQ(OnlyMessage(), "Die automatische Auswahl war leider nicht erfolgreich!");
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{40, 200, 60, 300}));
}

TEST_F(DetectPlateTest, TinyPhotosFindNoCentreAndSayNothing) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 5}, {15, 15}, {20, 40}, {21, 27}}) {
        ShowPhoto(MakeNoisePhoto(w, h, 7));
        const CanvasRect before = appState.SelectionRect;
        DetectPlate();
        EXPECT_EQ(appState.SelectionRect, before) << w << "x" << h;
        if (w <= 20) {
            EXPECT_TRUE(HeadlessShownDialogs().empty()) << w << "x" << h;
        }
    }
}

TEST_F(DetectPlateTest, NoisyPhotoWithThousandsOfCurvesRunsCleanly) {
    // Mostly for the sanitizer build: short curves everywhere, dense blocks, no plate.
    ShowPhoto(MakeNoisePhoto(640, 480, 3));
    const DetectionResult result = RunDetection();
    EXPECT_NE(result.status, DetectionStatus::Found);
    ShowPhoto(MakeRingsPhoto(640, 480, 6));
    RunDetection();
}

TEST_F(DetectPlateTest, AStripedMatRunsOutOfVotingWorkAndFailsWithTheMessage) {
    // One outline folded across the whole photo: without a bound this votes for minutes.
    ShowPhoto(MakeStripesPhoto(1000, 600, 20));  // one bar and gap per chord span: the most chords
    appState.SelectionRect = CanvasRect{40, 200, 60, 300};
    DetectPlate();
    EXPECT_EQ(OnlyMessage(), "Die automatische Auswahl war leider nicht erfolgreich!");
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{40, 200, 60, 300}));
}

TEST_F(DetectPlateTest, BeforeAnyLoadTheMenuEntryDoesNothing) {
    HeadlessQueueMenu(MenuAutoSelect);
    RunEventLoop();
    EXPECT_TRUE(HeadlessShownDialogs().empty());
    EXPECT_EQ(appState.EdgeGrid.Size(), 0u);
}
