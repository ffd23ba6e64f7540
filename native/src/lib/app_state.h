#pragma once
// The application signals: what the user and the desktop decided, read and written on the UI
// thread only. Everything that crosses threads lives in SharedState instead.

#include <cstdint>

#include "framework/reactive.h"
#include "lib/process_metrics.h"
#include "lib/status_menu.h"

namespace qd {

struct AppSignals {
  explicit AppSignals(bool audioEnabledAtStart);
  AppSignals(const AppSignals&) = delete;
  AppSignals& operator=(const AppSignals&) = delete;

  framework::Signal<bool> paused{false};
  framework::Signal<bool> audioEnabled;
  framework::Signal<uint32_t> audioStatus{0u};  // the last audio start's code; 0 = fine
  framework::Signal<bool> screenLocked{false};
  framework::Signal<bool> systemAsleep{false};
  framework::Signal<bool> switchPause{false};  // the short pause after a window or desktop switch
  framework::Signal<bool> wallpaperVisible{true};
  framework::Signal<uint64_t> resumeEpoch{uint64_t{1}};  // +1 each time rendering resumes
  framework::Signal<ProcessMetrics> metrics{ProcessMetrics{}};
  // The power source as UPower and power-profiles-daemon tell it (mains and no profile when they
  // are missing), and the power policy's answer: stop as if paused (--on-battery pause).
  framework::Signal<bool> onBattery{false};
  framework::Signal<bool> powerSaver{false};
  framework::Signal<bool> powerPause{false};

  // Neither paused (by the user or the power policy) nor locked nor asleep.
  framework::Derived<bool> awake;
  // Awake, not in a switch pause, and some wallpaper window visible.
  framework::Derived<bool> shouldRender;

  // What the status menu shows, read with tracking (the menu effect re-runs on each change).
  MenuState menuState() const;
};

}  // namespace qd
