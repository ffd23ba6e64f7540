// Cost of the host's main-thread work with a handful of windows on a private Xvfb: one visibility
// check and one pin of an already pinned wallpaper window (the steady state: the re-pin tasks and
// the desktop events pin windows that are already in place). Argument: 1 with openbox, 0 without
// a window manager.

#include <benchmark/benchmark.h>
// Xlib after benchmark: its macros (Bool, None) must not meet other headers' names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop/host_test_hooks.h"
#include "desktop/quillmere_desktop.h"
#include "support/window_manager_ready.h"
#include "support/x_server.h"

namespace {

using namespace std::chrono_literals;

constexpr int kNormalWindows = 5;

void createWindow(Display* display, const std::string& title, int x, int y, int width, int height) {
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, unsigned(width),
                          unsigned(height), 0, 0, WhitePixel(display, DefaultScreen(display)));
  XStoreName(display, window, title.c_str());
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(display, window);
  XSync(display, False);
}

// One server with a wallpaper window and a few normal windows, set up once per argument.
class Desktop {
 public:
  explicit Desktop(bool windowManager) {
    std::string why;
    if (!server_.start({.windowManager = windowManager}, &why)) {
      error_ = why;
      return;
    }
    setenv("DISPLAY", server_.display().c_str(), 1);
    display_ = XOpenDisplay(server_.display().c_str());
    if (windowManager && !qd::test::waitUntilWindowManagerMaps(display_)) {
      error_ = "openbox maps no window";
      return;
    }
    createWindow(display_, "Quillmere Wallpaper:1", 10, 10, 300, 200);
    for (int i = 0; i < kNormalWindows; ++i)
      createWindow(display_, "Window " + std::to_string(i), 100 + 60 * i, 100 + 40 * i, 500, 400);
    // Under a window manager the windows are listed once it has taken them on.
    for (int attempt = 0; attempt < 50 && quillmere_wallpaper_level() == 0; ++attempt) {
      quillmere_pin_wallpapers();
      settle(100ms);
    }
    settle(500ms);
  }
  ~Desktop() {
    qd::desktop::test::resetHost();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  const std::string& error() const { return error_; }
  Display* display() const { return display_; }

  // Lets the window manager answer the first pin and the host read its events.
  void settle(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  qd::test::XServer server_;
  Display* display_ = nullptr;
  std::string error_;
};

template <typename Work>
void onDesktop(benchmark::State& state, Work work) {
  g_main_context_acquire(g_main_context_default());
  {
    Desktop desktop(state.range(0) != 0);
    if (!desktop.error().empty()) {
      state.SkipWithError(desktop.error().c_str());
    } else if (quillmere_wallpaper_level() != QUILLMERE_WALLPAPER_LEVEL) {
      state.SkipWithError("the wallpaper window was not pinned");
    } else {
      for (auto _ : state) work(desktop);
    }
  }
  g_main_context_release(g_main_context_default());
}

// The unit the others are made of on this machine: one request answered by the server.
void BM_RoundTrip(benchmark::State& state) {
  onDesktop(state, [](Desktop& desktop) { XSync(desktop.display(), False); });
}

void BM_VisibilityCheck(benchmark::State& state) {
  onDesktop(state, [](Desktop&) { benchmark::DoNotOptimize(quillmere_any_wallpaper_visible()); });
}

void BM_PinPinnedWindow(benchmark::State& state) {
  onDesktop(state, [](Desktop&) { benchmark::DoNotOptimize(quillmere_pin_wallpapers()); });
}

}  // namespace

BENCHMARK(BM_RoundTrip)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisibilityCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PinPinnedWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
