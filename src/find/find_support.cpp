// Stages 4 to 6: how well an ellipse lies on the edges, refining it, accepting it, and how
// far to trust it.
//
// Support is measured across the outline, not along it: at each of 128 points the
// gradient is projected on the outline's normal at a few offsets, so a rim drawn a
// pixel or two off still counts and an edge running across the outline does not.
#include <algorithm>
#include <cmath>

#include "find/find_stages.h"

namespace {

// The band searched across the outline: 2 % of the radius, at least 2 working pixels.
constexpr double ProbeShare = 0.02;
constexpr double MinProbeReach = 2.0;
// An edge counts for the outline only where it runs along it: its gradient within this
// cosine of the normal (about 30 degrees).
constexpr double MinNormalAlignment = 0.866;
// Below this share of its outline inside the photo a candidate is mostly guesswork.
constexpr double MinVisibility = 0.4;
// Refinement: the first round looks further out, since a fit to arcs can be a few pixels off.
constexpr int32_t RefineRounds = 3;
constexpr double FirstRoundReach = 1.5;
constexpr int32_t MinRefinePoints = 8;
// The winner's level fit is kept when its edge points lie this close to it, relative to the
// free fit. Measured on the generated plates and the real photos: it is kept for nearly half
// the results, no hit is lost, and a plate half outside the frame whose free fit had its
// centre 5 % off came back to its rim.
constexpr double MaxLevelRmsOverFree = 1.1;
// Acceptance: most of the outline on a strong edge ...
constexpr double MinSupport = 0.65;
// ... and a calm band just inside it, at these shares of the radius: a rim is one clean
// edge, a flower or a face has edges everywhere.
constexpr double CalmDepths[] = {0.03, 0.05, 0.07};
constexpr double MinCalm = 0.52;
// ... and the two together: a rim that is both a little broken and a little busy inside
// is a round thing, not a plate (a flower, a face, a splash).
constexpr double MinSupportTimesCalm = 0.5;
// Calm means well below the rim's own edge: a plate's shading or a painted line is far
// weaker than its rim, a flower's petals are as strong as its outline.
constexpr double CalmShareOfRim = 0.5;
// ... and a rim that is a true ellipse: a plate's rim is made round, so the edge points
// the outline was refitted to lie within about a pixel of it, give or take a share of the
// radius for lens distortion and a lip's width. A splash, a flower or a bread roll is
// round only roughly.
constexpr double MaxRimOffsetPixels = 0.7;
constexpr double MaxRimOffsetShare = 0.01;
constexpr double CloseToRim = 1.0;  // working pixels
// Seen at a clear tilt, the lip's face and the outer wall show just below the rim's top at the
// front, a second edge within a pixel or two: the edge points stray that much further.
constexpr double TiltedRatio = 0.7;
constexpr double TiltedRimOffsetGain = 1.1;
// Measuring the fit looks a little further out than support does, and twice as finely.
constexpr double FitReach = 1.5;
constexpr double FitOffsetsPerPixel = 2.0;
// A small plate's rim ring lies within that reach, and its inner edge can be the strongest
// there: then the nearest edge tells how true the ellipse is. It must be much closer, and
// most of the outline must lie within a pixel of its edge.
constexpr double NearestShareOfLimit = 0.4;
constexpr double MinCloseForNearest = 0.7;
constexpr int32_t MaxFitOffsets = 64;
// The rim's inner outline: looked for between this inset (pixels, or share of the radius)
// and this share of the short semi-axis, in this many steps, on outlines flatter than
// MaxRoundForBand. An oval platter shows up as an inner outline of the same width all round
// that is found on this much more of the outline than a similar ellipse. Nearer the outline
// than the inset lies the lip, a line of the same width all round on a round plate too (a dark
// plate's lip shows darker than its rim). Measured on generated scenes and the real photos:
// looked for from 0.06 of the radius, the lip ruled out seven tilted plates whose rim was
// otherwise clean; from 0.09 they are found and no real photo or non-round dish changes
// (0.08 and 0.11 alike).
constexpr double MinBandInsetPixels = 3.0;
constexpr double MinBandInsetShare = 0.09;
constexpr double MaxBandInsetShare = 0.35;
constexpr int32_t BandSteps = 24;
constexpr double MaxRoundForBand = 0.8;
constexpr double SameWidthLead = 0.15;
constexpr double BandReach = 1.0;  // working pixels either side of the inner outline
// How far up a tilted plate's inner outline may lie, as shares of the short semi-axis.
constexpr double WellLifts[] = {0.0, 0.05, 0.1, 0.15, 0.2};
// A rim round a well: the rim's mean radius 1.08 to 1.6 times the well's, the centres within
// 4 % of the rim's radius; the rim on an edge on 90 % of its outline, its calm band at
// least 0.4 calm (on a small plate it lies partly in the blur of the rim's edge).
constexpr double MinRimOverWell = 1.08;
constexpr double MaxRimOverWell = 1.6;
constexpr double MaxRimCentreShift = 0.04;
constexpr double MinRimSupportAroundWell = 0.9;
constexpr double MinRimCalmAroundWell = 0.4;
// A clear outline outside the winner: 1.08 to 1.4 times its size, its centre lowered by up to
// as much as it is larger along the short semi-axis (a tilted rim band shows wider at the
// front), on a strong edge and within a pixel of it on most of the outline (support times the
// close share). Right plates of both real sets stayed at 0.2 or below.
constexpr double MinOuterOverWinner = 1.08;
constexpr double MaxOuterOverWinner = 1.4;
constexpr double OuterStep = 0.02;
constexpr double OuterDrops[] = {0.0, 0.25, 0.5, 0.75, 1.0};
constexpr double MinOuterVisibility = 0.5;
constexpr double ClearOuterOutline = 0.6;
// Wobble: the outline's edge is looked for this share of the radius either side (at least
// WobbleMinReach pixels); with fewer than half the samples on an edge there is no pattern.
constexpr double WobbleReachShare = 0.10;
constexpr double WobbleMinReach = 3.0;
constexpr int32_t WobbleFirstHarmonic = 3, WobbleLastHarmonic = 8;
// Confidence: a rim this many times the support threshold above it is a clear one (fruit,
// pans and a plate's own well have faint edges); this share of the outline within a pixel of
// its edge is a true ellipse; an outline with this mean radius (share of the short side) is
// large enough to be a plate rather than a glass or a heap of food; a wobble of this share
// of the radius takes a third off (a polygon's corners, a fruit's lobes).
// Measured on real photos and generated scenes: each of the contrast, size and wobble terms
// raised the ordering of hits over wrong results (AUC 0.84 before, 0.94 with all three).
constexpr double ClearRimOverTau = 0.8;
constexpr double ClearCloseShare = 0.5;
constexpr double PlateSizeShare = 0.3;
constexpr double WobbleScale = 0.02;
// What lies inside: colours looked at on rings out to this share of the radius, at least
// this many of them inside the photo to say anything. A meal spreads its colours this far
// (RGB levels, median distance from the median colour) or more; a glass of wine, a cup of
// coffee, a dip bowl or a heap of one food lies within a few levels of one colour. Below
// this mean radius (share of the short side) one colour inside rules a plate out; above it
// (a bowl of soup, a cake) it only lowers the confidence.
// Measured on generated scenes and real photos: of the 13 wrong small outlines that passed
// every other gate and won, 8 lay below the spread of 12, and no plate did.
constexpr double InsideRings[] = {0.1, 0.2, 0.3, 0.4};
constexpr int32_t InsideRays = 16;
constexpr int32_t MinInsideColours = 8;
constexpr double MealSpread = 15.0;
constexpr double OneColourSpread = 12.0;
constexpr double SmallOutlineShare = 0.2;
// ... unless the band just inside the outline (0.84 to 0.92 of the radius) is one colour all
// round and far from the middle's: a small plate with a single pancake or steak on it.
constexpr double RimRings[] = {0.92, 0.88, 0.84};
constexpr int32_t RimRays = 64;
constexpr double OneColourRimSpread = 10.0;
constexpr double RimApartFromFood = 40.0;
constexpr int32_t MaxColourSamples = 256;
// One colour to the outline: the band just inside it within this many levels of the middle's
// median colour and this close to one colour itself. Measured on the real photos and generated
// scenes: a flatbread on an octagonal plate lay at 3, the nearest right plate that passed the
// trusted level (an empty one) at 8.
constexpr double SameColourAsMiddle = 6.0;
constexpr double OneColourBand = 12.0;
// Amid colours: the colours on rings just outside a small outline (shares of the radius) spread
// this far from their median. Measured: a dip bowl in a divided platter at 75, small right
// plates that passed the trusted level at most 41 (on wood, cloth, slate and among a glass
// and cutlery).
constexpr double OutsideRings[] = {1.06, 1.10, 1.14};
constexpr double AmidColoursSpread = 50.0;
// Scoring: nearness to the middle of the photo breaks ties between plates and other
// round things; this is how fast the weight falls off.
constexpr double CentreFalloff = 4.0;

struct OutlinePoint {
    double x, y;    // on the ellipse
    double nx, ny;  // unit outward normal
};

OutlinePoint PointAt(const PlateEllipse& e, int32_t i) {
    const double t = 2 * Pi * i / SupportSamples;
    const double phi = e.angle * Pi / 180;
    const double ux = std::cos(phi), uy = std::sin(phi);  // the a axis
    const double vx = -uy, vy = ux;                       // the b axis
    const double ct = std::cos(t), st = std::sin(t);
    OutlinePoint p;
    p.x = e.cx + e.a * ct * ux + e.b * st * vx;
    p.y = e.cy + e.a * ct * uy + e.b * st * vy;
    // The gradient of the implicit form: along u by cos t / a, along v by sin t / b.
    double nx = ct / e.a * ux + st / e.b * vx, ny = ct / e.a * uy + st / e.b * vy;
    const double n = std::sqrt(nx * nx + ny * ny);
    p.nx = nx / n;
    p.ny = ny / n;
    return p;
}

bool Inside(double x, double y, const Gradients& g) {
    return x >= 0 && y >= 0 && x <= g.Width() - 1 && y <= g.Height() - 1;
}

int32_t Nearest(double v) { return static_cast<int32_t>(std::lround(v)); }

double MeanRadius(const PlateEllipse& e) { return (e.a + e.b) / 2; }

double ProbeReach(const PlateEllipse& e) { return std::max(MinProbeReach, ProbeShare * MeanRadius(e)); }

struct Probe {
    double strength = -1;  // the largest |gradient . normal| found; -1 where nothing was inside
    double x = 0, y = 0;   // where
    double offset = 0;     // how far outwards from the outline
};

// The strongest edge across the outline at p, within reach on either side, looked at
// about offsetsPerPixel times per working pixel.
// The offset of step k of steps + 1 evenly spaced over [-reach, reach].
double OffsetAt(int32_t k, int32_t steps, double reach) { return steps == 0 ? 0.0 : -reach + 2 * reach * k / steps; }

// |gradient . normal| at (x, y), or -1 outside the image or where the edge runs at a slant
// to the outline: an edge crossing it is texture, not this outline.
// The strength is interpolated between pixels: taken from the nearest pixel, a profile across
// the outline is a staircase whose strongest step snaps to whole pixels, and how closely an
// edge follows an outline (judged to a pixel) then flips with the slightest shift of the
// photo's pixels, as between two window sizes. Whether the edge runs along the outline is
// judged on the nearest pixel: blended across a curving edge's blur, the magnitudes would
// outweigh the blended gradient and turn away edges that do follow the outline.
double AlignedAt(const OutlinePoint& p, double x, double y, const Gradients& g) {
    if (!Inside(x, y, g)) return -1;
    const int32_t ix = Nearest(x), iy = Nearest(y);
    if (std::abs(g.gx.at<float>(iy, ix) * p.nx + g.gy.at<float>(iy, ix) * p.ny) <
        MinNormalAlignment * g.mag.at<float>(iy, ix))
        return -1;
    const int32_t x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);  // x, y >= 0 inside
    const int32_t x1 = std::min(x0 + 1, g.Width() - 1), y1 = std::min(y0 + 1, g.Height() - 1);
    const double fx = x - x0, fy = y - y0;
    const auto blended = [&](const cv::Mat& m) {
        const float* top = m.ptr<float>(y0);
        const float* bottom = m.ptr<float>(y1);
        return (1 - fy) * ((1 - fx) * top[x0] + fx * top[x1]) + fy * ((1 - fx) * bottom[x0] + fx * bottom[x1]);
    };
    return std::abs(blended(g.gx) * p.nx + blended(g.gy) * p.ny);
}

// The strongest edge across the outline at p, within reach on either side, looked at
// about offsetsPerPixel times per working pixel.
Probe StrongestAcross(const OutlinePoint& p, double reach, const Gradients& g, double offsetsPerPixel = 1.0) {
    const int32_t steps = static_cast<int32_t>(std::floor(2 * offsetsPerPixel * reach));  // steps + 1 offsets
    Probe best;
    for (int32_t k = 0; k <= steps; ++k) {
        const double offset = OffsetAt(k, steps, reach);
        const double x = p.x + offset * p.nx, y = p.y + offset * p.ny;
        const double along = AlignedAt(p, x, y, g);
        if (along > best.strength) best = Probe{along, x, y, offset};
    }
    return best;
}

// The aligned edge strength (as AlignedAt) at each of steps + 1 offsets across the outline.
void AlignedProfile(const OutlinePoint& p, double reach, int32_t steps, const Gradients& g, double* values) {
    for (int32_t k = 0; k <= steps; ++k) {
        const double offset = OffsetAt(k, steps, reach);
        values[k] = AlignedAt(p, p.x + offset * p.nx, p.y + offset * p.ny, g);
    }
}

// The strongest edge across the outline near each visible sample, where it reaches the
// support threshold: the points a fit follows.
void StrongEdgePoints(const PlateEllipse& e, double reach, const Gradients& g, std::vector<cv::Point2f>& points) {
    points.clear();
    points.reserve(SupportSamples);
    for (int32_t i = 0; i < SupportSamples; ++i) {
        const OutlinePoint p = PointAt(e, i);
        if (!Inside(p.x, p.y, g)) continue;
        const Probe probe = StrongestAcross(p, reach, g);
        if (probe.strength >= g.tau) points.emplace_back(static_cast<float>(probe.x), static_cast<float>(probe.y));
    }
}

// Whether offset k of a profile of steps + 1 values is a peak: no neighbour stronger.
bool PeakAt(const double* values, int32_t k, int32_t steps) {
    return (k == 0 || values[k - 1] <= values[k]) && (k == steps || values[k + 1] <= values[k]);
}

// The point at parameter step i of an ellipse with the axes scaled by ka and kb, carrying the
// normal of the outline at the same step.
OutlinePoint Inset(const PlateEllipse& e, const OutlinePoint& outer, int32_t i, double ka, double kb) {
    const double t = 2 * Pi * i / SupportSamples;
    const double phi = e.angle * Pi / 180;
    const double ux = std::cos(phi), uy = std::sin(phi);
    const double ct = std::cos(t), st = std::sin(t);
    OutlinePoint q = outer;
    q.x = e.cx + ka * e.a * ct * ux - kb * e.b * st * uy;
    q.y = e.cy + ka * e.a * ct * uy + kb * e.b * st * ux;
    return q;
}

// The share of the outline with an edge along it on the inner outline scaled by ka and kb and
// moved up by lift.
double BandShare(const PlateEllipse& e, const OutlinePoint* outline, double ka, double kb, const Gradients& g,
                 double lift = 0) {
    int32_t seen = 0, held = 0;
    for (int32_t i = 0; i < SupportSamples; ++i) {
        OutlinePoint q = Inset(e, outline[i], i, ka, kb);
        q.y -= lift;
        if (!Inside(q.x, q.y, g)) continue;
        ++seen;
        held += StrongestAcross(q, BandReach, g).strength >= g.tau;
    }
    return seen > SupportSamples / 4 ? static_cast<double>(held) / seen : 0.0;
}

// The median distance of the colours from their median colour (per channel), which is stored.
double ColourSpread(const cv::Vec3b* colours, int32_t count, cv::Vec3d& median) {
    int32_t channel[MaxColourSamples];
    for (int32_t k = 0; k < 3; ++k) {
        for (int32_t i = 0; i < count; ++i) channel[i] = colours[i][k];
        std::nth_element(channel, channel + count / 2, channel + count);
        median[k] = channel[count / 2];
    }
    double distances[MaxColourSamples];
    for (int32_t i = 0; i < count; ++i) distances[i] = cv::norm(cv::Vec3d(colours[i]) - median);
    std::nth_element(distances, distances + count / 2, distances + count);
    return distances[count / 2];
}

}  // namespace

Support MeasureSupport(const PlateEllipse& e, const Gradients& g) {
    Support s;
    const double reach = ProbeReach(e);
    double strengths[SupportSamples];
    for (int32_t i = 0; i < SupportSamples; ++i) {
        const OutlinePoint p = PointAt(e, i);
        if (!Inside(p.x, p.y, g)) continue;
        const double strength = StrongestAcross(p, reach, g).strength;
        strengths[s.visible++] = strength;
        if (strength >= g.tau) ++s.hits;
    }
    if (s.visible > 0) {
        std::nth_element(strengths, strengths + s.visible / 2, strengths + s.visible);
        s.rimStrength = strengths[s.visible / 2];
    }
    return s;
}

double CandidateScore(const PlateEllipse& e, const Support& s, double calm, const Gradients& g) {
    if (s.Visibility() < MinVisibility) return 0;
    const double dx = e.cx / g.Width() - 0.5, dy = e.cy / g.Height() - 0.5;
    // Calm counts twice: among ellipses that all lie on edges, the one around a clean
    // band is the rim; one through cloth folds or food has edges on both sides.
    // Roundness counts twice too: plates are photographed from above or at a mild angle, so
    // of two outlines on equally good edges the rounder is the plate; a long flat one runs
    // along boards or folds.
    const double roundness = e.b / e.a;
    return s.Fraction() * calm * calm * std::sqrt(s.Visibility()) * std::sqrt(MeanRadius(e) / g.ShortSide()) *
           std::exp(-CentreFalloff * (dx * dx + dy * dy)) * roundness * roundness;
}

PlateEllipse RefineOnEdges(const PlateEllipse& start, const Gradients& g) {
    PlateEllipse e = start;
    std::vector<cv::Point2f> points;
    for (int32_t round = 0; round < RefineRounds; ++round) {
        const double reach = ProbeReach(e) * (round == 0 ? FirstRoundReach : 1.0);
        StrongEdgePoints(e, reach, g, points);
        if (static_cast<int32_t>(points.size()) < MinRefinePoints) break;
        PlateEllipse refit;
        if (!FitEllipseTo(points, refit)) break;
        e = refit;
    }
    return e;
}

PlateEllipse LevelIfAsClose(const PlateEllipse& e, const Gradients& g) {
    std::vector<cv::Point2f> points;
    StrongEdgePoints(e, ProbeReach(e), g, points);
    PlateEllipse level;
    if (static_cast<int32_t>(points.size()) < MinRefinePoints || !FitLevelEllipseTo(points, level)) return e;
    return RadialRmsOffset(level, points) <= MaxLevelRmsOverFree * RadialRmsOffset(e, points) ? level : e;
}

double InsideCalm(const PlateEllipse& e, const Support& s, const Gradients& g) {
    const double r = MeanRadius(e);
    // After the texture pass the edges' density is smooth across the rim, so its inside is
    // judged on the colour gradients, where a patterned cloth's edges set the threshold.
    const bool density = !g.calmMag.empty();
    const cv::Mat& mag = density ? g.calmMag : g.mag;
    const double calmBelow = density ? g.calmTau : std::max<double>(g.tau, CalmShareOfRim * s.rimStrength);
    int32_t looked = 0, calm = 0;
    for (int32_t i = 0; i < SupportSamples; ++i) {
        const OutlinePoint p = PointAt(e, i);
        for (const double share : CalmDepths) {
            const double x = p.x - share * r * p.nx, y = p.y - share * r * p.ny;
            if (!Inside(x, y, g)) continue;
            ++looked;
            calm += mag.at<float>(Nearest(y), Nearest(x)) < calmBelow;
        }
    }
    return looked > 0 ? static_cast<double>(calm) / looked : 0.0;
}

RimFit MeasureRimFit(const PlateEllipse& e, const Gradients& g) {
    RimFit fit;
    const double reach = FitReach * ProbeReach(e);
    const int32_t steps = std::min(MaxFitOffsets - 1, static_cast<int32_t>(std::floor(2 * FitOffsetsPerPixel * reach)));
    double values[MaxFitOffsets];
    double squares = 0, nearestSquares = 0;
    int32_t visible = 0, strong = 0, close = 0;
    for (int32_t i = 0; i < SupportSamples; ++i) {
        const OutlinePoint p = PointAt(e, i);
        if (!Inside(p.x, p.y, g)) continue;
        ++visible;
        AlignedProfile(p, reach, steps, g, values);
        int32_t strongest = -1, nearest = -1;
        for (int32_t k = 0; k <= steps; ++k) {
            if (values[k] < g.tau) continue;
            if (strongest < 0 || values[k] > values[strongest]) strongest = k;
            const bool peak = PeakAt(values, k, steps);
            if (peak && (nearest < 0 || std::abs(2 * k - steps) < std::abs(2 * nearest - steps))) nearest = k;
        }
        if (strongest < 0) continue;
        ++strong;
        const auto offset = [&](int32_t k) { return OffsetAt(k, steps, reach); };
        squares += offset(strongest) * offset(strongest);
        nearestSquares += offset(nearest) * offset(nearest);
        close += std::abs(offset(strongest)) <= CloseToRim;
    }
    if (strong > 0) {
        fit.rmsOffset = std::sqrt(squares / strong);
        fit.nearestRms = std::sqrt(nearestSquares / strong);
    }
    if (visible > 0) fit.closeShare = static_cast<double>(close) / visible;
    return fit;
}

bool TrueEllipse(const PlateEllipse& e, const RimFit& fit) {
    const double gain = e.b < TiltedRatio * e.a ? TiltedRimOffsetGain : 1.0;
    const double limit = gain * (MaxRimOffsetPixels + MaxRimOffsetShare * MeanRadius(e));
    return fit.rmsOffset <= limit ||
           (fit.nearestRms <= NearestShareOfLimit * limit && fit.closeShare >= MinCloseForNearest);
}

bool PassesGates(const PlateEllipse& e, const Support& s, double calm, const RimFit& fit) {
    return RoundPlateSeenUpright(e) && s.Visibility() >= MinVisibility && s.Fraction() >= MinSupport && calm >= MinCalm &&
           s.Fraction() * calm >= MinSupportTimesCalm && TrueEllipse(e, fit);
}

bool RimAroundWell(const PlateEllipse& rim, const PlateEllipse& well) {
    const double r = MeanRadius(rim), w = MeanRadius(well);
    return r >= MinRimOverWell * w && r <= MaxRimOverWell * w &&
           std::hypot(rim.cx - well.cx, rim.cy - well.cy) <= MaxRimCentreShift * r;
}

bool ClearOutlineOutside(const PlateEllipse& e, const Gradients& g) {
    const int32_t steps = static_cast<int32_t>(std::lround((MaxOuterOverWinner - MinOuterOverWinner) / OuterStep));
    for (int32_t step = 0; step <= steps; ++step) {
        const double k = MinOuterOverWinner + step * OuterStep;
        for (const double drop : OuterDrops) {
            PlateEllipse outer = e;
            outer.a *= k;
            outer.b *= k;
            outer.cy += drop * (k - 1) * e.b;
            const Support s = MeasureSupport(outer, g);
            if (s.Visibility() < MinOuterVisibility) continue;
            if (s.Fraction() * MeasureRimFit(outer, g).closeShare >= ClearOuterOutline) return true;
        }
    }
    return false;
}

bool PassesGatesAsRimAroundWell(const PlateEllipse& e, const Support& s, double calm, const RimFit& fit) {
    return RoundPlateSeenUpright(e) && s.Visibility() >= MinVisibility && s.Fraction() >= MinRimSupportAroundWell &&
           calm >= MinRimCalmAroundWell && TrueEllipse(e, fit);
}

InsideColours MeasureInsideColours(const PlateEllipse& e, const Gradients& g) {
    constexpr int32_t MiddleMost = 1 + InsideRays * static_cast<int32_t>(std::size(InsideRings));
    constexpr int32_t RimMost = RimRays * static_cast<int32_t>(std::size(RimRings));
    static_assert(MiddleMost <= MaxColourSamples && RimMost <= MaxColourSamples);
    cv::Vec3b middle[MiddleMost], rim[RimMost];
    int32_t middleCount = 0, rimCount = 0;
    const auto take = [&g](const OutlinePoint& q, cv::Vec3b* colours, int32_t& count) {
        if (Inside(q.x, q.y, g)) colours[count++] = g.colour.at<cv::Vec3b>(Nearest(q.y), Nearest(q.x));
    };
    take(OutlinePoint{e.cx, e.cy, 0, 0}, middle, middleCount);
    for (const double ring : InsideRings)
        for (int32_t ray = 0; ray < InsideRays; ++ray) {
            const int32_t i = ray * SupportSamples / InsideRays;
            take(Inset(e, PointAt(e, i), i, ring, ring), middle, middleCount);
        }
    for (int32_t ray = 0; ray < RimRays; ++ray)
        for (const double ring : RimRings) {
            const int32_t i = ray * SupportSamples / RimRays;
            take(Inset(e, PointAt(e, i), i, ring, ring), rim, rimCount);
        }
    InsideColours colours;
    if (middleCount < MinInsideColours) {
        colours.middleSpread = MealSpread;  // too little of it in the photo to tell
        return colours;
    }
    cv::Vec3d middleMedian, rimMedian;
    colours.middleSpread = ColourSpread(middle, middleCount, middleMedian);
    if (rimCount < MinInsideColours) return colours;
    colours.rimSpread = ColourSpread(rim, rimCount, rimMedian);
    colours.rimToMiddle = cv::norm(rimMedian - middleMedian);
    colours.rimSeen = true;
    return colours;
}

bool SmallAmidColours(const PlateEllipse& e, const Gradients& g) {
    if (MeanRadius(e) >= SmallOutlineShare * g.ShortSide()) return false;
    constexpr int32_t OutsideMost = RimRays * static_cast<int32_t>(std::size(OutsideRings));
    static_assert(OutsideMost <= MaxColourSamples);
    cv::Vec3b colours[OutsideMost];
    int32_t count = 0;
    for (int32_t ray = 0; ray < RimRays; ++ray)
        for (const double ring : OutsideRings) {
            const int32_t i = ray * SupportSamples / RimRays;
            const OutlinePoint q = Inset(e, PointAt(e, i), i, ring, ring);
            if (Inside(q.x, q.y, g)) colours[count++] = g.colour.at<cv::Vec3b>(Nearest(q.y), Nearest(q.x));
        }
    if (count < MinInsideColours) return false;
    cv::Vec3d median;
    return ColourSpread(colours, count, median) > AmidColoursSpread;
}

bool OneColourToTheOutline(const InsideColours& colours) {
    return colours.rimSeen && colours.rimToMiddle < SameColourAsMiddle && colours.rimSpread < OneColourBand;
}

bool SmallAndOneColour(const PlateEllipse& e, const InsideColours& colours, const Gradients& g) {
    // A plate's rim is one colour all round, and a single pancake or steak in its middle another.
    const bool plateRoundOneFood = colours.rimSpread < OneColourRimSpread && colours.rimToMiddle > RimApartFromFood;
    return MeanRadius(e) < SmallOutlineShare * g.ShortSide() && colours.middleSpread < OneColourSpread &&
           !plateRoundOneFood;
}

bool RimFollowsTilt(const PlateEllipse& e, const Gradients& g) {
    if (e.b >= MaxRoundForBand * e.a) return true;
    OutlinePoint outline[SupportSamples];
    for (int32_t i = 0; i < SupportSamples; ++i) outline[i] = PointAt(e, i);
    // A circle on a tilted plate is a similar ellipse, narrowed along the short axis as much
    // as the outline; an oval platter's rim is as wide across its short axis as its long one.
    const double first = std::max(MinBandInsetPixels, MinBandInsetShare * MeanRadius(e));
    const double last = MaxBandInsetShare * e.b;
    double similar = 0, sameWidth = 0;
    for (int32_t step = 0; step < BandSteps && first < last; ++step) {
        const double inset = first + (last - first) * step / (BandSteps - 1);  // across the short axis
        const double k = 1 - inset / e.b;
        // Seen at a tilt, a rim band shows wider at the front than at the back, so the plate's
        // inner outline lies towards the far side: up in the photo.
        for (const double lift : WellLifts) similar = std::max(similar, BandShare(e, outline, k, k, g, lift * e.b));
        sameWidth = std::max(sameWidth, BandShare(e, outline, 1 - inset / e.a, k, g));
    }
    return sameWidth - similar <= SameWidthLead;
}

double OutlineWobble(const PlateEllipse& e, const Gradients& g) {
    const double r = MeanRadius(e);
    const double reach = std::max(WobbleMinReach, WobbleReachShare * r);
    const int32_t steps = std::min(MaxFitOffsets - 1, static_cast<int32_t>(std::floor(2 * reach)));
    double values[MaxFitOffsets];
    double offsets[SupportSamples];
    bool found[SupportSamples];
    int32_t count = 0;
    for (int32_t i = 0; i < SupportSamples; ++i) {
        found[i] = false;
        const OutlinePoint p = PointAt(e, i);
        if (!Inside(p.x, p.y, g)) continue;
        AlignedProfile(p, reach, steps, g, values);
        // The nearest strong edge, not the strongest: food inside has strong edges too. Where
        // the edge is, is its peak: the rim's blur is wider than a gentle wobble, so the
        // nearest point above the threshold would lie on the outline all round.
        int32_t nearest = -1;
        for (int32_t k = 0; k <= steps; ++k) {
            const bool peak = PeakAt(values, k, steps);
            if (peak && values[k] >= g.tau && (nearest < 0 || std::abs(2 * k - steps) < std::abs(2 * nearest - steps)))
                nearest = k;
        }
        if (nearest < 0) continue;
        found[i] = true;
        offsets[i] = OffsetAt(nearest, steps, reach) / r;
        ++count;
    }
    if (count < SupportSamples / 2) return 0;
    double wobble = 0;
    for (int32_t h = WobbleFirstHarmonic; h <= WobbleLastHarmonic; ++h) {
        double c = 0, s = 0;
        for (int32_t i = 0; i < SupportSamples; ++i) {
            if (!found[i]) continue;
            const double t = 2 * Pi * h * i / SupportSamples;
            c += offsets[i] * std::cos(t);
            s += offsets[i] * std::sin(t);
        }
        wobble = std::max(wobble, 2 * std::hypot(c, s) / count);
    }
    return wobble;
}

double RimConfidence(const PlateEllipse& e, const Support& s, double calm, const RimFit& fit, double wobble,
                     const InsideColours& inside, const Gradients& g) {
    const double contrast = g.tau > 0 ? std::clamp((s.rimStrength / g.tau - 1) / ClearRimOverTau, 0.0, 1.0) : 0.0;
    const double close = std::min(1.0, fit.closeShare / ClearCloseShare);
    const double size = std::min(1.0, MeanRadius(e) / g.ShortSide() / PlateSizeShare);
    const double meal = std::min(1.0, inside.middleSpread / MealSpread);
    return std::clamp(s.Fraction() * calm * contrast * close * size * meal * std::exp(-wobble / WobbleScale), 0.0, 1.0);
}
