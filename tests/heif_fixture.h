// HEIF grid files made on the fly from one coded picture (the kept fixture's, or one an
// encoder made): every tile is that picture, so no HEVC encoder is needed. The grid's
// description, its declared size and its tile references can be made to lie, as hostile
// files do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/heif_items.h"

struct HeifGridLayout {
    int rows = 2;
    int columns = 2;
    int64_t outputWidth = 0;   // the grid description's size; 0: rows and columns of whole tiles
    int64_t outputHeight = 0;
    int64_t declaredWidth = 0;   // the grid item's ispe; 0: the description's size
    int64_t declaredHeight = 0;
    int distinctTiles = 0;       // tile items, named in turn; 0: one for each reference
    int rotation = 0;            // irot, quarter turns anticlockwise
    std::string tileType = "hvc1";
};

// The grid file's bytes; empty when picture has no coded data.
std::vector<uint8_t> WriteHeifGrid(const HeifPicture& picture, const HeifGridLayout& layout);
// The same with tiles of their own, taken in turn (all of one size).
std::vector<uint8_t> WriteHeifGrid(const std::vector<HeifPicture>& pictures, const HeifGridLayout& layout);

// A file whose primary item is one picture of the given kind (hvc1, avc1, unci, ...),
// with picture's configuration and data under it and extra properties (whole boxes).
std::vector<uint8_t> WriteHeifSingle(const HeifPicture& picture, const std::string& type,
                                     const std::vector<std::vector<uint8_t>>& extraProperties = {});

// An nclx colour description (a colr box) with the given code points.
std::vector<uint8_t> NclxBox(uint16_t primaries, uint16_t transfer, uint16_t matrix);
