#include "shaders/blur_kernel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qd::shaders {
namespace {

TEST(BlurKernel, SixTapsIsASigmaTwoGaussianNormalisedOverBothSides) {
  const auto k = gaussianKernel(6);
  double total = k[0];
  for (int i = 1; i < 24; ++i) total += 2.0 * k[i];
  EXPECT_NEAR(total, 1.0, 1e-6);
  for (int i = 1; i < 6; ++i) {
    // sigma = 2: neighbouring weights fall by exp(-(2i - 1) / 8).
    EXPECT_NEAR(k[i] / k[i - 1], std::exp(-(2.0 * i - 1.0) / 8.0), 1e-6) << i;
  }
  for (int i = 6; i < 24; ++i) EXPECT_EQ(k[i], 0.0f) << i;
}

TEST(BlurKernel, CountsOfZeroAndOneKeepOnlyTheCentreAndLargeCountsStopAt24) {
  for (uint32_t taps : {0u, 1u}) {
    const auto k = gaussianKernel(taps);
    EXPECT_EQ(k[0], 1.0f);
    EXPECT_EQ(k[1], 0.0f);
  }
  const auto wide = gaussianKernel(40);
  EXPECT_EQ(wide, gaussianKernel(24));
  EXPECT_GT(wide[23], 0.0f);
}

TEST(BlurKernel, PairedFormMergesNeighbouringTaps) {
  struct Case {
    uint32_t taps;
    float pairs;
  };
  for (const Case c : {Case{6, 3}, Case{10, 5}, Case{14, 7}, Case{18, 9}, Case{24, 12}}) {
    const PairedBlurParams p = pairedBlurParams({1, 0}, {0.5f, 0.25f}, c.taps);
    const auto k = gaussianKernel(c.taps);
    SCOPED_TRACE(c.taps);
    EXPECT_EQ(p.kernel[1], c.pairs);
    EXPECT_EQ(p.kernel[0], k[0]);
    for (uint32_t pair = 0; pair < static_cast<uint32_t>(c.pairs); ++pair) {
      const float a = k[2 * pair + 1];
      const float b = 2 * pair + 2 < c.taps ? k[2 * pair + 2] : 0.0f;
      EXPECT_NEAR(p.weights[pair], a + b, 1e-7);
      EXPECT_GE(p.offsets[pair], 2.0f * pair + 1.0f);
      EXPECT_LE(p.offsets[pair], 2.0f * pair + 2.0f);
    }
    for (uint32_t pair = static_cast<uint32_t>(c.pairs); pair < 12; ++pair) {
      EXPECT_EQ(p.weights[pair], 0.0f);
      EXPECT_EQ(p.offsets[pair], 0.0f);
    }
  }
  // Six taps: the last pair's second tap lies beyond the kernel, so it sits on tap 5 exactly.
  const PairedBlurParams six = pairedBlurParams({0, 1}, {1, 1}, 6);
  EXPECT_GT(six.offsets[0], 1.0f);
  EXPECT_LT(six.offsets[0], 2.0f);
  EXPECT_GT(six.offsets[1], 3.0f);
  EXPECT_LT(six.offsets[1], 4.0f);
  EXPECT_EQ(six.offsets[2], 5.0f);
  EXPECT_EQ(six.direction, (Vec2{0, 1}));
}

TEST(BlurKernel, PairedFormBelowTwoTapsHasNoPairs) {
  for (uint32_t taps : {0u, 1u}) {
    const PairedBlurParams p = pairedBlurParams({1, 0}, {1, 1}, taps);
    EXPECT_EQ(p.kernel[0], 1.0f);
    EXPECT_EQ(p.kernel[1], 0.0f);
    EXPECT_EQ(p.weights, (std::array<float, 12>{}));
  }
}

TEST(BlurKernel, PlainParamsCarryTheCountAsAFloat) {
  const BlurParams p = plainBlurParams({1, 0}, {0.125f, 0.5f}, 14);
  EXPECT_EQ(p.tapCount, 14.0f);
  EXPECT_EQ(p.texelSize, (Vec2{0.125f, 0.5f}));
  EXPECT_EQ(p.coefficients, gaussianKernel(14));
}

}  // namespace
}  // namespace qd::shaders
