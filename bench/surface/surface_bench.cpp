// The wallpaper's window surface on a private Xvfb with the software GPU.
//
// BM_AttachToFirstFrame: a 1440 x 900 window handed to a running render thread until its first
// frame is presented: the renderer's prepare (environment bake, pipelines), the surface, and one
// full frame.
// BM_StartToFirstFrame: the same, starting with the render thread itself (the device is made).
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
#include <thread>

#include "framework/dezaz_surface_renderer.h"
#include "framework/render_thread.h"
#include "framework/x11_window.h"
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

bool waitForFrames(const qd::framework::RenderThread& thread, uint64_t frames) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (thread.framesPresented() < frames) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

void BM_AttachToFirstFrame(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.ready) {
    state.SkipWithError("no X server");
    return;
  }
  auto shared = std::make_shared<qd::SharedState>(false);
  shared->renderActive.store(false);
  qd::framework::RenderThread thread(&shared->renderWake);
  qd::framework::X11Window window(d.x, "Quillmere Wallpaper: bench", fullScreen());
  std::this_thread::sleep_for(500ms);  // the device is made before the first attach
  for (auto _ : state) {
    const uint64_t before = thread.framesPresented();
    const auto start = std::chrono::steady_clock::now();
    const auto id = thread.attach(d.x, window.id(), kWidth, kHeight, 1.0f, 60.0,
                                  std::make_unique<qd::framework::DezazSurfaceRenderer>(shared));
    if (!waitForFrames(thread, before + 1)) {
      state.SkipWithError("no frame presented");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    thread.detach(id);
  }
}
BENCHMARK(BM_AttachToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same from a render thread not yet started: the device is made inside the timed part.
void BM_StartToFirstFrame(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.ready) {
    state.SkipWithError("no X server");
    return;
  }
  auto shared = std::make_shared<qd::SharedState>(false);
  shared->renderActive.store(false);
  qd::framework::X11Window window(d.x, "Quillmere Wallpaper: bench", fullScreen());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    qd::framework::RenderThread thread(&shared->renderWake);
    const auto id = thread.attach(d.x, window.id(), kWidth, kHeight, 1.0f, 60.0,
                                  std::make_unique<qd::framework::DezazSurfaceRenderer>(shared));
    if (!waitForFrames(thread, 1)) {
      state.SkipWithError("no frame presented");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    thread.detach(id);
  }
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IdleProcessCpu(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.ready) {
    state.SkipWithError("no X server");
    return;
  }
  auto shared = std::make_shared<qd::SharedState>(false);
  shared->renderActive.store(false);
  qd::framework::RenderThread thread(&shared->renderWake);
  qd::framework::X11Window window(d.x, "Quillmere Wallpaper: bench", fullScreen());
  const auto id = thread.attach(d.x, window.id(), kWidth, kHeight, 1.0f, 60.0,
                                std::make_unique<qd::framework::DezazSurfaceRenderer>(shared));
  if (!waitForFrames(thread, 1)) {
    state.SkipWithError("no frame presented");
    return;
  }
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
  thread.detach(id);
}
BENCHMARK(BM_IdleProcessCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
