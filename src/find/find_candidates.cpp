// Stage 3: candidate ellipses.
//
// A rim is rarely traced in one piece: food, cutlery and highlights cut it. So besides
// an ellipse through each long arc, every pair among the longest arcs gets one through
// both; a pair of arcs of the same rim gives a far better fit than either alone.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "find/find_stages.h"

namespace {

constexpr size_t SingleArcs = 60;  // arcs fitted alone
constexpr size_t PairedArcs = 20;  // arcs fitted in pairs: 190 pairs
// A plate's mean radius as a share of the short side: smaller is a cup, a saucer or a
// decoration (round small things are everywhere), larger does not fit the photo at all.
constexpr double MinRadiusShare = 0.13;
constexpr double MaxRadiusShare = 0.8;
// A plate seen at a mild angle; flatter than this is a table edge or a bowl's side.
constexpr double MinAxisRatio = 0.4;
// Rounder than this, the long axis may point anywhere: a plate from straight above, its
// outline a little off true by the fit, or near the frame's edge where a wide lens
// stretches it along any direction by up to about a sixth.
constexpr double RoundEnoughRatio = 0.83;
// How far the long axis of a tipped plate may turn from level: the camera's roll and the
// slant perspective gives a plate off to the side of the frame.
constexpr double MaxRollDegrees = 15.0;
// Turned from level: how far (share of the long semi-axis) the outline moves when turned back
// level, (1 - b / a) times the sine of its angle from level. Right plates on the real photos and
// generated scenes stayed within 0.034 (a quarter flatter than round and 7 degrees off, or half
// as flat and 3.5 degrees off); an oval platter lay at 0.09.
constexpr double MaxTurnFromLevel = 0.05;
constexpr double MaxTurnForPlate = 0.065;
// The centre may lie a little outside the photo: a plate cut by the frame.
constexpr double CentreMargin = 0.1;
constexpr size_t MinFitPoints = 6;

bool Plausible(const PlateEllipse& e, const Gradients& g) {
    if (!std::isfinite(e.cx) || !std::isfinite(e.cy) || !std::isfinite(e.a) || !std::isfinite(e.b)) return false;
    const double r = (e.a + e.b) / 2, shortSide = g.ShortSide();
    if (r < MinRadiusShare * shortSide || r > MaxRadiusShare * shortSide) return false;
    if (!RoundPlateSeenUpright(e)) return false;
    const double w = g.Width(), h = g.Height();
    return e.cx >= -CentreMargin * w && e.cx <= (1 + CentreMargin) * w && e.cy >= -CentreMargin * h &&
           e.cy <= (1 + CentreMargin) * h;
}

}  // namespace

bool RoundPlateSeenUpright(const PlateEllipse& e) {
    if (e.b < MinAxisRatio * e.a) return false;
    if (e.b >= RoundEnoughRatio * e.a) return true;
    const double fromLevel = std::min(e.angle, 180 - e.angle);
    return fromLevel <= MaxRollDegrees;
}

namespace {

double TurnFromLevel(const PlateEllipse& e) {
    if (e.b >= RoundEnoughRatio * e.a) return 0;
    return (1 - e.b / e.a) * std::sin(std::min(e.angle, 180 - e.angle) * Pi / 180);
}

}  // namespace

bool TurnedFromLevel(const PlateEllipse& e) { return TurnFromLevel(e) > MaxTurnFromLevel; }

bool TurnedFarFromLevel(const PlateEllipse& e) { return TurnFromLevel(e) > MaxTurnForPlate; }

PlateEllipse FromRotatedRect(const cv::RotatedRect& box) {
    PlateEllipse e;
    e.cx = box.center.x;
    e.cy = box.center.y;
    double angle = box.angle;
    if (box.size.width >= box.size.height) {
        e.a = box.size.width / 2.0;
        e.b = box.size.height / 2.0;
    } else {
        e.a = box.size.height / 2.0;
        e.b = box.size.width / 2.0;
        angle += 90;
    }
    angle = std::fmod(angle, 180.0);
    if (angle < 0) angle += 180;
    e.angle = angle;
    return e;
}

bool FitEllipseTo(const std::vector<cv::Point2f>& points, PlateEllipse& e) {
    if (points.size() < MinFitPoints) return false;
    const cv::RotatedRect box = cv::fitEllipseDirect(points);
    if (!(box.size.width > 0) || !(box.size.height > 0)) return false;
    e = FromRotatedRect(box);
    return std::isfinite(e.cx) && std::isfinite(e.cy) && std::isfinite(e.a) && std::isfinite(e.b);
}

bool FitLevelEllipseTo(const std::vector<cv::Point2f>& points, PlateEllipse& e) {
    if (points.size() < MinFitPoints) return false;
    // Centred on the points and scaled to about unit size, so that the normal equations of
    // A x^2 + C y^2 + D x + E y = 1 are well conditioned; the origin then lies inside a
    // convex arc's ellipse, where the conic's value is not zero.
    double meanX = 0, meanY = 0;
    for (const cv::Point2f& p : points) {
        meanX += p.x;
        meanY += p.y;
    }
    meanX /= static_cast<double>(points.size());
    meanY /= static_cast<double>(points.size());
    double scale = 0;
    for (const cv::Point2f& p : points) scale += std::hypot(p.x - meanX, p.y - meanY);
    scale /= static_cast<double>(points.size());
    if (!(scale > 0)) return false;
    cv::Matx44d normal = cv::Matx44d::zeros();
    cv::Vec4d right(0, 0, 0, 0);
    for (const cv::Point2f& p : points) {
        const double x = (p.x - meanX) / scale, y = (p.y - meanY) / scale;
        const cv::Vec4d row(x * x, y * y, x, y);
        normal += row * row.t();
        right += row;
    }
    cv::Vec4d conic;
    if (!cv::solve(normal, right, conic, cv::DECOMP_SVD)) return false;
    const double a = conic[0], c = conic[1];
    if (!(a > 0 && c > 0)) return false;
    const double ux = -conic[2] / (2 * a), uy = -conic[3] / (2 * c);
    const double level = 1 + a * ux * ux + c * uy * uy;
    const double halfX = std::sqrt(level / a) * scale, halfY = std::sqrt(level / c) * scale;
    e.cx = meanX + ux * scale;
    e.cy = meanY + uy * scale;
    e.a = std::max(halfX, halfY);
    e.b = std::min(halfX, halfY);
    e.angle = halfX >= halfY ? 0 : 90;
    return std::isfinite(e.cx) && std::isfinite(e.cy) && std::isfinite(e.a) && std::isfinite(e.b);
}

double RadialRmsOffset(const PlateEllipse& e, const std::vector<cv::Point2f>& points) {
    const double phi = e.angle * Pi / 180, c = std::cos(phi), s = std::sin(phi);
    double squares = 0;
    for (const cv::Point2f& p : points) {
        const double dx = p.x - e.cx, dy = p.y - e.cy;
        const double u = dx * c + dy * s, v = dy * c - dx * s;
        const double distance = std::hypot(u, v);
        if (distance == 0) continue;
        const double cu = u / distance, cv = v / distance;
        const double onEllipse = 1 / std::sqrt(cu * cu / (e.a * e.a) + cv * cv / (e.b * e.b));
        squares += (distance - onEllipse) * (distance - onEllipse);
    }
    return points.empty() ? 0.0 : std::sqrt(squares / static_cast<double>(points.size()));
}

std::vector<PlateEllipse> FitCandidates(const std::vector<Arc>& arcs, const Gradients& g) {
    std::vector<PlateEllipse> candidates;
    PlateEllipse e;
    for (size_t i = 0; i < arcs.size() && i < SingleArcs; ++i)
        if (FitEllipseTo(arcs[i], e) && Plausible(e, g)) candidates.push_back(e);
    std::vector<cv::Point2f> both;
    for (size_t i = 0; i < arcs.size() && i < PairedArcs; ++i) {
        for (size_t j = i + 1; j < arcs.size() && j < PairedArcs; ++j) {
            both.assign(arcs[i].begin(), arcs[i].end());
            both.insert(both.end(), arcs[j].begin(), arcs[j].end());
            if (FitEllipseTo(both, e) && Plausible(e, g)) candidates.push_back(e);
        }
    }
    return candidates;
}
