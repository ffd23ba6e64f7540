// The pacing rule on its own: the display's interval, and at most half of the time busy.

#include <gtest/gtest.h>

#include <cmath>

#include "framework/frame_pacing.h"

namespace qd::framework {
namespace {

using namespace std::chrono_literals;

TEST(FramePacing, NextStartIsTheLaterOfTheIntervalAndTwiceTheBusyTime) {
  struct Case {
    std::chrono::microseconds busy;
    std::chrono::microseconds interval;
    std::chrono::microseconds expected;
  };
  const Case cases[] = {
      {2ms, 16667us, 16667us},     // a fast GPU: only the display limits
      {8333us, 16667us, 16667us},  // exactly half busy: still the display
      {10ms, 16667us, 20ms},       // past half: the frame rate drops
      {80ms, 16667us, 160ms},      // a slow adapter: 6 fps, half the time idle
      {0us, 6944us, 6944us},       // 144 Hz
      {-1ms, 16667us, 16667us},    // a clock read out of order counts as no work
      {900ms, 16667us, 1800ms},    // just under the cap: still half
      {3s, 16667us, 4s},           // a cold shader cache's first frame rests a second, not three
  };
  const PaceClock::time_point start{1s};
  for (const Case& c : cases) {
    EXPECT_EQ(nextFrameStart(start, start + c.busy, c.interval), start + c.expected)
        << c.busy.count() << " us busy";
  }
}

TEST(FramePacing, UnknownRefreshRateIsSixtyHertz) {
  EXPECT_EQ(refreshInterval(0.0), refreshInterval(60.0));
  EXPECT_EQ(refreshInterval(-5.0), refreshInterval(60.0));
  EXPECT_EQ(refreshInterval(std::nan("")), refreshInterval(60.0));
  EXPECT_NEAR(std::chrono::duration<double>(refreshInterval(144.0)).count(), 1.0 / 144.0, 1e-9);
}

}  // namespace
}  // namespace qd::framework
