#pragma once
// When the render thread may start its next frame. Pure; every frame.
//
// Two limits, the later one wins:
// - the display: no sooner than one refresh interval after the last frame started;
// - the machine: the render thread's busy share, from a frame's start to the queue's completion
//   of that frame's work, stays at or under one half. After a frame that kept it busy for B, the
//   next one starts no sooner than B after that work completed, so every start-to-start period
//   is at least twice the busy time it contains.
// On an adapter that finishes within half an interval only the first limit ever applies; on a
// slow one the frame rate drops instead of the wallpaper taking every core.
// A frame busy for more than a second is not a steady rate but a one-off: a software driver
// compiling its shaders on a cold cache spends seconds on the first frame. The rest after it is
// capped at a second, so one such frame does not freeze the wallpaper for as long again; any
// adapter whose frames take under a second keeps the one-half share exactly.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qd::framework {

using PaceClock = std::chrono::steady_clock;

inline constexpr PaceClock::duration kLongestRest = std::chrono::seconds(1);

inline PaceClock::time_point nextFrameStart(PaceClock::time_point start, PaceClock::time_point done,
                                            PaceClock::duration interval) {
  const PaceClock::duration busy = std::max(done - start, PaceClock::duration::zero());
  return std::max(start + interval, start + busy + std::min(busy, kLongestRest));
}

// The interval between frame starts under a frame cap: the refresh interval, lengthened to
// 1 / capHz when that is longer. A cap of 0 leaves the interval alone.
inline PaceClock::duration cappedInterval(PaceClock::duration interval, uint32_t capHz) {
  if (capHz == 0) return interval;
  const auto capped = std::chrono::duration_cast<PaceClock::duration>(
      std::chrono::duration<double>(1.0 / double(capHz)));
  return std::max(interval, capped);
}

// One refresh interval; 60 Hz when the rate is unknown (zero, negative or not a number).
inline PaceClock::duration refreshInterval(double refreshHz) {
  if (!(refreshHz > 0.0)) refreshHz = 60.0;
  return std::chrono::duration_cast<PaceClock::duration>(
      std::chrono::duration<double>(1.0 / refreshHz));
}

}  // namespace qd::framework
