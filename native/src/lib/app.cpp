#include "lib/app.h"

#include <glib-unix.h>
#include <glib.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/system_audio.h"
#include "common/log.h"
#include "desktop/quillmere_desktop.h"
#include "dezaz/pipeline.h"
#include "framework/application.h"
#include "framework/displays.h"
#include "framework/main_loop.h"
#include "framework/platform.h"
#include "framework/reactive.h"
#include "framework/render_thread.h"
#include "framework/single_instance.h"
#include "framework/status_item.h"
#include "framework/windows.h"
#include "gpu/runtime.h"
#include "lib/activity.h"
#include "lib/activity_flags.h"
#include "lib/app_state.h"
#include "lib/control_bus.h"
#include "lib/control_status.h"
#include "lib/debug_bus.h"
#include "lib/desktop_events.h"
#include "lib/pointer_thread.h"
#include "lib/power_watch.h"
#include "lib/run_options.h"
#include "lib/smoke_run.h"
#include "lib/status_icon.h"
#include "lib/status_menu.h"
#include "lib/usage.h"
#include "lib/wallpaper_window_description.h"
#include "state/display_bounds_list.h"
#include "state/shared_state.h"

namespace qd {

namespace {

// glibc raises its mmap threshold to the size of each mapped block freed, up to 32 MB. Once the
// first device has been made and dropped, the blocks of a megabyte and more that every new device
// allocates would then come from the heap arenas and, freed, stay resident there: a few megabytes
// more with each device loss. Fixed at 1 MB, they are mapped and unmapped whole, while the
// driver's per-frame blocks of a few hundred kilobytes are still reused from the arenas.
void keepLargeBlocksOutOfTheHeap() {
  constexpr int kMmapThreshold = 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

ProcessReading readHostProcessFigures() {
  ProcessReading reading;
  reading.ok = quillmere_process_metrics(&reading.residentBytes, &reading.physicalBytes,
                                         &reading.cpuSeconds, &reading.processorCount);
  return reading;
}

// How a smoke run ended, handed from the smoke driver to the end of runApp. Printed only after
// every thread has stopped: the GPU layer briefly redirects the process's stderr while it looks
// for adapters, and a line written from another thread meanwhile would be lost.
class SmokeOutcome {
 public:
  void setFailure(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }
  std::optional<std::string> failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;  // guarded by mutex_
};

// The root component: everything the program sets up, in the order it is set up; members are
// declared in that order too, so teardown runs in reverse. UI thread only.
class App final : public framework::RootComponent {
 public:
  // `ownBus`: the connection holding the program's bus name (null in a smoke run or without a
  // bus), where the debug interface goes when the environment asks for it.
  App(const framework::Application& application, framework::Platform& platform,
      const RunOptions& options, std::shared_ptr<SmokeOutcome> smokeOutcome,
      GDBusConnection* ownBus);
  // The disposal hook: raises the stop flag again and waits for the background thread.
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

 private:
  void publishMenu(const std::vector<MenuLine>& lines);
  void startBackgroundThread();
  void onQuit();

  const framework::Application& application_;
  framework::MainLoop& loop_;
  framework::Platform& platform_;
  const RunOptions options_;
  std::shared_ptr<SmokeOutcome> smokeOutcome_;

  std::shared_ptr<SharedState> state_;
  std::optional<AppSignals> signals_;
  std::optional<RenderGate> renderGate_;
  std::optional<AudioPolicy> audioPolicy_;
  std::optional<PowerPolicy> powerPolicy_;
  std::optional<RePinEffect> rePin_;
  std::optional<MetricsSampler> metrics_;
  framework::Signal<bool> launched_{false};
  std::optional<framework::StatusItem> statusItem_;
  std::optional<StatusMenuEffect> menu_;
  // Shared with the background thread, which may outlive the App when a smoke run is cut short.
  std::shared_ptr<ActivityFlags> flags_ = std::make_shared<ActivityFlags>();
  std::optional<ActivityLoop> activityLoop_;
  std::optional<PowerWatch> powerWatch_;
  std::shared_ptr<DisplayBoundsList> bounds_ = std::make_shared<DisplayBoundsList>();
  std::optional<framework::Effect> boundsEffect_;
  std::shared_ptr<std::atomic<bool>> stopFlag_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> threadDone_ = std::make_shared<std::atomic<bool>>(false);
  std::thread backgroundThread_;
  // The framework's render thread serves every window's surface; it outlives the windows.
  std::optional<framework::RenderThread> renderThread_;
  std::unique_ptr<framework::KeyedWindows> windows_;
  std::optional<framework::Effect> epochEffect_;
  std::optional<DebugBus> debugBus_;
  std::optional<ControlBus> controlBus_;
};

App::App(const framework::Application& application, framework::Platform& platform,
         const RunOptions& options, std::shared_ptr<SmokeOutcome> smokeOutcome,
         GDBusConnection* ownBus)
    : application_(application),
      loop_(application.loop()),
      platform_(platform),
      options_(options),
      smokeOutcome_(std::move(smokeOutcome)) {
  const bool smoke = options_.smokeMode();
  loop_.keepRunningWithoutWindows();
  state_ = std::make_shared<SharedState>(smoke, &quillmere_audio_sample);

  signals_.emplace(options_.audioEnabledAtStart());
  renderGate_.emplace(*signals_, *state_);
  audioPolicy_.emplace(
      loop_.scheduler(), *signals_, *state_,
      AudioControl{[] { return quillmere_audio_start(); }, [] { quillmere_audio_stop(); },
                   [] { return quillmere_audio_status(); }},
      smoke);
  powerPolicy_.emplace(*signals_, *state_, options_.onBattery);

  rePin_.emplace(
      loop_.scheduler(), [this] { platform_.displays().get(); }, signals_->awake,
      [this] { platform_.pinWallpapers(); });

  if (!smoke) metrics_.emplace(loop_.scheduler(), *signals_, *state_, readHostProcessFigures);

  statusItem_.emplace(application_.manifest().id);
  menu_.emplace(*signals_, launched_,
                [this](const std::vector<MenuLine>& lines) { publishMenu(lines); });
  // The application counts as launched once its event loop runs.
  loop_.post([this] { launched_.set(true); });

  if (!smoke) {
    installDesktopEventHandler(flags_.get());
    platform_.watchDesktopActivity(qd_desktop_event_callback);
  }

  activityLoop_.emplace(
      loop_.scheduler(), *signals_, *flags_, [this] { return platform_.anyWallpaperVisible(); },
      [this] { loop_.requestQuit(smokeOutcome_->failure() ? 1 : 0); });
  // A smoke run keeps its own pace whatever the power source.
  if (!smoke) {
    powerWatch_.emplace([this](PowerSource source) {
      signals_->onBattery.set(source.onBattery);
      signals_->powerSaver.set(source.powerSaver);
    });
  }

  boundsEffect_.emplace([this] {
    std::vector<DisplayRect> rects;
    for (const framework::DisplayInfo& d : platform_.displays().get()) {
      rects.push_back({d.x, d.y, d.width, d.height});
    }
    bounds_->replace(std::move(rects));
  });

  startBackgroundThread();

  loop_.addQuitListener([this] { onQuit(); });

  framework::RenderThread::Options renderOptions;
  renderOptions.frameCapHz = &state_->frameCapHz;
  renderThread_.emplace(&state_->renderWake, renderOptions);
  windows_ = application_.windows(
      [this] { return wallpaperWindowDescriptions(platform_.displays().get()); },
      [this](const framework::WindowDescription& description) {
        auto window = platform_.openWallpaper(*renderThread_, description,
                                              std::make_unique<dezaz::DezazPipeline>(state_));
        window->setProperty("epoch", static_cast<int64_t>(signals_->resumeEpoch.peek()));
        return window;
      });
  epochEffect_.emplace([this] {
    const auto epoch = static_cast<int64_t>(signals_->resumeEpoch.get());
    for (const framework::DisplayInfo& display : platform_.displays().peek()) {
      auto* window = windows_->find(wallpaperWindowDescription(display).key);
      if (window) window->setProperty("epoch", epoch);
    }
  });
  debugBus_.emplace(ownBus, *renderThread_);
  controlBus_.emplace(
      ownBus,
      ControlActions{[this](bool paused) { signals_->paused.set(paused); },
                     [this] { return signals_->paused.peek(); },
                     [this](bool enabled) { setAudioEnabled(*signals_, *audioPolicy_, enabled); },
                     [this] { loop_.requestQuit(0); },
                     [this] {
                       return readControlStatus(*signals_,
                                                state_->frameCapHz.load(std::memory_order_relaxed));
                     }});
}

App::~App() {
  stopFlag_->store(true);
  if (!backgroundThread_.joinable()) return;
  // A smoke driver still inside its script may be waiting on the UI thread, which no longer
  // runs: it keeps what it uses alive through shared pointers and ends with the process. The
  // pointer thread ends within one round of the stop flag.
  if (options_.smokeMode() && !threadDone_->load()) {
    backgroundThread_.detach();
  } else {
    backgroundThread_.join();
  }
}

void App::publishMenu(const std::vector<MenuLine>& lines) {
  framework::StatusItemDescription description;
  description.title = kStatusTitle;
  description.iconDataUrl = std::string(kStatusIconDataUrl);
  // Where the package installed its symbolic icon, GTK panels draw it in their own text colour;
  // elsewhere the item offers only the pixmaps drawn from the data URL.
  description.iconName = "sh.quillmere.dezaz-symbolic";
  for (const MenuLine& line : lines) {
    framework::MenuItemDescription item;
    item.label = line.label;
    item.enabled = line.enabled;
    item.separator = line.separator;
    item.keyEquivalent = line.keyEquivalent;
    // The shortcut is a constant of the program: a text the parser refuses is a programming fault.
    if (!item.keyEquivalent.empty() && !framework::parseShortcut(item.keyEquivalent)) {
      std::fprintf(stderr, "quillmere-dedad: invalid key equivalent %s\n", line.keyEquivalent);
      std::abort();
    }
    switch (line.action) {
      case MenuAction::Audio:
        item.action = [this] { chooseAudioItem(*signals_, *audioPolicy_); };
        break;
      case MenuAction::Pause:
        item.action = [this] { signals_->paused.set(!signals_->paused.peek()); };
        break;
      case MenuAction::Quit:
        item.action = [this] { loop_.requestQuit(0); };
        break;
      case MenuAction::None:
        break;
    }
    description.items.push_back(std::move(item));
  }
  statusItem_->publish(std::move(description));
}

void App::startBackgroundThread() {
  try {
    if (options_.smokeMode()) {
      // The platform outlives the script's thread only while the App runs; a script cut short by
      // the end of the run is detached and ends with the process.
      framework::Platform* platform = &platform_;
      SmokeHost host{[platform] { return platform->pinWallpapers(); },
                     [platform] { return platform->wallpaperLevel(); },
                     [platform](double* x, double* y, double* width, double* height) {
                       return platform->wallpaperBounds(x, y, width, height);
                     }};
      SmokeContext context{*options_.smokeDir,    state_, bounds_, flags_->simulateSwitch,
                           flags_->quitRequested, host};
      backgroundThread_ =
          std::thread([context, flags = flags_, outcome = smokeOutcome_, done = threadDone_] {
            std::optional<std::string> failure = runSmokeScript(context);
            if (failure) {
              // Nothing else would end the run: the activity loop quits with a failure status,
              // and the message is printed once everything has stopped.
              outcome->setFailure(std::move(*failure));
              flags->quitRequested.store(true);
            }
            done->store(true);
          });
    } else {
      framework::Platform* platform = &platform_;
      backgroundThread_ = startPointerThread(
          state_, bounds_, stopFlag_,
          [platform](double* outX, double* outY, double x, double y, double width, double height) {
            return platform->pointerNormalized(outX, outY, x, y, width, height);
          });
    }
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::exit(1);
  }
}

void App::onQuit() {
  stopFlag_->store(true);
  platform_.stopDesktopActivity();
  removeDesktopEventHandler();
  quillmere_audio_stop();
}

// SIGINT and SIGTERM take the quit item's path; a second one while shutting down ends the process
// at once, in case the shutdown itself hangs.
class QuitOnSignals {
 public:
  explicit QuitOnSignals(framework::MainLoop& loop) : loop_(loop) {
    for (size_t i = 0; i < 2; ++i) sources_[i] = g_unix_signal_add(kSignals[i], &onSignal, this);
  }
  ~QuitOnSignals() {
    for (guint source : sources_) g_source_remove(source);
  }
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

 private:
  static constexpr int kSignals[2] = {SIGINT, SIGTERM};

  static void exitAtOnce(int signal) { _exit(128 + signal); }

  static gboolean onSignal(gpointer data) {
    auto* self = static_cast<QuitOnSignals*>(data);
    // GLib's handler only wakes the main loop, so a second signal would wait for a loop that
    // may be stuck in the shutdown: the next one goes straight to the exit.
    struct sigaction action = {};
    action.sa_handler = &exitAtOnce;
    for (int signal : kSignals) sigaction(signal, &action, nullptr);
    self->loop_.requestQuit(0);
    return G_SOURCE_CONTINUE;
  }

  framework::MainLoop& loop_;
  guint sources_[2] = {0, 0};
};

}  // namespace

int runApp(int argc, char** argv) {
  if (const auto error = checkArgumentsUtf8(argc, argv)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  std::string optionsError;
  const RunOptions options = parseRunOptions(argc, argv, &optionsError);
  if (!optionsError.empty()) {
    std::fprintf(stderr, "quillmere-dedad: %s\n%s", optionsError.c_str(), usageText().data());
    return 2;
  }
  keepLargeBlocksOutOfTheHeap();

  // A missing or mismatched GPU runtime is named in one line before any window opens.
  std::string runtimeError;
  if (!gpu::loadRuntime(&runtimeError)) {
    std::fprintf(stderr, "quillmere-dedad: %s\n", runtimeError.c_str());
    return 1;
  }

  framework::MainLoop loop;
  framework::PlatformFailure failure;
  std::unique_ptr<framework::Platform> platform =
      framework::openPlatform(loop, &failure, options.layer);
  if (!platform) {
    std::fprintf(stderr, "quillmere-dedad: %s\n", failure.message.c_str());
    return failure.exitStatus;
  }

  std::optional<framework::SingleInstance> instance;
  if (!options.smokeMode()) {
    // Without a session bus nobody can tell: run on (the status item says so in the log).
    instance.emplace(kInstanceBusName);
    if (instance->claim() == framework::NameClaim::Taken) {
      std::fprintf(stderr, "quillmere-dedad: another instance is already running\n");
      return 1;
    }
  }
  QuitOnSignals signals(loop);
  auto smokeOutcome = std::make_shared<SmokeOutcome>();
  const framework::ApplicationSpec spec{kManifest, kCapabilities, kApplicationKey, kRootComponent};
  GDBusConnection* ownBus = instance ? instance->connection() : nullptr;
  const int status =
      framework::runApplication(spec, loop, [&](const framework::Application& application) {
        return std::make_unique<App>(application, *platform, options, smokeOutcome, ownBus);
      });
  if (const auto failure = smokeOutcome->failure()) {
    std::fprintf(stderr, "quillmere-dedad: smoke run failed: %s\n", failure->c_str());
  }
  return status;
}

}  // namespace qd
