#pragma once
// The group-0 layout of every program, as data: the renderer and the bake create their layouts
// from these (makeBindGroupLayout in dezaz/gpu_objects.h, which reads this table and is not read
// by it), and the shader tests build each program's pipeline against the same tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gpu/webgpu.h"
#include "shaders/program_table.h"
#include "shaders/uniforms.h"

namespace qd::dezaz {

// HalfFloatTarget: a write-only Rgba16Float storage texture, a compute program's output.
enum class BindingKind {
  Uniform,
  Texture,
  UnfilterableTexture,
  MultisampledTexture,
  Sampler,
  HalfFloatTarget
};
struct LayoutEntry {
  BindingKind kind;
  WGPUShaderStage visibility;
  uint64_t minBindingSize = 0;  // uniforms only
};
inline constexpr WGPUShaderStage kVertexFragment =
    WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
inline constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;
inline constexpr WGPUShaderStage kCompute = WGPUShaderStage_Compute;

inline constexpr size_t kMaxLayoutEntries = 6;

struct BindGroupLayoutSpec {
  std::string_view label;
  std::array<LayoutEntry, kMaxLayoutEntries> entries;
  size_t entryCount;
  std::span<const LayoutEntry> used() const { return {entries.data(), entryCount}; }
};

namespace layouts {

using K = BindingKind;
inline constexpr LayoutEntry kFragmentTexture = {K::Texture, kFragment, 0};
inline constexpr LayoutEntry kFragmentSampler = {K::Sampler, kFragment, 0};
constexpr LayoutEntry uniform(uint64_t size, WGPUShaderStage visibility = kVertexFragment) {
  return {K::Uniform, visibility, size};
}

inline constexpr BindGroupLayoutSpec kEnvBake = {"dezaz.env_bake_bgl", {uniform(16, kFragment)}, 1};
inline constexpr BindGroupLayoutSpec kEnvBlur = {
    "dezaz.env_blur_bgl", {uniform(32, kFragment), kFragmentTexture, kFragmentSampler}, 3};
inline constexpr BindGroupLayoutSpec kLight = {
    "dezaz.light_bgl", {uniform(sizeof(shaders::Scene))}, 1};
inline constexpr BindGroupLayoutSpec kGlassBack = {
    "dezaz.glass_back_bgl",
    {uniform(sizeof(shaders::Glass)), kFragmentTexture, kFragmentTexture, kFragmentSampler},
    4};
inline constexpr BindGroupLayoutSpec kCopyLinear = {
    "dezaz.copy_linear_bgl", {LayoutEntry{K::UnfilterableTexture, kFragment, 0}}, 1};
inline constexpr BindGroupLayoutSpec kGlassResolve = {
    "dezaz.glass_resolve_bgl", {LayoutEntry{K::MultisampledTexture, kFragment, 0}}, 1};
inline constexpr BindGroupLayoutSpec kGlassFront = {
    "dezaz.glass_front_bgl",
    {uniform(sizeof(shaders::Glass)), kFragmentTexture, kFragmentSampler, kFragmentTexture,
     kFragmentTexture, kFragmentSampler},
    6};
inline constexpr BindGroupLayoutSpec kBloomExtract = {
    "dezaz.bloom_extract_bgl", {kFragmentTexture, kFragmentSampler, uniform(16)}, 3};
// Shared by the plain and paired blurs and the particle-light blur.
inline constexpr BindGroupLayoutSpec kBloomBlur = {
    "dezaz.bloom_blur_bgl", {kFragmentTexture, kFragmentSampler, uniform(128)}, 3};
inline constexpr BindGroupLayoutSpec kBloomComposite = {
    "dezaz.bloom_composite_bgl",
    {kFragmentTexture, kFragmentTexture, kFragmentTexture, kFragmentSampler, uniform(32)},
    5};
inline constexpr BindGroupLayoutSpec kParticleDownsample = {
    "dezaz.particle_downsample_bgl", {kFragmentTexture, kFragmentSampler, uniform(16)}, 3};
// The compute forms of the particle-light passes: the fragment form's bindings, then every
// target pixel's fragment uv and the target.
inline constexpr LayoutEntry kComputeTexture = {K::Texture, kCompute, 0};
inline constexpr LayoutEntry kComputeSampler = {K::Sampler, kCompute, 0};
inline constexpr LayoutEntry kComputePixelUv = {K::UnfilterableTexture, kCompute, 0};
inline constexpr LayoutEntry kComputeTarget = {K::HalfFloatTarget, kCompute, 0};
inline constexpr BindGroupLayoutSpec kParticleDownsampleCompute = {
    "dezaz.particle_downsample_cs_bgl",
    {kComputeTexture, kComputeSampler, uniform(16, kCompute), kComputePixelUv, kComputeTarget},
    5};
inline constexpr BindGroupLayoutSpec kParticleBlurCompute = {
    "dezaz.particle_blur_cs_bgl",
    {kComputeTexture, kComputeSampler, uniform(128, kCompute), kComputePixelUv, kComputeTarget},
    5};
inline constexpr BindGroupLayoutSpec kPixelUv = {"dezaz.pixel_uv_bgl", {}, 0};
inline constexpr BindGroupLayoutSpec kPresent = {
    "dezaz.present_bgl", {kFragmentTexture, kFragmentTexture, kFragmentSampler, uniform(16)}, 4};
inline constexpr BindGroupLayoutSpec kDust = {
    "dezaz.dust_bgl",
    {uniform(sizeof(shaders::DustParams)), kFragmentTexture, kFragmentTexture, kFragmentSampler},
    4};

}  // namespace layouts

// The layout a program's pipeline is created with (the two bloom blurs share one).
const BindGroupLayoutSpec& layoutFor(shaders::Program program);
// The layout of a program's compute form, or null where it has none.
const BindGroupLayoutSpec* computeLayoutFor(shaders::Program program);

}  // namespace qd::dezaz
