// Stage 2: outline curves, 4-connected, measured, filtered by length and labelled.
//
// Which cells a walk changes, and how many it counts, depends only on the curve,
// not on the order of the visits; so the walks keep their results but use an
// explicit stack instead of recursion, and a winding outline in a 32767-pixel
// photo cannot exhaust the call stack.
#include <vector>

#include "detect/detect.h"

namespace {

// Sets every cell holding `from` that is 4-connected to start (which holds `from`)
// to `to`, and records the cells in `visited`. The border of the grid must be 0.
void FloodCurve(EdgeView edge, size_t start, uint8_t from, uint8_t to, std::vector<size_t>& stack,
                std::vector<size_t>* visited) {
    uint8_t* cells = edge.cells;
    const size_t stride = edge.Stride();
    stack.clear();
    cells[start] = to;
    stack.push_back(start);
    while (!stack.empty()) {
        const size_t cell = stack.back();
        stack.pop_back();
        if (visited) visited->push_back(cell);
        for (const size_t next : {cell - stride, cell + stride, cell - 1, cell + 1}) {
            if (cells[next] != from) continue;
            cells[next] = to;
            stack.push_back(next);
        }
    }
}

}  // namespace

void FilterShortCurves(EdgeView edge) {
    const int32_t w = edge.width, h = edge.height;
    std::vector<size_t> stack, curve;
    for (int32_t y = 1; y <= h - 2; ++y) {
        for (int32_t x = 1; x <= w - 2; ++x) {
            if (edge.At(y, x) != 1) continue;
            curve.clear();
            FloodCurve(edge, static_cast<size_t>(y) * edge.Stride() + x, 1, 2, stack, &curve);
            if (static_cast<int64_t>(curve.size()) >= MinCurveLength) continue;
            for (const size_t cell : curve) edge.cells[cell] = 0;
        }
    }
}

int32_t LabelCurves(EdgeView edge) {
    const int32_t w = edge.width, h = edge.height;
    std::vector<size_t> stack;
    int32_t label = FirstLabel;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (edge.At(y, x) != 2) continue;
            // A label is never given to two curves: those beyond 255 get none and are
            // cleared, so they neither vote nor count for the radius.
            const uint8_t value = label <= 255 ? static_cast<uint8_t>(label) : 0;
            FloodCurve(edge, static_cast<size_t>(y) * edge.Stride() + x, 2, value, stack, nullptr);
            ++label;
        }
    }
    return (label > 256 ? 256 : label) - FirstLabel;
}
