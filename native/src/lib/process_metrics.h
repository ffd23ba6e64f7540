#pragma once
// The process figures the status menu shows, and the arithmetic of one sample: plain values in,
// plain values out, so the rounding rules are tested without a clock or a host.

#include <cstdint>
#include <optional>

#include "state/shared_state.h"

namespace qd {

struct ProcessMetrics {
  uint32_t fps = 0;
  uint32_t memoryMb = 0;
  uint32_t memoryPerMille = 0;  // of physical memory, 0..1000
  uint32_t cpuPerMille = 0;     // of all processors, 0..1000
  uint32_t pixelWidth = 0;
  uint32_t pixelHeight = 0;
  bool operator==(const ProcessMetrics&) const = default;
};

// What the host's process-figures call reported; ok false means it failed.
struct ProcessReading {
  bool ok = false;
  uint64_t residentBytes = 0;
  uint64_t physicalBytes = 0;
  double cpuSeconds = 0;
  uint32_t processorCount = 0;
};

// The previous sample, against which the next one measures rates.
struct MetricsBaseline {
  Instant sampledAt;
  uint64_t frames = 0;
  double cpuSeconds = 0;
};

// Nearest integer with halves away from zero, saturating into u32 (negative and NaN give 0).
uint32_t roundToU32(double value);

// One sample at `now`. Returns nothing (and leaves the baseline alone) when less than 50 ms passed
// since the last sample; otherwise moves the baseline to this sample and returns the figures.
std::optional<ProcessMetrics> takeMetricsSample(MetricsBaseline& baseline, Instant now,
                                                uint64_t framesRendered,
                                                const ProcessReading& reading, uint32_t pixelWidth,
                                                uint32_t pixelHeight);

}  // namespace qd
