// Gaussian kernels for the two bloom blur programs, filled straight into their uniform blocks.
// Computed in double precision and stored as f32. Called when the screen targets are built,
// never per frame; no allocation.
#pragma once

#include <array>
#include <cstdint>

#include "shaders/uniforms.h"

namespace qd::shaders {

// Energy-normalised one-sided weights for a tap count c (taps per side including the centre):
// sigma = c / 3, weight 0 is the centre, centre plus both sides sum to 1, zeros beyond the
// kernel. A count of 0 gives the single centre weight 1.
std::array<float, kBlurCoefficientCount> gaussianKernel(uint32_t tapCount);

// One tap per texel.
BlurParams plainBlurParams(Vec2 direction, Vec2 texelSize, uint32_t tapCount);

// Neighbouring taps merged into one bilinear fetch each, reconstructing gaussianKernel when the
// source texels are the target's: ceil((c - 1) / 2) pairs, a pair's offset the weighted mean of
// its two tap positions.
PairedBlurParams pairedBlurParams(Vec2 direction, Vec2 texelSize, uint32_t tapCount);

// The number of pairs pairedBlurParams makes for a tap count.
uint32_t blurPairCount(uint32_t tapCount);

}  // namespace qd::shaders
