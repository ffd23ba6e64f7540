/*
 * Checks the host-side blur kernel builders against closed forms. gaussianKernel returns one side
 * of a symmetric kernel, with the centre at index 0 and zeros past the tap count. pairedBlurParams
 * folds neighbouring taps into one fetch each and stores the pair count in kernel[1].
 * plainBlurParams passes the count through as a float. The case table ties each bloom tap count to
 * its expected sigma and pair count.
 */
#include "shaders/blur_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qd::shaders {
namespace {

// The tap counts the bloom pyramid uses, with the sigma and pair count each must give.
struct KernelCase {
  uint32_t taps;
  double sigma;
  uint32_t pairs;
};
// Each row follows sigma = taps / 3 and pairs = taps / 2; for example 10 taps give sigma 3.33 and
// 5 pairs.
constexpr KernelCase kPyramidKernels[] = {
    {6, 2.0, 3}, {10, 10.0 / 3.0, 5}, {14, 14.0 / 3.0, 7}, {18, 6.0, 9}};

// Only one side is stored, so every non-centre weight counts twice. A normalised kernel gives 1
// here.
double centrePlusBothSides(const std::array<float, kBlurCoefficientCount>& k) {
  double total = k[0];
  for (std::size_t i = 1; i < k.size(); ++i) total += 2.0 * k[i];
  return total;
}

TEST(BlurKernel, PyramidCountsAreGaussiansOfSigmaCountOverThreeNormalisedOverBothSides) {
  for (const KernelCase c : kPyramidKernels) {
    SCOPED_TRACE(c.taps);
    const auto k = gaussianKernel(c.taps);
    EXPECT_NEAR(centrePlusBothSides(k), 1.0, 1e-6);
    const double twoSigmaSquared = 2.0 * c.sigma * c.sigma;
    // For 6 taps (sigma 2) the ratio k[1] / k[0] must be exp(-1 / 8) and k[2] / k[1] must be
    // exp(-3 / 8).
    for (uint32_t i = 1; i < c.taps; ++i) {
      // Neighbouring weights fall by exp(-(i^2 - (i-1)^2) / 2 sigma^2).
      EXPECT_NEAR(k[i] / k[i - 1], std::exp(-(2.0 * i - 1.0) / twoSigmaSquared), 1e-6) << i;
    }
    // Every slot from the tap count up to kBlurCoefficientCount must be exactly zero.
    for (uint32_t i = c.taps; i < kBlurCoefficientCount; ++i) EXPECT_EQ(k[i], 0.0f) << i;
  }
}

TEST(BlurKernel, CountsOfZeroAndOneKeepOnlyTheCentreAndLargeCountsStopAt24) {
  for (uint32_t taps : {0u, 1u}) {
    SCOPED_TRACE(taps);
    const auto k = gaussianKernel(taps);
    EXPECT_EQ(k[0], 1.0f);
    for (std::size_t i = 1; i < k.size(); ++i) EXPECT_EQ(k[i], 0.0f) << i;
  }
  const auto wide = gaussianKernel(40);
  // A count of 40 gives the same kernel as 24. The nonzero wide[23] shows that all 24 taps are
  // kept.
  EXPECT_EQ(wide, gaussianKernel(24));
  EXPECT_GT(wide[23], 0.0f);
}

TEST(BlurKernel, PairedFormMergesNeighbouringTapsAndKeepsTheKernelsEnergy) {
  struct Case {
    uint32_t taps;
    uint32_t pairs;
  };
  std::vector<Case> cases;
  for (const KernelCase c : kPyramidKernels) cases.push_back({c.taps, c.pairs});
  cases.push_back({24, 12});
  for (const Case c : cases) {
    SCOPED_TRACE(c.taps);
    // Direction and texel size do not affect the weights, offsets or kernel fields checked here.
    const PairedBlurParams p = pairedBlurParams({1, 0}, {0.5f, 0.25f}, c.taps);
    const auto k = gaussianKernel(c.taps);
    // kernel[1] carries the pair count as a float, and kernel[0] keeps the plain kernel's centre
    // weight.
    EXPECT_EQ(p.kernel[1], static_cast<float>(c.pairs));
    EXPECT_EQ(p.kernel[0], k[0]);
    double pairedSide = 0.0;
    for (uint32_t pair = 0; pair < c.pairs; ++pair) {
      SCOPED_TRACE(pair);
      const float near = 2.0f * pair + 1.0f;
      // Pair p merges taps 2p+1 and 2p+2. With 6 taps, pair 2 would need tap 6, which is past the
      // last index 5, so it has one tap only.
      const bool secondTapInKernel = 2 * pair + 2 < c.taps;
      const float a = k[2 * pair + 1];
      const float b = secondTapInKernel ? k[2 * pair + 2] : 0.0f;
      EXPECT_NEAR(p.weights[pair], a + b, 1e-7);
      if (secondTapInKernel) {
        EXPECT_GT(p.offsets[pair], near);
        EXPECT_LT(p.offsets[pair], near + 1.0f);
      } else {
        // An even count's last pair has only its first tap, so the fetch sits on it exactly.
        EXPECT_EQ(p.offsets[pair], near);
      }
      pairedSide += p.weights[pair];
    }
    // Folding taps must not change the total: centre plus both paired sides still sums to 1.
    EXPECT_NEAR(p.kernel[0] + 2.0 * pairedSide, 1.0, 1e-6);
    double plainSide = 0.0;
    for (uint32_t i = 1; i < kBlurCoefficientCount; ++i) plainSide += k[i];
    EXPECT_NEAR(pairedSide, plainSide, 1e-6);
    // Pairs past the count are zeroed, so the shader can read the whole array.
    for (uint32_t pair = c.pairs; pair < kBlurPairCount; ++pair) {
      EXPECT_EQ(p.weights[pair], 0.0f);
      EXPECT_EQ(p.offsets[pair], 0.0f);
    }
  }
}

TEST(BlurKernel, SixTapPairsSitBetweenTheirTapsAndTheLastOnTapFive) {
  // The three 6-tap pairs cover taps 1-2, 3-4 and 5 alone, so the offsets fall in (1,2), (3,4) and
  // exactly 5.
  const PairedBlurParams six = pairedBlurParams({0, 1}, {1, 1}, 6);
  EXPECT_GT(six.offsets[0], 1.0f);
  EXPECT_LT(six.offsets[0], 2.0f);
  EXPECT_GT(six.offsets[1], 3.0f);
  EXPECT_LT(six.offsets[1], 4.0f);
  EXPECT_EQ(six.offsets[2], 5.0f);
  EXPECT_EQ(six.direction, (Vec2{0, 1}));
  EXPECT_EQ(six.texelSize, (Vec2{1, 1}));
}

TEST(BlurKernel, PairedFormBelowTwoTapsHasNoPairs) {
  for (uint32_t taps : {0u, 1u}) {
    SCOPED_TRACE(taps);
    // Below two taps, only the centre weight 1 is left, and the pair count is 0.
    const PairedBlurParams p = pairedBlurParams({1, 0}, {1, 1}, taps);
    EXPECT_EQ(p.kernel[0], 1.0f);
    EXPECT_EQ(p.kernel[1], 0.0f);
    EXPECT_EQ(p.weights, (std::array<float, kBlurPairCount>{}));
    EXPECT_EQ(p.offsets, (std::array<float, kBlurPairCount>{}));
  }
}

TEST(BlurKernel, PlainParamsCarryTheCountAsAFloat) {
  // The count reaches the shader as 14.0, next to the same coefficients that gaussianKernel(14)
  // gives.
  const BlurParams p = plainBlurParams({1, 0}, {0.125f, 0.5f}, 14);
  EXPECT_EQ(p.tapCount, 14.0f);
  EXPECT_EQ(p.texelSize, (Vec2{0.125f, 0.5f}));
  EXPECT_EQ(p.coefficients, gaussianKernel(14));
}

}  // namespace
}  // namespace qd::shaders
