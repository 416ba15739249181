// The detection's stages on small hand-made grids.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/zero_array.h"
#include "detect/detect.h"

namespace {

// A grid for a w x h photo with its spare row and column, owning its cells.
template <typename Cell>
struct OwnedGrid {
    // The cells are declared before the view, so they are built first and `view` can take their
    // data pointer. Returning a grid moves the vector, whose buffer stays put, but a copied grid
    // would still view the original's cells.
    std::vector<Cell> cells;
    GridView<Cell> view;
    // (w + 1) × (h + 1) cells leave the spare row and column, all zero to start; the size_t cast
    // keeps the product out of int arithmetic.
    OwnedGrid(int32_t w, int32_t h) : cells((static_cast<size_t>(w) + 1) * (h + 1), 0), view{cells.data(), w, h} {}
};

// '#' is 1 and '.' is 0; other characters give their digit value ('2' is 2, 'a' is 10, ...).
OwnedGrid<uint8_t> EdgeFromArt(const std::vector<std::string>& art) {
    // The width comes from the first row, so every row of art must be at least that long.
    OwnedGrid<uint8_t> grid(static_cast<int32_t>(art[0].size()), static_cast<int32_t>(art.size()));
    for (int32_t y = 0; y < grid.view.height; ++y)
        for (int32_t x = 0; x < grid.view.width; ++x) {
            const char c = art[y][x];
            // Digits map to their value and lower-case letters from 10 up, so art can show curve
            // labels such as 'a' for 10.
            grid.view.At(y, x) = c == '#' ? 1 : c == '.' ? 0 : c >= 'a' ? c - 'a' + 10 : c - '0';
        }
    return grid;
}

// Renders each cell with the same mapping EdgeFromArt reads, leaving out the spare row and column,
// so expected grids can be written as text.
std::vector<std::string> ArtOf(EdgeView edge) {
    std::vector<std::string> art;
    for (int32_t y = 0; y < edge.height; ++y) {
        std::string row;
        for (int32_t x = 0; x < edge.width; ++x) {
            const uint8_t v = edge.At(y, x);
            row += v == 0 ? '.' : v == 1 ? '#' : v < 10 ? static_cast<char>('0' + v) : static_cast<char>('a' + v - 10);
        }
        art.push_back(row);
    }
    return art;
}

// Checks the spare column in every row, and the spare row in every column including the corner,
// for zeros.
bool SpareRowAndColumnUntouched(EdgeView edge) {
    for (int32_t y = 0; y <= edge.height; ++y)
        if (edge.At(y, edge.width) != 0) return false;
    for (int32_t x = 0; x <= edge.width; ++x)
        if (edge.At(edge.height, x) != 0) return false;
    return true;
}

}  // namespace

// ---- tones ----------------------------------------------------------------------

struct ToneCase {
    uint8_t r, g, b;
    uint8_t tone;
};

class Tones : public testing::TestWithParam<ToneCase> {};

// Each pair of cases straddles a limit by one step: grey 136 against 135, a dip to 216 against 215
// from 255, and 169 against 168 from 200. A pure red stays 0, and a low red is treated differently
// from a low blue.
TEST_P(Tones, BrightAndNearlyColourlessIsTone8WithTruncatedSaturation) {
    const ToneCase c = GetParam();
    // In an Rgb24 row the three bytes are read as red, green and blue at offsets 0, 1 and 2.
    Image photo = AllocateImage(1, 1, PixelFormat::Rgb24);
    photo.Row(0)[0] = c.r, photo.Row(0)[1] = c.g, photo.Row(0)[2] = c.b;
    OwnedGrid<uint8_t> tone(1, 1);
    ClassifyTones(photo, tone.view);
    EXPECT_EQ(tone.view.At(0, 0), c.tone) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

INSTANTIATE_TEST_SUITE_P(Pixels, Tones,
                         testing::Values(ToneCase{255, 255, 255, 8}, ToneCase{136, 136, 136, 8},
                                         ToneCase{135, 135, 135, 0}, ToneCase{0, 0, 0, 0},
                                         ToneCase{255, 216, 255, 8}, ToneCase{255, 215, 255, 0},
                                         ToneCase{200, 169, 200, 8}, ToneCase{200, 168, 200, 0},
                                         ToneCase{255, 0, 0, 0}, ToneCase{169, 200, 200, 8},
                                         ToneCase{200, 200, 168, 0}));

// ---- edges, thinning, blocks ---------------------------------------------------

TEST(EdgeMarks, ASingleBrightPixelMarksItsNineCellsAndAUniformPhotoNone) {
    // All-zero tones mark nothing; one bright cell at row 2, column 3 marks rows 1 to 3, columns 2
    // to 4.
    OwnedGrid<uint8_t> tone(7, 6), edge(7, 6);
    MarkToneBoundaries(tone.view, edge.view);
    EXPECT_EQ(ArtOf(edge.view), std::vector<std::string>(6, "......."));
    tone.view.At(2, 3) = BrightTone;
    MarkToneBoundaries(tone.view, edge.view);
    const std::vector<std::string> expected = {".......", "..###..", "..###..", "..###..", ".......", "......."};
    EXPECT_EQ(ArtOf(edge.view), expected);
}

// Only the neighbour at (1, 1) is marked; row 0 and column 0 are left clear even though they touch
// the bright cell.
TEST(EdgeMarks, BorderCellsAreNeverMarked) {
    OwnedGrid<uint8_t> tone(5, 5), edge(5, 5);
    tone.view.At(0, 0) = BrightTone;  // touches the photo's corner
    MarkToneBoundaries(tone.view, edge.view);
    const std::vector<std::string> expected = {".....", ".#...", ".....", ".....", "....."};
    EXPECT_EQ(ArtOf(edge.view), expected);
}

// Rows 0 to 9 are bright, so the boundary marks rows 9 and 10 in columns 1 to 10. Thinning then
// keeps row 10 whole and only column 10 of row 9.
TEST(Thinning, HorizontalBoundaryKeepsTheLowerRowAndOneCellOfTheUpper) {
    const int32_t w = 12, h = 16;
    OwnedGrid<uint8_t> tone(w, h), edge(w, h);
    for (int32_t y = 0; y <= 9; ++y)
        for (int32_t x = 0; x < w; ++x) tone.view.At(y, x) = BrightTone;
    MarkToneBoundaries(tone.view, edge.view);
    ClearBorder(edge.view);
    EXPECT_EQ(ArtOf(edge.view)[9], ".##########.");
    EXPECT_EQ(ArtOf(edge.view)[10], ".##########.");
    ThinOnce(edge.view);
    EXPECT_EQ(ArtOf(edge.view)[9], "..........#.");
    EXPECT_EQ(ArtOf(edge.view)[10], ".##########.");
}

// Columns 12 onward are bright; after thinning, column 12 stays marked in rows 1 to 7, and column
// 11 keeps only row 7.
TEST(Thinning, VerticalBoundaryKeepsTheRightColumnAndOneCellOfTheLeft) {
    const int32_t w = 20, h = 9;
    OwnedGrid<uint8_t> tone(w, h), edge(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 12; x < w; ++x) tone.view.At(y, x) = BrightTone;
    MarkToneBoundaries(tone.view, edge.view);
    ThinOnce(edge.view);
    const std::vector<std::string> art = ArtOf(edge.view);
    for (int32_t y = 1; y <= h - 2; ++y) {
        EXPECT_EQ(art[y][12], '#') << "row " << y;
        EXPECT_EQ(art[y][11], y == h - 2 ? '#' : '.') << "row " << y;
    }
}

TEST(Thinning, ClearsInScanOrderAndSparesTheOtherCases) {
    // A 3 x 3 solid block. Cells cleared earlier in the scan count as 0 for the later
    // ones, which is how the middle cell goes; cells with two 0-to-1 steps around them stay.
    OwnedGrid<uint8_t> edge = EdgeFromArt({".......", ".###...", ".###...", ".###...", ".......", "......."});
    ThinOnce(edge.view);
    // What is left is the right column's upper two cells plus the bottom row, all still connected.
    const std::vector<std::string> expected = {".......", "...#...", "...#...", ".###...", ".......", "......."};
    EXPECT_EQ(ArtOf(edge.view), expected);
}

struct BlockCase {
    int32_t width, height;
    int32_t firstClearedColumn, firstClearedRow;  // everything from here on ends 0
};

class BlockStrips : public testing::TestWithParam<BlockCase> {};

// Blocks are 15 cells wide, and a block is kept only when its last cell lies before the grid's
// last row or column. Width 30 keeps columns 0 to 14 only, so clearing starts at 15, while width
// 31 keeps two blocks. Height 480 stops at 465, and 481 at 480.
TEST_P(BlockStrips, ClearTheBottomAndRightThatNoFullBlockCovers) {
    const BlockCase c = GetParam();
    // A sparse diagonal pattern: never more than 65 marks in a block.
    OwnedGrid<uint8_t> edge(c.width, c.height);
    for (int32_t y = 1; y <= c.height - 2; ++y)
        for (int32_t x = 1; x <= c.width - 2; ++x) edge.view.At(y, x) = (x + y) % 5 == 0;
    FilterBlocks(edge.view);
    for (int32_t y = 1; y <= c.height - 2; ++y)
        for (int32_t x = 1; x <= c.width - 2; ++x) {
            const bool kept = x < c.firstClearedColumn && y < c.firstClearedRow && (x + y) % 5 == 0;
            ASSERT_EQ(edge.view.At(y, x), kept ? 1 : 0) << "cell " << y << "," << x;
        }
    // The filter must never write the spare row or column.
    EXPECT_TRUE(SpareRowAndColumnUntouched(edge.view));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockStrips,
                         testing::Values(BlockCase{30, 40, 15, 30}, BlockCase{31, 40, 30, 30},
                                         BlockCase{40, 480, 30, 465}, BlockCase{40, 481, 30, 480},
                                         BlockCase{15, 40, 0, 30}, BlockCase{16, 40, 15, 30},
                                         BlockCase{40, 15, 30, 0}, BlockCase{40, 16, 30, 15}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The marks fill rows 15 to 18 and five cells of row 19 in block (15, 15). One mark more empties
// the whole block, while the mark at (2, 2) in another block survives, so the wipe works per
// block.
TEST(BlockFilter, SixtyFiveMarksStayAndSixtySixAreWipedOut) {
    for (const int marks : {65, 66}) {
        OwnedGrid<uint8_t> edge(40, 40);
        for (int i = 0; i < marks; ++i) edge.view.At(15 + i / 15, 15 + i % 15) = 1;  // block (15, 15)
        edge.view.At(2, 2) = 1;                                                       // another block
        FilterBlocks(edge.view);
        int left = 0;
        for (int32_t y = 15; y < 30; ++y)
            for (int32_t x = 15; x < 30; ++x) left += edge.view.At(y, x);
        EXPECT_EQ(left, marks == 65 ? 65 : 0);
        EXPECT_EQ(edge.view.At(2, 2), 1);
    }
}

// ---- curves ----------------------------------------------------------------------

namespace {

// A w x h grid with horizontal runs of 1s: {row, first column, length}.
struct CellRun {
    int32_t row, column, length;
};

OwnedGrid<uint8_t> GridWithRuns(int32_t w, int32_t h, const std::vector<CellRun>& runs) {
    OwnedGrid<uint8_t> grid(w, h);
    for (const CellRun& run : runs)
        for (int32_t x = run.column; x < run.column + run.length; ++x) grid.view.At(run.row, x) = 1;
    return grid;
}

}  // namespace

// Columns 3 to 252 survive the filter as 2, while the 249-cell run is cleared. Labelling then
// returns the curve count and numbers the curves from 10.
TEST(Curves, ARunOf250StaysAndGetsLabel10AndARunOf249Goes) {
    OwnedGrid<uint8_t> grid = GridWithRuns(260, 8, {{2, 3, 250}, {5, 3, 249}});
    FilterShortCurves(grid.view);
    EXPECT_EQ(grid.view.At(2, 3), 2);
    EXPECT_EQ(grid.view.At(5, 3), 0);
    EXPECT_EQ(LabelCurves(grid.view), 1);
    EXPECT_EQ(grid.view.At(2, 3), 10);
    EXPECT_EQ(grid.view.At(2, 252), 10);
    EXPECT_EQ(grid.view.At(5, 251), 0);
}

// The ring has 70 cells per side with shared corners; the T's bar runs along row 10 and its stem
// down column 150. The staircase's 38 cells touch only at corners, so they are no longer one curve
// and fall below the length limit.
TEST(Curves, RingsBranchesAndTouchingCurvesAreOneCurveCornersAreNot) {
    // A closed ring of 4 * 70 - 4 = 276 cells, a T of 200 + 60 cells, and a staircase.
    OwnedGrid<uint8_t> grid(300, 120);
    for (int32_t i = 0; i < 70; ++i) {
        grid.view.At(5, 10 + i) = grid.view.At(74, 10 + i) = 1;
        grid.view.At(5 + i, 10) = grid.view.At(5 + i, 79) = 1;
    }
    for (int32_t x = 90; x < 290; ++x) grid.view.At(10, x) = 1;
    for (int32_t y = 11; y < 71; ++y) grid.view.At(y, 150) = 1;
    for (int32_t i = 0; i < 300 && 80 + i < 118; ++i) grid.view.At(80 + i, 100 + i) = 1;  // corners only
    FilterShortCurves(grid.view);
    EXPECT_EQ(LabelCurves(grid.view), 1 + 1);
    EXPECT_EQ(grid.view.At(5, 10), 10) << "the ring starts first in row-major order";
    EXPECT_EQ(grid.view.At(74, 79), 10);
    EXPECT_EQ(grid.view.At(10, 289), 11);
    EXPECT_EQ(grid.view.At(70, 150), 11) << "the T's stem has the T's label";
    EXPECT_EQ(grid.view.At(90, 110), 0) << "a staircase is a row of one-cell curves";
}

// Labels go by the row of a curve's first cell before its column, so row 3, column 300 gets 10
// ahead of row 5, column 1.
TEST(Curves, LabelsFollowTheFirstCellInRowMajorOrder) {
    // The curve that starts in row 3 further right still comes before the one in row 5.
    OwnedGrid<uint8_t> grid = GridWithRuns(600, 10, {{5, 1, 260}, {3, 300, 260}, {7, 300, 260}});
    FilterShortCurves(grid.view);
    EXPECT_EQ(LabelCurves(grid.view), 3);
    EXPECT_EQ(grid.view.At(3, 300), 10);
    EXPECT_EQ(grid.view.At(5, 1), 11);
    EXPECT_EQ(grid.view.At(7, 300), 12);
}

// Labels 10 to 255 allow 255 − 10 + 1 = 246 curves; the 247th and 248th runs are cleared rather
// than given a repeated label.
TEST(Curves, CurvesBeyondLabel255AreClearedNeverShareALabel) {
    std::vector<CellRun> runs;
    for (int32_t i = 0; i < 248; ++i) runs.push_back({1 + 2 * i, 1, 250});
    OwnedGrid<uint8_t> grid = GridWithRuns(252, 2 * 248 + 1, runs);
    FilterShortCurves(grid.view);
    EXPECT_EQ(LabelCurves(grid.view), 246);
    EXPECT_EQ(grid.view.At(1 + 2 * 245, 100), 255);
    EXPECT_EQ(grid.view.At(1 + 2 * 246, 100), 0);
    EXPECT_EQ(grid.view.At(1 + 2 * 247, 100), 0);
}

// Odd rows 1 to 1997 are filled across columns 1 to 1998, joined by single cells alternately at
// the right and left ends: 999 × 1998 cells in one path.
TEST(Curves, AWindingCurveAsLongAsABigPhotoAllowsNeedsNoDeepStack) {
    // A serpentine through a 2000 x 2000 grid: one curve of about two million cells.
    const int32_t n = 2000;
    OwnedGrid<uint8_t> grid(n, n);
    for (int32_t y = 1; y <= n - 2; y += 2) {
        for (int32_t x = 1; x <= n - 2; ++x) grid.view.At(y, x) = 1;
        if (y + 1 <= n - 2) grid.view.At(y + 1, (y / 2) % 2 == 0 ? n - 2 : 1) = 1;
    }
    FilterShortCurves(grid.view);
    EXPECT_EQ(LabelCurves(grid.view), 1);
    // Row 1997 is the serpentine's last row, so label 10 there shows the whole path got one label.
    EXPECT_EQ(grid.view.At(n - 3, n / 2), 10);
}

// ---- bisector votes ---------------------------------------------------------------

namespace {

struct Vote {
    int32_t row, column;
};

// Lists one entry per vote, scanning the spare row and column too, so stray writes there would
// show up.
std::vector<Vote> VotesOf(VoteView vote) {
    std::vector<Vote> votes;
    for (int32_t y = 0; y <= vote.height; ++y)
        for (int32_t x = 0; x <= vote.width; ++x)
            for (int16_t i = 0; i < vote.At(y, x); ++i) votes.push_back({y, x});
    return votes;
}

}  // namespace

// A vertical chord from row 100 to 120 in column 500 bisects along row 110. Votes fall only 250 or
// more columns from the midpoint: columns 0 to 250 and 750 to 999, 251 + 250 in all.
TEST(Bisector, EqualColumnsVoteAlongTheMidpointRowFrom250StepsOut) {
    OwnedGrid<int16_t> vote(1000, 300);
    VoteBisector(vote.view, 100, 500, 120, 500);
    for (int32_t x = 0; x < 1000; ++x) EXPECT_EQ(vote.view.At(110, x), (x <= 250 || x >= 750) ? 1 : 0) << x;
    EXPECT_EQ(VotesOf(vote.view).size(), 251u + 250u);

    OwnedGrid<int16_t> odd(1000, 300);
    VoteBisector(odd.view, 111, 500, 131, 500);
    EXPECT_EQ(odd.view.At(122, 0), 1) << "midpoint row 121, running value 121.5 -> 122";
    EXPECT_EQ(odd.view.At(121, 0), 0);
}

TEST(Bisector, SlopedChordVotesOnTheShiftedLineAndOnlyInsideTheGrid) {
    OwnedGrid<int16_t> vote(1000, 600);
    VoteBisector(vote.view, 100, 400, 120, 410);  // k = -0.5, midpoint (110, 405)
    const std::vector<Vote> votes = VotesOf(vote.view);
    // The left walk starts at column 155, 250 columns left of the midpoint, and no vote may lie
    // right of that start.
    EXPECT_EQ(vote.view.At(236, 155), 1);
    EXPECT_EQ(vote.view.At(237, 154), 1);
    EXPECT_EQ(vote.view.At(238, 153), 1);
    for (const Vote& v : votes) EXPECT_LE(v.column, 155) << "the right walk computes negative rows only";
}

TEST(Bisector, FortyFiveDegreesWalksRowsAndTiesToEvenMakeAStaircase) {
    OwnedGrid<int16_t> vote(1000, 700);
    VoteBisector(vote.view, 300, 100, 280, 120);  // case B, k = 1, midpoint (290, 110)
    // Row 540 is 250 rows below the midpoint row 290; consecutive rows share columns in pairs,
    // which is how ties to even show up.
    EXPECT_EQ(vote.view.At(540, 362), 1);
    EXPECT_EQ(vote.view.At(541, 364), 1);
    EXPECT_EQ(vote.view.At(542, 364), 1);
    EXPECT_EQ(vote.view.At(543, 366), 1);
    EXPECT_EQ(vote.view.At(544, 366), 1);
    for (const Vote& v : VotesOf(vote.view)) EXPECT_GE(v.row, 540) << "the upper walk computes negative columns";
}

// 32766 plus weight 2 stops at 32767, the int16 maximum; the next cell along, starting at 0, gets
// the full weight.
TEST(Bisector, AFullCellStaysFull) {
    OwnedGrid<int16_t> vote(1000, 300);
    vote.view.At(110, 0) = 32766;
    VoteBisector(vote.view, 100, 500, 120, 500, 2);
    EXPECT_EQ(vote.view.At(110, 0), 32767);
    EXPECT_EQ(vote.view.At(110, 1), 2);
}

// The reference votes, with weight 1, each same-label cell on the square 20 cells out from every
// labelled cell in the scanned window, so each chord is voted from both ends. VoteChords must give
// equal cells with fewer walks. The outer curve reaches within 20 cells of the border, testing the
// band.
TEST(Bisector, VotingEachChordOnceWithWeightTwoEqualsVotingFromBothEnds) {
    // Two labelled curves crossing the window and its outer band.
    const int32_t w = 700, h = 650;
    OwnedGrid<uint8_t> edge(w, h);
    for (int32_t a = 0; a < 3600; ++a) {
        const double t = a * 3.14159265358979 / 1800;
        edge.view.At(325 + static_cast<int32_t>(315 * std::sin(t)), 350 + static_cast<int32_t>(340 * std::cos(t))) = 10;
        edge.view.At(300 + static_cast<int32_t>(120 * std::sin(t)), 300 + static_cast<int32_t>(90 * std::cos(t))) = 11;
    }
    OwnedGrid<int16_t> fast(w, h), reference(w, h);
    const int64_t walks = VoteChords(edge.view, fast.view);
    int64_t calls = 0;
    for (int32_t y = 20; y <= h - 21; ++y)
        for (int32_t x = 20; x <= w - 21; ++x) {
            const uint8_t label = edge.view.At(y, x);
            if (label < 10) continue;
            auto visit = [&](int32_t r, int32_t c) {
                if (edge.view.At(r, c) != label) return;
                VoteBisector(reference.view, y, x, r, c);
                ++calls;
            };
            // Full columns x − 20 and x + 20, plus the rows between without their corners, visit
            // each cell of the 41 × 41 square's outline once.
            for (int32_t r = y - 20; r <= y + 20; ++r) visit(r, x - 20), visit(r, x + 20);
            for (int32_t c = x - 19; c <= x + 19; ++c) visit(y - 20, c), visit(y + 20, c);
        }
    EXPECT_GT(walks, 1000);
    EXPECT_LT(walks, calls);
    // Vector equality compares every cell, including the spare row and column.
    EXPECT_EQ(fast.cells, reference.cells);
}

// ---- centre ---------------------------------------------------------------------------

TEST(Centre, WithoutVotesEveryScannedCellQualifies) {
    // With no votes every scanned cell ties at the maximum, so the centre is the middle of rows 0
    // to 599 and of columns from 20 on: 299 and 409. A 20-wide grid has no scanned column and
    // gives 0, 0.
    OwnedGrid<int16_t> vote(800, 600);
    const PlateCentre centre = FindCentre(vote.view);
    EXPECT_EQ(centre.row, 299);
    EXPECT_EQ(centre.column, 409);
    OwnedGrid<int16_t> narrow(20, 50);
    EXPECT_EQ(FindCentre(narrow.view).row, 0);
    EXPECT_EQ(FindCentre(narrow.view).column, 0);
}

// The 30000 in column 5 would otherwise be the maximum. With 50 as the maximum, the cells at 50
// and 48 qualify and the centre is their mean, (50, 60).
TEST(Centre, ThresholdRoundsToEvenAndTheFirst20ColumnsDoNotCount) {
    OwnedGrid<int16_t> vote(100, 100);
    vote.view.At(10, 5) = 30000;   // columns 0..19 are left out
    vote.view.At(40, 40) = 50;     // the maximum: threshold 48.5 -> 48
    vote.view.At(60, 80) = 48;     // qualifies
    vote.view.At(90, 90) = 47;     // does not
    const PlateCentre centre = FindCentre(vote.view);
    EXPECT_EQ(centre.row, (40 + 60) / 2);
    EXPECT_EQ(centre.column, (40 + 80) / 2);
}

// ---- radius -------------------------------------------------------------------------------

TEST(Radius, OnlyExactSquaresCountAndTheFirstBestWindowWins) {
    // Cells at squared distance exactly 200^2 = 40000 (e.g. 120 rows and 160 columns away).
    OwnedGrid<uint8_t> edge(900, 600);
    const PlateCentre centre{300, 450};
    for (const auto& [dy, dx] : std::vector<std::pair<int, int>>{{0, 200}, {200, 0}, {-120, 160}, {160, -120},
                                                                 {-200, 0}, {0, -200}, {120, 160}})
        edge.view.At(centre.row + dy, centre.column + dx) = 10;
    int32_t best = -1;
    ASSERT_TRUE(FindBestRadius(edge.view, centre, best));
    EXPECT_EQ(best, 198);

    OwnedGrid<uint8_t> offSquares(900, 600);
    // Squared distances 2 and 25 lie below 10², and 100² + 1² = 10001 is no square, so no cell
    // counts. The search still succeeds, with radius 0.
    offSquares.view.At(301, 451) = offSquares.view.At(303, 454) = 10;  // distances^2 2 and 25 (below 10^2)
    offSquares.view.At(300 + 100, 450 + 1) = 10;                      // 10001: not a square
    ASSERT_TRUE(FindBestRadius(offSquares.view, centre, best));
    EXPECT_EQ(best, 0);
}

// Below 28 rows there is no radius window to try, yet the call reports success with radius 0.
TEST(Radius, PhotosLowerThan28HaveNoWindowToSearch) {
    OwnedGrid<uint8_t> edge(100, 27);
    edge.view.At(13, 50 + 12) = 10;
    int32_t best = -1;
    ASSERT_TRUE(FindBestRadius(edge.view, PlateCentre{13, 50}, best));
    EXPECT_EQ(best, 0);
}

// ---- storage ------------------------------------------------------------------------------

TEST(ZeroArray, ReusedStorageIsZeroAgainAndImpossibleSizesFailCleanly) {
    // Reset(n) gives n zeroed elements. Shrinking keeps the same storage, and growing back to 1000
    // must zero index 999 again after it held 7. An impossible size fails, leaves the size at 0,
    // and the array stays usable afterwards.
    ZeroArray<int16_t> grid;
    ASSERT_TRUE(grid.Reset(1000));
    grid[999] = 7;
    const int16_t* storage = grid.Data();
    ASSERT_TRUE(grid.Reset(500));
    EXPECT_EQ(grid.Data(), storage) << "a smaller grid reuses the storage";
    ASSERT_TRUE(grid.Reset(1000));
    EXPECT_EQ(grid[999], 0);
    volatile size_t impossible = SIZE_MAX / 4;  // more than any address space holds
    EXPECT_FALSE(grid.Reset(impossible));
    EXPECT_EQ(grid.Size(), 0u);
    EXPECT_TRUE(grid.Reset(10));
}
