// The plate finder on generated photos with a known ellipse, and "Teller finden"
// through the headless window.
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "app_fixture.h"
#include "canvas/canvas.h"
#include "export/export.h"
#include "find/find.h"
#include "find/find_command.h"
#include "plate_fixture.h"
#include "shell/shell.h"

namespace {

double MeanRadius(double a, double b) { return (a + b) / 2; }

// Angles of an ellipse's axis are the same modulo 180 degrees.
double AngleApart(double first, double second) {
    const double d = std::fmod(std::abs(first - second), 180.0);
    return std::min(d, 180 - d);
}

struct FinderCase {
    const char* name;
    EllipsePlateScene scene;
    double centreTolerance, radiusTolerance;  // shares of the true mean radius
    PlateReview review = PlateReview::Ok;
};

std::string CaseName(const testing::TestParamInfo<FinderCase>& info) { return info.param.name; }

class FinderCaseTest : public testing::TestWithParam<FinderCase> {};

TEST_P(FinderCaseTest, FindsThePlateWhereItIs) {
    const FinderCase& c = GetParam();
    const PlateFinding found = FindPlate(MakeEllipsePlatePhoto(c.scene));
    ASSERT_TRUE(found.found);
    const double r = MeanRadius(c.scene.a, c.scene.b);
    const PlateEllipse& e = found.ellipse;
    EXPECT_LE(std::hypot(e.cx - c.scene.centreX, e.cy - c.scene.centreY), c.centreTolerance * r);
    EXPECT_LE(std::abs(MeanRadius(e.a, e.b) - r), c.radiusTolerance * r);
    EXPECT_EQ(found.review, c.review);
    EXPECT_GT(found.confidence, 0.0);
    EXPECT_LE(found.confidence, 1.0);
}

const FinderCase finderCases[] = {
    // From above on a textured table: the radius within 1 %.
    {"RoundOnWood", {900, 600, 450, 300, 220, 220, 0, 1}, 0.01, 0.01},
    {"RoundOffCentreInAPortraitPhoto", {600, 900, 260, 520, 180, 180, 0, 2}, 0.01, 0.01},
    // Small, but a clear rim round a meal of several colours: trusted. (Small round things of
    // one colour, the glasses and dip bowls, are not reported at all; see below.)
    {"SmallPlate", {1200, 800, 500, 380, 140, 140, 0, 3}, 0.02, 0.02},
    // A quarter of its width beyond the left edge.
    {"PartlyOutsideThePhoto", {900, 600, 110, 300, 220, 220, 0, 4}, 0.02, 0.02},
    // A grey plate on a red and white checked cloth, hardly lighter or darker than the white
    // checks: its rim is traced where the busy cloth ends, a little inside the edge.
    {"GreyPlateOnCheckedCloth", {1200, 800, 700, 420, 230, 230, 0, 5, 0, 0, DishShape::Ellipse, 0, 30, 190}, 0.01,
     0.04},
};
INSTANTIATE_TEST_SUITE_P(Scenes, FinderCaseTest, testing::ValuesIn(finderCases), CaseName);

// A small grey plate on coarse checks (some 12 working pixels): the edges' density must be
// blurred over a whole check, or the edge where the cloth ends wavers with the checks it cuts
// and yields no arc. Traced where the busy cloth ends, a little inside the plate's edge.
TEST(PlateFinder, FindsASmallGreyPlateOnCoarseChecks) {
    const struct {
        int32_t checkSide, plateGrey;
        double radius;
    } cases[] = {{36, 180, 130}, {36, 190, 120}, {34, 180, 140}};
    for (const auto& c : cases) {
        const EllipsePlateScene scene{1200, 800, 700, 420, c.radius, c.radius, 0, 5, 0, 0, DishShape::Ellipse, 0,
                                      c.checkSide, c.plateGrey};
        const PlateFinding found = FindPlate(MakeEllipsePlatePhoto(scene));
        ASSERT_TRUE(found.found) << "checks " << c.checkSide << ", grey " << c.plateGrey << ", radius " << c.radius;
        EXPECT_LE(std::hypot(found.ellipse.cx - scene.centreX, found.ellipse.cy - scene.centreY), 0.03 * c.radius);
        EXPECT_LE(std::abs(MeanRadius(found.ellipse.a, found.ellipse.b) - c.radius), 0.08 * c.radius);
    }
}

TEST(PlateFinder, ATiltedPlateGivesItsAxesAndAngle) {
    // Tipped away from the camera, 1 : 0.6, the long axis a little off level by the camera's roll.
    const EllipsePlateScene scene{1000, 700, 500, 350, 300, 180, 6, 5};
    const PlateFinding found = FindPlate(MakeEllipsePlatePhoto(scene));
    ASSERT_TRUE(found.found);
    EXPECT_NEAR(found.ellipse.a, scene.a, 0.015 * scene.a);
    EXPECT_NEAR(found.ellipse.b, scene.b, 0.015 * scene.a);
    EXPECT_LE(AngleApart(found.ellipse.angle, scene.angleDegrees), 2.0);
    EXPECT_GE(found.ellipse.angle, 0.0);
    EXPECT_LT(found.ellipse.angle, 180.0);
}

TEST(PlateFinder, ReportsNoPlateWhereThereIsNone) {
    const struct {
        const char* name;
        Image photo;
    } photos[] = {
        {"wood only", MakeTablePhoto(900, 600, 1)},
        // Light, round, calm inside, on a clean edge, but lumpy: a bread roll or a splash.
        {"lumpy round thing", MakeEllipsePlatePhoto({900, 600, 450, 300, 110, 110, 0, 1, 0.04, 7})},
        {"random pixels", MakeNoisePhoto(640, 480, 2)},
        {"uniform", MakeUniformPhoto(800, 600, PackColour(250, 250, 250))},
        {"tiny", MakeEllipsePlatePhoto({16, 12, 8, 6, 5, 5, 0, 1})},
        {"one pixel", MakeUniformPhoto(1, 1, PackColour(9, 9, 9))},
        {"empty", Image{}},
    };
    for (const auto& p : photos) EXPECT_FALSE(FindPlate(p.photo).found) << p.name;
}

// Dishes that are not round plates seen upright: their outlines are smooth and most of
// them lie close to an ellipse, but no round plate gives that ellipse or those corners.
TEST(PlateFinder, DishesThatAreNotRoundPlatesAreNotFound) {
    const struct {
        const char* name;
        EllipsePlateScene scene;
    } dishes[] = {
        {"square plate with rounded corners", {900, 700, 450, 350, 230, 230, 20, 6, 0, 0, DishShape::RoundedSquare}},
        {"oval platter from above, long axis at 45 degrees", {900, 700, 450, 350, 280, 170, 45, 7}},
        {"oval platter from above, long axis upright", {700, 900, 350, 450, 300, 200, 90, 8}},
        {"hexagonal plate", {900, 700, 450, 350, 240, 240, 10, 9, 0, 0, DishShape::Hexagon}},
    };
    for (const auto& dish : dishes) EXPECT_FALSE(FindPlate(MakeEllipsePlatePhoto(dish.scene)).found) << dish.name;
}

// A small plate is found by its rim, not by its well: the rim's calm band lies in the blur
// of its edge, and the well inside is as true an ellipse. A round thing that small is a
// plate when it holds a meal; a glass seen from above, its thin wall round one colour, is
// none however round it is.
TEST(PlateFinder, ASmallPlateIsFoundByItsRimAndAGlassIsNot) {
    EllipsePlateScene scene{900, 600, 420, 320, 100, 100, 0, 3};
    const PlateFinding plate = FindPlate(MakeEllipsePlatePhoto(scene));
    ASSERT_TRUE(plate.found);
    EXPECT_NEAR(plate.ellipse.a, scene.a, 0.03 * scene.a);
    scene.rimWidth = 5;
    for (const uint32_t inside : {0x6e1426u, 0xd8a23cu, 0xf4f4f0u}) {  // red wine, beer, milk
        scene.insideColour = inside;
        EXPECT_FALSE(FindPlate(MakeEllipsePlatePhoto(scene)).found) << std::hex << inside;
    }
}

// An oval platter seen from above with its long axis level has the outline of a round plate
// tipped away from the camera. Its rim tells them apart: a round plate's rim narrows with the
// tilt as much as the outline does, a platter's is as wide at the ends as at the sides.
TEST(PlateFinder, AnOvalPlatterIsToldFromATiltedPlateByItsRim) {
    EllipsePlateScene scene{1000, 700, 500, 350, 300, 180, 3, 5};
    const PlateFinding plate = FindPlate(MakeEllipsePlatePhoto(scene));
    ASSERT_TRUE(plate.found);
    EXPECT_NEAR(plate.ellipse.a, scene.a, 0.015 * scene.a);
    for (const double rimWidth : {25.0, 40.0}) {
        scene.rimWidth = rimWidth;
        const PlateFinding platter = FindPlate(MakeEllipsePlatePhoto(scene));
        // Whatever else is found (the heap of food is drawn as a true ellipse), not the platter.
        EXPECT_TRUE(!platter.found || platter.ellipse.a < 0.6 * scene.a) << "rim " << rimWidth;
    }
}

// A dark plate at a tilt whose lip shows as a darker line: the line's inner edge runs just
// inside the outline at the same width all round, as a platter's rim band would, but it is the
// lip, not a band, and the plate is found by its rim.
TEST(PlateFinder, ATiltedPlateWithADarkLipIsNotTakenForAPlatter) {
    for (const double lipWidth : {4.0, 5.0}) {
        EllipsePlateScene scene{1000, 700, 500, 350, 200, 120, 0, 5};
        scene.plateGrey = 70;
        scene.lipWidth = lipWidth;
        scene.lipLift = -40;
        const PlateFinding plate = FindPlate(MakeEllipsePlatePhoto(scene));
        ASSERT_TRUE(plate.found) << "lip " << lipWidth;
        EXPECT_NEAR(plate.ellipse.a, scene.a, 0.03 * scene.a) << "lip " << lipWidth;
        EXPECT_NEAR(plate.ellipse.b, scene.b, 0.03 * scene.b) << "lip " << lipWidth;
    }
}

// How flat an outline may be is the same for the finished result as for a first guess: an
// outline just flatter than a plate tipped as far as a photo shows one, whose refined fit came
// out on a true ellipse of that flatness, is not taken; one just rounder is.
TEST(PlateFinder, TheFlatnessLimitHoldsForTheRefinedOutline) {
    const struct {
        double ratio;
        uint32_t seed;
        bool found;
    } cases[] = {{0.39, 5, false}, {0.39, 6, false}, {0.41, 5, true}, {0.41, 6, true}};
    for (const auto& c : cases) {
        const EllipsePlateScene scene{1000, 700, 500, 350, 320, 320 * c.ratio, 0, c.seed};
        const PlateFinding found = FindPlate(MakeEllipsePlatePhoto(scene));
        EXPECT_EQ(found.found, c.found) << c.ratio << " seed " << c.seed;
        if (found.found) EXPECT_NEAR(found.ellipse.b, scene.b, 0.015 * scene.a) << c.ratio << " seed " << c.seed;
    }
}

// A clean rim on a true ellipse is trusted; an outline that only just passes as round
// (lumpy by over 2 % of its radius, just within what the finder accepts) is found but
// flagged, with a confidence well below the clear one.
TEST(PlateFinder, AClearPlateIsTrustedAndADoubtfulOneFlagged) {
    const PlateFinding clear = FindPlate(MakeEllipsePlatePhoto({900, 600, 450, 300, 220, 220, 0, 1}));
    ASSERT_TRUE(clear.found);
    EXPECT_EQ(clear.review, PlateReview::Ok);
    EXPECT_GT(clear.confidence, 0.9);
    // Seven gentle lobes: the lumpy outline itself is found, not something inside it, and
    // flagged for the regular way its edge strays from an ellipse.
    const PlateFinding doubtful = FindPlate(MakeEllipsePlatePhoto({900, 600, 450, 300, 220, 220, 0, 1, 0.024, 7}));
    ASSERT_TRUE(doubtful.found);
    EXPECT_NEAR(MeanRadius(doubtful.ellipse.a, doubtful.ellipse.b), 220, 0.03 * 220);
    EXPECT_EQ(doubtful.review, PlateReview::Check);
    EXPECT_LT(doubtful.confidence, 0.5);
}

// A deep plate at a tilt: inside its rim the band's inner edge, a true ellipse with a calm
// inside, lies towards the far side, and below the near rim its outer wall shows as a darker
// band. The rim is found, not the well and not the wall's lower edge.
TEST(PlateFinder, ADeepPlateAtATiltIsFoundByItsRim) {
    const struct {
        double b, wellLift, wallHeight;
    } cases[] = {{180, 0.12, 14}, {200, 0.16, 10}, {170, 0.1, 10}};
    for (const auto& c : cases) {
        const EllipsePlateScene scene{1000, 700, 500, 330, 300, c.b, 0, 5, 0, 0, DishShape::Ellipse, 0, 0, 0, 0,
                                      c.wellLift, c.wallHeight};
        const PlateFinding found = FindPlate(MakeEllipsePlatePhoto(scene));
        ASSERT_TRUE(found.found) << "b " << c.b;
        const double r = MeanRadius(scene.a, scene.b);
        EXPECT_LE(std::hypot(found.ellipse.cx - scene.centreX, found.ellipse.cy - scene.centreY), 0.03 * r)
            << "b " << c.b;
        EXPECT_NEAR(MeanRadius(found.ellipse.a, found.ellipse.b), r, 0.03 * r) << "b " << c.b;
    }
}

// Cut by the frame on both sides, only the top and bottom of the rim are in the photo: the
// ellipse is held to what those arcs give, not drawn out along the frame.
TEST(PlateFinder, APlateCutByTheFrameLeftAndRightKeepsItsSize) {
    const EllipsePlateScene scenes[] = {
        {800, 1000, 400, 500, 450, 450, 0, 1},
        {800, 1000, 390, 510, 470, 440, 0, 2},
    };
    for (const EllipsePlateScene& scene : scenes) {
        const PlateFinding found = FindPlate(MakeEllipsePlatePhoto(scene));
        ASSERT_TRUE(found.found) << "a " << scene.a;
        const double r = MeanRadius(scene.a, scene.b);
        EXPECT_LE(std::hypot(found.ellipse.cx - scene.centreX, found.ellipse.cy - scene.centreY), 0.03 * r) << "a " << scene.a;
        EXPECT_NEAR(found.ellipse.a, scene.a, 0.03 * scene.a);
        EXPECT_NEAR(found.ellipse.b, scene.b, 0.03 * scene.a);
    }
}

// A result is trusted only where a second look on a smaller copy finds it again: the plate's
// own rim holds, an outline a fifth of the radius away (where a first look leaning on other
// edges might have ended) does not.
TEST(PlateFinder, AResultThatMovesWithASmallRescaleIsFlagged) {
    const EllipsePlateScene scene{900, 600, 450, 300, 220, 220, 0, 1};
    const Image photo = MakeEllipsePlatePhoto(scene);
    const PlateEllipse rim{scene.centreX, scene.centreY, scene.a, scene.b, 0};
    EXPECT_TRUE(FoundAgainAtSmallerScale(photo, rim));
    for (const PlateEllipse& elsewhere : {PlateEllipse{scene.centreX + 45, scene.centreY, scene.a, scene.b, 0},
                                          PlateEllipse{scene.centreX, scene.centreY, 1.25 * scene.a, 1.25 * scene.b, 0}})
        EXPECT_FALSE(FoundAgainAtSmallerScale(photo, elsewhere)) << elsewhere.cx << " " << elsewhere.a;
    // Nothing to be found at all says nothing either way.
    EXPECT_TRUE(FoundAgainAtSmallerScale(MakeTablePhoto(900, 600, 1), rim));
}

// Paints a ring round (cx, cy) from radius `from` out to `to` with the colour `at` gives.
template <typename Colour>
void PaintRing(Image& photo, double cx, double cy, double from, double to, Colour at) {
    for (int32_t y = 0; y < photo.height; ++y)
        for (int32_t x = 0; x < photo.width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d < from || d > to) continue;
            const uint32_t colour = at(x, y);
            uint8_t* p = photo.Row(y) + 3 * x;
            p[0] = static_cast<uint8_t>(colour >> 16);
            p[1] = static_cast<uint8_t>(colour >> 8);
            p[2] = static_cast<uint8_t>(colour);
        }
}

// Round, true and clean, yet more likely something else than a plate: a flattened outline
// turned from level (an oval platter from above) is flagged a little way off and not taken
// further off; one colour from the middle out to the outline (a flatbread on a hexagonal plate)
// is flagged; a small round thing amid the colours of food (a dip bowl in a platter) is not
// taken. The same outline without that is trusted.
TEST(PlateFinder, RoundThingsUnlikePlatesAreFlaggedOrNotTaken) {
    enum Expect { Trusted, Flagged, NotTaken };
    const auto check = [](const Image& photo, double cx, double cy, double r, Expect expect, const char* name) {
        const PlateFinding found = FindPlate(photo);
        const bool there = found.found && std::hypot(found.ellipse.cx - cx, found.ellipse.cy - cy) <= 0.05 * r &&
                           std::abs(MeanRadius(found.ellipse.a, found.ellipse.b) - r) <= 0.08 * r;
        if (expect == NotTaken) {
            EXPECT_FALSE(there) << name;
            return;
        }
        ASSERT_TRUE(there) << name;
        EXPECT_EQ(found.review, expect == Trusted ? PlateReview::Ok : PlateReview::Check) << name;
    };
    for (const auto& [angle, expect] : {std::pair{0.0, Trusted}, {7.0, Flagged}, {12.0, NotTaken}})
        check(MakeEllipsePlatePhoto({1000, 700, 500, 350, 300, 150, angle, 5}), 500, 350, 225, expect, "turned");
    // Flatbread: one tan with a fine grain; a pizza: the crust round toppings of other colours.
    const auto grain = [](int32_t x, int32_t y) {
        const uint32_t n = static_cast<uint32_t>((x / 10 * 7919 + y / 10 * 104729) % 27);
        return ((200 + n) << 16) | ((150 + n) << 8) | (70 + n);
    };
    const auto toppings = [&grain](int32_t x, int32_t y) {
        const int32_t patch = (x / 23 + y / 17) % 3;
        return patch == 0 ? 0xb4281eu : patch == 1 ? 0x468c32u : grain(x, y);
    };
    for (const bool topped : {false, true}) {
        Image photo = MakeEllipsePlatePhoto({1000, 800, 500, 400, 370, 370, 10, 9, 0, 0, DishShape::Hexagon});
        PaintRing(photo, 500, 400, 0, 210, grain);
        if (topped) PaintRing(photo, 500, 400, 0, 160, toppings);
        check(photo, 500, 400, 210, topped ? Trusted : Flagged, topped ? "pizza" : "flatbread");
    }
    for (const bool amidFood : {false, true}) {
        Image photo = MakeEllipsePlatePhoto({900, 600, 420, 320, 100, 100, 0, 3});
        if (amidFood) PaintRing(photo, 420, 320, 104, 170, toppings);
        check(photo, 420, 320, 100, amidFood ? NotTaken : Trusted, amidFood ? "amid food" : "on wood");
    }
}

// A wide rim band with a busy pattern: its inner edge, a true ellipse round a calm well, can
// win over the rim, whose band inside is anything but calm. An outline with a clear rim round it
// is not the plate's outermost, so where the finder stops at the inner edge it is flagged; the
// same plate without the pattern is found by its rim and trusted.
TEST(PlateFinder, AnInnerOutlineWithTheRimClearRoundItIsFlagged) {
    const auto segments = [](int32_t x, int32_t y) {
        const double turn = std::atan2(y - 300.0, x - 450.0) * 180 / std::numbers::pi;
        return static_cast<int32_t>(std::floor(turn / 4)) % 2 == 0 ? 0x1e3c96u : 0xd26e1eu;
    };
    for (const bool patterned : {false, true}) {
        Image photo = MakeEllipsePlatePhoto({900, 600, 450, 300, 230, 230, 0, 4});
        if (patterned) PaintRing(photo, 450, 300, 178, 222, segments);
        const PlateFinding found = FindPlate(photo);
        ASSERT_TRUE(found.found) << patterned;
        const double r = MeanRadius(found.ellipse.a, found.ellipse.b);
        if (!patterned) {
            EXPECT_NEAR(r, 230, 0.03 * 230);
            EXPECT_EQ(found.review, PlateReview::Ok);
        } else {
            EXPECT_NEAR(r, 178, 0.03 * 178);  // the band's inner edge, which the fault needs
            EXPECT_EQ(found.review, PlateReview::Check);
        }
    }
}

TEST(PlateFinder, TheSamePhotoGivesTheSameResultToTheLastBit) {
    const Image photo = MakeEllipsePlatePhoto({1000, 700, 480, 360, 280, 200, 170, 9});
    const PlateFinding first = FindPlate(photo), second = FindPlate(photo);
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.ellipse.cx, second.ellipse.cx);
    EXPECT_EQ(first.ellipse.cy, second.ellipse.cy);
    EXPECT_EQ(first.ellipse.a, second.ellipse.a);
    EXPECT_EQ(first.ellipse.b, second.ellipse.b);
    EXPECT_EQ(first.ellipse.angle, second.ellipse.angle);
    EXPECT_EQ(first.confidence, second.confidence);
}

// ---- the selection and the cut-out ----------------------------------------------

using FindCommandTest = AppTest;  // ShowPhoto puts the photo at canvas (50, 30)

TEST_F(FindCommandTest, TheSelectionIsTheEllipsesBoxShrunkJustInsideTheRim) {
    ShowPhoto(MakeUniformPhoto(400, 300, 0));
    PlaceSelectionOnPlate(PlateEllipse{199.5, 149.5, 100, 50, 90});  // standing upright
    // Half extents 50 x 100, 2 % less, about the centre (200, 150) in pixel-edge terms.
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{30 + 52, 30 + 248, 50 + 151, 50 + 249}));

    // Never smaller than a drag may leave it.
    PlaceSelectionOnPlate(PlateEllipse{100, 100, 10, 8, 0});
    EXPECT_EQ(appState.SelectionRect.right - appState.SelectionRect.left, MinSelectionSize);
    EXPECT_EQ(appState.SelectionRect.bottom - appState.SelectionRect.top, MinSelectionSize);
}

// A plate seen at a mild angle is wider than high; its box squeezed into the square
// cut-out makes it round again: the rim ring shows all around at the same radius.
TEST_F(FindCommandTest, TheCutOutOfATiltedPlateIsRound) {
    const EllipsePlateScene scene{1000, 700, 500, 350, 300, 200, 0, 6};
    ShowPhoto(MakeEllipsePlatePhoto(scene));
    ASSERT_TRUE(RunPlateFinder().found);
    Cutouts cutouts;
    ASSERT_TRUE(MakeCutouts(cutouts));
    const Image& large = cutouts.large;
    const double middle = (LargeCutoutSide - 1) / 2.0, disc = LargeCutoutSide / 2.0;
    for (int32_t step = 0; step < 16; ++step) {
        const double t = 2 * 3.14159265358979323846 * step / 16;
        // The rim ring spans 80 % to 100 % of the plate: between 85 and 95 % of the disc
        // it must be rim everywhere, not wood (as it would be at the sides of a
        // square selection) and not the plate's bright well.
        for (const double share : {0.85, 0.9, 0.95}) {
            const int32_t x = static_cast<int32_t>(std::lround(middle + share * disc * std::cos(t)));
            const int32_t y = static_cast<int32_t>(std::lround(middle + share * disc * std::sin(t)));
            const uint8_t* p = large.Row(y) + 4 * x;
            SCOPED_TRACE(testing::Message() << "direction " << step << ", share " << share);
            EXPECT_NEAR(p[0], 222, 12);
            EXPECT_NEAR(p[1], 222, 12);
            EXPECT_NEAR(p[2], 219, 12);
            EXPECT_EQ(p[3], 255);
        }
    }
}

// ---- "Teller finden" through the window ----------------------------------------

TEST_F(FindCommandTest, FindsThePlateQuietlyAndTheOverlayEllipseLiesOnTheRim) {
    const EllipsePlateScene scene{700, 500, 360, 240, 200, 200, 0, 7};
    ShowPhoto(MakeEllipsePlatePhoto(scene));
    HeadlessQueueMenu(MenuFindPlate);
    RunEventLoop();
    EXPECT_TRUE(HeadlessShownDialogs().empty());
    const CanvasRect s = appState.SelectionRect;
    EXPECT_NE(s, appState.PhotoRect);
    // The red ellipse inscribed in the selection, at its leftmost and lowest points, lies
    // within two pixels inside the rim's outer edge.
    const int32_t rimLeft = 50 + static_cast<int32_t>(scene.centreX - scene.a);
    const int32_t rimBottom = 30 + static_cast<int32_t>(scene.centreY + scene.b);
    const int32_t middleX = (s.left + s.right) / 2, middleY = (s.top + s.bottom) / 2;
    bool redNearLeft = false, redNearBottom = false;
    for (int32_t d = 0; d <= 6; ++d) {
        redNearLeft = redNearLeft || HeadlessCanvasPixel(rimLeft + d, middleY) == Red;
        redNearBottom = redNearBottom || HeadlessCanvasPixel(middleX, rimBottom - d) == Red;
    }
    EXPECT_TRUE(redNearLeft);
    EXPECT_TRUE(redNearBottom);
}

TEST_F(FindCommandTest, NoPlateShowsTheMessageAndKeepsTheSelection) {
    ShowPhoto(MakeUniformPhoto(500, 400, PackColour(200, 200, 200)));
    const CanvasRect before = appState.SelectionRect;
    HeadlessQueueMenu(MenuFindPlate);
    RunEventLoop();
    const auto& shown = HeadlessShownDialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "message");
    EXPECT_EQ(shown[0].title, "Kelvara");
    EXPECT_EQ(shown[0].text, "Kein Teller gefunden.");
    EXPECT_EQ(appState.SelectionRect, before);
}

TEST_F(FindCommandTest, WithoutAPhotoTheEntryDoesNothing) {
    HeadlessQueueMenu(MenuFindPlate);
    RunEventLoop();
    EXPECT_TRUE(HeadlessShownDialogs().empty());
    EXPECT_EQ(appState.SelectionRect, CanvasRect{});
    EXPECT_EQ(HeadlessWindowPasses(), 0);
}

}  // namespace
