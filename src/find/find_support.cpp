// Stages 4 to 6: how well an ellipse lies on the edges, refining it, accepting it.
//
// Support is measured across the outline, not along it: at each of 128 points the
// gradient is projected on the outline's normal at a few offsets, so a rim drawn a
// pixel or two off still counts and an edge running across the outline does not.
#include <algorithm>
#include <cmath>

#include "find/find_stages.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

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
// Measuring the fit looks a little further out than support does, and twice as finely.
constexpr double FitReach = 1.5;
constexpr double FitOffsetsPerPixel = 2.0;
// Confidence: a rim this many times the support threshold above it is a clear one (the
// round things that fool the gates, a fruit, a pan, a dip bowl, have faint or broken
// edges); this share of the outline within a pixel of its edge is a true ellipse.
constexpr double ClearRimOverTau = 1.5;
constexpr double ClearCloseShare = 0.5;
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
Probe StrongestAcross(const OutlinePoint& p, double reach, const Gradients& g, double offsetsPerPixel = 1.0) {
    const int32_t steps = static_cast<int32_t>(std::floor(2 * offsetsPerPixel * reach));  // steps + 1 offsets
    Probe best;
    for (int32_t k = 0; k <= steps; ++k) {
        const double offset = steps == 0 ? 0.0 : -reach + 2 * reach * k / steps;
        const double x = p.x + offset * p.nx, y = p.y + offset * p.ny;
        if (!Inside(x, y, g)) continue;
        const int32_t ix = Nearest(x), iy = Nearest(y);
        const double along = std::abs(g.gx.at<float>(iy, ix) * p.nx + g.gy.at<float>(iy, ix) * p.ny);
        // An edge crossing the outline at a slant is texture, not this outline.
        if (along < MinNormalAlignment * g.mag.at<float>(iy, ix)) continue;
        if (along > best.strength) best = Probe{along, x, y, offset};
    }
    return best;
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
        points.clear();
        for (int32_t i = 0; i < SupportSamples; ++i) {
            const OutlinePoint p = PointAt(e, i);
            if (!Inside(p.x, p.y, g)) continue;
            const Probe probe = StrongestAcross(p, reach, g);
            if (probe.strength >= g.tau)
                points.emplace_back(static_cast<float>(probe.x), static_cast<float>(probe.y));
        }
        if (static_cast<int32_t>(points.size()) < MinRefinePoints) break;
        PlateEllipse refit;
        if (!FitEllipseTo(points, refit)) break;
        e = refit;
    }
    return e;
}

double InsideCalm(const PlateEllipse& e, const Support& s, const Gradients& g) {
    const double r = MeanRadius(e);
    const double calmBelow = std::max<double>(g.tau, CalmShareOfRim * s.rimStrength);
    int32_t looked = 0, calm = 0;
    for (int32_t i = 0; i < SupportSamples; ++i) {
        const OutlinePoint p = PointAt(e, i);
        for (const double share : CalmDepths) {
            const double x = p.x - share * r * p.nx, y = p.y - share * r * p.ny;
            if (!Inside(x, y, g)) continue;
            ++looked;
            calm += g.mag.at<float>(Nearest(y), Nearest(x)) < calmBelow;
        }
    }
    return looked > 0 ? static_cast<double>(calm) / looked : 0.0;
}

RimFit MeasureRimFit(const PlateEllipse& e, const Gradients& g) {
    RimFit fit;
    const double reach = FitReach * ProbeReach(e);
    double squares = 0;
    int32_t visible = 0, strong = 0, close = 0;
    for (int32_t i = 0; i < SupportSamples; ++i) {
        const OutlinePoint p = PointAt(e, i);
        if (!Inside(p.x, p.y, g)) continue;
        ++visible;
        const Probe probe = StrongestAcross(p, reach, g, FitOffsetsPerPixel);
        if (probe.strength < g.tau) continue;
        ++strong;
        squares += probe.offset * probe.offset;
        close += std::abs(probe.offset) <= CloseToRim;
    }
    if (strong > 0) fit.rmsOffset = std::sqrt(squares / strong);
    if (visible > 0) fit.closeShare = static_cast<double>(close) / visible;
    return fit;
}

bool PassesGates(const PlateEllipse& e, const Support& s, double calm, const RimFit& fit) {
    return RoundPlateSeenUpright(e) && s.Visibility() >= MinVisibility && s.Fraction() >= MinSupport && calm >= MinCalm &&
           s.Fraction() * calm >= MinSupportTimesCalm &&
           fit.rmsOffset <= MaxRimOffsetPixels + MaxRimOffsetShare * MeanRadius(e);
}

double RimConfidence(const Support& s, double calm, const RimFit& fit, const Gradients& g) {
    const double contrast = g.tau > 0 ? std::clamp((s.rimStrength / g.tau - 1) / ClearRimOverTau, 0.0, 1.0) : 0.0;
    const double close = std::min(1.0, fit.closeShare / ClearCloseShare);
    // Calm counts twice: a busy band inside the outline is the surest sign of a round thing
    // that is not a plate.
    return std::clamp(s.Fraction() * calm * calm * contrast * close, 0.0, 1.0);
}
