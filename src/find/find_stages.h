// The plate finder's stages, each a function over OpenCV matrices and plain records.
// Only the finder includes this header: nothing outside src/find/ sees OpenCV.
//
//   1. WorkGradients   — a small blurred copy, colour gradients, local contrast evened out;
//      TexturePass     — on a patterned cloth, when nothing was found: the edges' density;
//   2. ConvexArcs      — edge chains cut into convex arcs;
//   3. FitCandidates   — least-squares ellipses through single arcs and pairs of arcs;
//   4. MeasureSupport  — how much of each ellipse lies on a strong edge;
//   5. RefineOnEdges   — the best few candidates refitted to the edge points they touch;
//      LevelIfAsClose  — the winner's axes level when its edge points allow it;
//   6. PassesGates     — accepted only with enough support, a clean inside and a true ellipse,
//      RimFollowsTilt  — and, when tilted, a rim that narrows with the tilt;
//      SmallAndOneColour — and not a small round thing of one colour;
//      RimConfidence   — how far to trust the outline that won.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "core/byte_buffer.h"
#include "core/image.h"
#include "find/find.h"

constexpr double Pi = 3.14159265358979323846;

// ---- stage 1: gradients -------------------------------------------------------
// Working size: the long side. Enough for a rim's curve, small enough that every later
// stage costs a few milliseconds whatever the photo's size.
constexpr int32_t WorkLongSide = 400;
// Below this short side (in the photo) there is no plate to speak of.
constexpr int32_t MinPhotoSide = 24;

struct Gradients {
    ByteBuffer room;      // holds the matrices' pixels; first, so that it outlives them
    cv::Mat gx, gy, mag;  // CV_32F, working size, contrast evened out
    // CV_32F, working size: room for the stages' passing values, reused rather than taken
    // fresh, since touching fresh memory costs more than the arithmetic on it.
    cv::Mat scratch;
    // CV_8UC3, working size: the blurred colour image the gradients were taken from.
    cv::Mat colour;
    float tau = 0;        // the support threshold on |gradient . normal|
    float cannyLow = 0, cannyHigh = 0;
    // The share of the photo covered by a pattern's edges (see PatternedPhoto).
    double patternShare = 0;
    // After TexturePass: the colour gradients' magnitudes and support threshold, where the
    // inside of an outline is judged calm. Empty before.
    cv::Mat calmMag;
    float calmTau = 0;
    double scaleX = 1, scaleY = 1;  // photo pixels per working pixel
    int32_t Width() const { return mag.cols; }
    int32_t Height() const { return mag.rows; }
    int32_t ShortSide() const { return mag.cols < mag.rows ? mag.cols : mag.rows; }
};

// False when the photo is too small or not 24-bit.
bool WorkGradients(const Image& photo, Gradients& g, int32_t longSide = WorkLongSide);
// Whether most of the photo is a pattern's edges, as on a checked, striped or dotted cloth.
// There a plate as light as the cloth's light parts has hardly an edge against them, and the
// pattern's edges set the thresholds: its rim is neither traced nor supported.
bool PatternedPhoto(const Gradients& g);
// Replaces the gradients by those of the edges' local density (the magnitudes blurred over
// about a check of the cloth): the busy cloth ends where the plate's calm rim begins, a clean
// edge whatever the plate's tone. The colour gradients stay on for the calm check.
void TexturePass(Gradients& g);

// ---- stage 2: convex arcs -------------------------------------------------------
using Arc = std::vector<cv::Point2f>;  // points about 2 working pixels apart, along the arc

// Canny edges of the gradients, traced, simplified and cut where they turn sharply or
// change the side they bend to. Longest first.
std::vector<Arc> ConvexArcs(Gradients& g);

// ---- stage 3: candidates --------------------------------------------------------
// Ellipses in working pixels through the longest arcs and the pairs among the longest,
// dropped when too small, too large, too flat or centred far outside the image.
std::vector<PlateEllipse> FitCandidates(const std::vector<Arc>& arcs, const Gradients& g);

// ---- stage 4: support -----------------------------------------------------------
constexpr int32_t SupportSamples = 128;  // points along the ellipse

struct Support {
    int32_t visible = 0;  // samples inside the image
    int32_t hits = 0;     // visible samples with a strong edge across the outline near them
    double rimStrength = 0;  // the median of the strongest edges across the visible samples
    double Visibility() const { return static_cast<double>(visible) / SupportSamples; }
    double Fraction() const { return visible > 0 ? static_cast<double>(hits) / visible : 0.0; }
};

Support MeasureSupport(const PlateEllipse& e, const Gradients& g);
// Largest score first: support, a calm inside, visibility, size and nearness to the middle.
double CandidateScore(const PlateEllipse& e, const Support& s, double calm, const Gradients& g);

// ---- stage 5: refinement -----------------------------------------------------------
// Fits the ellipse again to the strongest edge point near each hit sample, a few rounds.
PlateEllipse RefineOnEdges(const PlateEllipse& e, const Gradients& g);
// The outline fitted with level axes to the same edge points, when it lies about as close to
// them: a free fit to part of a rim (cut off by the frame, hidden by food) holds its angle and
// flattening loosely, and they pull its centre aside.
PlateEllipse LevelIfAsClose(const PlateEllipse& e, const Gradients& g);

// ---- stage 6: acceptance -------------------------------------------------------------
// The share of points just inside the outline whose edges are much weaker than the rim's.
double InsideCalm(const PlateEllipse& e, const Support& s, const Gradients& g);

// How closely the strong edges follow the outline, in working pixels.
struct RimFit {
    double rmsOffset = 0;   // root mean square distance of the strongest edge near each sample
    double nearestRms = 0;  // the same for the nearest peak of a strong edge
    double closeShare = 0;  // share of the visible samples with a strong edge within a pixel
};
RimFit MeasureRimFit(const PlateEllipse& e, const Gradients& g);
bool PassesGates(const PlateEllipse& e, const Support& s, double calm, const RimFit& fit);
// Whether `rim` lies round `well` as a plate's rim round its well: about the same centre and
// clearly larger, but not so much that the inner one is food or a decoration.
bool RimAroundWell(const PlateEllipse& rim, const PlateEllipse& well);
// Whether a clear closed outline runs round the outline, concentric and a little larger: a
// plate's rim is its outermost outline, so the one inside is the inner edge of a wide or
// patterned rim band or a deep plate's well.
bool ClearOutlineOutside(const PlateEllipse& e, const Gradients& g);
// The gates for a rim round a well that passed them: the rim on an edge nearly all round and a
// true ellipse, but its calm band may lie in its edge's blur.
bool PassesGatesAsRimAroundWell(const PlateEllipse& e, const Support& s, double calm, const RimFit& fit);
// What the colours inside an outline say, in RGB levels: a plate holds a meal of several
// colours with its well showing between them; a glass, a cup, a dip bowl or a heap of a single
// food is one colour inside.
struct InsideColours {
    double middleSpread = 0;  // how far the colours out to 0.4 of the radius stray from their median
    double rimSpread = 0;     // the same for the band just inside the outline
    double rimToMiddle = 0;   // how far apart the two median colours are
    bool rimSeen = false;     // enough of the band inside the photo for the two above
};
InsideColours MeasureInsideColours(const PlateEllipse& e, const Gradients& g);
// Whether the outline is small for a plate and one colour inside: such round things are
// glasses, cups, dip bowls and heaps of food far more often than plates.
bool SmallAndOneColour(const PlateEllipse& e, const InsideColours& colours, const Gradients& g);
// Whether one colour runs from the middle out to the outline all round: a round flatbread,
// a cake or a pizza base lying on a dish of another shape, more often than a plate with a meal.
bool OneColourToTheOutline(const InsideColours& colours);
// Whether the outline is small for a plate and many colours lie just outside it: a dip bowl or a
// glass set among food, where a small plate stands on a table or a cloth.
bool SmallAmidColours(const PlateEllipse& e, const Gradients& g);
// Whether the rim's inner outline, where one shows, narrows with the tilt as a round plate's
// does, rather than keeping one width all round as an oval platter's. True for outlines too
// round to tell.
bool RimFollowsTilt(const PlateEllipse& e, const Gradients& g);
// How far the outline's edge strays from the ellipse in a regular pattern of 3 to 8 bumps
// round it (the corners and flat sides of a polygon or a rounded square, the lobes of a
// fruit), as a share of the mean radius.
double OutlineWobble(const PlateEllipse& e, const Gradients& g);
// 0..1, higher for an outline more likely to be the plate's rim: most of it on an edge, a
// calm band inside, a rim above the photo's usual edges, lying close to a true ellipse, not
// too small (small round things are glasses, dip bowls and heaps of food as often as plates),
// and a meal of several colours inside.
double RimConfidence(const PlateEllipse& e, const Support& s, double calm, const RimFit& fit, double wobble,
                     const InsideColours& inside, const Gradients& g);

// ---- geometry shared by the stages ----------------------------------------------------
// Whether the outline can be a round plate seen from above or tipped away from a camera
// held upright: then it is squeezed along the vertical, so its long axis lies about
// level. An oval platter seen from above has its long axis at any angle. The refined outline
// is held to the same flatness as a candidate: refining can flatten a long arc of wood grain
// or a table edge, never a rim.
bool RoundPlateSeenUpright(const PlateEllipse& e);
// Whether a flattened outline's long axis turns further from level than a round plate's does:
// the flatter a tipped plate looks, the more surely its long axis lies level for a camera held
// upright; an oval platter lies at any angle.
bool TurnedFromLevel(const PlateEllipse& e);
bool TurnedFarFromLevel(const PlateEllipse& e);
// A fitted ellipse from OpenCV's rotated rectangle, with a >= b and the angle in [0, 180).
PlateEllipse FromRotatedRect(const cv::RotatedRect& box);
// Least-squares ellipse through the points; false when it is degenerate.
bool FitEllipseTo(const std::vector<cv::Point2f>& points, PlateEllipse& e);
// The same with the axes along x and y (angle 0 or 90), as a round plate's outline is for a
// camera held upright; false when the points give no such ellipse.
bool FitLevelEllipseTo(const std::vector<cv::Point2f>& points, PlateEllipse& e);
// How far the points lie from the ellipse along the rays from its centre, root mean square.
double RadialRmsOffset(const PlateEllipse& e, const std::vector<cv::Point2f>& points);
