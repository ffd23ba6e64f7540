/*
 * Builds the UI-thread signals with their two derived values, and copies the tracked values into
 * the snapshot the status menu shows.
 */
#include "lib/app_state.h"

namespace qd {

// awake reads four signals and shouldRender reads awake, so a change in any of those re-evaluates
// both; both are declared after every signal their lambdas read.
AppSignals::AppSignals(bool audioEnabledAtStart)
    : audioEnabled(audioEnabledAtStart),
      awake([this] {
        return !paused.get() && !powerPause.get() && !screenLocked.get() && !systemAsleep.get();
      }),
      shouldRender([this] { return awake.get() && !switchPause.get() && wallpaperVisible.get(); }) {
}

MenuState AppSignals::menuState() const {
  MenuState state;
  state.audioStatus = audioStatus.get();
  state.audioEnabled = audioEnabled.get();
  state.paused = paused.get();
  state.powerPaused = powerPause.get();
  state.awake = awake.get();
  state.screenLocked = screenLocked.get();
  state.systemAsleep = systemAsleep.get();
  state.wallpaperVisible = wallpaperVisible.get();
  state.metrics = metrics.get();
  return state;
}

}  // namespace qd
