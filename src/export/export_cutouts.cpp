// The two cut-outs of the selection, and writing them as PNG or WebP files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/app_state.h"
#include "export/export.h"
#include "os/file_save.h"
#include "imaging/png_encode.h"
#include "imaging/smooth_resize.h"
#include "imaging/webp_encode.h"

namespace {

// The photo under SelectionRect. Columns and rows of the selection outside the photo
// (the minimum-size rule of a drag can push an edge past it) are black; nothing is
// read outside the photo.
Image TakePiece() {
    const CanvasRect& s = appState.SelectionRect;
    const CanvasRect& photo = appState.PhotoRect;
    const int64_t x = int64_t{s.left} - photo.left, y = int64_t{s.top} - photo.top;
    const int64_t w = int64_t{s.right} - s.left, h = int64_t{s.bottom} - s.top;
    if (w < 1 || h < 1 || w > MaxImageSide || h > MaxImageSide) return Image{};
    Image piece = AllocateImage(static_cast<int32_t>(w), static_cast<int32_t>(h), PixelFormat::Rgb24);
    if (piece.Empty()) return piece;
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + w, WorkPhoto.width);
    for (int32_t row = 0; row < piece.height; ++row) {
        uint8_t* out = piece.Row(row);
        const int64_t sy = y + row;
        if (sy < 0 || sy >= WorkPhoto.height || x0 >= x1) {
            std::memset(out, 0, piece.stride);
            continue;
        }
        const size_t before = static_cast<size_t>(x0 - x) * 3, inside = static_cast<size_t>(x1 - x0) * 3;
        std::memset(out, 0, before);
        std::memcpy(out + before, WorkPhoto.Row(static_cast<int32_t>(sy)) + x0 * 3, inside);
        std::memset(out + before + inside, 0, static_cast<size_t>(w) * 3 - before - inside);
    }
    return piece;
}

// The largest odd square a side allows: the disc needs a middle pixel.
int32_t OddSquare(int32_t side) { return 2 * static_cast<int32_t>(std::floor((side - 1) / 2.0)) + 1; }

// The photo's extent under the selection as a 24-bit picture of the piece's size: white
// where the photo is, black beyond it. Averaged like the piece, its value is the share
// of a square pixel the photo covers.
Image TakePhotoExtent(int32_t width, int32_t height) {
    const CanvasRect& s = appState.SelectionRect;
    const CanvasRect& photo = appState.PhotoRect;
    Image extent = AllocateImage(width, height, PixelFormat::Rgb24);
    if (extent.Empty()) return extent;
    const int64_t x0 = std::clamp<int64_t>(int64_t{photo.left} - s.left, 0, width);
    const int64_t x1 = std::clamp<int64_t>(int64_t{photo.right} - s.left, x0, width);
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* out = extent.Row(row);
        std::memset(out, 0, static_cast<size_t>(width) * 3);
        const int64_t y = int64_t{s.top} + row;
        if (y >= photo.top && y < photo.bottom)
            std::memset(out + x0 * 3, 255, static_cast<size_t>(x1 - x0) * 3);
    }
    return extent;
}

// The two sizes from the disc: the large one resampled from it, the small one from the large.
bool ResampleDisc(Image disc, const CutoutSizes& sizes, Cutouts& cutouts) {
    if (disc.Empty() || !ResizeSmooth(disc, sizes.large, sizes.large)) return false;
    // The small file is made from the large one, not from the disc.
    Image small = CopyImage(disc);
    if (small.Empty() || !ResizeSmooth(small, sizes.small, sizes.small)) return false;
    cutouts.large = std::move(disc);
    cutouts.small = std::move(small);
    return true;
}

}  // namespace

bool MakeCutouts(Cutouts& cutouts, const CutoutSettings& settings) {
    const CanvasRect& s = appState.SelectionRect;
    const CanvasRect& photo = appState.PhotoRect;
    const bool inside = s.left >= photo.left && s.top >= photo.top && s.right <= photo.right && s.bottom <= photo.bottom;
    if (inside) return MakeCutoutsWhole(cutouts, settings.sizes);
    return settings.transparentBeyondPhoto ? MakeCutoutsTransparentBeyondPhoto(cutouts, settings.sizes)
                                           : MakeCutoutsBeyondPhoto(cutouts, settings.sizes);
}

bool MakeCutoutsWhole(Cutouts& cutouts, const CutoutSizes& sizes) {
    cutouts = Cutouts{};
    Image piece = TakePiece();
    if (piece.Empty()) return false;
    const int32_t n = OddSquare(std::min(piece.width, piece.height));
    // The whole piece is squeezed into the square; a non-square selection loses its aspect ratio.
    if (!ResizeSmooth(piece, n, n)) return false;
    Image disc = CutDisc(piece);
    piece = Image{};
    return ResampleDisc(std::move(disc), sizes, cutouts);
}

bool MakeCutoutsTransparentBeyondPhoto(Cutouts& cutouts, const CutoutSizes& sizes) {
    cutouts = Cutouts{};
    // Black beyond the photo is the colour sum of nothing: divided by the photo's share
    // below, the average is the photo's own colour.
    Image piece = TakePiece();
    if (piece.Empty()) return false;
    Image extent = TakePhotoExtent(piece.width, piece.height);
    const int32_t n = OddSquare(std::min(piece.width, piece.height));
    if (extent.Empty() || !ResizeSmooth(piece, n, n) || !ResizeSmooth(extent, n, n)) return false;
    Image disc = CutDisc(piece);
    if (disc.Empty()) return false;
    for (int32_t y = 0; y < n; ++y) {
        uint8_t* row = disc.Row(y);
        const uint8_t* share = extent.Row(y);
        for (int32_t x = 0; x < n; ++x) {
            uint8_t* p = row + 4 * x;
            const uint32_t covered = share[3 * x];
            if (p[3] == 0 || covered == 255) continue;
            if (covered == 0) {
                p[0] = p[1] = p[2] = 255, p[3] = 0;  // as outside the disc
                continue;
            }
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min<uint32_t>(255, (p[c] * 255u + covered / 2) / covered));
            p[3] = static_cast<uint8_t>(covered);
        }
    }
    piece = Image{};
    return ResampleDisc(std::move(disc), sizes, cutouts);
}

bool WriteCutoutPair(const std::string& largeName, CutoutWrite& write, std::string& message) {
    const std::string smallName = SmallCutoutName(largeName, write.format);
    auto fail = [&](const std::string& path, const std::string& reason) {
        message = "Die Datei \u201E" + path + "\u201C konnte nicht gespeichert werden: " + reason + ".";
        return false;
    };
    Cutouts cutouts;
    if (!MakeCutouts(cutouts, write.settings)) return fail(largeName, "der Ausschnitt ist leer oder zu groß für den Speicher");
    std::vector<uint8_t> largeFile, smallFile;
    std::string error;
    const auto encode = [&](const Image& image, std::vector<uint8_t>& file) {
        return write.format == CutoutFormat::Webp ? EncodeWebp(image, file, error) : EncodePng(image, file, error);
    };
    if (!encode(cutouts.large, largeFile)) return fail(largeName, error);
    if (!encode(cutouts.small, smallFile)) return fail(smallName, error);
    FileIdentity placed[2];
    SaveFailure failure;
    if (!SaveFilesTogether({{largeName, &largeFile, write.replace == ReplaceExisting::Both && !write.wasFree[0]},
                            {smallName, &smallFile, write.replace != ReplaceExisting::Neither && !write.wasFree[1]}},
                           {{write.onlyIf[0], &placed[0]}, {write.onlyIf[1], &placed[1]}}, failure))
        return fail(failure.path, failure.reason);
    write.written[0] = DescribeWrittenFile(placed[0], largeFile);
    write.written[1] = DescribeWrittenFile(placed[1], smallFile);
    return true;
}

bool ExportCutouts(const std::string& largeName, std::string& message, ReplaceExisting replace, CutoutFormat format,
                   size_t* bytes) {
    CutoutWrite write;
    write.replace = replace;
    write.format = format;
    if (!WriteCutoutPair(largeName, write, message)) return false;
    if (bytes) bytes[0] = write.written[0].size, bytes[1] = write.written[1].size;
    return true;
}
