// Time from a lost GPU device to frames again, on a private Xvfb with the software GPU.
//
// One 1440 x 900 wallpaper window whose scene is settled (one frame per device, then nothing), on
// its own render thread. Each loss is forced (RenderThread::forceDeviceLoss: the surfaces and the
// renderer go, the device is destroyed) and timed from that call until the next frame is
// presented. After two losses that are not counted (caches warm), QD_RECOVERY_LOSSES losses
// (default 24) are timed.
//
// Counters: median_ms, worst_ms, mean_ms of those losses; rss_mb_per_loss, the growth of the
// resident set over them per loss; and, where the render thread reports its recoveries, the
// median of each stage (stage_*_ms) and kept_adapter, the share of recoveries that kept the
// instance and adapter.
//
//   build/bench/surface/bench-device-recovery
//
// The same file builds against older trees without the stage report, so two builds can be run
// side by side on one machine, alternating.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
using qd::framework::RenderThread;

constexpr uint32_t kWidth = 1440;
constexpr uint32_t kHeight = 900;
constexpr int kWarmLosses = 2;

int countedLosses() {
  const char* text = std::getenv("QD_RECOVERY_LOSSES");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : 24;
}

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// Forces one loss and waits for the next presented frame; milliseconds, or a negative value
// when none came within the deadline.
double timeToFramesAgain(RenderThread& thread) {
  const uint64_t before = thread.framesPresented();
  const auto start = std::chrono::steady_clock::now();
  thread.forceDeviceLoss();
  const auto deadline = start + 120s;
  while (thread.framesPresented() == before) {
    if (std::chrono::steady_clock::now() > deadline) return -1.0;
    std::this_thread::sleep_for(200us);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The render thread's own stage figures, where this tree has them.
template <typename Thread>
void addStages(const Thread& thread, std::map<std::string, std::vector<double>>* stages) {
  if constexpr (requires { thread.lastRecovery(); }) {
    const auto recovery = thread.lastRecovery();
    if (!recovery) return;
    (*stages)["stage_loss_to_recovery_ms"].push_back(recovery->lossToRecovery);
    (*stages)["stage_release_old_ms"].push_back(recovery->releaseOld);
    (*stages)["stage_new_device_ms"].push_back(recovery->newDevice);
    (*stages)["stage_surfaces_ms"].push_back(recovery->surfaces);
    (*stages)["stage_prepare_ms"].push_back(recovery->prepare);
    (*stages)["stage_first_frame_cpu_ms"].push_back(recovery->firstFrameCpu);
    (*stages)["stage_first_frame_gpu_ms"].push_back(recovery->firstFrameGpu);
    (*stages)["stage_retire_old_ms"].push_back(recovery->retireOld);
    (*stages)["kept_adapter"].push_back(recovery->keptAdapter ? 1.0 : 0.0);
  } else {
    (void)thread;
    (void)stages;
  }
}

void BM_DeviceRecovery(benchmark::State& state) {
  qd::test::ScratchDir runtimeDir;
  setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
  qd::test::XServer server;
  std::string why;
  if (!server.start({}, &why)) {
    state.SkipWithError(("no X server: " + why).c_str());
    return;
  }
  XInitThreads();
  Display* x = XOpenDisplay(server.display().c_str());
  if (!x) {
    state.SkipWithError("no X connection");
    return;
  }
  qd::framework::DisplayInfo display;
  display.pixelWidth = kWidth;
  display.pixelHeight = kHeight;
  display.width = float(kWidth);
  display.height = float(kHeight);

  auto shared = std::make_shared<qd::SharedState>(false);
  shared->renderActive.store(false);  // one frame per device, then the settled scene sleeps
  {
    qd::framework::X11Window window(x, "Quillmere Wallpaper: bench", display);
    RenderThread thread(&shared->renderWake);
    const auto id = thread.attach(qd::framework::x11WindowSurface(x, window.id()), kWidth, kHeight,
                                  1.0f, 60.0, std::make_unique<qd::dezaz::DezazPipeline>(shared));
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (thread.framesPresented() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);

    std::vector<double> times;
    std::map<std::string, std::vector<double>> stages;
    double residentBefore = 0.0;
    const int losses = countedLosses();
    for (auto _ : state) {
      for (int i = 0; i < kWarmLosses + losses; ++i) {
        if (i == kWarmLosses) residentBefore = residentMb();
        const double ms = timeToFramesAgain(thread);
        if (ms < 0) {
          state.SkipWithError("no frame after a device loss");
          break;
        }
        // The recovery's figures are published once its frame is done; the next loss waits.
        std::this_thread::sleep_for(300ms);
        if (i < kWarmLosses) continue;
        times.push_back(ms);
        addStages(thread, &stages);
      }
    }
    thread.detach(id);
    if (!times.empty()) {
      double sum = 0.0;
      for (double t : times) sum += t;
      state.counters["losses"] = double(times.size());
      state.counters["median_ms"] = median(times);
      state.counters["worst_ms"] = *std::max_element(times.begin(), times.end());
      state.counters["mean_ms"] = sum / double(times.size());
      state.counters["rss_mb_per_loss"] = (residentMb() - residentBefore) / double(times.size());
      for (const auto& [name, values] : stages) state.counters[name] = median(values);
      std::printf("time to frames again (ms):");
      for (double t : times) std::printf(" %.0f", t);
      std::printf("\n");
    }
  }
  XCloseDisplay(x);
}
BENCHMARK(BM_DeviceRecovery)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
