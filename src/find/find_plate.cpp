// The plate finder's stages in order, and the ellipse taken back to the photo's pixels.
#include <algorithm>
#include <cmath>
#include <exception>

#include "find/find.h"
#include "find/find_stages.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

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

PlateFinding FindPlateOrThrow(const Image& photo) {
    PlateFinding finding;
    Gradients g;
    if (!WorkGradients(photo, g)) return finding;
    const std::vector<Arc> arcs = ConvexArcs(g);
    const std::vector<PlateEllipse> candidates = FitCandidates(arcs, g);

    // The first of equal scores wins: candidates come in a fixed order.
    double bestScore = 0;
    const PlateEllipse* best = nullptr;
    for (const PlateEllipse& e : candidates) {
        const Support support = MeasureSupport(e, g);
        const double score = CandidateScore(e, support, InsideCalm(e, support, g), g);
        if (score > bestScore) {
            bestScore = score;
            best = &e;
        }
    }
    if (best == nullptr) return finding;

    const PlateEllipse refined = RefineOnEdges(*best, g);
    const Support support = MeasureSupport(refined, g);
    const double calm = InsideCalm(refined, support, g);
    if (!PassesGates(support, calm)) return finding;
    finding.found = true;
    finding.ellipse = ToPhoto(refined, g);
    finding.confidence = std::clamp(support.Fraction() * calm, 0.0, 1.0);
    return finding;
}

}  // namespace

PlateFinding FindPlate(const Image& photo) {
    // OpenCV reports running out of memory (and any broken precondition) by throwing;
    // for the program that is one more photo without a plate.
    try {
        return FindPlateOrThrow(photo);
    } catch (const std::exception&) {
        return PlateFinding{};
    }
}
