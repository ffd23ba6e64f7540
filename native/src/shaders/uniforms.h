// Host mirrors of the programs' uniform blocks, byte for byte under WGSL's layout rules: vec3f
// aligns to 16, so a following scalar shares its slot; padding is spelled out as fields and its
// content is ignored by the programs. Write these in place and upload them whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qd::shaders {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
// Column-major, four columns of vec4f.
using Mat4 = std::array<float, 16>;

// Light program, group 0 binding 0.
struct alignas(16) Scene {
  Mat4 viewProjection{};
  Vec2 wallHalfExtent{};
  Vec2 inputBeamDirection{};
  // sRGB-encoded.
  Vec3 wallColor{};
  uint32_t causticOnly = 0;
  float lightPlaneZ = 0.0f;
  uint32_t lightWhiteQuads = 0;
  uint32_t lightBeamSlices = 0;
  uint32_t lightSpectralSamples = 0;
  uint32_t lightInternalQuads = 0;
  uint32_t lightInternalSegments = 0;
  float lightOpacity = 0.0f;
  float lightEdgeFalloff = 0.0f;
  float rainbowFalloffRate = 0.0f;
  float rainbowFalloffPower = 0.0f;
  float beamWidthReveal = 0.0f;
  float padding0 = 0.0f;
};
static_assert(sizeof(Scene) == 144);
static_assert(offsetof(Scene, wallHalfExtent) == 64);
static_assert(offsetof(Scene, inputBeamDirection) == 72);
static_assert(offsetof(Scene, wallColor) == 80);
static_assert(offsetof(Scene, causticOnly) == 92);
static_assert(offsetof(Scene, lightPlaneZ) == 96);
static_assert(offsetof(Scene, lightWhiteQuads) == 100);
static_assert(offsetof(Scene, lightBeamSlices) == 104);
static_assert(offsetof(Scene, lightSpectralSamples) == 108);
static_assert(offsetof(Scene, lightInternalQuads) == 112);
static_assert(offsetof(Scene, lightInternalSegments) == 116);
static_assert(offsetof(Scene, lightOpacity) == 120);
static_assert(offsetof(Scene, lightEdgeFalloff) == 124);
static_assert(offsetof(Scene, rainbowFalloffRate) == 128);
static_assert(offsetof(Scene, rainbowFalloffPower) == 132);
static_assert(offsetof(Scene, beamWidthReveal) == 136);

// Both glass programs, group 0 binding 0.
struct alignas(16) Glass {
  Mat4 viewProjection{};
  Mat4 environmentRotation{};
  Vec3 cameraPosition{};
  float padding0 = 0.0f;
  // Per scene unit, linear RGB.
  Vec3 absorption{};
  float padding1 = 0.0f;
  Vec2 dezazA{};
  Vec2 dezazB{};
  Vec2 dezazC{};
  Vec2 environmentSize{};
  float frontZ = 0.0f;
  float backZ = 0.0f;
  float ior = 0.0f;
  float reflectionStrength = 0.0f;
  float environmentExposure = 0.0f;
  // Reserved; always 0.
  float environmentDebug = 0.0f;
  float environmentTexelAngle = 0.0f;
  float fresnelF0 = 0.0f;
  // AB, BC, CA, front, back: (outward unit normal, offset).
  std::array<Vec4, 5> dezazPlanes{};
};
static_assert(sizeof(Glass) == 304);
static_assert(offsetof(Glass, environmentRotation) == 64);
static_assert(offsetof(Glass, cameraPosition) == 128);
static_assert(offsetof(Glass, absorption) == 144);
static_assert(offsetof(Glass, dezazA) == 160);
static_assert(offsetof(Glass, dezazB) == 168);
static_assert(offsetof(Glass, dezazC) == 176);
static_assert(offsetof(Glass, environmentSize) == 184);
static_assert(offsetof(Glass, frontZ) == 192);
static_assert(offsetof(Glass, backZ) == 196);
static_assert(offsetof(Glass, ior) == 200);
static_assert(offsetof(Glass, reflectionStrength) == 204);
static_assert(offsetof(Glass, environmentExposure) == 208);
static_assert(offsetof(Glass, environmentDebug) == 212);
static_assert(offsetof(Glass, environmentTexelAngle) == 216);
static_assert(offsetof(Glass, fresnelF0) == 220);
static_assert(offsetof(Glass, dezazPlanes) == 224);

// Dust program, group 0 binding 0.
struct alignas(16) DustParams {
  Mat4 viewProjection{};
  Vec2 fieldHalfExtent{};
  Vec2 outputSize{};
  float time = 0.0f;
  float cameraDistance = 0.0f;
  float lightPlaneZ = 0.0f;
  float padding0 = 0.0f;
  Vec2 dezazA{};
  Vec2 dezazB{};
  Vec2 dezazC{};
  float dezazFrontZ = 0.0f;
  float revealProgress = 0.0f;
};
static_assert(sizeof(DustParams) == 128);
static_assert(offsetof(DustParams, fieldHalfExtent) == 64);
static_assert(offsetof(DustParams, outputSize) == 72);
static_assert(offsetof(DustParams, time) == 80);
static_assert(offsetof(DustParams, cameraDistance) == 84);
static_assert(offsetof(DustParams, lightPlaneZ) == 88);
static_assert(offsetof(DustParams, dezazA) == 96);
static_assert(offsetof(DustParams, dezazB) == 104);
static_assert(offsetof(DustParams, dezazC) == 112);
static_assert(offsetof(DustParams, dezazFrontZ) == 120);
static_assert(offsetof(DustParams, revealProgress) == 124);

// Environment bake. The block is 4 bytes; the host's buffer may be larger.
struct BakeParams {
  // Reserved; always 0.
  float debug = 0.0f;
};
static_assert(sizeof(BakeParams) == 4);

// Environment blur, one axis.
struct alignas(8) Blur {
  // One source texel in texture coordinates.
  Vec2 texel{};
  // (1, 0) horizontal, (0, 1) vertical.
  Vec2 direction{};
  // Scale of the tap spacing, in texels.
  float radius = 0.0f;
  // 0 to 1: how far the step widens towards the poles.
  float equirectCompensation = 0.0f;
};
static_assert(sizeof(Blur) == 24);
static_assert(offsetof(Blur, direction) == 8);
static_assert(offsetof(Blur, radius) == 16);
static_assert(offsetof(Blur, equirectCompensation) == 20);

struct ExtractParams {
  float threshold = 0.0f;
};
static_assert(sizeof(ExtractParams) == 4);

inline constexpr std::size_t kBlurCoefficientCount = 24;
inline constexpr std::size_t kBlurPairCount = 12;

// Plain one-tap-per-texel blur.
struct alignas(16) BlurParams {
  Vec2 direction{};
  Vec2 texelSize{};
  // Taps per side including the centre. A float on purpose: the program declares it f32.
  float tapCount = 0.0f;
  std::array<float, 3> padding0{};
  // Weight 0 is the centre.
  std::array<float, kBlurCoefficientCount> coefficients{};
};
static_assert(sizeof(BlurParams) == 128);
static_assert(offsetof(BlurParams, texelSize) == 8);
static_assert(offsetof(BlurParams, tapCount) == 16);
static_assert(offsetof(BlurParams, coefficients) == 32);

// Blur with neighbouring taps merged into bilinear fetches.
struct alignas(16) PairedBlurParams {
  Vec2 direction{};
  Vec2 texelSize{};
  // x: centre weight; y: active pairs as a float; z, w unused.
  Vec4 kernel{};
  std::array<float, kBlurPairCount> weights{};
  // In texels, fractional.
  std::array<float, kBlurPairCount> offsets{};
};
static_assert(sizeof(PairedBlurParams) == 128);
static_assert(offsetof(PairedBlurParams, texelSize) == 8);
static_assert(offsetof(PairedBlurParams, kernel) == 16);
static_assert(offsetof(PairedBlurParams, weights) == 32);
static_assert(offsetof(PairedBlurParams, offsets) == 80);

struct alignas(16) CompositeParams {
  // 0 to 1.
  float radius = 0.0f;
  std::array<float, 3> padding0{};
  // Finest, middle, broadest scale in x, y, z; w unused.
  Vec4 factors{};
};
static_assert(sizeof(CompositeParams) == 32);
static_assert(offsetof(CompositeParams, factors) == 16);

struct alignas(8) DownsampleParams {
  Vec2 sourceTexelSize{};
  // Source size divided by target size, per axis.
  Vec2 sourceToTargetScale{};
};
static_assert(sizeof(DownsampleParams) == 16);
static_assert(offsetof(DownsampleParams, sourceToTargetScale) == 8);

struct PresentParams {
  float bloomStrength = 0.0f;
};
static_assert(sizeof(PresentParams) == 4);

}  // namespace qd::shaders
