// The wallpaper's window surface on a private Xvfb with the software GPU.
//
// BM_FirstFrame/attach: a 1440 x 900 window handed to a running render thread until its first
// frame is presented: the renderer's prepare (environment bake, pipelines), the surface, and one
// full frame.
// BM_FirstFrame/start: the same, starting with the render thread itself (the device is made).
// BM_Active/settled, BM_Active/music: drawing all the time; the frame rate the pacing allows.
// BM_IdleProcessCpu: after that first frame nothing needs another; the process's CPU time over
// 10 s, as a share of one core (the render thread should be asleep, not polling).
//
//   build/bench/surface/bench-surface --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "dezaz/pipeline.h"
#include "framework/render_thread.h"
#include "framework/x11/window_surface.h"
#include "framework/x11/x11_window.h"
#include "support/child_process.h"
#include "support/x_server.h"
// Xlib last: its macros (None, Bool) would break the declarations above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using qd::framework::DisplayInfo;

constexpr uint32_t kWidth = 1440;
constexpr uint32_t kHeight = 900;

struct Desktop {
  qd::test::ScratchDir runtimeDir;
  qd::test::XServer server;
  Display* x = nullptr;
  bool ready = false;
  Desktop() {
    setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
    std::string why;
    if (!server.start({}, &why)) {
      std::fprintf(stderr, "no X server: %s\n", why.c_str());
      return;
    }
    XInitThreads();
    x = XOpenDisplay(server.display().c_str());
    ready = x != nullptr;
  }
  ~Desktop() {
    if (x) XCloseDisplay(x);
  }
};

Desktop& desktop() {
  static Desktop shared;
  return shared;
}

DisplayInfo fullScreen() {
  DisplayInfo info;
  info.pixelWidth = kWidth;
  info.pixelHeight = kHeight;
  info.width = float(kWidth);
  info.height = float(kHeight);
  return info;
}

double processCpuSeconds() {
  timespec now = {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Attaches the wallpaper's renderer to the window and waits for its first frame; 0 when none came.
qd::framework::RenderThread::SurfaceId attachAndWait(
    qd::framework::RenderThread& thread, const qd::framework::X11Window& window,
    const std::shared_ptr<qd::SharedState>& state) {
  const uint64_t before = thread.framesPresented();
  const auto id =
      thread.attach(qd::framework::x11WindowSurface(window.display(), window.id()), kWidth, kHeight,
                    1.0f, 60.0, std::make_unique<qd::dezaz::DezazPipeline>(state));
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (thread.framesPresented() == before) {
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(200us);
  }
  return id;
}

// One wallpaper window with its own render thread, its first frame presented; skips the benchmark
// when that cannot be had.
struct Wallpaper {
  std::shared_ptr<qd::SharedState> shared = std::make_shared<qd::SharedState>(false);
  std::optional<qd::framework::RenderThread> thread;
  std::optional<qd::framework::X11Window> window;
  qd::framework::RenderThread::SurfaceId id = 0;

  Wallpaper(benchmark::State& state, bool renderActive) {
    Desktop& d = desktop();
    if (!d.ready) {
      state.SkipWithError("no X server");
      return;
    }
    shared->renderActive.store(renderActive);
    thread.emplace(&shared->renderWake);
    window.emplace(d.x, "Quillmere Wallpaper: bench", fullScreen());
    id = attachAndWait(*thread, *window, shared);
    if (id == 0) state.SkipWithError("no frame presented");
  }
  ~Wallpaper() {
    if (id != 0) thread->detach(id);
  }
  bool ready() const { return id != 0; }
};

// `withStart`: the render thread is started inside the timed part (its device is made there).
void BM_FirstFrame(benchmark::State& state, bool withStart) {
  Desktop& d = desktop();
  if (!d.ready) {
    state.SkipWithError("no X server");
    return;
  }
  auto shared = std::make_shared<qd::SharedState>(false);
  shared->renderActive.store(false);
  qd::framework::X11Window window(d.x, "Quillmere Wallpaper: bench", fullScreen());
  std::optional<qd::framework::RenderThread> running;
  if (!withStart) {
    running.emplace(&shared->renderWake);
    std::this_thread::sleep_for(500ms);  // the device is made before the first attach
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<qd::framework::RenderThread> started;
    if (withStart) started.emplace(&shared->renderWake);
    qd::framework::RenderThread& thread = withStart ? *started : *running;
    const auto id = attachAndWait(thread, window, shared);
    if (id == 0) {
      state.SkipWithError("no frame presented");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    thread.detach(id);
  }
}
BENCHMARK_CAPTURE(BM_FirstFrame, attach, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FirstFrame, start, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_IdleProcessCpu(benchmark::State& state) {
  Wallpaper wallpaper(state, false);
  if (!wallpaper.ready()) return;
  qd::framework::RenderThread& thread = *wallpaper.thread;
  std::this_thread::sleep_for(1s);  // let the first frame's work and its threads wind down
  double share = 0.0;
  for (auto _ : state) {
    const uint64_t passes = thread.loopPasses();
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    share = (processCpuSeconds() - cpuBefore) / wall;
    state.SetIterationTime(wall);
    state.counters["loop_passes"] = double(thread.loopPasses() - passes);
  }
  state.counters["cpu_percent_of_core"] = share * 100.0;
}
BENCHMARK(BM_IdleProcessCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Drawing all the time for 5 s at 1440 x 900: a settled scene (only the output pass each frame), or
// music that keeps the whole scene changing. Counters: frames per second and the process's CPU as
// a share of one core (the software GPU's threads count here).
void BM_Active(benchmark::State& state, bool music) {
  Wallpaper wallpaper(state, true);
  if (!wallpaper.ready()) return;
  qd::framework::RenderThread& thread = *wallpaper.thread;
  const std::shared_ptr<qd::SharedState>& shared = wallpaper.shared;
  std::this_thread::sleep_for(music ? 1s : 4s);  // music starts moving; the idle scene settles
  for (auto _ : state) {
    const uint64_t frames = thread.framesPresented();
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + 5s;
    while (std::chrono::steady_clock::now() < end) {
      if (music) {
        // A beat every 480 ms, as the analyser would publish it.
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - shared->startedAt)
                .count();
        shared->storeAudio({1 + uint32_t(t / 0.48), 0.9f, 0.48f, 0.65f, 0.45f, 0.5f});
      }
      std::this_thread::sleep_for(20ms);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["fps"] = double(thread.framesPresented() - frames) / wall;
    state.counters["cpu_percent_of_core"] = (processCpuSeconds() - cpuBefore) / wall * 100.0;
  }
}
BENCHMARK_CAPTURE(BM_Active, settled, false)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Active, music, true)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
