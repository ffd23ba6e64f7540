#pragma once
// The smoke run's "report.json": what the run measured, and the exact text it is written as.

#include <cstdint>
#include <string>

#include "state/display_bounds_list.h"

namespace qd {

struct SmokeReport {
  uint64_t afterResume = 0;         // frames rendered 360 ms after the simulated switch
  double animationCallbacksHz = 0;  // frame callbacks per second over the cadence window
  uint64_t beforeResume = 0;        // frames rendered 130 ms after the simulated switch
  DisplayRect bounds;               // the first wallpaper window, as the host reports it
  uint64_t cadenceFrames = 0;       // frame stamps recorded in the cadence window
  int32_t desktopLevel = 0;         // the host's wallpaper level after pinning
  DisplayRect displayBounds;        // the first entry of the display bounds list
  uint64_t duringTransition = 0;    // frames rendered 55 ms after the simulated switch
  uint32_t pixelWidth = 0;          // the surface, in pixels
  uint32_t pixelHeight = 0;
  float scale = 1;  // the surface's scale factor
};

// One object, keys in ascending byte order, two-space indent, one member or element per line, no
// trailing newline. Floats are written in their shortest round-trip form with ".0" on integral
// values (2.0, 0.1, 1e-7); a value that is not finite is null.
std::string formatSmokeReport(const SmokeReport& report);

// The shortest decimal text that reads back to `value` ("2.0", "0.1", "1e-7", "null").
std::string formatReportNumber(double value);

}  // namespace qd
