// Loading a 24-megapixel photo into a 1920 x 1080 window, timed against what it cannot beat;
// and the same photo tagged as Display P3, whose load includes the conversion to sRGB.
//
// The photo (6000 x 4000, smooth gradients with grain, quality 90, 4:2:0) is made once,
// outside any timing. "floor" is a bare libjpeg decode of the file at the DCT scale the
// load uses (2/8, 1500 x 1000) into a fresh buffer; "full_then_reduce" decodes at full size
// and then resizes; "kelvara_load" is the program's own LoadPhoto. The load reports its
// time relative to the floor, and its peak memory, measured in a forked child so that
// nothing the benchmark itself holds counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>

#include "bench_photo.h"
#include "core/app_state.h"
#include "imaging/colour_profile.h"
#include "imaging/photo_decode.h"
#include "jpeg_fixture.h"
#include "imaging/smooth_resize.h"
#include "intake/intake.h"
#include "platform/headless/headless.h"

namespace {

constexpr int32_t PhotoWidth = BenchPhotoWidth, PhotoHeight = BenchPhotoHeight;
constexpr int32_t ShownWidth = 1296, ShownHeight = 864;  // 80 % of the 1080 inner height
constexpr int LoadScale = 2;                               // 2/8: 1500 x 1000, the smallest not below

struct BenchPhoto {
    std::string path;
    size_t fileBytes = 0;
    explicit BenchPhoto(const std::vector<uint8_t>& iccProfile = {}) {
        const std::string name = "kelvara-bench-" + std::to_string(getpid()) + (iccProfile.empty() ? ".jpg" : "-p3.jpg");
        path = (std::filesystem::temp_directory_path() / name).string();
        if (!WriteBenchPhoto(path, iccProfile)) path.clear();
        std::error_code ignored;
        if (!path.empty()) fileBytes = std::filesystem::file_size(path, ignored);
    }
    ~BenchPhoto() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

const BenchPhoto& Photo() {
    static BenchPhoto photo;
    return photo;
}

// The same photo tagged as Display P3, as a phone would store it.
const BenchPhoto& TaggedPhoto() {
    static BenchPhoto photo(DisplayP3Profile("Display P3"));
    return photo;
}

// The bare decode: the file mapped, libjpeg at 2/8 into a plain buffer.
size_t FloorDecode(const std::string& path) {
    MappedFile bytes;
    std::string error;
    if (!MapPhotoFile(path, bytes, error)) return 0;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data, bytes.size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.scale_num = LoadScale;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    const size_t stride = static_cast<size_t>(cinfo.output_width) * 3;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * cinfo.output_height]);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.get() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.get());
    return stride * cinfo.output_height;
}

bool FullThenReduce(const std::string& path) {
    MappedFile bytes;
    std::string error;
    if (!MapPhotoFile(path, bytes, error)) return false;
    DecodedPhoto photo = DecodeJpeg(bytes.data, bytes.size, PhotoWidth, PhotoHeight);
    return photo.ok && ResizeSmooth(photo.image, ShownWidth, ShownHeight);
}

bool KelvaraLoad(const std::string& path) { return LoadPhoto(path); }

template <typename Work>
void TimeLoop(benchmark::State& state, Work work) {
    if (!work()) state.SkipWithError("the photo did not load");  // also the warm-up
    for (auto _ : state)
        if (!work()) state.SkipWithError("the photo did not load");
    state.counters["MP/s"] =
        benchmark::Counter(PhotoWidth * PhotoHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The load's time over the floor's, from the fastest of alternating runs: whatever else
// the machine is doing then weighs on both alike.
double RatioToFloor(const std::string& path) {
    double fastestLoad = 1e9, fastestFloor = 1e9;
    for (int round = 0; round < 15; ++round) {
        auto start = std::chrono::steady_clock::now();
        FloorDecode(path);
        auto stop = std::chrono::steady_clock::now();
        fastestFloor = std::min(fastestFloor, std::chrono::duration<double>(stop - start).count());
        start = std::chrono::steady_clock::now();
        KelvaraLoad(path);
        stop = std::chrono::steady_clock::now();
        fastestLoad = std::min(fastestLoad, std::chrono::duration<double>(stop - start).count());
    }
    return fastestLoad / fastestFloor;
}

// Peak resident memory of one load, in MB: the child starts from its current resident
// size (free heap handed back first) and reports how far above it the load went.
double PeakLoadMegabytes(const std::string& path) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        malloc_trim(0);
        long peakKb = -1;
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        const bool reset = clear && std::fputs("5", clear) >= 0 && std::fclose(clear) == 0;
        auto field = [](const char* name) {
            long kb = -1;
            if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
                char line[256];
                while (std::fgets(line, sizeof line, status))
                    if (std::strncmp(line, name, std::strlen(name)) == 0) kb = std::atol(line + std::strlen(name));
                std::fclose(status);
            }
            return kb;
        };
        const long before = field("VmRSS:");
        if (reset && LoadPhoto(path)) peakKb = field("VmHWM:") - before;
        const ssize_t written = write(channel[1], &peakKb, sizeof peakKb);
        _exit(written == sizeof peakKb ? 0 : 1);
    }
    close(channel[1]);
    long peakKb = -1;
    if (child < 0 || read(channel[0], &peakKb, sizeof peakKb) != sizeof peakKb) peakKb = -1;
    close(channel[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return peakKb < 0 ? -1 : peakKb / 1024.0;
}

void floor(benchmark::State& state) {
    const std::string& path = Photo().path;
    TimeLoop(state, [&] { return FloorDecode(path) != 0; });
    state.counters["file_MB"] = Photo().fileBytes / 1048576.0;
}

void full_then_reduce(benchmark::State& state) {
    const std::string& path = Photo().path;
    TimeLoop(state, [&] { return FullThenReduce(path); });
}

void kelvara_load(benchmark::State& state) {
    const std::string& path = Photo().path;
    HeadlessReset(HeadlessConfig{1920, 1080, 20, false});
    TimeLoop(state, [&] { return KelvaraLoad(path); });
    state.counters["ratio_to_floor"] = RatioToFloor(path);
    state.counters["peak_MB"] = PeakLoadMegabytes(path);
}

// The tagged photo's load, with its conversion to sRGB, and that conversion alone on the
// loaded (reduced) pixels: it must stay under a tenth of the load.
void kelvara_load_tagged(benchmark::State& state) {
    const std::string& path = TaggedPhoto().path;
    HeadlessReset(HeadlessConfig{1920, 1080, 20, false});
    TimeLoop(state, [&] { return KelvaraLoad(path); });
}

void srgb_conversion_of_the_load(benchmark::State& state) {
    HeadlessReset(HeadlessConfig{1920, 1080, 20, false});
    if (!LoadPhotoQuietly(TaggedPhoto().path, PhotoRendering::AsStored).loaded) state.SkipWithError("no photo");
    const Image stored = CopyImage(WorkPhoto);
    const std::vector<uint8_t> profile = DisplayP3Profile("Display P3");
    for (auto _ : state) {
        state.PauseTiming();
        Image pixels = CopyImage(stored);
        state.ResumeTiming();
        if (!ConvertToSrgb(pixels, profile)) state.SkipWithError("no conversion");
    }
}

}  // namespace

BENCHMARK(kelvara_load_tagged)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(srgb_conversion_of_the_load)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(floor)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(full_then_reduce)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(kelvara_load)->Unit(benchmark::kMillisecond)->MinTime(3.0);

BENCHMARK_MAIN();
