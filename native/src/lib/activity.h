#pragma once
// When to render, when to capture system audio, when to pin the wallpaper windows again and how
// the process figures are sampled. Everything here runs on the UI thread; the host and the smoke
// driver reach it only through the atomic activity flags.
//
// The platform calls (audio start and stop, visibility, pinning, process figures) come in as
// small function tables so tests drive the policy with fakes under a manual clock.

#include <chrono>
#include <cstdint>
#include <functional>

#include "framework/reactive.h"
#include "framework/scheduler.h"
#include "lib/activity_flags.h"
#include "lib/app_state.h"
#include "lib/process_metrics.h"
#include "lib/run_options.h"
#include "state/shared_state.h"

namespace qd {

inline constexpr std::chrono::milliseconds kActivityTick{50};
inline constexpr std::chrono::milliseconds kSwitchPause{180};
inline constexpr std::chrono::milliseconds kPinDelays[] = {std::chrono::milliseconds(40),
                                                           std::chrono::milliseconds(220)};
inline constexpr std::chrono::milliseconds kFirstMetricsSample{350};
inline constexpr std::chrono::milliseconds kMetricsPeriod{2000};
// While capture runs, how often the policy asks whether the audio server is still there.
inline constexpr std::chrono::milliseconds kAudioWatchPeriod{50};
// After the audio server went away mid-capture, how often a new start is tried.
inline constexpr std::chrono::milliseconds kAudioReconnectPeriod{3000};

// Consumes the activity flags every 50 ms and turns them into signal changes.
class ActivityLoop {
 public:
  ActivityLoop(framework::Scheduler& scheduler, AppSignals& signals, ActivityFlags& flags,
               std::function<bool()> anyWallpaperVisible, std::function<void()> requestQuit);
  ~ActivityLoop();
  ActivityLoop(const ActivityLoop&) = delete;
  ActivityLoop& operator=(const ActivityLoop&) = delete;

  uint64_t switchGeneration() const { return switchGeneration_; }

 private:
  void tick();
  void startSwitchPause();

  framework::Scheduler& scheduler_;
  AppSignals& signals_;
  ActivityFlags& flags_;
  std::function<bool()> anyWallpaperVisible_;
  std::function<void()> requestQuit_;
  uint64_t switchGeneration_ = 0;
  framework::Scheduler::TaskId tickTask_ = 0;
  // Only the newest pause timer can end the pause; older ones are cancelled when it starts.
  framework::Scheduler::TaskId pauseTimer_ = 0;
};

// Mirrors shouldRender into SharedState::renderActive and raises resumeEpoch on each resume.
class RenderGate {
 public:
  RenderGate(AppSignals& signals, SharedState& state);

 private:
  bool previous_ = true;
  framework::Effect effect_;
};

struct AudioControl {
  std::function<int32_t()> start;  // 0 when capture runs, else the failing stage's code
  std::function<void()> stop;
  // 0, or the code of a running capture's lost server connection; never waits.
  std::function<int32_t()> status;
};

// Starts system audio while awake and enabled, stops it otherwise, and stops it when its server
// goes away, showing the loss in audioStatus.
//
// A failed start is not retried until awake or audioEnabled changes or the user chooses the retry
// item (runAgain): a server that refuses a start (absent, or refusing this user) usually stays
// so, and trying it over and over would only repeat the error. A capture whose server went away
// mid-run is different: the sound server was there a moment ago and is most likely restarting
// (an upgrade, a crash), so a start is tried every 3 s while awake and enabled until one succeeds.
// A retry item chosen meanwhile is one more attempt; if it fails the 3 s attempts go on. They end
// when a start succeeds, when audio is turned off, or when a start fails for want of permission,
// which no number of attempts mends.
class AudioPolicy {
 public:
  AudioPolicy(framework::Scheduler& scheduler, AppSignals& signals, SharedState& state,
              AudioControl audio, bool smokeMode);
  ~AudioPolicy();
  AudioPolicy(const AudioPolicy&) = delete;
  AudioPolicy& operator=(const AudioPolicy&) = delete;

  void runAgain();
  bool running() const { return running_; }
  bool reconnecting() const { return reconnectTask_ != 0; }

 private:
  void run(bool awake, bool enabled);
  void start();
  void stop();
  void watch();
  void endReconnecting();

  framework::Scheduler& scheduler_;
  AppSignals& signals_;
  SharedState& state_;
  AudioControl audio_;
  bool smokeMode_;
  bool running_ = false;
  framework::Scheduler::TaskId watchTask_ = 0;      // while running
  framework::Scheduler::TaskId reconnectTask_ = 0;  // from a lost connection to the next success
  framework::Effect effect_;
};

// The audio item of the status menu: after a failed start it clears the error and tries again
// (the attempt waits for awake); otherwise it turns system-audio response on or off.
void chooseAudioItem(AppSignals& signals, AudioPolicy& policy);

// `quillmere-dedad audio on|off`: turning audio on after a failed start is the retry item's
// attempt; turning it off also clears the failure, which no longer matters.
void setAudioEnabled(AppSignals& signals, AudioPolicy& policy, bool enabled);

// Most frames a second on battery or in power-saver under --on-battery slow: music frames are
// what cost, and 20 a second still reads as motion while drawing a third of a 60 Hz display's.
inline constexpr uint32_t kLowPowerFrameCap = 20;

struct PowerDecision {
  uint32_t frameCapHz = 0;  // 0: no cap
  bool pause = false;       // stop drawing and listening, as the pause item does
};

// What the wallpaper does on this power source under the user's --on-battery mode. Pure.
PowerDecision decidePower(OnBatteryMode mode, bool onBattery, bool powerSaver);

// Follows onBattery and powerSaver: stores the frame cap the render thread paces by into
// SharedState, and sets powerPause, which closes the render gate and stops audio like a pause.
class PowerPolicy {
 public:
  PowerPolicy(AppSignals& signals, SharedState& state, OnBatteryMode mode);

 private:
  framework::Effect effect_;
};

// While awake, pins the wallpaper windows 40 ms and 220 ms after the display list changes and
// after awake turns true. A pin is idempotent, so a pin from an older change is harmless.
class RePinEffect {
 public:
  // `readDisplays` reads the display list with tracking; its value does not matter.
  RePinEffect(framework::Scheduler& scheduler, std::function<void()> readDisplays,
              const framework::Derived<bool>& awake, std::function<void()> pin);

 private:
  framework::Effect effect_;
};

using ProcessReader = std::function<ProcessReading()>;

// Samples the process figures 350 ms after the start and then every 2 s into `metrics`.
class MetricsSampler {
 public:
  MetricsSampler(framework::Scheduler& scheduler, AppSignals& signals, const SharedState& state,
                 ProcessReader read);
  ~MetricsSampler();
  MetricsSampler(const MetricsSampler&) = delete;
  MetricsSampler& operator=(const MetricsSampler&) = delete;

  void sample();

 private:
  framework::Scheduler& scheduler_;
  AppSignals& signals_;
  const SharedState& state_;
  ProcessReader read_;
  MetricsBaseline baseline_;
  framework::Scheduler::TaskId firstTask_ = 0;
  framework::Scheduler::TaskId periodicTask_ = 0;
};

}  // namespace qd
