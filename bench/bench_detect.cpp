// The plate detection timed as a whole and stage by stage, and against a circle Hough
// transform that a user would otherwise reach for.
//
// Photos are generated once (tests/plate_fixture.cpp), never read from disk, so the
// figures depend on nothing outside the repository. Every benchmark runs its work once
// before timing. Stage benchmarks restore their input grid before each iteration and
// time only the stage itself (manual time), because the restore costs as much as the
// cheaper stages. Votes are counted as the sum of the vote grid, which a saturated cell
// undercounts; `saturated` says how many cells that is, so the figure can be trusted.
// The Hough comparison uses OpenCV's default thread count (reported), which is what a
// user of it would get. The plate finder is timed on the same photos.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/app_state.h"
#include "detect/detect.h"
#include "find/find.h"
#include "plate_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start, Clock::time_point stop) {
    return std::chrono::duration<double>(stop - start).count();
}

// ---- the photos -------------------------------------------------------------

// Of the spacings 3 to 24, 6 gives the most bisector walks at 1920 x 1080: all 246 labels
// used, about 80 times the plate photo's walks and 90 times its votes.
constexpr int32_t RingSpacing = 6;

enum class Input { Plate1920, Plate800, Rings1920 };

const Image& Photo(Input input) {
    static const Image plate1920 = MakePlatePhoto(PlateScene{1920, 1080, 960, 540, 420, 1});
    static const Image plate800 = MakePlatePhoto(PlateScene{800, 600, 400, 300, 260, 1});
    static const Image rings1920 = MakeRingsPhoto(1920, 1080, RingSpacing);
    switch (input) {
        case Input::Plate1920: return plate1920;
        case Input::Plate800: return plate800;
        case Input::Rings1920: break;
    }
    return rings1920;
}

double Megapixels(const Image& photo) { return static_cast<double>(photo.width) * photo.height / 1e6; }

// The photo as a load would leave it, shown at the canvas origin.
void ShowPhoto(const Image& photo) {
    WorkPhoto = CopyImage(photo);
    appState.photoLoaded = 1;
    appState.PhotoRect = CanvasRect{0, photo.height, 0, photo.width};
    appState.SelectionRect = appState.PhotoRect;
}

// ---- the stages on grids of our own ----------------------------------------

enum class Stage { Tones, Boundaries, Thinning, Blocks, Length, Labels, Voting, Centre, Radius };

struct Grids {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> tone, edge;
    std::vector<int16_t> vote;
    int32_t labels = 0;
    int64_t walks = 0;
    PlateCentre centre;
    int32_t radius = 0;

    explicit Grids(const Image& photo)
        : width(photo.width), height(photo.height), tone(Cells()), edge(Cells()), vote(Cells()) {}
    size_t Cells() const { return (static_cast<size_t>(width) + 1) * (static_cast<size_t>(height) + 1); }
    ToneView Tone() { return {tone.data(), width, height}; }
    EdgeView Edge() { return {edge.data(), width, height}; }
    VoteView Vote() { return {vote.data(), width, height}; }
};

void RunStage(Stage stage, const Image& photo, Grids& g) {
    switch (stage) {
        case Stage::Tones: ClassifyTones(photo, g.Tone()); break;
        case Stage::Boundaries:
            MarkToneBoundaries(g.Tone(), g.Edge());
            ClearBorder(g.Edge());
            break;
        case Stage::Thinning: ThinOnce(g.Edge()); break;
        case Stage::Blocks: FilterBlocks(g.Edge()); break;
        case Stage::Length: FilterShortCurves(g.Edge()); break;
        case Stage::Labels: g.labels = LabelCurves(g.Edge()); break;
        case Stage::Voting: g.walks = VoteChords(g.Edge(), g.Vote(), INT64_MAX); break;  // the whole cost, past the budget
        case Stage::Centre: g.centre = FindCentre(g.Vote()); break;
        case Stage::Radius: FindBestRadius(g.Edge(), g.centre, g.radius); break;
    }
}

// Every stage from the first up to (not including) `stop`.
void RunStagesBefore(Stage stop, const Image& photo, Grids& g) {
    for (int s = 0; s < static_cast<int>(stop); ++s) RunStage(static_cast<Stage>(s), photo, g);
}

struct VoteTally {
    int64_t votes = 0;
    int64_t saturated = 0;
};

VoteTally CountVotes(const int16_t* cells, size_t count) {
    VoteTally tally;
    for (size_t i = 0; i < count; ++i) {
        tally.votes += cells[i];
        tally.saturated += cells[i] == MaxVotes;
    }
    return tally;
}

// What the voting did on this photo, from one untimed run of all stages.
struct VoteFigures {
    int32_t labels = 0;
    int64_t walks = 0;
    VoteTally tally;
};

VoteFigures FiguresOf(const Image& photo) {
    Grids g(photo);
    RunStagesBefore(Stage::Centre, photo, g);
    return {g.labels, g.walks, CountVotes(g.vote.data(), g.vote.size())};
}

void ReportVotes(benchmark::State& state, const VoteFigures& f) {
    using benchmark::Counter;
    state.counters["labels"] = f.labels;
    state.counters["walks"] = static_cast<double>(f.walks);
    state.counters["votes"] = static_cast<double>(f.tally.votes);
    state.counters["saturated"] = static_cast<double>(f.tally.saturated);
    // Seconds per iteration over votes per iteration, in nanoseconds.
    if (f.tally.votes > 0)
        state.counters["ns_per_vote"] =
            Counter(static_cast<double>(f.tally.votes) * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void ReportRate(benchmark::State& state, const Image& photo) {
    state.counters["MP/s"] = benchmark::Counter(Megapixels(photo), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- benchmarks ---------------------------------------------------------------

void BenchDetectPlate(benchmark::State& state, Input input) {
    const Image& photo = Photo(input);
    ShowPhoto(photo);
    DetectionResult result = RunDetection();
    for (auto _ : state) {
        result = RunDetection();
        benchmark::DoNotOptimize(result);
    }
    if (result.status != DetectionStatus::Found) state.SkipWithError("no plate found");
    state.counters["centre_x"] = result.centreColumn;
    state.counters["centre_y"] = result.centreRow;
    state.counters["radius"] = result.radius;
    ReportRate(state, photo);
    ReportVotes(state, FiguresOf(photo));
}

void BenchFindPlate(benchmark::State& state, Input input) {
    const Image& photo = Photo(input);
    PlateFinding finding = FindPlate(photo);
    for (auto _ : state) {
        finding = FindPlate(photo);
        benchmark::DoNotOptimize(finding);
    }
    if (!finding.found) state.SkipWithError("no plate found");
    state.counters["centre_x"] = finding.ellipse.cx;
    state.counters["centre_y"] = finding.ellipse.cy;
    state.counters["radius"] = (finding.ellipse.a + finding.ellipse.b) / 2;
    ReportRate(state, photo);
}

void BenchStage(benchmark::State& state, Input input, Stage stage) {
    const Image& photo = Photo(input);
    Grids g(photo);
    RunStagesBefore(stage, photo, g);
    // The stage's input: the edge grid for the in-place stages, a zero vote grid for the voting.
    const std::vector<uint8_t> edgeBefore = g.edge;
    auto restore = [&] {
        if (stage >= Stage::Boundaries && stage <= Stage::Labels)
            std::memcpy(g.edge.data(), edgeBefore.data(), edgeBefore.size());
        if (stage == Stage::Voting) std::fill(g.vote.begin(), g.vote.end(), int16_t{0});
    };
    RunStage(stage, photo, g);
    for (auto _ : state) {
        restore();
        const Clock::time_point start = Clock::now();
        RunStage(stage, photo, g);
        const Clock::time_point stop = Clock::now();
        benchmark::ClobberMemory();
        state.SetIterationTime(Seconds(start, stop));
    }
    ReportRate(state, photo);
    if (stage == Stage::Voting) ReportVotes(state, {g.labels, g.walks, CountVotes(g.vote.data(), g.vote.size())});
}


struct HoughOutcome {
    double found = 0, x = 0, y = 0, radius = 0;
};

cv::Mat Pixels(const Image& photo) {
    return cv::Mat(photo.height, photo.width, CV_8UC3, const_cast<uint8_t*>(photo.Row(0)), photo.stride);
}

HoughOutcome HoughOnly(const cv::Mat& blurred) {
    std::vector<cv::Vec3f> circles;
    const int rows = blurred.rows;
    cv::HoughCircles(blurred, circles, cv::HOUGH_GRADIENT, 1.5, rows / 4.0, 100, 40, rows / 10, rows / 2);
    if (circles.empty()) return {};
    return {static_cast<double>(circles.size()), circles[0][0], circles[0][1], circles[0][2]};
}

// What a user of the Hough transform has to do to a colour photo: grey, denoise, detect.
HoughOutcome GreyBlurHough(const cv::Mat& rgb, cv::Mat& grey, cv::Mat& blurred) {
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::medianBlur(grey, blurred, 5);
    return HoughOnly(blurred);
}

void ReportHough(benchmark::State& state, const Image& photo, const HoughOutcome& h) {
    state.counters["circles"] = h.found;
    state.counters["centre_x"] = h.x;
    state.counters["centre_y"] = h.y;
    state.counters["radius"] = h.radius;
    state.counters["cv_threads"] = cv::getNumThreads();
    ReportRate(state, photo);
}

void BenchHough(benchmark::State& state, Input input) {
    const Image& photo = Photo(input);
    const cv::Mat rgb = Pixels(photo);
    cv::Mat grey, blurred;
    HoughOutcome h = GreyBlurHough(rgb, grey, blurred);
    for (auto _ : state) {
        h = GreyBlurHough(rgb, grey, blurred);
        benchmark::DoNotOptimize(h);
    }
    ReportHough(state, photo, h);
}

void BenchHoughAlone(benchmark::State& state, Input input) {
    const Image& photo = Photo(input);
    cv::Mat grey, blurred;
    HoughOutcome h = GreyBlurHough(Pixels(photo), grey, blurred);
    for (auto _ : state) {
        h = HoughOnly(blurred);
        benchmark::DoNotOptimize(h);
    }
    ReportHough(state, photo, h);
}

// DetectPlate's time over grey + blur + Hough's, each the fastest of runs taken in
// turns, so that whatever else the machine does weighs on both alike.
void BenchDetectOverHough(benchmark::State& state, Input input) {
    const Image& photo = Photo(input);
    ShowPhoto(photo);
    const cv::Mat rgb = Pixels(photo);
    cv::Mat grey, blurred;
    RunDetection();
    GreyBlurHough(rgb, grey, blurred);
    double fastestDetect = 1e9, fastestHough = 1e9;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(RunDetection());
        Clock::time_point stop = Clock::now();
        fastestDetect = std::min(fastestDetect, Seconds(start, stop));
        start = Clock::now();
        benchmark::DoNotOptimize(GreyBlurHough(rgb, grey, blurred));
        stop = Clock::now();
        fastestHough = std::min(fastestHough, Seconds(start, stop));
    }
    state.counters["detect_ms"] = fastestDetect * 1e3;
    state.counters["hough_ms"] = fastestHough * 1e3;
    state.counters["ratio"] = fastestDetect / fastestHough;
}

// The plate finder's time over grey + blur + Hough's, measured as DetectOverHough.
// The finder must stay under a tenth of it.
void BenchFindOverHough(benchmark::State& state, Input input) {
    const Image& photo = Photo(input);
    const cv::Mat rgb = Pixels(photo);
    cv::Mat grey, blurred;
    PlateFinding finding = FindPlate(photo);
    GreyBlurHough(rgb, grey, blurred);
    double fastestFind = 1e9, fastestHough = 1e9;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        finding = FindPlate(photo);
        benchmark::DoNotOptimize(finding);
        Clock::time_point stop = Clock::now();
        fastestFind = std::min(fastestFind, Seconds(start, stop));
        start = Clock::now();
        benchmark::DoNotOptimize(GreyBlurHough(rgb, grey, blurred));
        stop = Clock::now();
        fastestHough = std::min(fastestHough, Seconds(start, stop));
    }
    if (!finding.found) state.SkipWithError("no plate found");
    state.counters["find_ms"] = fastestFind * 1e3;
    state.counters["hough_ms"] = fastestHough * 1e3;
    state.counters["ratio"] = fastestFind / fastestHough;
}


struct Named {
    const char* name;
    Input input;
};
constexpr Named AllInputs[] = {
    {"plate_1920x1080", Input::Plate1920}, {"plate_800x600", Input::Plate800}, {"rings_1920x1080", Input::Rings1920}};

struct NamedStage {
    const char* name;
    Stage stage;
};
constexpr NamedStage Stages[] = {
    {"tones", Stage::Tones},   {"boundaries", Stage::Boundaries}, {"thinning", Stage::Thinning},
    {"blocks", Stage::Blocks}, {"length", Stage::Length},         {"labels", Stage::Labels},
    {"voting", Stage::Voting}, {"centre", Stage::Centre},         {"radius", Stage::Radius}};

// Wall-clock time throughout: OpenCV runs on several threads, and so may the detection.
// With --benchmark_repetitions the fastest repetition ("_min") is the figure least
// disturbed by whatever else shares the machine.
benchmark::internal::Benchmark* Common(benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    });
}

void RegisterAll() {
    using benchmark::RegisterBenchmark;
    for (const Named& n : AllInputs) {
        Common(RegisterBenchmark((std::string("DetectPlate/") + n.name).c_str(), BenchDetectPlate, n.input))
            ->UseRealTime();
        for (const NamedStage& s : Stages)
            Common(RegisterBenchmark((std::string("DetectStage/") + s.name + "/" + n.name).c_str(), BenchStage,
                                     n.input, s.stage))
                ->UseManualTime();
    }
    for (const Named& n : {AllInputs[0], AllInputs[1]}) {
        Common(RegisterBenchmark((std::string("HoughCircles/") + n.name).c_str(), BenchHough, n.input))
            ->UseRealTime();
        Common(RegisterBenchmark((std::string("HoughCirclesAlone/") + n.name).c_str(), BenchHoughAlone, n.input))
            ->UseRealTime();
        Common(RegisterBenchmark((std::string("DetectOverHough/") + n.name).c_str(), BenchDetectOverHough, n.input))
            ->UseRealTime()
            ->Iterations(5);
        Common(RegisterBenchmark((std::string("FindPlate/") + n.name).c_str(), BenchFindPlate, n.input))
            ->UseRealTime();
        Common(RegisterBenchmark((std::string("FindOverHough/") + n.name).c_str(), BenchFindOverHough, n.input))
            ->UseRealTime()
            ->Iterations(5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
