// The few boxes of ISO/IEC 23008-12 that say what a decode will cost: pitm (the primary
// item), iinf (item kinds), iloc (where each item's data lies), iref (a grid's tiles, an
// alpha plane), iprp (sizes, decoder configurations, transformations) and idat (a grid's
// description stored inside the meta box). Every count is checked against the bytes
// present, so a hostile file costs a walk over its own bytes and no more.
#include "imaging/heif_items.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace {

// The decoder's own state and the tile in work, beyond the images.
constexpr int64_t CodecBytes = 32LL << 20;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool ok = true;

    uint64_t Read(size_t bytes) {
        if (bytes > 8 || size - at < bytes) {
            ok = false;
            at = size;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) value = value << 8 | data[at++];
        return value;
    }
    uint32_t U8() { return static_cast<uint32_t>(Read(1)); }
    uint32_t U16() { return static_cast<uint32_t>(Read(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Read(4)); }
    std::string Type() {
        if (size - at < 4) {
            ok = false;
            at = size;
            return {};
        }
        std::string type(reinterpret_cast<const char*>(data + at), 4);
        at += 4;
        return type;
    }
    Reader Rest() const { return Reader{data + at, size - at}; }
};

struct Box {
    std::string type;
    const uint8_t* payload;
    size_t size;
};

// The boxes directly inside bytes; a box that runs past the end is cut there.
std::vector<Box> Children(const uint8_t* data, size_t size) {
    std::vector<Box> boxes;
    Reader reader{data, size};
    while (reader.ok && size - reader.at >= 8) {
        const size_t start = reader.at;
        uint64_t length = reader.U32();
        std::string type = reader.Type();
        if (length == 1) length = reader.Read(8);
        else if (length == 0) length = size - start;
        const size_t header = reader.at - start;
        if (!reader.ok || length < header) break;
        const size_t payload = static_cast<size_t>(std::min<uint64_t>(length - header, size - reader.at));
        boxes.push_back({std::move(type), data + reader.at, payload});
        if (length - header > size - reader.at) break;
        reader.at += payload;
    }
    return boxes;
}

const Box* Find(const std::vector<Box>& boxes, const char* type) {
    for (const Box& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

struct Extent {
    uint64_t offset;
    uint64_t length;
};

struct Item {
    std::string type;
    int construction = 0;  // 0 in the file, 1 in idat
    std::vector<Extent> extents;
    std::vector<uint32_t> properties;  // 1-based indices into ipco
};

struct Meta {
    uint32_t primary = 0;
    std::map<uint32_t, Item> items;
    std::vector<Box> properties;
    std::map<uint32_t, std::vector<uint32_t>> tiles;  // dimg: derived item -> its inputs, in order
    std::vector<std::pair<uint32_t, uint32_t>> auxiliaries;  // auxl: auxiliary item -> the item it belongs to
    Box idat{"", nullptr, 0};  // empty without one
};

void ReadItemInfos(const Box& box, Meta& meta) {
    Reader reader{box.payload, box.size};
    const uint32_t version = reader.U8();
    reader.Read(3);
    reader.Read(version == 0 ? 2 : 4);  // the count; the boxes present decide
    for (const Box& entry : Children(box.payload + reader.at, reader.ok ? box.size - reader.at : 0)) {
        if (entry.type != "infe") continue;
        Reader infe{entry.payload, entry.size};
        const uint32_t infeVersion = infe.U8();
        infe.Read(3);
        if (infeVersion < 2) continue;
        const uint32_t id = infeVersion == 2 ? infe.U16() : infe.U32();
        infe.U16();  // protection
        const std::string type = infe.Type();
        if (infe.ok) meta.items[id].type = type;
    }
}

void ReadLocations(const Box& box, Meta& meta) {
    Reader reader{box.payload, box.size};
    const uint32_t version = reader.U8();
    reader.Read(3);
    const uint32_t sizes = reader.U16();
    const size_t offsetSize = sizes >> 12, lengthSize = sizes >> 8 & 15, baseSize = sizes >> 4 & 15;
    const size_t indexSize = version >= 1 ? (sizes & 15) : 0;
    const uint32_t count = version < 2 ? reader.U16() : reader.U32();
    for (uint32_t i = 0; i < count && reader.ok; ++i) {
        const uint32_t id = version < 2 ? reader.U16() : reader.U32();
        int construction = 0;
        if (version >= 1) construction = static_cast<int>(reader.U16() & 15);
        reader.U16();  // data reference
        const uint64_t base = reader.Read(baseSize);
        const uint32_t extents = reader.U16();
        Item& item = meta.items[id];
        item.construction = construction;
        for (uint32_t e = 0; e < extents && reader.ok; ++e) {
            reader.Read(indexSize);
            const uint64_t offset = reader.Read(offsetSize);
            const uint64_t length = reader.Read(lengthSize);
            if (reader.ok) item.extents.push_back({base + offset, length});
        }
    }
}

void ReadReferences(const Box& box, Meta& meta) {
    Reader reader{box.payload, box.size};
    const uint32_t version = reader.U8();
    reader.Read(3);
    if (!reader.ok) return;
    for (const Box& reference : Children(box.payload + reader.at, box.size - reader.at)) {
        Reader entry{reference.payload, reference.size};
        const uint32_t from = version == 0 ? entry.U16() : entry.U32();
        const uint32_t count = entry.U16();
        std::vector<uint32_t> to;
        for (uint32_t i = 0; i < count && entry.ok; ++i) {
            const uint32_t id = version == 0 ? entry.U16() : entry.U32();
            if (entry.ok) to.push_back(id);
        }
        if (reference.type == "dimg") meta.tiles[from] = std::move(to);
        if (reference.type == "auxl")
            for (uint32_t id : to) meta.auxiliaries.emplace_back(from, id);
    }
}

void ReadProperties(const Box& box, Meta& meta) {
    const std::vector<Box> children = Children(box.payload, box.size);
    if (const Box* container = Find(children, "ipco")) meta.properties = Children(container->payload, container->size);
    for (const Box& association : children) {
        if (association.type != "ipma") continue;
        Reader reader{association.payload, association.size};
        const uint32_t version = reader.U8();
        const uint32_t flags = static_cast<uint32_t>(reader.Read(3));
        const uint32_t count = reader.U32();
        for (uint32_t i = 0; i < count && reader.ok; ++i) {
            const uint32_t id = version < 1 ? reader.U16() : reader.U32();
            const uint32_t associations = reader.U8();
            std::vector<uint32_t>& properties = meta.items[id].properties;
            for (uint32_t a = 0; a < associations && reader.ok; ++a) {
                const uint32_t index = flags & 1 ? reader.U16() & 0x7FFF : reader.U8() & 0x7F;
                if (reader.ok) properties.push_back(index);
            }
        }
    }
}

bool ReadMeta(const uint8_t* data, size_t size, Meta& meta) {
    const std::vector<Box> top = Children(data, size);
    const Box* box = Find(top, "meta");
    if (!box || box->size < 4) return false;
    const std::vector<Box> children = Children(box->payload + 4, box->size - 4);
    const Box* primary = Find(children, "pitm");
    if (!primary) return false;
    Reader reader{primary->payload, primary->size};
    const uint32_t version = reader.U8();
    reader.Read(3);
    meta.primary = version == 0 ? reader.U16() : reader.U32();
    if (!reader.ok) return false;
    if (const Box* infos = Find(children, "iinf")) ReadItemInfos(*infos, meta);
    if (const Box* locations = Find(children, "iloc")) ReadLocations(*locations, meta);
    if (const Box* references = Find(children, "iref")) ReadReferences(*references, meta);
    if (const Box* properties = Find(children, "iprp")) ReadProperties(*properties, meta);
    if (const Box* idat = Find(children, "idat")) meta.idat = *idat;
    return meta.items.count(meta.primary) != 0;
}

const Box* Property(const Meta& meta, const Item& item, const char* type) {
    for (uint32_t index : item.properties)
        if (index >= 1 && index <= meta.properties.size() && meta.properties[index - 1].type == type)
            return &meta.properties[index - 1];
    return nullptr;
}

// The ispe size of an item; 0 x 0 without one.
std::pair<int64_t, int64_t> SpatialExtent(const Meta& meta, const Item& item) {
    const Box* box = Property(meta, item, "ispe");
    if (!box) return {0, 0};
    Reader reader{box->payload, box->size};
    reader.U32();  // version and flags
    const int64_t width = reader.U32(), height = reader.U32();
    return reader.ok ? std::make_pair(width, height) : std::make_pair(int64_t{0}, int64_t{0});
}

HeifCoding Coding(const Meta& meta, const Item& item) {
    HeifCoding coding;
    const Box* box = Property(meta, item, "hvcC");
    if (!box || box->size < 19) {
        coding.chromaFormat = 3;  // unknown: assume the costliest 8-bit layout
        return coding;
    }
    coding.chromaFormat = box->payload[16] & 3;
    coding.bitDepth = 8 + std::max(box->payload[17] & 7, box->payload[18] & 7);
    return coding;
}

// The bytes of an item's data present in the file (or in idat), clipped to what is there.
int64_t CodedBytes(const Meta& meta, const Item& item, size_t fileSize) {
    const uint64_t available = item.construction == 1 ? meta.idat.size : fileSize;
    int64_t bytes = 0;
    for (const Extent& extent : item.extents) {
        if (extent.offset >= available) continue;
        const uint64_t length = extent.length == 0 ? available - extent.offset : extent.length;
        bytes += static_cast<int64_t>(std::min<uint64_t>(length, available - extent.offset));
    }
    return bytes;
}

// An item's data when it lies in one extent (as a grid's few bytes do); empty otherwise.
std::vector<uint8_t> ItemData(const Meta& meta, const Item& item, const uint8_t* data, size_t size) {
    if (item.extents.size() != 1) return {};
    const uint8_t* base = item.construction == 1 ? meta.idat.payload : data;
    const uint64_t available = item.construction == 1 ? meta.idat.size : size;
    const Extent& extent = item.extents[0];
    if (!base || extent.offset > available || extent.length > available - extent.offset) return {};
    return std::vector<uint8_t>(base + extent.offset, base + extent.offset + extent.length);
}

bool IsTransformed(const Meta& meta, const Item& item) {
    if (Property(meta, item, "imir") || Property(meta, item, "clap")) return true;
    const Box* rotation = Property(meta, item, "irot");
    return rotation && rotation->size >= 1 && (rotation->payload[0] & 3) != 0;
}

// A picture or grid item's coded size, pixels decoded and distinct coded bytes, added to layout.
void Measure(const Meta& meta, uint32_t id, const uint8_t* data, size_t size, HeifItemLayout& layout,
             std::set<uint32_t>& counted, bool primary) {
    const auto found = meta.items.find(id);
    if (found == meta.items.end()) return;
    const Item& item = found->second;
    if (item.type != "grid") {
        const auto [width, height] = SpatialExtent(meta, item);
        if (primary) {
            layout.width = width, layout.height = height;
            layout.coding = Coding(meta, item);
        }
        if (!primary) layout.alphaPixels += width * height;
        layout.decodedPixels += width * height;
        if (counted.insert(id).second) layout.codedBytes += CodedBytes(meta, item, size);
        return;
    }
    const std::vector<uint8_t> description = ItemData(meta, item, data, size);
    Reader reader{description.data(), description.size()};
    reader.U8();  // version
    const uint32_t flags = reader.U8();
    const int64_t rows = reader.U8() + 1, columns = reader.U8() + 1;
    const int64_t width = flags & 1 ? reader.U32() : reader.U16();
    const int64_t height = flags & 1 ? reader.U32() : reader.U16();
    const auto tiles = meta.tiles.find(id);
    if (!reader.ok || tiles == meta.tiles.end() || tiles->second.empty() ||
        int64_t(tiles->second.size()) != rows * columns) {
        layout.gridConsistent = false;
        return;
    }
    int64_t tileWidth = -1, tileHeight = -1;
    for (uint32_t tile : tiles->second) {
        const auto tileItem = meta.items.find(tile);
        if (tileItem == meta.items.end() || tileItem->second.type == "grid") {
            layout.gridConsistent = false;
            return;
        }
        const auto [w, h] = SpatialExtent(meta, tileItem->second);
        if (tileWidth < 0) {
            tileWidth = w, tileHeight = h;
            if (primary) {
                layout.tileType = tileItem->second.type;
                layout.coding = Coding(meta, tileItem->second);
            }
        }
        if (w != tileWidth || h != tileHeight || w < 1 || h < 1) layout.gridConsistent = false;
        layout.decodedPixels += w * h;
        if (counted.insert(tile).second) layout.codedBytes += CodedBytes(meta, tileItem->second, size);
    }
    // Every tile takes part, none lies wholly outside.
    if (columns * tileWidth < width || rows * tileHeight < height || (columns - 1) * tileWidth >= width ||
        (rows - 1) * tileHeight >= height)
        layout.gridConsistent = false;
    if (primary) layout.width = width, layout.height = height;
    else layout.alphaPixels += width * height;
}

}  // namespace

HeifItemLayout ReadHeifItemLayout(const uint8_t* data, size_t size) {
    HeifItemLayout layout;
    Meta meta;
    if (!ReadMeta(data, size, meta)) return layout;
    const Item& primary = meta.items[meta.primary];
    layout.ok = true;
    layout.type = primary.type;
    layout.transformed = IsTransformed(meta, primary);
    std::set<uint32_t> counted;
    if (primary.type == "grid" || meta.tiles.count(meta.primary) == 0) Measure(meta, meta.primary, data, size, layout, counted, true);
    // An alpha plane is decoded along with the picture; its tiles count as the picture's do.
    for (const auto& [auxiliary, owner] : meta.auxiliaries) {
        if (owner != meta.primary) continue;
        const auto found = meta.items.find(auxiliary);
        if (found == meta.items.end()) continue;
        const Box* kind = Property(meta, found->second, "auxC");
        if (!kind) continue;
        const std::string urn(reinterpret_cast<const char*>(kind->payload), kind->size);
        if (urn.find("alpha") == std::string::npos && urn.find("auxid:1") == std::string::npos) continue;
        Measure(meta, auxiliary, data, size, layout, counted, false);
    }
    return layout;
}

int64_t HeifDecodeBytes(const HeifItemLayout& layout, bool alpha) {
    const int64_t pixels = layout.width * layout.height;
    static const int64_t QuarterSamples[4] = {4, 6, 8, 12};  // samples per pixel, times 4
    const int64_t sampleBytes = layout.coding.bitDepth > 8 ? 2 : 1;
    const int64_t coded = pixels * QuarterSamples[layout.coding.chromaFormat & 3] * sampleBytes / 4;
    const int64_t rgb = pixels * (alpha ? 4 : 3);
    // A grid's tiles are each turned into RGB and pasted into one RGB image (measured: 3.0
    // bytes a pixel for 200 megapixels); a single picture is held by the decoder and copied
    // out of it before it is turned. A transformation makes another copy of the RGB image.
    int64_t bytes = (layout.type == "grid" ? 0 : 2 * coded) + rgb * (layout.transformed ? 2 : 1);
    if (sampleBytes > 1) bytes += rgb * sampleBytes;  // deeper samples pass a deep RGB first
    bytes += layout.alphaPixels * sampleBytes * 2;
    return bytes + CodecBytes;
}

HeifPicture ReadHeifPrimaryPicture(const uint8_t* data, size_t size) {
    HeifPicture picture;
    Meta meta;
    if (!ReadMeta(data, size, meta)) return picture;
    uint32_t id = meta.primary;
    // A grid of one tile (as libheif writes a turned picture) stands for that tile.
    const auto tiles = meta.tiles.find(id);
    if (meta.items[id].type == "grid" && tiles != meta.tiles.end() && tiles->second.size() == 1) id = tiles->second[0];
    const Item& primary = meta.items[id];
    const Box* configuration = Property(meta, primary, "hvcC");
    if (primary.type != "hvc1" || !configuration || primary.construction != 0) return picture;
    for (const Extent& extent : primary.extents) {
        if (extent.offset > size || extent.length > size - extent.offset) return picture;
        picture.coded.insert(picture.coded.end(), data + extent.offset, data + extent.offset + extent.length);
    }
    picture.configuration.assign(configuration->payload, configuration->payload + configuration->size);
    std::tie(picture.width, picture.height) = SpatialExtent(meta, primary);
    return picture;
}
