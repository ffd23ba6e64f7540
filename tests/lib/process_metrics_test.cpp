#include "lib/process_metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace qd {
namespace {

using std::chrono::milliseconds;

TEST(MetricsSample, RoundsHalvesAwayFromZeroAndSaturates) {
  EXPECT_EQ(roundToU32(2.5), 3u);
  EXPECT_EQ(roundToU32(2.49), 2u);
  EXPECT_EQ(roundToU32(-0.5), 0u);
  EXPECT_EQ(roundToU32(-7.0), 0u);
  EXPECT_EQ(roundToU32(std::nan("")), 0u);
  EXPECT_EQ(roundToU32(1e12), std::numeric_limits<uint32_t>::max());
}

TEST(MetricsSample, SampleFromTheBaseline) {
  const Instant start{};
  MetricsBaseline baseline{start, 0, 1.0};
  // 2 s, 121 frames -> 60.5 fps rounds to 61; 1.5 MiB resident rounds to 2 MB;
  // resident / physical = 0.0575% -> 0.575 per mille rounds to 1; CPU 0.3 s over 2 s x 4 cores
  // = 37.5 per mille rounds to 38.
  const ProcessReading reading{true, 1572864, 2735498240ull, 1.3, 4};
  const auto metrics =
      takeMetricsSample(baseline, start + milliseconds(2000), 121, reading, 1440, 900);
  ASSERT_TRUE(metrics.has_value());
  EXPECT_EQ(*metrics, (ProcessMetrics{61, 2, 1, 38, 1440, 900}));
  EXPECT_EQ(baseline.sampledAt, start + milliseconds(2000));
  EXPECT_EQ(baseline.frames, 121u);
  EXPECT_EQ(baseline.cpuSeconds, 1.3);
}

TEST(MetricsSample, OneProcessorAndCappedFigures) {
  const Instant start{};
  MetricsBaseline baseline{start, 50, 0.0};
  // One processor: base = dt. CPU 0.9 s in 0.5 s would be 1800 per mille: capped at 1000.
  // Resident above physical: capped at 1000. Frames behind the baseline count as 0.
  const ProcessReading reading{true, 3ull << 30, 2ull << 30, 0.9, 1};
  const auto metrics = takeMetricsSample(baseline, start + milliseconds(500), 10, reading, 0, 0);
  ASSERT_TRUE(metrics.has_value());
  EXPECT_EQ(*metrics, (ProcessMetrics{0, 3072, 1000, 1000, 0, 0}));
}

TEST(MetricsSample, FailedReadingGivesZerosAndAZeroCpuBaseline) {
  const Instant start{};
  MetricsBaseline baseline{start, 0, 5.0};
  const ProcessReading failed{false, 999999999, 999999999, 9.0, 8};
  const auto metrics = takeMetricsSample(baseline, start + milliseconds(350), 21, failed, 800, 600);
  ASSERT_TRUE(metrics.has_value());
  EXPECT_EQ(*metrics, (ProcessMetrics{60, 0, 0, 0, 800, 600}));
  EXPECT_EQ(baseline.cpuSeconds, 0.0);
}

TEST(MetricsSample, TooSoonOrBackwardsTakesNoSample) {
  const Instant start{};
  MetricsBaseline baseline{start + milliseconds(100), 3, 0.5};
  const ProcessReading reading{true, 1, 1, 1.0, 2};
  EXPECT_FALSE(takeMetricsSample(baseline, start + milliseconds(149), 9, reading, 1, 1));
  EXPECT_FALSE(takeMetricsSample(baseline, start, 9, reading, 1, 1));
  EXPECT_EQ(baseline.frames, 3u);
  EXPECT_TRUE(takeMetricsSample(baseline, start + milliseconds(150), 9, reading, 1, 1));
}

}  // namespace
}  // namespace qd
