// What a HEIF file's boxes say about its primary image, read by the program itself before
// libheif decodes anything: which kind of item it is, how a grid is made of its tiles
// (their number, kind and size, the grid's own size) and how many coded bytes the items
// to be decoded have. libheif sizes its buffers by the grid description and decodes every
// tile reference, so these numbers, not the primary image's declared size, tell what a
// decode costs: a grid may claim a size its description does not keep to, or name one
// tile a thousand times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One coded picture's make-up, from its decoder configuration (hvcC).
struct HeifCoding {
    int chromaFormat = 1;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int bitDepth = 8;      // the deeper of luma and chroma
};

struct HeifItemLayout {
    bool ok = false;             // the boxes could be read
    std::string type;            // the primary item's kind: "hvc1", "grid", "av01", "jpeg", "unci", ...
    std::string tileType;        // for a grid, the kind of its first tile
    int64_t width = 0;           // the coded size: the grid's description, or the picture's ispe
    int64_t height = 0;
    int64_t decodedPixels = 0;   // every tile reference at its own size (the picture's size when no grid)
    int64_t codedBytes = 0;      // the distinct items' coded data (tiles named twice count once)
    HeifCoding coding;           // of the picture or of the first tile
    bool transformed = false;    // turned, mirrored or cropped (a copy of the whole image each)
    bool gridConsistent = true;  // the tiles cover the grid's size, and all tiles have one size
    int64_t alphaPixels = 0;     // the primary's alpha plane, decoded as well
};

// Reads the meta box of the file's bytes.
HeifItemLayout ReadHeifItemLayout(const uint8_t* data, size_t size);

// What a full decode by libheif holds at once, in bytes, at its peak: the 8-bit RGB(A)
// image it hands over (and a transformed copy), for a single picture also the coded
// planes it is made from.
int64_t HeifDecodeBytes(const HeifItemLayout& layout, bool alpha);

// The primary image when it is one coded picture (or a grid of one): its decoder configuration (the hvcC
// box's payload), size and coded data. Empty configuration otherwise. For tools that wrap
// a picture anew, as the tests do to build grids.
struct HeifPicture {
    std::vector<uint8_t> configuration;
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> coded;
};
HeifPicture ReadHeifPrimaryPicture(const uint8_t* data, size_t size);
