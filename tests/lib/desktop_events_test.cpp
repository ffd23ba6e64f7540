// The shell's desktop-event handler slot (no X server: the codes are handed in directly).

#include "lib/desktop_events.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

// One row per event code, holding the flag values seen after that code alone. 255 is the untouched
// lock or sleep value, as the emptied-slot test shows, and codes 0, 8 and -1 change nothing.
struct Expected {
  int32_t code;
  bool activity;
  bool occlusion;
  uint8_t lock;
  uint8_t sleep;
};

TEST(DesktopEventHandler, EachCodeRaisesItsFlag) {
  const Expected cases[] = {
      {1, true, false, 255, 255},   {2, false, true, 255, 255},  {3, false, false, 1, 255},
      {4, false, false, 0, 255},    {5, false, false, 255, 1},   {6, false, false, 255, 0},
      {7, false, true, 255, 255},   {0, false, false, 255, 255}, {8, false, false, 255, 255},
      {-1, false, false, 255, 255},
  };
  // Each row gets fresh flags and a fresh install, so one code's effect cannot carry into the next
  // row.
  for (const Expected& c : cases) {
    ActivityFlags flags;
    installDesktopEventHandler(&flags);
    qd_desktop_event_callback(c.code);
    removeDesktopEventHandler();
    EXPECT_EQ(flags.activityChanged.load(), c.activity) << c.code;
    EXPECT_EQ(flags.occlusionChanged.load(), c.occlusion) << c.code;
    EXPECT_EQ(flags.lockEvent.load(), c.lock) << c.code;
    EXPECT_EQ(flags.sleepEvent.load(), c.sleep) << c.code;
    // No code in the table raises these two flags.
    EXPECT_FALSE(flags.simulateSwitch.load());
    EXPECT_FALSE(flags.quitRequested.load());
  }
}

TEST(DesktopEventHandler, LockThenUnlockLeavesUnlocked) {
  ActivityFlags flags;
  installDesktopEventHandler(&flags);
  qd_desktop_event_callback(3);
  // The later event overwrites the earlier one, so the lock value ends at 0, not 1.
  qd_desktop_event_callback(4);
  removeDesktopEventHandler();
  EXPECT_EQ(flags.lockEvent.load(), 0);
}

TEST(DesktopEventHandler, AnEmptiedSlotDoesNothing) {
  ActivityFlags flags;
  installDesktopEventHandler(&flags);
  // Removing the handler before the calls leaves the slot empty, so the flags must keep their
  // initial values.
  removeDesktopEventHandler();
  qd_desktop_event_callback(1);
  qd_desktop_event_callback(3);
  EXPECT_FALSE(flags.activityChanged.load());
  EXPECT_EQ(flags.lockEvent.load(), 255);
}

}  // namespace
}  // namespace qd
