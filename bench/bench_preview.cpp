// The preview's pace while a selection is dragged over a 24-megapixel photo.
//
// The photo (bench_photo.h) is loaded once, outside any timing, into the headless window
// at 1920 x 1080 (shown 1296 x 864) and at 3840 x 2160 (shown 2592 x 1728). Timed:
// "cutout" is one preview picture, the small cut-out "Bild speichern" would write, for a
// selection of the whole photo, of a plate-sized square inside it, and of one reaching
// past the photo; "drag_step" is what one drag move costs with the preview open: the
// move rule, the canvas repaint and the new preview. Each reports updates per second of
// wall time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "bench_photo.h"
#include "canvas/canvas.h"
#include "core/app_state.h"
#include "intake/intake.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

struct LoadedPhoto {
    std::string path;
    LoadedPhoto() {
        path = (std::filesystem::temp_directory_path() / ("kelvara-bench-preview-" + std::to_string(getpid()) + ".jpg"))
                   .string();
        if (!WriteBenchPhoto(path, {})) path.clear();
    }
    ~LoadedPhoto() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

const std::string& PhotoPath() {
    static LoadedPhoto photo;
    return photo.path;
}

// The photo on show in a window of the given inner size, the preview open.
bool ShowPhoto(int32_t width, int32_t height) {
    ResetAppState();
    HeadlessConfig config;
    config.innerWidth = width;
    config.innerHeight = height;
    HeadlessReset(config);
    if (PhotoPath().empty() || !OpenPhotoFile(PhotoPath())) return false;
    if (!PreviewWindowShown()) TogglePreview();
    return PreviewWindowShown();
}

enum Selection { WholePhoto = 0, PlateSquare = 1, PastThePhoto = 2 };

void SetSelection(Selection which) {
    CanvasRect& s = appState.SelectionRect;
    const CanvasRect& photo = appState.PhotoRect;
    const int32_t height = photo.bottom - photo.top;
    s = photo;
    if (which == PlateSquare) {
        // A plate filling most of the photo's height.
        const int32_t side = height * 9 / 10, left = (photo.left + photo.right - side) / 2;
        s = CanvasRect{photo.top + height / 20, photo.top + height / 20 + side, left, left + side};
    } else if (which == PastThePhoto) {
        s.left -= 40;  // as the minimum-size rule can leave it
    }
}

void cutout(benchmark::State& state) {
    if (!ShowPhoto(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)))) {
        state.SkipWithError("the photo did not load");
        return;
    }
    SetSelection(static_cast<Selection>(state.range(2)));
    benchmark::DoNotOptimize(PreviewCutout());  // warm-up
    for (auto _ : state) {
        Image small = PreviewCutout();
        if (small.Empty()) state.SkipWithError("no cut-out");
        benchmark::DoNotOptimize(small.pixels.get());
    }
    state.counters["updates/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(WorkPhoto.width) + "x" + std::to_string(WorkPhoto.height) + " shown");
}

// A drag of the plate-sized selection's middle, a pixel to and fro: every move changes the
// selection, so every one makes a new preview.
void drag_step(benchmark::State& state) {
    if (!ShowPhoto(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)))) {
        state.SkipWithError("the photo did not load");
        return;
    }
    SetSelection(PlateSquare);
    const CanvasRect& s = appState.SelectionRect;
    const int32_t x = (s.left + s.right) / 2, y = (s.top + s.bottom) / 2;
    HeadlessSetPointer(x, y);
    HandleEvent(ButtonDownEvent);
    int64_t moves = 0;
    for (auto _ : state) {
        HeadlessSetPointer(x + static_cast<int32_t>(++moves % 2), y);
        if (HandleEvent(MouseMoveEvent)) RedrawCanvas();
        RefreshPreview();
    }
    state.counters["updates/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["previews"] = HeadlessPreviewUpdates();
}

}  // namespace

BENCHMARK(cutout)
    ->ArgNames({"window_w", "window_h", "selection"})
    ->Args({1920, 1080, WholePhoto})
    ->Args({1920, 1080, PlateSquare})
    ->Args({1920, 1080, PastThePhoto})
    ->Args({3840, 2160, WholePhoto})
    ->Args({3840, 2160, PlateSquare})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(drag_step)
    ->ArgNames({"window_w", "window_h"})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

BENCHMARK_MAIN();
