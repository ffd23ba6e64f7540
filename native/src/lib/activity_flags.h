#pragma once
// The activity flags: raised by the desktop-event handler (main thread) and the smoke driver,
// consumed by the activity loop on the UI thread with atomic swaps, so an event raised between two
// ticks is seen exactly once and several of one kind count as one.

#include <atomic>
#include <cstdint>

namespace qd {

struct ActivityFlags {
  static constexpr uint8_t kNoEvent = 255;

  std::atomic<bool> activityChanged{false};   // desktop event 1
  std::atomic<bool> occlusionChanged{false};  // desktop events 2 and 7
  std::atomic<uint8_t> lockEvent{kNoEvent};   // 1 locked, 0 unlocked (events 3, 4)
  std::atomic<uint8_t> sleepEvent{kNoEvent};  // 1 asleep, 0 awake again (events 5, 6)
  std::atomic<bool> simulateSwitch{false};    // smoke driver
  std::atomic<bool> quitRequested{false};     // smoke driver at its end; never cleared
};

}  // namespace qd
