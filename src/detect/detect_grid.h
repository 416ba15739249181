// The detection's grids: one cell per photo pixel plus one spare row and column.
//
// A grid for a w x h photo has h + 1 rows and w + 1 columns, row-major in one
// block: cell (y, x) is element y * (w + 1) + x, written Grid[y][x], row first.
// No stage reads or writes row h or column w; they stay 0.
#pragma once

#include <cstddef>
#include <cstdint>

template <typename Cell>
struct GridView {
    Cell* cells = nullptr;
    int32_t width = 0;   // the photo's width w
    int32_t height = 0;  // the photo's height h

    size_t Stride() const { return static_cast<size_t>(width) + 1; }
    size_t CellCount() const { return Stride() * (static_cast<size_t>(height) + 1); }
    Cell* Row(int32_t y) const { return cells + static_cast<size_t>(y) * Stride(); }
    Cell& At(int32_t y, int32_t x) const { return Row(y)[x]; }
};

using ToneView = GridView<uint8_t>;
using EdgeView = GridView<uint8_t>;
using VoteView = GridView<int16_t>;
