// kelvara-batch: its command line, one report line per photo, and its exit codes.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app_fixture.h"
#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "plate_fixture.h"

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
};

class BatchArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(BatchArgs, AcceptsWellFormedAndRefusesEverythingElse) {
    BatchOptions options;
    std::string error;
    EXPECT_EQ(ParseBatchOptions(GetParam().args, options, error), GetParam().ok) << error;
    EXPECT_EQ(error.empty(), GetParam().ok);
}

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
                    ArgsCase{"UnknownOption", {"--bogus", "a"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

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
}

using BatchReport = AppTest;

TEST_F(BatchReport, JsonLineForALoadedPhotoWithAManualSelection) {
    HeadlessConfig config;
    config.canvas = false;
    StartScript(config);
    BatchOptions options;
    options.hasSelection = true;
    options.selection = ManualSelection{-10, 20, 100, 50};
    const std::string path = WritePhoto(1000, 500, "dish \"one\".jpg");
    const PhotoReport report = ProcessPhoto(options, path);
    std::string file = path;
    file.replace(file.find("\"one\""), 5, "\\\"one\\\"");
    EXPECT_EQ(FormatJson(report),
              "{\"file\":\"" + file +
                  "\",\"loaded\":true,\"width\":640,\"height\":320,\"reduced\":true,"
                  "\"photoRect\":{\"top\":128,\"bottom\":448,\"left\":80,\"right\":720},"
                  "\"selectionRect\":{\"top\":148,\"bottom\":198,\"left\":70,\"right\":170}}");
    EXPECT_NE(FormatText(report).find("640 x 320 (verkleinert)"), std::string::npos);
}

TEST_F(BatchReport, RefusedExtensionAndFailedDecodeAreToldApart) {
    BatchOptions options;
    ASSERT_TRUE(WriteBytes(folder.File("broken.jpg"), {0xFF, 0xD8, 0xFF}));
    const PhotoReport refused = ProcessPhoto(options, folder.File("dish.png"));
    const PhotoReport broken = ProcessPhoto(options, folder.File("broken.jpg"));
    EXPECT_TRUE(refused.outcome.refusedExtension);
    EXPECT_FALSE(broken.outcome.refusedExtension);
    EXPECT_NE(refused.outcome.error, broken.outcome.error);
    EXPECT_FALSE(broken.outcome.error.empty());
    const std::string json = FormatJson(broken);
    EXPECT_NE(json.find("\"loaded\":false"), std::string::npos);
    EXPECT_NE(json.find("\"error\":"), std::string::npos);
    EXPECT_NE(json.find("\"photoRect\":{\"top\":0,\"bottom\":0,\"left\":0,\"right\":0}"), std::string::npos);
}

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
    const PhotoReport found = ProcessPhoto(options, path);
    ASSERT_TRUE(found.detected);
    EXPECT_EQ(found.detection.status, DetectionStatus::Found);
    const std::string json = FormatJson(found);
    EXPECT_NE(json.find("\"detection\":{\"status\":\"found\",\"centreRow\":" + std::to_string(found.detection.centreRow) +
                        ",\"centreColumn\":" + std::to_string(found.detection.centreColumn) +
                        ",\"bestRadius\":" + std::to_string(found.detection.bestRadius) +
                        ",\"radius\":" + std::to_string(found.detection.radius) + "}"),
              std::string::npos)
        << json;
    EXPECT_EQ(found.selectionRect.left, found.photoRect.left + found.detection.centreColumn - found.detection.radius);
    EXPECT_NE(FormatText(found).find("Teller gefunden"), std::string::npos);

    // A tiny photo: no centre, said as such, and the selection stays the whole photo.
    const std::string tiny = folder.File("tiny.jpg");
    ASSERT_TRUE(WriteBytes(tiny, EncodeTestJpeg(MakeTestPicture(18, 30))));
    const PhotoReport none = ProcessPhoto(options, tiny);
    EXPECT_EQ(none.detection.status, DetectionStatus::NoCentre);
    EXPECT_NE(FormatJson(none).find("\"status\":\"no-centre\",\"centreRow\":0,\"centreColumn\":0"), std::string::npos);
    EXPECT_EQ(none.selectionRect, none.photoRect);
}

TEST_F(BatchReport, OutFolderGetsBothCutoutsAndExistingFilesAreKeptWithoutOverwrite) {
    HeadlessConfig config;
    config.canvas = false;
    StartScript(config);
    const std::string photo = WritePhoto(300, 200, "dish.one.jpg");
    BatchOptions options;
    std::string error;
    ASSERT_TRUE(ParseBatchOptions({"--select", "0,0,101,101", "--out", folder.Path(), photo}, options, error));
    const PhotoReport first = ProcessPhoto(options, photo);
    ASSERT_TRUE(first.Succeeded()) << first.exportError;
    const std::vector<std::string> expected = {folder.File("dish.one.png"), folder.File("dish.one_k.png")};
    EXPECT_EQ(first.outputs, expected);
    EXPECT_NE(FormatJson(first).find("\"outputs\":[\"" + expected[0] + "\",\"" + expected[1] + "\"]"),
              std::string::npos);

    ASSERT_TRUE(WriteBytes(expected[1], {'o', 'l', 'd'}));
    const PhotoReport refused = ProcessPhoto(options, photo);
    EXPECT_FALSE(refused.Succeeded());
    EXPECT_TRUE(refused.outputs.empty());
    EXPECT_NE(FormatJson(refused).find("\"error\":"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(expected[1]), 3u);

    options.overwrite = true;
    EXPECT_TRUE(ProcessPhoto(options, photo).Succeeded());
    EXPECT_GT(std::filesystem::file_size(expected[1]), 3u);
    EXPECT_FALSE(ParseBatchOptions({"--overwrite", photo}, options, error)) << "--overwrite needs --out";
}

namespace {

int RunBatch(const std::string& args, std::string& output) {
    FILE* pipe = popen((std::string(KELVARA_BATCH) + " " + args + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    output.clear();
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(BatchReport, ExitCodesOfTheTool) {
    const std::string good = WritePhoto(64, 48, "good.jpg");
    std::string output;
    EXPECT_EQ(RunBatch("--json '" + good + "'", output), 0);
    EXPECT_EQ(output.find("{\"file\":"), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
    EXPECT_EQ(RunBatch("'" + good + "' '" + folder.File("missing.jpg") + "'", output), 1);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
    EXPECT_EQ(RunBatch("--window 12", output), 2);
    EXPECT_NE(output.find("Aufruf: kelvara-batch"), std::string::npos);
}
