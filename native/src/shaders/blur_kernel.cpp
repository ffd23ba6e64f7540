/*
 * Computes Gaussian blur weights in double and stores them as f32 uniforms. gaussianWeights does
 * the maths; gaussianKernel and plainBlurParams store one weight per tap, while pairedBlurParams
 * merges neighbouring taps into one weighted offset each.
 */
#include "shaders/blur_kernel.h"

#include <algorithm>
#include <cmath>

namespace qd::shaders {
namespace {

std::array<double, kBlurCoefficientCount> gaussianWeights(uint32_t tapCount) {
  constexpr uint32_t kLastIndex = kBlurCoefficientCount - 1;
  // Zero taps skip the subtraction, so tapCount - 1 cannot wrap; larger counts are clamped to the
  // array.
  const uint32_t oneSided = tapCount == 0 ? 0 : std::min(tapCount - 1, kLastIndex);
  // Four taps give oneSided 3 and sigma 4/3.
  const double sigma = (oneSided + 1) / 3.0;
  std::array<double, kBlurCoefficientCount> g{};
  double total = 0.0;
  for (uint32_t i = 0; i <= oneSided; ++i) {
    g[i] = std::exp(-0.5 * i * i / (sigma * sigma));
    // Side weights count twice because the kernel is mirrored, so centre plus both sides sums to
    // 1.
    total += i == 0 ? g[i] : 2.0 * g[i];
  }
  // Entries past the kernel are still zero after the division.
  for (double& weight : g) weight /= total;
  return g;
}

}  // namespace

std::array<float, kBlurCoefficientCount> gaussianKernel(uint32_t tapCount) {
  const auto g = gaussianWeights(tapCount);
  std::array<float, kBlurCoefficientCount> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(g[i]);
  return out;
}

BlurParams plainBlurParams(Vec2 direction, Vec2 texelSize, uint32_t tapCount) {
  BlurParams params;
  params.direction = direction;
  params.texelSize = texelSize;
  params.tapCount = static_cast<float>(tapCount);
  params.coefficients = gaussianKernel(tapCount);
  return params;
}

uint32_t blurPairCount(uint32_t tapCount) {
  const uint32_t taps = tapCount == 0 ? 1 : std::min<uint32_t>(tapCount, kBlurCoefficientCount);
  // Five taps give 5 - 2 - 1 = 2 pairs, (1,2) and (3,4); one tap gives 0.
  return taps - (taps - 1) / 2 - 1;
}

PairedBlurParams pairedBlurParams(Vec2 direction, Vec2 texelSize, uint32_t tapCount) {
  const uint32_t taps = tapCount == 0 ? 1 : std::min<uint32_t>(tapCount, kBlurCoefficientCount);
  const uint32_t pairs = blurPairCount(tapCount);
  const auto coefficient = gaussianWeights(tapCount);

  PairedBlurParams params;
  params.direction = direction;
  params.texelSize = texelSize;
  params.kernel = {static_cast<float>(coefficient[0]), static_cast<float>(pairs), 0.0f, 0.0f};
  // Zero or one tap leaves only the centre weight.
  if (tapCount < 2) return params;
  for (uint32_t k = 0; k < std::max<uint32_t>(pairs, 1); ++k) {
    const uint32_t near = 2 * k + 1;
    const uint32_t far = 2 * k + 2;
    const double a = coefficient[near];
    // A far tap past the kernel weighs nothing: with four taps, pair 1 is tap 3 alone at offset 3.
    const double b = far < taps ? coefficient[far] : 0.0;
    params.weights[k] = static_cast<float>(a + b);
    // With a = 0.3 at 1 and b = 0.1 at 2 the offset is 0.5 / 0.4 = 1.25; a zero sum falls back to
    // the near tap.
    params.offsets[k] = static_cast<float>(a + b > 0.0 ? (a * near + b * far) / (a + b) : near);
  }
  return params;
}

}  // namespace qd::shaders
