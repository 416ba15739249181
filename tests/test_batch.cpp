// kelvara-batch: its command line, one report line per photo, and its exit codes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "batch/process_photo.h"
#include "batch/name_text.h"
#include "plate_fixture.h"

// One command line for ParseBatchOptions: name becomes the test's suffix, args are the words after
// the program name, and ok says whether parsing must succeed.
struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
};

class BatchArgs : public testing::TestWithParam<ArgsCase> {};

// Success and an empty error must agree: an accepted line leaves error empty, and a refused one
// must always explain itself.
TEST_P(BatchArgs, AcceptsWellFormedAndRefusesEverythingElse) {
    BatchOptions options;
    std::string error;
    EXPECT_EQ(ParseBatchOptions(GetParam().args, options, error), GetParam().ok) << error;
    EXPECT_EQ(error.empty(), GetParam().ok);
}

// Limits checked here: a 40000-wide window is refused; 2147483640 plus a width of 1000 gives
// 2147484640, past the 32-bit maximum 2147483647, so it is refused; the most negative 64-bit value
// for x or y and a number past 64 bits are refused. --out does not swallow a following option, but
// --out= takes any text. -0 alone is accepted, as is a selection twice the given window, while
// 32767 square exceeds the default window. The lambda turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Args, BatchArgs,
    testing::Values(ArgsCase{"OnePhoto", {"a.jpg"}, true},
                    ArgsCase{"Everything", {"--window", "800x600", "--select", "-5,2,3,4", "--json", "a", "b"}, true},
                    ArgsCase{"DashDashThenDashName", {"--", "-odd.jpg"}, true},
                    ArgsCase{"NoPhoto", {"--json"}, false}, ArgsCase{"WindowWithoutValue", {"a.jpg", "--window"}, false},
                    ArgsCase{"WindowOneNumber", {"--window", "800", "a"}, false},
                    ArgsCase{"WindowThreeNumbers", {"--window", "8x6x2", "a"}, false},
                    ArgsCase{"WindowZero", {"--window", "0x600", "a"}, false},
                    ArgsCase{"WindowJunk", {"--window", "800x600px", "a"}, false},
                    ArgsCase{"SelectThreeNumbers", {"--select", "1,2,3", "a"}, false},
                    ArgsCase{"SelectZeroWidth", {"--select", "1,2,0,4", "a"}, false},
                    ArgsCase{"SelectPlate", {"--select", "plate", "a"}, true},
                    ArgsCase{"SelectUnknownMethod", {"--select", "teller", "a"}, false},
                    ArgsCase{"UnknownOption", {"--bogus", "a"}, false},
                    ArgsCase{"OutDoesNotTakeTheNextOption", {"--out", "--json", "a"}, false},
                    ArgsCase{"OutWithEqualsTakesAnything", {"--out=--json", "a"}, true},
                    ArgsCase{"WindowBeyondAnImage", {"--window", "40000x600", "a"}, false},
                    ArgsCase{"SelectSumOverflows32Bits", {"--select", "2147483640,0,1000,10", "a"}, false},
                    ArgsCase{"SelectMostNegative64Bits", {"--select=-9223372036854775808,0,10,10", "a"}, false},
                    ArgsCase{"SelectMostNegativeY", {"--select=0,-9223372036854775808,10,10", "a"}, false},
                    ArgsCase{"SelectBeyond64Bits", {"--select", "0,0,99999999999999999999,5", "a"}, false},
                    ArgsCase{"SelectTwiceTheWindow", {"--window", "800x600", "--select", "-1600,1200,1600,1200", "a"}, true},
                    ArgsCase{"SelectFarBeyondTheWindow", {"--select", "0,0,32767,32767", "a"}, false},
                    ArgsCase{"RunOptions", {"-0", "-", "--jobs", "3", "--time-limit", "2.5", "--quiet", "--review", "r.html"}, true},
                    ArgsCase{"NulNamesAloneReadStdin", {"-0"}, true},
                    ArgsCase{"JobsZero", {"--jobs", "0", "a"}, false},
                    ArgsCase{"JobsBeyond64Bits", {"--jobs", "99999999999999999999", "a"}, false},
                    ArgsCase{"TimeLimitWithUnit", {"--time-limit", "5s", "a"}, false},
                    ArgsCase{"TimeLimitZero", {"--time-limit", "0", "a"}, false},
                    ArgsCase{"ReviewWithoutValue", {"a", "--review"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Parses into one options object three times, so the later checks also show that a new parse
// resets hasSelection and automaticSelection instead of keeping the earlier values.
TEST(BatchArgs, ReadsTheValues) {
    BatchOptions options;
    std::string error;
    ASSERT_TRUE(ParseBatchOptions({"--window", "1024x768", "--select", "-5,7,120,80", "p.jpg"}, options, error));
    EXPECT_EQ(options.windowWidth, 1024);
    EXPECT_EQ(options.windowHeight, 768);
    EXPECT_TRUE(options.hasSelection);
    EXPECT_EQ(options.selection.x, -5);
    EXPECT_EQ(options.selection.height, 80);
    EXPECT_FALSE(options.json);
    EXPECT_FALSE(options.help);

    // The plate finder unless told otherwise; "auto" is the window's automatic selection.
    ASSERT_TRUE(ParseBatchOptions({"p.jpg"}, options, error));
    EXPECT_FALSE(options.hasSelection);
    EXPECT_FALSE(options.automaticSelection);
    ASSERT_TRUE(ParseBatchOptions({"--select", "auto", "p.jpg"}, options, error));
    EXPECT_TRUE(options.automaticSelection);
}

// Help is set even when the rest of the line would be refused (--bogus) or when --help sits where
// --out expects its value; after "--" it is only a photo name.
TEST(BatchArgs, HelpWinsOverEverythingBeforeDashDash) {
    BatchOptions options;
    std::string error;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--json", "a.jpg", "--help"}, {"--bogus", "-h"}, {"--out", "--help"}}) {
        // Returns true despite the unknown option, because help takes precedence over every error
        // before "--".
        ASSERT_TRUE(ParseBatchOptions(args, options, error)) << error;
        EXPECT_TRUE(options.help);
    }
    // The reused options must have help cleared by this parse, with "--help" kept as the only
    // photo.
    ASSERT_TRUE(ParseBatchOptions({"--", "--help"}, options, error));
    EXPECT_FALSE(options.help);
    EXPECT_EQ(options.photos, std::vector<std::string>{"--help"});
}

// raw is a file name's bytes, and utf8 is whether IsUtf8 accepts them.
struct TextCase {
    const char* name;
    std::string raw;
    bool utf8;
    std::string shown;  // EscapeControls
};

class NameText : public testing::TestWithParam<TextCase> {};

// Both functions see the same bytes, so a case fixes validation and display together.
TEST_P(NameText, ValidatesAndEscapes) {
    EXPECT_EQ(IsUtf8(GetParam().raw), GetParam().utf8);
    EXPECT_EQ(EscapeControls(GetParam().raw), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameText,
    testing::Values(TextCase{"Plain", "Teller äöü € \\x.jpg", true, "Teller äöü € \\x.jpg"},
                    TextCase{"FourByte", "\xF0\x9D\x84\x9E", true, "\xF0\x9D\x84\x9E"},
                    TextCase{"Controls", "a\nb\tc\rd\x1b[2J\x7f", true, "a\\nb\\tc\\rd\\x1b[2J\\x7f"},
                    TextCase{"C1Csi", "x\xC2\x9By", true, "x\\u009by"},
                    TextCase{"LoneByte", "x\xFFy", false, "x\\xffy"},
                    TextCase{"Overlong", "\xC0\x80", false, "\\xc0\\x80"},
                    TextCase{"Surrogate", "\xED\xA0\x80", false, "\\xed\\xa0\\x80"},
                    TextCase{"BeyondUnicode", "\xF4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80"},
                    TextCase{"BidiControls",
                             "a\u202Eb\u202Ac\u2066d\u2069e\u200Ef\u200Fg\u061Ch", true,
                             "a\\u202eb\\u202ac\\u2066d\\u2069e\\u200ef\\u200fg\\u061ch"},
                    TextCase{"BidiNeighboursStay", "\u2028\u202F\u2065\u206A\u200D\u061B", true,
                             "\u2028\u202F\u2065\u206A\u200D\u061B"},
                    TextCase{"CutShort", "ok\xE2\x82", false, "ok\\xe2\\x82"}),
    [](const auto& info) { return std::string(info.param.name); });

// Padded Base64: one byte gives two characters plus "==", two bytes three plus "=", and three
// bytes exactly four; the last case covers the "/" and "+" characters.
TEST(NameText, Base64AsInRfc4648) {
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("f"), "Zg==");
    EXPECT_EQ(Base64("fo"), "Zm8=");
    EXPECT_EQ(Base64("foo"), "Zm9v");
    EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(Base64("\xFF\n\xFE"), "/wr+");
}

// Tests that need the headless window call StartWithoutCanvas or StartScript first; the others
// rely only on the folder and WritePhoto.
class BatchReport : public AppTest {
protected:
    // The batch tool's window: the default size, no canvas.
    void StartWithoutCanvas() {
        HeadlessConfig config;
        config.canvas = false;
        StartScript(config);
    }

    // The photo as the only one of a run with these options.
    static PhotoReport ProcessAlone(BatchOptions options, const std::string& file) {
        // One input always yields one job, as the BatchPlan test checks, so [0] exists; going
        // through PlanPhotoJobs gives the photo the output names it would get in a real run.
        return ProcessPhoto(options, PlanPhotoJobs(options.outDir, {InputPhoto{file, "", ""}})[0]);
    }
};

// A 1000x500 photo is reported at 640x320 with reduced true. The rects are in canvas coordinates:
// the photo sits at left 80 and top 128, so the manual selection -10,20,100,50 maps to left
// 80-10=70, right 70+100=170, top 128+20=148 and bottom 148+50=198.
TEST_F(BatchReport, JsonLineForALoadedPhotoWithAManualSelection) {
    StartWithoutCanvas();
    BatchOptions options;
    options.hasSelection = true;
    options.selection = ManualSelection{-10, 20, 100, 50};
    const std::string path = WritePhoto(1000, 500, "dish \"one\".jpg");
    const PhotoReport report = ProcessAlone(options, path);
    std::string file = path;
    // The JSON escapes the quotes, so the five characters "one" in the expected path are replaced
    // by their backslash-escaped form.
    file.replace(file.find("\"one\""), 5, "\\\"one\\\"");
    EXPECT_EQ(FormatJson(report),
              "{\"file\":\"" + file +
                  "\",\"loaded\":true,\"width\":640,\"height\":320,\"reduced\":true,"
                  "\"photoRect\":{\"top\":128,\"bottom\":448,\"left\":80,\"right\":720},"
                  "\"selectionRect\":{\"top\":148,\"bottom\":198,\"left\":70,\"right\":170},"
                  "\"orientation\":1,\"colourProfile\":null,\"warnings\":[]}");
    // The text form marks the reduced size with "(verkleinert)".
    EXPECT_NE(FormatText(report).find("640 x 320 (verkleinert)"), std::string::npos);
}

TEST_F(BatchReport, UprightAndSrgbByDefaultAsStoredOnRequestAndDamageWarned) {
    StartWithoutCanvas();
    // The phone photo carries EXIF orientation 6 and a colour profile named "Test P3"; the second
    // photo has stray bytes added to a valid JPEG.
    const FixtureExtras tags{ExifBlock(6), DisplayP3Profile("Test P3")};
    ASSERT_TRUE(WriteBytes(folder.File("phone.jpg"),
                           EncodeTestJpeg(MakeTestPicture(300, 200), 90, FixtureColour::Rgb, false, tags)));
    ASSERT_TRUE(WriteBytes(folder.File("stray.jpg"), WithStrayBytes(EncodeTestJpeg(MakeTestPicture(30, 20)))));

    BatchOptions options;
    std::string error;
    ASSERT_TRUE(ParseBatchOptions({"--select", "0,0,10,10", "x.jpg"}, options, error)) << error;
    // By default, orientation 6 is applied: the stored 300x200 is reported as 200 wide and 300
    // high, and the profile's name is reported with no warnings.
    const nlohmann::json upright = nlohmann::json::parse(FormatJson(ProcessAlone(options, folder.File("phone.jpg"))));
    EXPECT_EQ(upright["width"], 200);
    EXPECT_EQ(upright["height"], 300);
    EXPECT_EQ(upright["orientation"], 6);
    EXPECT_EQ(upright["colourProfile"], "Test P3");
    EXPECT_EQ(upright["warnings"], nlohmann::json::array());

    // Reparsing into the same options with --as-stored reports the stored 300x200, while
    // orientation still shows the tag's value.
    ASSERT_TRUE(ParseBatchOptions({"--as-stored", "x.jpg"}, options, error)) << error;
    EXPECT_TRUE(options.asStored);
    const nlohmann::json stored = nlohmann::json::parse(FormatJson(ProcessAlone(options, folder.File("phone.jpg"))));
    EXPECT_EQ(stored["width"], 300);
    EXPECT_EQ(stored["height"], 200);
    EXPECT_EQ(stored["orientation"], 6) << "the tag is reported, not applied";

    // Stray bytes still load, but they give exactly one warning containing "beschädigt", which the
    // text form prefixes with "Warnung: ".
    const PhotoReport damaged = ProcessAlone(options, folder.File("stray.jpg"));
    ASSERT_TRUE(damaged.outcome.loaded) << damaged.outcome.error;
    const nlohmann::json warned = nlohmann::json::parse(FormatJson(damaged));
    ASSERT_EQ(warned["warnings"].size(), 1u);
    EXPECT_NE(warned["warnings"][0].get<std::string>().find("beschädigt"), std::string::npos);
    EXPECT_NE(FormatText(damaged).find("Warnung: "), std::string::npos);
}

// No window is started, and dish.gif is never written, yet it is flagged refusedExtension;
// broken.jpg holds only three JPEG start bytes, so it reaches decoding and fails there with a
// different error.
TEST_F(BatchReport, RefusedExtensionAndFailedDecodeAreToldApart) {
    BatchOptions options;
    ASSERT_TRUE(WriteBytes(folder.File("broken.jpg"), {0xFF, 0xD8, 0xFF}));
    const PhotoReport refused = ProcessAlone(options, folder.File("dish.gif"));
    const PhotoReport broken = ProcessAlone(options, folder.File("broken.jpg"));
    EXPECT_TRUE(refused.outcome.refusedExtension);
    EXPECT_FALSE(broken.outcome.refusedExtension);
    EXPECT_NE(refused.outcome.error, broken.outcome.error);
    EXPECT_FALSE(broken.outcome.error.empty());
    const std::string json = FormatJson(broken);
    EXPECT_NE(json.find("\"loaded\":false"), std::string::npos);
    EXPECT_NE(json.find("\"error\":"), std::string::npos);
    // An unloaded photo still gets a photoRect field, all zeros.
    EXPECT_NE(json.find("\"photoRect\":{\"top\":0,\"bottom\":0,\"left\":0,\"right\":0}"), std::string::npos);
}

// A 1300x1000 window, where --select auto uses the window's automatic detection and reports its
// centre and radii.
TEST_F(BatchReport, WithoutASelectionThePlateIsDetectedAndReported) {
    HeadlessConfig config;
    config.innerWidth = 1300;
    config.innerHeight = 1000;
    config.canvas = false;
    StartScript(config);
    const std::string path = folder.File("plate.jpg");
    ASSERT_TRUE(WriteBytes(path, EncodeTestJpeg(MakePlatePhoto(PlateScene{}))));
    BatchOptions options;
    std::string error;
    ASSERT_TRUE(ParseBatchOptions({"--select", "auto", path}, options, error));
    const PhotoReport found = ProcessAlone(options, path);
    ASSERT_TRUE(found.detected);
    EXPECT_EQ(found.detection.status, DetectionStatus::Found);
    const std::string json = FormatJson(found);
    EXPECT_NE(json.find("\"detection\":{\"method\":\"auto\",\"status\":\"found\",\"centreRow\":" + std::to_string(found.detection.centreRow) +
                        ",\"centreColumn\":" + std::to_string(found.detection.centreColumn) +
                        ",\"bestRadius\":" + std::to_string(found.detection.bestRadius) +
                        ",\"radius\":" + std::to_string(found.detection.radius) + "}"),
              std::string::npos)
        << json;
    // The selection's left edge is the photo's left plus the detected centre column minus the
    // radius.
    EXPECT_EQ(found.selectionRect.left, found.photoRect.left + found.detection.centreColumn - found.detection.radius);
    EXPECT_NE(FormatText(found).find("Teller gefunden"), std::string::npos);

    // A tiny photo: no centre, said as such, and the selection stays the whole photo.
    const std::string tiny = folder.File("tiny.jpg");
    ASSERT_TRUE(WriteBytes(tiny, EncodeTestJpeg(MakeTestPicture(18, 30))));
    const PhotoReport none = ProcessAlone(options, tiny);
    EXPECT_EQ(none.detection.status, DetectionStatus::NoCentre);
    EXPECT_NE(FormatJson(none).find("\"status\":\"no-centre\",\"centreRow\":0,\"centreColumn\":0"), std::string::npos);
    EXPECT_EQ(none.selectionRect, none.photoRect);
}

// With no --select, the plate finder runs and the report's method is "plate".
TEST_F(BatchReport, ByDefaultThePlateFinderRunsAndItsEllipseIsReported) {
    HeadlessConfig config;
    config.innerWidth = 1300;
    config.innerHeight = 1000;
    config.canvas = false;
    StartScript(config);
    const EllipsePlateScene scene{900, 600, 450, 300, 250, 180, 0, 4};
    const std::string path = folder.File("plate.jpg");
    ASSERT_TRUE(WriteBytes(path, EncodeTestJpeg(MakeEllipsePlatePhoto(scene))));
    BatchOptions options;
    std::string error;
    ASSERT_TRUE(ParseBatchOptions({path}, options, error));
    const PhotoReport found = ProcessAlone(options, path);
    ASSERT_TRUE(found.searched);
    ASSERT_TRUE(found.plate.found);
    const PlateEllipse& e = found.plate.ellipse;
    // The found ellipse must land within a few pixels of the scene's centre and axes.
    EXPECT_NEAR(e.cx, scene.centreX, 3);
    EXPECT_NEAR(e.a, scene.a, 4);
    EXPECT_NEAR(e.b, scene.b, 4);
    const nlohmann::json detection = nlohmann::json::parse(FormatJson(found))["detection"];
    EXPECT_EQ(detection["method"], "plate");
    EXPECT_EQ(detection["status"], "found");
    const nlohmann::json& ellipse = detection["ellipse"];
    // Each ellipse value and the confidence in the JSON must match the in-memory value within
    // 0.005.
    EXPECT_NEAR(ellipse["cx"].get<double>(), e.cx, 0.005);
    EXPECT_NEAR(ellipse["cy"].get<double>(), e.cy, 0.005);
    EXPECT_NEAR(ellipse["a"].get<double>(), e.a, 0.005);
    EXPECT_NEAR(ellipse["b"].get<double>(), e.b, 0.005);
    EXPECT_NEAR(ellipse["angle"].get<double>(), e.angle, 0.005);
    EXPECT_NEAR(detection["confidence"].get<double>(), found.plate.confidence, 0.005);
    EXPECT_EQ(detection["review"], "ok");
    // The selection: the ellipse's box, a little smaller, wider than high.
    const CanvasRect& s = found.selectionRect;
    // The box's midpoint, measured from the photo's left, should be centreX plus 0.5; its width
    // and height should be about 0.98 times each axis doubled.
    EXPECT_NEAR((s.left + s.right) / 2.0 - found.photoRect.left, scene.centreX + 0.5, 3);
    EXPECT_NEAR(s.right - s.left, 2 * 0.98 * scene.a, 6);
    EXPECT_NEAR(s.bottom - s.top, 2 * 0.98 * scene.b, 6);
    EXPECT_NE(FormatText(found).find("Teller gefunden"), std::string::npos);
    EXPECT_EQ(FormatText(found).find("prüfen"), std::string::npos);
    // A copy with review set to Check shows "check" in the JSON and ", prüfen" in the text,
    // without running the finder again.
    PhotoReport doubtful = found;
    doubtful.plate.review = PlateReview::Check;
    EXPECT_EQ(nlohmann::json::parse(FormatJson(doubtful))["detection"]["review"], "check");
    EXPECT_NE(FormatText(doubtful).find(", prüfen"), std::string::npos);

    // A single-colour photo has nothing to find: detection holds only method and the status
    // "failed", and the selection stays the whole photo.
    const std::string empty = folder.File("empty.jpg");
    ASSERT_TRUE(WriteBytes(empty, EncodeTestJpeg(MakeUniformPhoto(400, 300, PackColour(30, 60, 90)))));
    ASSERT_TRUE(ParseBatchOptions({"--select", "plate", "--json", empty}, options, error));
    const PhotoReport none = ProcessAlone(options, empty);
    EXPECT_NE(FormatJson(none).find("\"detection\":{\"method\":\"plate\",\"status\":\"failed\"}"), std::string::npos);
    EXPECT_EQ(none.selectionRect, none.photoRect);
    EXPECT_NE(FormatText(none).find("kein Teller gefunden"), std::string::npos);
}

// With --out, each photo gives two PNGs in the folder, one with ".png" and one with "_k.png"; only
// the last extension is replaced, so dish.one.jpg becomes dish.one.png.
TEST_F(BatchReport, OutFolderGetsBothCutoutsAndExistingFilesAreKeptWithoutOverwrite) {
    StartWithoutCanvas();
    const std::string photo = WritePhoto(300, 200, "dish.one.jpg");
    BatchOptions options;
    std::string error;
    ASSERT_TRUE(ParseBatchOptions({"--select", "0,0,101,101", "--out", folder.Path(), photo}, options, error));
    const PhotoReport first = ProcessAlone(options, photo);
    ASSERT_TRUE(first.Succeeded()) << first.exportError;
    const std::vector<std::string> expected = {folder.File("dish.one.png"), folder.File("dish.one_k.png")};
    EXPECT_EQ(first.outputs, expected);
    EXPECT_NE(FormatJson(first).find("\"outputs\":[\"" + expected[0] + "\",\"" + expected[1] + "\"]"),
              std::string::npos);

    // Taking only the "_k" name is enough to refuse the whole export: no outputs are listed, an
    // error is reported, and the existing 3-byte file is untouched.
    ASSERT_TRUE(WriteBytes(expected[1], {'o', 'l', 'd'}));
    const PhotoReport refused = ProcessAlone(options, photo);
    EXPECT_FALSE(refused.Succeeded());
    EXPECT_TRUE(refused.outputs.empty());
    EXPECT_NE(FormatJson(refused).find("\"error\":"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(expected[1]), 3u);

    // Setting overwrite directly bypasses ParseBatchOptions, which refuses --overwrite without
    // --out, as the last check shows.
    options.overwrite = true;
    EXPECT_TRUE(ProcessAlone(options, photo).Succeeded());
    EXPECT_GT(std::filesystem::file_size(expected[1]), 3u);
    EXPECT_FALSE(ParseBatchOptions({"--overwrite", photo}, options, error)) << "--overwrite needs --out";
}

// On a single-colour photo the plate finder finds nothing. Without --fallback nothing is written,
// yet plannedOutputs still lists both names and a notSaved reason is given. "centre" and "whole"
// cut anyway and name the fallback used.
TEST_F(BatchReport, WithoutAFoundPlateNothingIsCutUnlessAFallbackSaysHow) {
    StartWithoutCanvas();
    const std::string photo = folder.File("leer.jpg");
    ASSERT_TRUE(WriteBytes(photo, EncodeTestJpeg(MakeUniformPhoto(400, 300, PackColour(30, 60, 90)))));
    struct Case {
        std::vector<std::string> fallback;
        bool saved;
        const char* fallbackKey;  // "" for none
    };
    const Case cases[] = {{{}, false, ""}, {{"--fallback", "centre"}, true, "centre"}, {{"--fallback", "whole"}, true, "whole"}};
    for (const Case& c : cases) {
        // Each case starts from an empty "o" folder, so the exists check sees only this case's
        // output.
        std::filesystem::remove_all(folder.File("o"));
        std::filesystem::create_directory(folder.File("o"));
        std::vector<std::string> args = {"--out", folder.File("o"), photo};
        // The fallback words go in front of --out and the photo.
        args.insert(args.begin(), c.fallback.begin(), c.fallback.end());
        BatchOptions options;
        std::string error;
        ASSERT_TRUE(ParseBatchOptions(args, options, error)) << error;
        const PhotoReport report = ProcessAlone(options, photo);
        const nlohmann::json line = nlohmann::json::parse(FormatJson(report));
        const std::string label = c.fallbackKey;
        EXPECT_TRUE(line.contains("outputs")) << label;
        EXPECT_EQ(line["outputs"].size(), c.saved ? 2u : 0u) << label;
        EXPECT_EQ(std::filesystem::exists(folder.File("o/leer.png")), c.saved) << label;
        EXPECT_EQ(line["plannedOutputs"], nlohmann::json::array({folder.File("o/leer.png"), folder.File("o/leer_k.png")}));
        EXPECT_FALSE(line.contains("error")) << label;
        EXPECT_EQ(line.value("fallback", ""), label);
        EXPECT_EQ(line.value("notSaved", ""), c.saved ? "" : "kein Teller gefunden, nicht gespeichert");
        EXPECT_EQ(FormatText(report).find("kein Teller gefunden, nicht gespeichert") != std::string::npos, !c.saved);
        const CanvasRect& p = report.photoRect;
        const CanvasRect& s = report.selectionRect;
        // The hardcoded 50 per side turns a 400-wide, 300-high photo rect into a 300x300 square
        // with the full height.
        if (label == "centre")
            EXPECT_EQ(s, (CanvasRect{p.top, p.bottom, p.left + 50, p.right - 50})) << "the largest centred square";
        else
            EXPECT_EQ(s, p) << label;
    }
    BatchOptions options;
    std::string error;
    // Refused: an unknown fallback name, a fallback together with --select auto, and the unknown
    // option --update.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--fallback", "middle", "a"}, {"--select", "auto", "--fallback", "whole", "a"}, {"--update", "a"}})
        EXPECT_FALSE(ParseBatchOptions(args, options, error)) << args[0] << " " << args[1];
}

// On a 100x80 photo, a 200x160 selection is exactly twice each side and is cut. One pixel more in
// width (201 > 2x100) or in height (161 > 2x80) is refused, and nothing is output.
TEST_F(BatchReport, ASelectionMoreThanTwiceThePhotoIsNotCut) {
    StartWithoutCanvas();
    const std::string photo = WritePhoto(100, 80, "small.jpg");
    BatchOptions options;
    std::string error;
    for (const auto& [select, saved] : std::vector<std::pair<std::string, bool>>{
             {"-50,-40,200,160", true}, {"0,0,201,60", false}, {"-700,0,60,161", false}}) {
        // --overwrite lets each case write the same two output names again.
        ASSERT_TRUE(ParseBatchOptions({"--select", select, "--out", folder.Path(), "--overwrite", photo}, options, error));
        const PhotoReport report = ProcessAlone(options, photo);
        EXPECT_EQ(report.Succeeded(), saved) << select << ": " << report.exportError;
        EXPECT_EQ(report.outputs.empty(), !saved) << select;
    }
}

TEST_F(BatchReport, NamesThatAreNotUtf8OrHoldANewlineGiveOneStrictJsonLine) {
    StartWithoutCanvas();
    // The name also holds a newline and an escape sequence, which would break one-line JSON and a
    // terminal.
    const std::string photo = WritePhoto(120, 90, "b\xE4" "d\nname\x1b[31m.jpg");  // Latin-1 "ä"
    BatchOptions options;
    std::string error;
    ASSERT_TRUE(ParseBatchOptions({"--select", "0,0,60,60", "--out", folder.Path(), photo}, options, error));
    const PhotoReport report = ProcessAlone(options, photo);
    ASSERT_TRUE(report.Succeeded()) << report.exportError;

    const std::string line = FormatJson(report);
    // The newline in the name is escaped, so the report stays one line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const nlohmann::json parsed = nlohmann::json::parse(line);  // throws on bytes that are not UTF-8
    // The invalid byte arrives replaced in "file", so the exact bytes are given in fileBase64 and
    // outputsBase64.
    EXPECT_EQ(parsed["file"], folder.File("b\xEF\xBF\xBD" "d\nname\x1b[31m.jpg"));
    EXPECT_EQ(parsed["fileBase64"], Base64(photo));
    EXPECT_EQ(parsed["outputsBase64"],
              nlohmann::json::array({Base64(report.outputs[0]), Base64(report.outputs[1])}));
    // On disk, the small cut-out keeps the name's raw bytes.
    EXPECT_TRUE(std::filesystem::exists(folder.File("b\xE4" "d\nname\x1b[31m_k.png")));
    // A plain name gets no fileBase64 field, even for a photo that does not exist.
    EXPECT_FALSE(nlohmann::json::parse(FormatJson(ProcessAlone(options, folder.File("plain.jpg")))).contains("fileBase64"));

    const std::string text = FormatText(report);
    // FormatText has no newline of its own, and the name is escaped as EscapeControls does, so no
    // newline or ESC reaches the terminal.
    EXPECT_EQ(text.find_first_of("\n\x1b"), std::string::npos) << text;
    EXPECT_NE(text.find("b\\xe4d\\nname\\x1b[31m.jpg: geladen"), std::string::npos) << text;
}

// Photos named directly lose their folders, so d1/x.jpg and d2/x.JPG both want o/x.png, and the
// later one is refused. Photos found below a folder keep their subfolder part, such as
// o/sub/x.png. a_k.jpg's large output is a.jpg's small one, and a.jpeg wants a.jpg's names, so
// both are refused. "dir\b.jpg" keeps its backslash, so it does not clash with b.jpg. c.gif claims
// no name, so c.jpg is accepted.
TEST(BatchPlan, ANameTwoPhotosWouldShareIsRefusedForTheLaterOne) {
    BatchOptions options;
    options.outDir = "o";
    // Photos named directly, then the same folders below two folder arguments.
    const std::vector<InputPhoto> inputs = {
        {"c.gif", "", ""},   {"c.jpg", "", ""},      {"a.jpg", "", ""},           {"a_k.jpg", "", ""},
        {"d1/x.jpg", "", ""}, {"d2/x.JPG", "", ""},   {"b.jpg", "", ""},           {"a.jpeg", "", ""},
        {"dir\\b.jpg", "", ""}, {"f1/sub/x.jpg", "sub", ""}, {"f1/sub/y.jpg", "sub", ""}, {"f2/sub/x.jpg", "sub", ""}};
    const std::vector<PhotoJob> jobs = PlanPhotoJobs(options.outDir, inputs);
    ASSERT_EQ(jobs.size(), inputs.size());
    const std::vector<bool> refused = {false, false, false, true, false, true, false, true, false, false, false, true};
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(!jobs[i].refusal.empty(), refused[i]) << jobs[i].file;
    EXPECT_EQ(jobs[0].largeOutput, "") << "a name that is not a photo's claims nothing";
    EXPECT_EQ(jobs[3].largeOutput, "o/a_k.png");
    EXPECT_NE(jobs[3].refusal.find("a.jpg"), std::string::npos) << jobs[3].refusal;
    EXPECT_EQ(jobs[8].largeOutput, "o/dir\\b.png");
    EXPECT_EQ(jobs[9].largeOutput, "o/sub/x.png");
    EXPECT_EQ(jobs[9].smallOutput, "o/sub/x_k.png");
}

namespace {

// Runs the tool through the shell; output gets stdout and stderr unless stdoutTo redirects stdout.
int RunTool(const std::string& args, std::string& output, const std::string& stdoutTo = "") {
    // Redirections apply left to right: "2>&1" first points stderr at the pipe, then ">file" moves
    // only stdout, so errors still reach output.
    const std::string redirect = stdoutTo.empty() ? " 2>&1" : " 2>&1 >" + stdoutTo;
    // args are pasted into a shell line as they are, so callers wrap paths in single quotes.
    FILE* pipe = popen((std::string(KELVARA_BATCH) + " " + args + redirect).c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    output.clear();
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    // Returns -1 if popen failed or the tool did not exit normally, and otherwise its exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Exit codes seen here: 0 when every photo succeeds or for help and version, 1 when a photo fails
// or the report cannot be written, and 2 for a refused command line, which also prints the usage.
TEST_F(BatchReport, ExitCodesOfTheTool) {
    const std::string good = WritePhoto(64, 48, "good.jpg");
    std::string output;
    EXPECT_EQ(RunTool("--quiet --json '" + good + "'", output), 0);
    EXPECT_EQ(output.find("{\"file\":"), 0u) << output;
    // --quiet with --json leaves exactly the one JSON line.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
    // The missing photo fails the run with 1, while both photos still get their line.
    EXPECT_EQ(RunTool("--quiet '" + good + "' '" + folder.File("missing.jpg") + "'", output), 1);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
    EXPECT_EQ(RunTool("--window 12", output), 2);
    EXPECT_NE(output.find("Aufruf: kelvara-batch"), std::string::npos);
    EXPECT_EQ(RunTool("--select 2147483640,0,1000,10 '" + good + "'", output), 2);
    // Help beats the other arguments: usage comes first and the run succeeds.
    EXPECT_EQ(RunTool("--json '" + good + "' --help", output), 0);
    EXPECT_EQ(output.find("Aufruf: kelvara-batch"), 0u);
    EXPECT_EQ(RunTool("--version", output), 0);
    EXPECT_EQ(output, "kelvara-batch " KELVARA_VERSION "\n");

    // A report that cannot be written is a failed run, and says so where it still can.
    EXPECT_EQ(RunTool("--json '" + good + "'", output, "/dev/full"), 1);
    EXPECT_NE(output.find("Bericht konnte nicht geschrieben werden"), std::string::npos) << output;
    EXPECT_EQ(RunTool("--version", output, "/dev/full"), 1);
    EXPECT_NE(output.find("Ausgabe konnte nicht geschrieben werden"), std::string::npos) << output;
}

TEST_F(BatchReport, ARunReplacesNoEntryWithoutOverwriteAndNoOtherPhotosFileWithIt) {
    const std::string out = folder.File("out");
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(folder.File("d1"));
    std::filesystem::create_directories(folder.File("d2"));
    const std::string a = WritePhoto(200, 100, "a.jpg"), ak = WritePhoto(100, 200, "a_k.jpg");
    const std::string x1 = WritePhoto(100, 100, "d1/x.jpg"), x2 = WritePhoto(100, 100, "d2/x.jpg");
    // Entries a test "can it be read" misses: a write-only file and a dangling symlink.
    ASSERT_TRUE(WriteBytes(out + "/w.png", {'o', 'l', 'd'}));
    // 0200 leaves only the owner's write bit, so a readability check would not see this file.
    ASSERT_EQ(chmod((out + "/w.png").c_str(), 0200), 0);
    ASSERT_EQ(symlink("nowhere.png", (out + "/s_k.png").c_str()), 0);
    const std::string w = WritePhoto(100, 100, "w.jpg"), s = WritePhoto(100, 100, "s.jpg");

    std::string output;
    EXPECT_EQ(RunTool("--json --select 0,0,80,80 --out '" + out + "' '" + w + "' '" + s + "'", output), 1);
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(out + "/w.png", ec), 3u);
    EXPECT_EQ(std::filesystem::read_symlink(out + "/s_k.png", ec), "nowhere.png");
    EXPECT_FALSE(std::filesystem::exists(out + "/nowhere.png"));
    EXPECT_FALSE(std::filesystem::exists(out + "/s.png"));

    // With --overwrite, a_k.jpg is still refused because a_k.png is a.jpg's small output, and
    // d2/x.jpg because it clashes with d1/x.jpg; each report is one JSON line in input order.
    EXPECT_EQ(RunTool("--quiet --json --select 0,0,80,80 --overwrite --out '" + out + "' '" + a + "' '" + ak + "' '" + x1 +
                          "' '" + x2 + "'",
                      output),
              1);
    std::istringstream lines(output);
    std::vector<nlohmann::json> reports;
    for (std::string line; std::getline(lines, line);) reports.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(reports.size(), 4u) << output;
    EXPECT_FALSE(reports[0].contains("error"));
    EXPECT_TRUE(reports[1].contains("error"));
    EXPECT_FALSE(reports[2].contains("error"));
    EXPECT_TRUE(reports[3].contains("error"));
    // out/a_k.png is still a.jpg's small cut-out (190 wide), not a_k.jpg's large one.
    std::ifstream png(out + "/a_k.png", std::ios::binary);
    std::vector<unsigned char> header(24);
    png.read(reinterpret_cast<char*>(header.data()), 24);
    // A PNG stores its width big-endian in bytes 16 to 19, after the 8-byte signature and the IHDR
    // length and type; bytes 18 and 19 are enough to hold 190.
    EXPECT_EQ(header[18] << 8 | header[19], 190);
    // a_k.jpg was refused before writing anything, so its small output never appears.
    EXPECT_FALSE(std::filesystem::exists(out + "/a_k_k.png"));
}
