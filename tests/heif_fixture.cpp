/*
 * Writes minimal HEIF files byte by byte as big-endian ISOBMFF boxes. Put, BoxOf and FullBoxOf
 * build the box framing. Assemble lays out ftyp, a meta box that describes the items, and an mdat
 * that holds their data. WriteHeifGrid and WriteHeifSingle turn coded pictures into item entries
 * and property lists for Assemble. File offsets of items are made absolute by building the meta
 * box twice: once to learn its size, then again with the real mdat start.
 */
#include "heif_fixture.h"

#include <algorithm>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low bytes of value, most significant first; widths above 8 bytes are padded with
// leading zeros, so Put(out, 1, 10) gives nine zeros and then a 1.
void Put(Bytes& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}

void PutType(Bytes& out, const char* type) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type[i]));
}

// The 4-byte size counts the 8-byte header as well, so a 5-byte payload gives a size of 13.
Bytes BoxOf(const char* type, const Bytes& payload) {
    Bytes box;
    box.reserve(payload.size() + 8);
    Put(box, payload.size() + 8, 4);
    PutType(box, type);
    for (uint8_t byte : payload) box.push_back(byte);
    return box;
}

// The version goes into the top byte and the flags into the low three bytes of one 32-bit word.
Bytes FullBoxOf(const char* type, int version, uint32_t flags, const Bytes& payload) {
    Bytes body;
    Put(body, uint64_t(version) << 24 | flags, 4);
    body.insert(body.end(), payload.begin(), payload.end());
    return BoxOf(type, body);
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

struct ItemEntry {
    uint32_t id;
    std::string type;
    bool hidden;
    int construction;  // 0: the data at mdatOffset in the file, 1: in idat
    uint64_t offset;
    uint64_t length;
    std::vector<uint16_t> properties;  // 1-based, with 0x80 for essential
};

// ftyp, meta (hdlr, pitm, iinf, iref, iprp, idat, iloc) and mdat; the items' file offsets
// count from the mdat payload, which follows the meta box.
Bytes Assemble(std::vector<ItemEntry> items, const std::vector<Bytes>& properties, const Bytes& references,
               const Bytes& idat, const Bytes& mdat) {
    Bytes ftyp;
    PutType(ftyp, "heic");
    Put(ftyp, 0, 4);
    PutType(ftyp, "mif1");
    PutType(ftyp, "heic");
    const Bytes fileType = BoxOf("ftyp", ftyp);
    // The meta box's size does not depend on mdatStart, because every iloc offset is written in 4
    // bytes, so a trial build with 0 gives the exact size needed to place mdat.
    auto meta = [&](uint64_t mdatStart) {
        Bytes hdlr;
        Put(hdlr, 0, 4);
        PutType(hdlr, "pict");
        Put(hdlr, 0, 12);
        hdlr.push_back(0);
        Bytes body = FullBoxOf("hdlr", 0, 0, hdlr);
        Bytes pitm;
        // The first item in the list becomes the primary item.
        Put(pitm, items[0].id, 2);
        Append(body, FullBoxOf("pitm", 0, 0, pitm));
        Bytes iinf;
        Put(iinf, items.size(), 2);
        for (const ItemEntry& item : items) {
            Bytes infe;
            Put(infe, item.id, 2);
            Put(infe, 0, 2);
            PutType(infe, item.type.c_str());
            infe.push_back(0);
            // Version 2 infe; flag 1 marks the item as hidden.
            Append(iinf, FullBoxOf("infe", 2, item.hidden ? 1 : 0, infe));
        }
        Append(body, FullBoxOf("iinf", 0, 0, iinf));
        if (!references.empty()) Append(body, FullBoxOf("iref", 0, 0, references));
        Bytes ipco;
        for (const Bytes& property : properties) Append(ipco, property);
        Bytes ipma;
        // Each association index is written in one byte with the 0x80 bit marking it essential,
        // which is the form that ipma flags 0 call for.
        Put(ipma, items.size(), 4);
        for (const ItemEntry& item : items) {
            Put(ipma, item.id, 2);
            Put(ipma, item.properties.size(), 1);
            for (uint16_t index : item.properties) Put(ipma, index, 1);
        }
        Bytes iprp = BoxOf("ipco", ipco);
        Append(iprp, FullBoxOf("ipma", 0, 0, ipma));
        Append(body, BoxOf("iprp", iprp));
        if (!idat.empty()) Append(body, BoxOf("idat", idat));
        Bytes iloc;
        Put(iloc, 0x4400, 2);  // 4-byte offsets and lengths, no base offset
        Put(iloc, items.size(), 2);
        for (const ItemEntry& item : items) {
            Put(iloc, item.id, 2);
            // Version 1 iloc carries a construction method per item: 1 points into idat and 0 into
            // the file, so only file offsets get mdatStart added.
            Put(iloc, item.construction, 2);
            // Data reference index 0, then exactly one extent per item.
            Put(iloc, 0, 2);
            Put(iloc, 1, 2);
            Put(iloc, item.construction == 1 ? item.offset : mdatStart + item.offset, 4);
            Put(iloc, item.length, 4);
        }
        Append(body, FullBoxOf("iloc", 1, 0, iloc));
        return FullBoxOf("meta", 0, 0, body);
    };
    // The 8 is the mdat box header, so a payload offset of 0 lands on the first byte of mdat's
    // data.
    const uint64_t mdatStart = fileType.size() + meta(0).size() + 8;
    Bytes file = fileType;
    Append(file, meta(mdatStart));
    Append(file, BoxOf("mdat", mdat));
    return file;
}

Bytes Spatial(int64_t width, int64_t height) {
    Bytes ispe;
    Put(ispe, uint64_t(width), 4);
    Put(ispe, uint64_t(height), 4);
    return FullBoxOf("ispe", 0, 0, ispe);
}

}  // namespace

std::vector<uint8_t> WriteHeifGrid(const HeifPicture& picture, const HeifGridLayout& layout) {
    return WriteHeifGrid(std::vector<HeifPicture>{picture}, layout);
}

std::vector<uint8_t> WriteHeifGrid(const std::vector<HeifPicture>& pictures, const HeifGridLayout& layout) {
    // Only the first picture's configuration and size go into the properties, so all the given
    // pictures are described by them.
    if (pictures.empty() || pictures[0].coded.empty()) return {};
    const HeifPicture& picture = pictures[0];
    const int tiles = layout.rows * layout.columns;
    const int64_t width = layout.outputWidth ? layout.outputWidth : layout.columns * picture.width;
    const int64_t height = layout.outputHeight ? layout.outputHeight : layout.rows * picture.height;
    // The grid description stores sizes in 2 bytes unless either one exceeds 65535; then the flag
    // byte becomes 1 and 4 bytes are used.
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    // Version 0, flags, then rows and columns minus one; a 2 x 2 grid stores 1 and 1.
    Bytes description = {0, static_cast<uint8_t>(wide ? 1 : 0), static_cast<uint8_t>(layout.rows - 1),
                         static_cast<uint8_t>(layout.columns - 1)};
    Put(description, uint64_t(width), wide ? 4 : 2);
    Put(description, uint64_t(height), wide ? 4 : 2);
    // Property indices count from 1: 1 is hvcC, 2 the tile ispe, 3 the grid ispe, and 4 the irot
    // when there is a rotation.
    std::vector<Bytes> properties = {BoxOf("hvcC", picture.configuration), Spatial(picture.width, picture.height),
                                     Spatial(layout.declaredWidth ? layout.declaredWidth : width,
                                             layout.declaredHeight ? layout.declaredHeight : height)};
    std::vector<uint16_t> gridProperties = {3};
    if (layout.rotation) {
        properties.push_back(BoxOf("irot", {static_cast<uint8_t>(layout.rotation & 3)}));
        gridProperties.push_back(0x80 | 4);
    }
    std::vector<ItemEntry> items = {{1, "grid", false, 1, 0, description.size(), gridProperties}};
    Bytes references, mdat;
    Bytes dimg;
    Put(dimg, 1, 2);
    Put(dimg, uint64_t(tiles), 2);
    // With fewer distinct items than tiles the references cycle: 4 tiles over 2 items name ids 2,
    // 3, 2, 3.
    const int distinct = layout.distinctTiles > 0 ? std::min(layout.distinctTiles, tiles) : tiles;
    const size_t given = pictures.size();
    for (int i = 0; i < tiles; ++i) Put(dimg, 2 + uint64_t(i % distinct), 2);
    for (int i = 0; i < distinct; ++i) {
        // The given pictures are also taken in turn, and they repeat when fewer are given than
        // distinct tiles.
        const HeifPicture& coded = pictures[size_t(i) % given];
        // Tiles are hidden items with ids from 2 and file-based data laid end to end in mdat; each
        // has the essential hvcC (0x81) and the tile ispe.
        items.push_back({uint32_t(2 + i), layout.tileType, true, 0, mdat.size(), coded.coded.size(), {0x81, 2}});
        Append(mdat, coded.coded);
    }
    Append(references, BoxOf("dimg", dimg));
    return Assemble(items, properties, references, description, mdat);
}

std::vector<uint8_t> WriteHeifSingle(const HeifPicture& picture, const std::string& type,
                                     const std::vector<std::vector<uint8_t>>& extraProperties) {
    std::vector<Bytes> properties = {BoxOf("hvcC", picture.configuration), Spatial(picture.width, picture.height)};
    // 0x81 marks hvcC as essential; the extra properties follow as indices 3, 4 and so on.
    std::vector<uint16_t> used = {0x81, 2};
    for (const Bytes& property : extraProperties) {
        properties.push_back(property);
        used.push_back(static_cast<uint16_t>(properties.size()));
    }
    return Assemble({{1, type, false, 0, 0, picture.coded.size(), used}}, properties, {}, {}, picture.coded);
}

std::vector<uint8_t> NclxBox(uint16_t primaries, uint16_t transfer, uint16_t matrix) {
    Bytes colr;
    PutType(colr, "nclx");
    Put(colr, primaries, 2);
    Put(colr, transfer, 2);
    Put(colr, matrix, 2);
    // The final byte is the full-range flag in its top bit, with the reserved bits zero.
    colr.push_back(0x80);
    return BoxOf("colr", colr);
}
