// Stage 2: convex arcs from the edge chains.
//
// Canny runs on the evened-out gradients, so its thresholds mean the same on every
// photo. Each chain is traced as a contour (a thin chain is walked there and back),
// simplified with Douglas-Peucker and cut wherever it turns sharply or starts to bend
// the other way: what is left are pieces of convex curves, the only pieces a rim can
// give. The walk back along a chain yields every arc a second time, reversed; those
// copies are dropped so that they take no place among the longest arcs.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "find/find_stages.h"

namespace {

// Arcs shorter than this share of the short side are too short to fit a rim to.
constexpr double MinArcShare = 0.08;
constexpr double SimplifyEpsilon = 1.0;  // working pixels: keeps the curve, drops the pixel steps
// A turn above this between two segments is a corner, not a curve.
constexpr double MaxTurnDegrees = 40.0;
// Below this |cross product| of unit directions a segment pair is straight: no side.
constexpr double StraightCross = 0.02;
// An arc must turn at least this much in total: a straight line fits no ellipse.
constexpr double MinArcTurnDegrees = 10.0;
constexpr double ResampleStep = 2.0;  // working pixels between the points of an arc
// Gradients enter Canny as 16-bit integers; this keeps their fractions.
constexpr float CannyScale = 8.0f;
// Two arcs are the same walked both ways when their ends swap within this distance.
constexpr double SameEndDistance = 2.0;

double Length(const cv::Point2f& d) { return std::sqrt(d.x * d.x + d.y * d.y); }

// Points every ResampleStep along the polyline from vertex first to vertex last.
Arc Resample(const std::vector<cv::Point>& poly, size_t first, size_t last) {
    Arc arc;
    arc.emplace_back(poly[first]);
    double carried = 0;  // length walked since the last point put down
    for (size_t i = first; i < last; ++i) {
        const cv::Point2f a(poly[i]), b(poly[i + 1]);
        const double segment = Length(b - a);
        double at = ResampleStep - carried;
        while (at <= segment) {
            arc.push_back(a + (b - a) * static_cast<float>(at / segment));
            at += ResampleStep;
        }
        carried = segment - (at - ResampleStep);
    }
    if (Length(arc.back() - cv::Point2f(poly[last])) > 0.5) arc.emplace_back(poly[last]);
    return arc;
}

// Cuts the polyline into convex pieces and keeps those long and curved enough.
void SplitConvex(const std::vector<cv::Point>& poly, double minLength, std::vector<Arc>& arcs) {
    const double maxTurn = MaxTurnDegrees * Pi / 180, minTurn = MinArcTurnDegrees * Pi / 180;
    size_t start = 0;
    double length = 0, turn = 0;
    int32_t side = 0;
    auto close = [&](size_t end) {
        if (end > start && length >= minLength && turn >= minTurn) arcs.push_back(Resample(poly, start, end));
        start = end;
        length = 0;
        turn = 0;
        side = 0;
    };
    cv::Point2f previous;
    for (size_t i = 0; i + 1 < poly.size(); ++i) {
        const cv::Point2f d = cv::Point2f(poly[i + 1]) - cv::Point2f(poly[i]);
        const double segment = Length(d);
        if (segment <= 0) continue;
        const cv::Point2f unit = d / static_cast<float>(segment);
        if (i > start) {
            const double cross = previous.x * unit.y - previous.y * unit.x;
            const double dot = previous.x * unit.x + previous.y * unit.y;
            const double angle = std::atan2(std::abs(cross), dot);
            const int32_t thisSide = std::abs(cross) < StraightCross ? 0 : (cross > 0 ? 1 : -1);
            if (angle > maxTurn || (thisSide != 0 && side != 0 && thisSide != side)) {
                close(i);
            } else {
                turn += angle;
                if (thisSide != 0) side = thisSide;
            }
        }
        length += segment;
        previous = unit;
    }
    close(poly.size() - 1);
}

double ArcLength(const Arc& arc) {
    double length = 0;
    for (size_t i = 1; i < arc.size(); ++i) length += Length(arc[i] - arc[i - 1]);
    return length;
}

bool SameArcReversed(const Arc& a, const Arc& b) {
    return Length(a.front() - b.back()) <= SameEndDistance && Length(a.back() - b.front()) <= SameEndDistance &&
           std::abs(static_cast<double>(a.size()) - static_cast<double>(b.size())) <= 2;
}

}  // namespace

std::vector<Arc> ConvexArcs(Gradients& g) {
    // Both 16-bit derivatives fit into the float scratch matrix.
    g.scratch.create(g.Height(), g.Width(), CV_32F);
    const size_t pixels = g.scratch.total();
    int16_t* room = reinterpret_cast<int16_t*>(g.scratch.ptr<float>(0));
    cv::Mat dx(g.Height(), g.Width(), CV_16S, room), dy(g.Height(), g.Width(), CV_16S, room + pixels), edges;
    g.gx.convertTo(dx, CV_16S, CannyScale);
    g.gy.convertTo(dy, CV_16S, CannyScale);
    cv::Canny(dx, dy, edges, g.cannyLow * CannyScale, g.cannyHigh * CannyScale, true);

    std::vector<std::vector<cv::Point>> chains;
    cv::findContours(edges, chains, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    const double minLength = MinArcShare * g.ShortSide();
    std::vector<Arc> arcs;
    std::vector<cv::Point> poly;
    for (const std::vector<cv::Point>& chain : chains) {
        if (static_cast<double>(chain.size()) < 2 * minLength) continue;
        cv::approxPolyDP(chain, poly, SimplifyEpsilon, false);
        SplitConvex(poly, minLength, arcs);
    }

    // Longest first; ties keep the tracing order, so the result never depends on the sort.
    std::vector<std::pair<double, size_t>> order;
    order.reserve(arcs.size());
    for (size_t i = 0; i < arcs.size(); ++i) order.emplace_back(-ArcLength(arcs[i]), i);
    std::sort(order.begin(), order.end());
    std::vector<Arc> sorted;
    for (const auto& [negLength, index] : order) {
        bool copy = false;
        for (const Arc& kept : sorted) copy = copy || SameArcReversed(kept, arcs[index]);
        if (!copy) sorted.push_back(std::move(arcs[index]));
    }
    return sorted;
}
