/*
 * Turns two successive readings of the frame counter, process CPU time and memory into rounded
 * rates and shares. Each accepted sample moves the baseline forward, so every rate covers the span
 * since the previous accepted sample.
 */
#include "lib/process_metrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace qd {

uint32_t roundToU32(double value) {
  const double rounded = std::round(value);
  // Negative values and NaN both fail this test and give 0; -0.4 rounds to -0.0 and gives 0 as
  // well.
  if (!(rounded > 0)) return 0;
  constexpr double kMax = std::numeric_limits<uint32_t>::max();
  // Values at or above 4294967295 saturate instead of overflowing the cast.
  return rounded >= kMax ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(rounded);
}

std::optional<ProcessMetrics> takeMetricsSample(MetricsBaseline& baseline, Instant now,
                                                uint64_t framesRendered,
                                                const ProcessReading& reading, uint32_t pixelWidth,
                                                uint32_t pixelHeight) {
  // A clock that appears to run backwards gives dt 0, which the next check then rejects.
  const double dt = std::max(std::chrono::duration<double>(now - baseline.sampledAt).count(), 0.0);
  // Samples closer together than this give rates that are mostly noise.
  if (dt < 0.05) return std::nullopt;

  // A failed reading counts as zero memory and zero CPU seconds, and that zero becomes the
  // baseline CPU figure for the next sample.
  const double resident = reading.ok ? static_cast<double>(reading.residentBytes) : 0.0;
  const double physical = reading.ok ? static_cast<double>(reading.physicalBytes) : 0.0;
  const double cpu = reading.ok ? reading.cpuSeconds : 0.0;
  // The CPU share is of all processors: 0.5 s used over 0.25 s on 4 processors is 0.5 / 1.0, which
  // gives 500 per mille.
  const double cpuBase =
      reading.ok && reading.processorCount >= 2 ? dt * reading.processorCount : dt;

  const MetricsBaseline previous = baseline;
  baseline = {now, framesRendered, cpu};

  // A frame counter that went backwards gives 0 frames rather than a huge unsigned difference; 30
  // frames in 0.5 s gives 60 fps.
  const uint64_t frames = framesRendered >= previous.frames ? framesRendered - previous.frames : 0;
  ProcessMetrics metrics;
  metrics.fps = roundToU32(static_cast<double>(frames) / dt);
  metrics.memoryMb = roundToU32(resident / 1048576.0);
  // 512 MiB resident out of 8 GiB is 62.5 per mille, which rounds to 63; unknown physical memory
  // gives 0.
  metrics.memoryPerMille =
      physical > 0 ? std::min(roundToU32(resident / physical * 1000.0), 1000u) : 0;
  // A drop in CPU seconds, as after a failed reading, is clamped to 0, and the result is capped at
  // 1000.
  metrics.cpuPerMille =
      std::min(roundToU32(std::max(cpu - previous.cpuSeconds, 0.0) / cpuBase * 1000.0), 1000u);
  metrics.pixelWidth = pixelWidth;
  metrics.pixelHeight = pixelHeight;
  return metrics;
}

}  // namespace qd
