// What a shop gets from a found plate: the selection kept inside the photo (or the whole
// plate, transparent beyond it), a true circle for a tilted plate, other sizes.
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <png.h>

#include "app_fixture.h"
#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "batch/process_photo.h"
#include "canvas/canvas.h"
#include "catalog/photo_inputs.h"
#include "export/export.h"
#include "cutout_check.h"
#include "export/planned_save.h"
#include "find/find_command.h"
#include "plate_fixture.h"
#include "shell/shell.h"

namespace {

using CutoutChoices = AppTest;  // ShowPhoto puts the photo at canvas (50, 30)

// Returns the four bytes of pixel (x, y) in a 32-bit image, found through the row's start, so
// stride padding is respected; byte 3 is read as alpha in these tests. There is no bounds check,
// so callers keep x and y inside the image.
const uint8_t* At(const Image& image, int32_t x, int32_t y) { return image.Row(y) + 4 * x; }

// Decodes a PNG file of any colour type into a fresh RGBA image through libpng's simplified API;
// any failure yields an empty Image, which callers can detect through its width.
Image ReadRgbaPng(const std::string& path) {
    // The simplified API expects a zeroed struct with only the version set before the header is
    // read.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return Image{};
    // The output format is chosen after the header is read, so libpng converts palette, grey or
    // RGB files to four bytes per pixel during the finish step.
    png.format = PNG_FORMAT_RGBA;
    Image image = AllocateImage(static_cast<int32_t>(png.width), static_cast<int32_t>(png.height), PixelFormat::Rgba32);
    // Rows are written with the image's own stride; on a failed allocation or decode the read
    // state is freed before the empty image is returned.
    if (image.Empty() || !png_image_finish_read(&png, nullptr, image.pixels.get(), image.stride, nullptr)) {
        png_image_free(&png);
        return Image{};
    }
    return image;
}

// One placement case: where a 400 x 300 photo holds the plate, the scale the selection must shrink
// to, and whether the fit is reported as a reason.
struct Reach {
    const char* name;
    PlateEllipse plate;  // in a 400 x 300 photo
    double scale;        // the selection's share of the plate's box
    bool flagged;        // a quarter of the plate or more lost
};

// Each expected scale is the nearest photo edge's distance from the plate centre's pixel edge,
// divided by the half extent on that axis. For example, right: 400 − 370.5 = 29.5 over 58.8; top
// right: min(400 − 360.5, 55.5) = 39.5. In this table the cases at 0.757 and above stay unflagged,
// and those at 0.719 and below are flagged.
TEST_F(CutoutChoices, APlatePastAnySideOrCornerIsScaledAboutItsCentreUntilInside) {
    // Half extents 58.8 (2 % inside the rim); the centre at pixel edges x + 0.5.
    const Reach reaches[] = {
        {"inside", {200, 150, 60, 60, 0}, 1, false},
        {"left", {40, 150, 60, 60, 0}, 40.5 / 58.8, true},
        {"right", {370, 150, 60, 60, 0}, 29.5 / 58.8, true},
        {"top", {200, 50, 60, 60, 0}, 50.5 / 58.8, false},
        {"bottom", {200, 270, 60, 60, 0}, 29.5 / 58.8, true},
        {"top left", {50, 45, 60, 60, 0}, 45.5 / 58.8, false},
        {"top right", {360, 55, 60, 60, 0}, 39.5 / 58.8, true},
        {"bottom left", {55, 250, 60, 60, 0}, 49.5 / 58.8, false},
        {"bottom right", {345, 255, 60, 60, 0}, 44.5 / 58.8, false},
        // Wide: the box is 196 x 98 and keeps that shape.
        {"wide past the left", {70, 150, 100, 50, 0}, 70.5 / 98.0, true},
    };
    // Each case shows a fresh photo, so the selection left by the previous case cannot affect the
    // next one.
    for (const Reach& r : reaches) {
        SCOPED_TRACE(r.name);
        // A uniform green photo (green 140) means any opaque cutout pixel with green of 100 or
        // less could only come from fill beyond the photo.
        ShowPhoto(MakeUniformPhoto(400, 300, PackColour(60, 140, 90)));
        const PlateFit fit = PlaceSelectionOnPlate(r.plate);
        const CanvasRect& s = appState.SelectionRect;
        const CanvasRect& photo = appState.PhotoRect;
        EXPECT_NEAR(fit.scale, r.scale, 1e-9);
        // The shrunken selection must lie wholly inside the photo's canvas rectangle, which is
        // offset from the canvas origin.
        EXPECT_TRUE(s.left >= photo.left && s.right <= photo.right && s.top >= photo.top && s.bottom <= photo.bottom);
        // Centred on the plate, its shape kept.
        EXPECT_NEAR((s.left + s.right) / 2.0 - photo.left, r.plate.cx + 0.5, 0.5);
        EXPECT_NEAR((s.top + s.bottom) / 2.0 - photo.top, r.plate.cy + 0.5, 0.5);
        // The size must be twice the 2 %-inset half extent times the returned scale, within a
        // pixel, so the box keeps the plate's proportions.
        EXPECT_NEAR(s.right - s.left, 2 * 0.98 * r.plate.a * fit.scale, 1.0);
        EXPECT_NEAR(s.bottom - s.top, 2 * 0.98 * r.plate.b * fit.scale, 1.0);
        // Only `found` is set, so any reason returned comes from the fit alone.
        PlateFinding finding;
        finding.found = true;
        const std::vector<std::string> reasons = PlateReasons(finding, fit);
        // An unflagged fit must give no reasons at all; a flagged one must give exactly the one
        // edge reason string.
        EXPECT_EQ(reasons, r.flagged ? std::vector<std::string>{"\u00FCber den Bildrand"} : std::vector<std::string>{});
        Cutouts cutouts;
        ASSERT_TRUE(MakeCutouts(cutouts));
        // Only fully opaque pixels are checked; each must carry the photo's green rather than
        // black fill.
        for (int32_t y = 0; y < LargeCutoutSide; ++y)
            for (int32_t x = 0; x < LargeCutoutSide; ++x)
                if (At(cutouts.large, x, y)[3] == 255) {
                    ASSERT_GT(At(cutouts.large, x, y)[1], 100) << x << ", " << y;
                }
    }

    // A plate whose centre lies at the very edge cannot shrink below the least size (52
    // pixels, 53 once rounded about the centre): that box is moved inside.
    ShowPhoto(MakeUniformPhoto(400, 300, 0));
    // With the centre at column 0 the scale would leave barely a pixel, so the least size applies.
    // In the expected rectangle, the values built on 30 are rows, around canvas row 30 + 150. The
    // values built on 50 are columns, starting at the photo's left edge, 53 wide.
    PlaceSelectionOnPlate(PlateEllipse{0, 150, 60, 60, 0});
    EXPECT_EQ(appState.SelectionRect, (CanvasRect{30 + 125, 30 + 177, 50, 50 + 53}));
    // Kept whole on request.
    const PlateSelectionRule whole{TiltedPlate::Squeeze, PlateBeyondPhoto::Transparent};
    EXPECT_EQ(PlaceSelectionOnPlate(PlateEllipse{40, 150, 60, 60, 0}, whole).scale, 1);
    // At scale 1 the left edge lies about 59 (58.8 rounded) left of the centre's pixel edge, which
    // is at canvas column 50 + 41. That puts the edge at 32, 18 columns left of the photo.
    EXPECT_EQ(appState.SelectionRect.left, 50 + 41 - 59);
}

// The batch over a plate whose left third lies beyond the photo: scaled, flagged, no black.
TEST_F(CutoutChoices, TheBatchReportsTheScaleAndFlagsAPlateMostlyBeyondThePhoto) {
    // Runs the batch headless without a canvas, so ProcessPhoto works from files alone.
    HeadlessConfig config;
    config.canvas = false;
    StartScript(config);
    const std::string photo = folder.File("rand.jpg");
    // A 900 x 600 photo whose round plate of radius 220 is centred at column 120, so it reaches
    // about 100 pixels past the left edge.
    ASSERT_TRUE(WriteBytes(photo, EncodeTestJpeg(MakeEllipsePlatePhoto(EllipsePlateScene{900, 600, 120, 300, 220, 220, 0, 3}))));
    // The same photo is cut twice: once with the selection kept inside the photo, and once with
    // the whole plate kept and transparent beyond.
    for (const char* beyond : {"inside", "transparent"}) {
        SCOPED_TRACE(beyond);
        BatchOptions options;
        std::string error;
        const std::string out = folder.File(beyond);
        ASSERT_TRUE(ParseBatchOptions({"--beyond-photo", beyond, "--out", out, photo}, options, error)) << error;
        // One input gives one planned job; its two outputs are expected to be the large and small
        // cutouts.
        const PhotoReport report = ProcessPhoto(options, PlanPhotoJobs(options.outDir, {InputPhoto{photo, "", ""}})[0]);
        ASSERT_EQ(report.outputs.size(), 2u) << report.exportError;
        // The JSON form of the report is parsed so that each field can be compared by name.
        const nlohmann::json line = nlohmann::json::parse(FormatJson(report));
        const bool inside = std::string(beyond) == "inside";
        // 120.5 of 215.6 pixels: a bit more than half the plate's box is left.
        EXPECT_NEAR(line["plateScale"].get<double>(), inside ? 0.559 : 1, 0.01);
        // Only the shrunken, flagged run asks for a check; keeping the plate whole is reported as
        // fine.
        EXPECT_EQ(line["detection"]["review"], inside ? "check" : "ok");
        EXPECT_EQ(line.value("reasons", nlohmann::json::array()),
                  inside ? nlohmann::json{"\u00FCber den Bildrand"} : nlohmann::json::array());
        // The text form must carry the review wording for the flagged run, and the confidence
        // wording otherwise.
        EXPECT_NE(FormatText(report).find(inside ? ", prüfen" : "Konfidenz"), std::string::npos);
        const CanvasRect& s = report.selectionRect;
        // Only the inside run keeps the selection's left edge within the photo; the whole-plate
        // run starts left of it.
        EXPECT_EQ(s.left >= report.photoRect.left, inside);
        // No opaque black: the photo's darkest wood is far lighter.
        const Image large = ReadRgbaPng(report.outputs[0]);
        ASSERT_EQ(large.width, LargeCutoutSide);
        // `dark` counts any visible pixel whose channels sum below 40. `clear` counts fully
        // transparent pixels within 150 of 174.5, the middle of a 350-pixel side, so it covers
        // only the disc's interior.
        long dark = 0, clear = 0;
        for (int32_t y = 0; y < large.height; ++y)
            for (int32_t x = 0; x < large.width; ++x) {
                const uint8_t* p = At(large, x, y);
                dark += p[3] > 0 && p[0] + p[1] + p[2] < 40;
                clear += p[3] == 0 && std::hypot(x - 174.5, y - 174.5) < 150;
            }
        EXPECT_EQ(dark, 0);
        // More than 5000 transparent pixels inside the disc must appear only when the plate was
        // kept whole.
        EXPECT_EQ(clear > 5000, !inside);
    }
}

TEST_F(CutoutChoices, TheWholePlateKeptIsTransparentExactlyWherethePhotoEnds) {
    // One placement of a 120-pixel square in a 200 x 150 photo, reaching past one or two edges.
    struct Side {
        const char* name;
        int32_t dx, dy;  // how far the 120-pixel square reaches past the photo's left/top (<0: right/bottom)
    };
    const Side sides[] = {{"left", 30, 0}, {"right", -30, 0}, {"top", 0, 30}, {"bottom", 0, -30},
                          {"top left", 30, 30}, {"bottom right", -40, -20}};
    const uint8_t colour[3] = {60, 140, 90};
    for (const Side& side : sides) {
        SCOPED_TRACE(side.name);
        ShowPhoto(MakeUniformPhoto(200, 150, PackColour(colour[0], colour[1], colour[2])));
        const CanvasRect& photo = appState.PhotoRect;
        CanvasRect& s = appState.SelectionRect;
        // A positive offset puts the left edge that far before the photo's left edge. A negative
        // one ends the square that far past the right edge, e.g. −30 gives right = photo.right +
        // 30.
        s.left = side.dx >= 0 ? photo.left - side.dx : photo.right - 120 - side.dx;
        s.top = side.dy >= 0 ? photo.top - side.dy : photo.bottom - 120 - side.dy;
        // A zero offset means the square stays inside on that axis: 40 + 120 = 160 ≤ 200 and 15 +
        // 120 = 135 ≤ 150.
        if (side.dx == 0) s.left = photo.left + 40;
        if (side.dy == 0) s.top = photo.top + 15;
        s.right = s.left + 120, s.bottom = s.top + 120;
        Cutouts cutouts;
        CutoutSettings settings;
        settings.transparentBeyondPhoto = true;
        ASSERT_TRUE(MakeCutouts(cutouts, settings));
        // `scale` is output pixels per canvas pixel; `middle` is the centre of the output in pixel
        // coordinates.
        const double scale = LargeCutoutSide / 120.0, middle = (LargeCutoutSide - 1) / 2.0;
        int32_t opaque = 0, clear = 0;
        for (int32_t y = 0; y < LargeCutoutSide; ++y)
            for (int32_t x = 0; x < LargeCutoutSide; ++x) {
                // Pixels beyond 0.9 of the disc's radius are skipped, so the mask's own edge does
                // not count.
                if (std::hypot(x - middle, y - middle) > 0.9 * LargeCutoutSide / 2) continue;  // the disc's rim
                // Where the output pixel lies in the canvas, and how far from the photo's edge.
                const double cx = s.left + (x + 0.5) / scale, cy = s.top + (y + 0.5) / scale;
                // The largest of the four signed distances is positive past any photo edge and
                // negative only when the point lies inside on both axes.
                const double outside = std::max({photo.left - cx, cx - photo.right, photo.top - cy, cy - photo.bottom});
                const uint8_t* p = At(cutouts.large, x, y);
                // A band two canvas pixels wide on each side of the edge is skipped, where
                // resampling may blend the photo with transparency.
                if (outside > 2) {
                    ASSERT_EQ(p[3], 0) << x << ", " << y;
                    ++clear;
                } else if (outside < -2) {
                    ASSERT_EQ(p[3], 255) << x << ", " << y;
                    for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], colour[c], 1) << x << ", " << y;
                    ++opaque;
                }
            }
        // The lower bounds make sure both regions were actually sampled in quantity for each side.
        EXPECT_GT(clear, 2000);
        EXPECT_GT(opaque, 20000);
    }
}

// A plate seen at an angle: its ellipse is 300 x 200 pixels across the axes, turned by 10°.
TEST_F(CutoutChoices, ACircleInsideATiltedPlateIsCutWithoutStretching) {
    // A 1000 x 700 photo with the plate centred at (500, 350).
    const EllipsePlateScene scene{1000, 700, 500, 350, 300, 200, 10, 6};
    ShowPhoto(MakeEllipsePlatePhoto(scene));
    PlateFit fit;
    // With the Circle rule the fit must not squeeze, and the selection is a square sized from the
    // short axis: 2 × 0.98 × 200 = 392.
    const PlateFinding finding = RunPlateFinder(PlateSelectionRule{TiltedPlate::Circle}, &fit);
    ASSERT_TRUE(finding.found);
    EXPECT_EQ(fit.squeeze, 1);
    const CanvasRect& s = appState.SelectionRect;
    EXPECT_EQ(s.right - s.left, s.bottom - s.top);
    EXPECT_NEAR(s.right - s.left, 2 * 0.98 * 200, 8);
    // 500.5 is the plate centre's pixel edge measured from the photo's left edge.
    EXPECT_NEAR((s.left + s.right) / 2.0 - appState.PhotoRect.left, 500.5, 3);
    Cutouts cutouts;
    ASSERT_TRUE(MakeCutouts(cutouts));
    // Near the disc's edge: the rim across the short axis, the bright well along the long
    // one, and never the wood outside the plate (as a squeeze would not show either way).
    const double middle = (LargeCutoutSide - 1) / 2.0, disc = LargeCutoutSide / 2.0, angle = 10 * M_PI / 180;
    for (const double turn : {0.0, M_PI}) {
        const auto sample = [&](double t) {
            const int32_t x = static_cast<int32_t>(std::lround(middle + 0.92 * disc * std::cos(t)));
            const int32_t y = static_cast<int32_t>(std::lround(middle + 0.92 * disc * std::sin(t)));
            return At(cutouts.large, x, y);
        };
        const uint8_t* shortAxis = sample(angle + M_PI / 2 + turn);
        const uint8_t* longAxis = sample(angle + turn);
        // Red near 222 on the short axis and above 235 on the long one shows the disc is not
        // stretched along either axis.
        EXPECT_NEAR(shortAxis[0], 222, 14);
        EXPECT_GT(longAxis[0], 235);
    }

    // Squeezed, the report says by how much.
    ShowPhoto(MakeEllipsePlatePhoto(scene));
    // The default rule squeezes, and the squeeze matches the axis ratio, 300 / 200 = 1.5.
    ASSERT_TRUE(RunPlateFinder({}, &fit).found);
    EXPECT_NEAR(fit.squeeze, 1.5, 0.05);
}

class CutoutSizesTest : public AppTest {};

// Each text must be accepted or rejected alike by the size parser, the batch options and the start
// arguments. From the cases, the accepted form is exactly two plain comma-separated integers
// between 16 and 4096, with no spaces, signs or extra parts. A number too large to fit is rejected
// rather than wrapped.
TEST_F(CutoutSizesTest, SizesAreReadStrictlyForTheBatchAndTheWindow) {
    const std::pair<const char*, bool> cases[] = {{"700,380", true}, {"16,4096", true}, {"190,350", true},
                                                  {"15,190", false}, {"350,4097", false}, {"350", false},
                                                  {"350,190,1", false}, {"350;190", false}, {" 350,190", false},
                                                  {"350,", false}, {"+350,190", false}, {"99999999999999999999,1", false}};
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        CutoutSizes sizes;
        std::string error;
        EXPECT_EQ(ParseCutoutSizes(text, sizes, error), ok) << error;
        BatchOptions options;
        EXPECT_EQ(ParseBatchOptions({"--sizes", text, "x.jpg"}, options, error), ok) << error;
        // A rejected size must produce an error that names the option.
        if (!ok) {
            EXPECT_NE(error.find("--sizes"), std::string::npos);
        }
        // Four entries with the program name first, as a real command line would have.
        const char* argv[] = {"kelvara", "--sizes", text, "x.jpg"};
        EXPECT_EQ(ReadStartArguments(4, argv).action == StartArguments::Run, ok);
    }
    BatchOptions options;
    std::string error;
    // The first number is the large cutout's side and the second the small one's.
    ASSERT_TRUE(ParseBatchOptions({"--sizes", "700,380", "x.jpg"}, options, error));
    EXPECT_EQ(options.sizes.large, 700);
    EXPECT_EQ(options.sizes.small, 380);
    // Unknown tilt or beyond-photo values are refused, as is the circle tilt together with
    // automatic selection.
    EXPECT_FALSE(ParseBatchOptions({"--tilt", "round", "x.jpg"}, options, error));
    EXPECT_FALSE(ParseBatchOptions({"--beyond-photo", "black", "x.jpg"}, options, error));
    EXPECT_FALSE(ParseBatchOptions({"--tilt", "circle", "--select", "auto", "x.jpg"}, options, error));
}

TEST_F(CutoutSizesTest, TheBatchWritesBothFilesAtTheSizesAskedForInEitherFormat) {
    HeadlessConfig config;
    config.canvas = false;
    StartScript(config);
    const std::string photo = folder.File("teller.jpg");
    ASSERT_TRUE(WriteBytes(photo, EncodeTestJpeg(MakeEllipsePlatePhoto(EllipsePlateScene{}))));
    for (const char* format : {"png", "webp"}) {
        SCOPED_TRACE(format);
        BatchOptions options;
        std::string error;
        const std::string out = folder.File(std::string("aus-") + format);
        ASSERT_TRUE(ParseBatchOptions({"--sizes", "700,380", "--format", format, "--out", out, photo}, options, error));
        const PhotoReport report =
            ProcessPhoto(options, PlanPhotoJobs(options.outDir, {InputPhoto{photo, "", ""}}, options.format)[0]);
        ASSERT_EQ(report.outputs.size(), 2u) << report.exportError;
        // The large output comes first and the small one second, each at its requested side.
        EXPECT_TRUE(HoldsCutout(report.outputs[0], 700));
        EXPECT_TRUE(HoldsCutout(report.outputs[1], 380));
        const nlohmann::json line = nlohmann::json::parse(FormatJson(report));
        // A plate inside the photo needs no shrinking and no squeeze, so the JSON report carries
        // no reasons key.
        EXPECT_EQ(line["plateScale"], 1);
        EXPECT_EQ(line["squeeze"], 1);
        EXPECT_FALSE(line.contains("reasons"));
    }
    // The same cut-out: the large one at 350 resampled from the 700 one is close to the 350 one.
    ShowPhoto(MakeEllipsePlatePhoto(EllipsePlateScene{}));
    ASSERT_TRUE(RunPlateFinder().found);
    Cutouts normal, twice;
    ASSERT_TRUE(MakeCutouts(normal));
    // Pixel (x, y) of the 350 cutout is compared with (2x, 2y) of the 700 one, over all four
    // channels, within 12.
    ASSERT_TRUE(MakeCutouts(twice, CutoutSettings{CutoutSizes{700, 380}}));
    for (const auto& [x, y] : {std::pair{175, 175}, {100, 175}, {175, 60}, {260, 250}})
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(At(normal.large, x, y)[c], At(twice.large, 2 * x, 2 * y)[c], 12);
}

}  // namespace
