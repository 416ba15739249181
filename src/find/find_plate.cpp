// The plate finder's stages in order, and the ellipse taken back to the photo's pixels.
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "find/find.h"
#include "find/find_stages.h"

namespace {

// How many of the best-scoring distinct candidates are refined and put to the gates.
constexpr size_t RefinedCandidates = 6;
// And how many more are refined only to be looked at as a rim round the winner: a deep
// plate's well and its wide rim band give calm, true outlines inside the rim that can push
// the rim itself down the order.
constexpr size_t RimOnlyCandidates = 4;
// Two candidates are the same outline when their centres and mean radii are this close.
constexpr double SameCentreShare = 0.03;
constexpr double SameRadiusShare = 0.05;
// Below this confidence a found plate is worth a person's look: measured on the real photos
// and generated scenes of round and other dishes, about 1 in 100 results above it is wrong
// and about 1 in 9 right ones fall below it. It is the middle of the range (0.26 to 0.37)
// where both hold with a margin: at most 1 in 50 wrong above, at most 15 % of the right below.
constexpr double TrustedConfidence = 0.32;
// The working copy on which the winner is fitted once more, relative to the first.
constexpr double SteadinessScale = 0.8;
// Beyond this drift (centre or mean radius, share of the mean radius) the second look found
// another outline.
constexpr double MaxDrift = 0.15;

// From working pixels to photo pixels. The axes scale alike up to rounding of the
// working size, so the ellipse keeps its shape; the centres of pixels map exactly.
PlateEllipse ToPhoto(const PlateEllipse& e, const Gradients& g) {
    PlateEllipse out = e;
    out.cx = (e.cx + 0.5) * g.scaleX - 0.5;
    out.cy = (e.cy + 0.5) * g.scaleY - 0.5;
    // A direction at angle phi stretches by sx along x and sy along y; the two scales
    // differ by well under a percent, so each axis takes the scale along its own direction.
    const double phi = e.angle * Pi / 180;
    const double c = std::cos(phi), s = std::sin(phi);
    out.a = e.a * std::hypot(c * g.scaleX, s * g.scaleY);
    out.b = e.b * std::hypot(s * g.scaleX, c * g.scaleY);
    return out;
}

}  // namespace

void EllipseHalfExtents(const PlateEllipse& e, double& halfWidth, double& halfHeight) {
    const double phi = e.angle * Pi / 180;
    const double c = std::cos(phi), s = std::sin(phi);
    halfWidth = std::sqrt(e.a * e.a * c * c + e.b * e.b * s * s);
    halfHeight = std::sqrt(e.a * e.a * s * s + e.b * e.b * c * c);
}

namespace {

struct Scored {
    PlateEllipse ellipse;
    double score = 0;
};

// An outline refined and measured for the gates.
struct Measured {
    PlateEllipse ellipse;
    Support support;
    double calm = 0;
    RimFit fit;
    InsideColours inside;
    double score = 0;
};

bool SamePlace(const PlateEllipse& p, const PlateEllipse& q, double shortSide) {
    return std::hypot(p.cx - q.cx, p.cy - q.cy) < SameCentreShare * shortSide &&
           std::abs((p.a + p.b) - (q.a + q.b)) < SameRadiusShare * (p.a + p.b);
}

// Stages 2 to 6 on the gradients as they are.
PlateFinding BestOutline(Gradients& g) {
    PlateFinding finding;
    const std::vector<Arc> arcs = ConvexArcs(g);
    const std::vector<PlateEllipse> candidates = FitCandidates(arcs, g);

    std::vector<Scored> ranked;
    for (const PlateEllipse& e : candidates) {
        const Support support = MeasureSupport(e, g);
        const double score = CandidateScore(e, support, InsideCalm(e, support, g), g);
        if (score > 0) ranked.push_back(Scored{e, score});
    }
    // Stable: of equal scores the earlier candidate stays first, so the result is the same every time.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Scored& p, const Scored& q) { return p.score > q.score; });

    // The best-scoring outline is not always the plate: a board's grain or a cloth's stripes can
    // outscore a rim that food and cutlery break up. So the few best distinct candidates are each
    // refined and must pass on their own; the best of those that pass wins.
    std::vector<PlateEllipse> tried;
    std::vector<Measured> measured;
    int32_t best = -1;
    double bestScore = 0;
    for (const Scored& candidate : ranked) {
        if (tried.size() == RefinedCandidates + RimOnlyCandidates) break;
        bool seen = false;
        for (const PlateEllipse& t : tried) seen = seen || SamePlace(t, candidate.ellipse, g.ShortSide());
        if (seen) continue;
        tried.push_back(candidate.ellipse);

        Measured m;
        m.ellipse = RefineOnEdges(candidate.ellipse, g);
        m.support = MeasureSupport(m.ellipse, g);
        m.calm = InsideCalm(m.ellipse, m.support, g);
        m.fit = MeasureRimFit(m.ellipse, g);
        m.inside = MeasureInsideColours(m.ellipse, g);
        // Of the outlines that pass, the one whose edge follows it most closely is the rim.
        m.score = CandidateScore(m.ellipse, m.support, m.calm, g) * m.fit.closeShare;
        measured.push_back(m);
        if (tried.size() > RefinedCandidates) continue;
        if (!PassesGates(m.ellipse, m.support, m.calm, m.fit) || !RimFollowsTilt(m.ellipse, g) ||
            SmallAndOneColour(m.ellipse, m.inside, g) || TurnedFarFromLevel(m.ellipse) || SmallAmidColours(m.ellipse, g))
            continue;
        if (m.score > bestScore) {
            bestScore = m.score;
            best = static_cast<int32_t>(measured.size()) - 1;
        }
    }
    if (best < 0) return finding;
    // A plate's well is a true ellipse with a calm inside too, concentric within its rim; on a
    // small plate the rim's own calm band lies in the blur of its edge, so the well can win.
    // A clear rim round the winner is the plate's.
    const Measured* plate = &measured[static_cast<size_t>(best)];
    const Measured* rim = nullptr;
    for (const Measured& m : measured)
        if (&m != plate && RimAroundWell(m.ellipse, plate->ellipse) && (rim == nullptr || m.score > rim->score) &&
            PassesGatesAsRimAroundWell(m.ellipse, m.support, m.calm, m.fit) && RimFollowsTilt(m.ellipse, g) &&
            !SmallAndOneColour(m.ellipse, m.inside, g) && !TurnedFarFromLevel(m.ellipse))
            rim = &m;
    if (rim != nullptr) plate = rim;
    finding.found = true;
    finding.ellipse = ToPhoto(LevelIfAsClose(plate->ellipse, g), g);
    finding.confidence = RimConfidence(plate->ellipse, plate->support, plate->calm, plate->fit,
                                       OutlineWobble(plate->ellipse, g), plate->inside, g);
    const bool unlikePlate = OneColourToTheOutline(plate->inside) || TurnedFromLevel(plate->ellipse) ||
                             ClearOutlineOutside(plate->ellipse, g);
    finding.review = finding.confidence < TrustedConfidence || unlikePlate ? PlateReview::Check : PlateReview::Ok;
    return finding;
}

PlateFinding FindPlateOrThrow(const Image& photo) {
    Gradients g;
    if (!WorkGradients(photo, g)) return PlateFinding{};
    PlateFinding finding = BestOutline(g);
    // The second look can only take back an "ok"; a result already to be checked is spared its cost.
    if (finding.found && finding.review == PlateReview::Ok && !FoundAgainAtSmallerScale(photo, finding.ellipse))
        finding.review = PlateReview::Check;
    if (finding.found || !PatternedPhoto(g)) return finding;
    // Only when the colour gradients found nothing: where they do, their rim is the sharper.
    TexturePass(g);
    return BestOutline(g);
}

}  // namespace

PlateFinding FindPlate(const Image& photo) {
    // On a 400-pixel image OpenCV's thread pool costs more than it saves: starting it
    // probes the system and its workers spin while waiting, and the batch tool already
    // runs one process per core.
    static const bool sequential = [] {
        cv::setNumThreads(0);
        return true;
    }();
    (void)sequential;
    // OpenCV reports running out of memory (and any broken precondition) by throwing;
    // for the program that is one more photo without a plate.
    try {
        return FindPlateOrThrow(photo);
    } catch (const std::exception&) {
        return PlateFinding{};
    }
}

// Nothing found on the smaller copy says nothing: a gate decided by a hair at one scale may
// fall the other way at the next.
bool FoundAgainAtSmallerScale(const Image& photo, const PlateEllipse& plate) {
    try {
        Gradients g;
        if (!WorkGradients(photo, g, static_cast<int32_t>(std::lround(SteadinessScale * WorkLongSide)))) return true;
        const PlateFinding again = BestOutline(g);
        if (!again.found) return true;
        const double r = (plate.a + plate.b) / 2;
        const double drift = std::max(std::hypot(again.ellipse.cx - plate.cx, again.ellipse.cy - plate.cy),
                                      std::abs((again.ellipse.a + again.ellipse.b) / 2 - r)) / r;
        return drift <= MaxDrift;
    } catch (const std::exception&) {
        return true;
    }
}
