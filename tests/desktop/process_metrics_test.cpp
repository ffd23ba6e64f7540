#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "desktop/quillmere_desktop.h"

namespace {

TEST(ProcessMetrics, FiguresArePlausibleAndCpuTimeGrowsUnderLoad) {
  uint64_t resident = 0, physical = 0;
  double cpuBefore = -1;
  uint32_t processors = 0;
  ASSERT_TRUE(quillmere_process_metrics(&resident, &physical, &cpuBefore, &processors));
  EXPECT_GT(resident, 0u);
  EXPECT_LT(resident, physical);
  EXPECT_GE(processors, 1u);
  EXPECT_GE(cpuBefore, 0.0);

  // Burn about 300 ms of processor time.
  volatile double sink = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until)
    for (int i = 0; i < 10000; ++i) sink = sink + std::sqrt(double(i));
  double cpuAfter = -1;
  ASSERT_TRUE(quillmere_process_metrics(&resident, &physical, &cpuAfter, &processors));
  EXPECT_GT(cpuAfter, cpuBefore + 0.1);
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
