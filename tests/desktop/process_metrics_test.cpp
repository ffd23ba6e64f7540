#include <gtest/gtest.h>
#include <time.h>

#include <cmath>

#include "desktop/quillmere_desktop.h"

namespace {

// getrusage rounds to the scheduler's accounting, a few milliseconds at most.
constexpr double kAccountingSlack = 0.02;

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

TEST(ProcessMetrics, FiguresArePlausibleAndCpuTimeGrowsUnderLoad) {
  uint64_t resident = 0, physical = 0;
  double cpuBefore = -1;
  uint32_t processors = 0;
  const double cpuBeforeClock = processCpuSeconds();
  ASSERT_TRUE(quillmere_process_metrics(&resident, &physical, &cpuBefore, &processors));
  EXPECT_GT(resident, 0u);
  EXPECT_LT(resident, physical);
  EXPECT_GE(processors, 1u);
  EXPECT_GE(cpuBefore, 0.0);

  // Burn 300 ms of processor time by the process's own processor clock, however long that takes
  // on a busy machine; the figure must grow by as much, to the kernel's accounting granularity.
  const double burnFrom = processCpuSeconds();
  volatile double sink = 0;
  while (processCpuSeconds() - burnFrom < 0.3)
    for (int i = 0; i < 10000; ++i) sink = sink + std::sqrt(double(i));
  const double burnTo = processCpuSeconds();
  double cpuAfter = -1;
  ASSERT_TRUE(quillmere_process_metrics(&resident, &physical, &cpuAfter, &processors));
  EXPECT_GE(cpuAfter - cpuBefore, 0.3 - kAccountingSlack);
  EXPECT_LE(cpuAfter - cpuBefore, burnTo - cpuBeforeClock + kAccountingSlack);
}

TEST(ProcessMetrics, ANullPointerGivesFalseAndWritesNothing) {
  uint64_t resident = 7, physical = 7;
  double cpu = 7;
  uint32_t processors = 7;
  EXPECT_FALSE(quillmere_process_metrics(&resident, &physical, &cpu, nullptr));
  EXPECT_FALSE(quillmere_process_metrics(nullptr, &physical, &cpu, &processors));
  EXPECT_EQ(resident, 7u);
  EXPECT_EQ(physical, 7u);
  EXPECT_EQ(cpu, 7);
  EXPECT_EQ(processors, 7u);
}

}  // namespace
