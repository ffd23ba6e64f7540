// The fifteen WGSL programs and the modules each one is assembled from. This table is the only
// place that says which module goes where: the build tool reads it to concatenate, prune and
// embed the program texts, and the runtime reads it for labels and entry points.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qd::shaders {

enum class Program : uint8_t {
  EnvBake,
  EnvBlur,
  GlassBack,
  GlassFront,
  Light,
  Dust,
  CopyLinear,
  BloomExtract,
  BloomBlur,
  BloomBlurPaired,
  BloomComposite,
  ParticleDownsample,
  Present,
  PixelUv,
  GlassResolve,
};
inline constexpr std::size_t kProgramCount = 15;

inline constexpr std::string_view kFullscreenVertexEntry = "wendle_fullscreen_vs";
inline constexpr std::string_view kGeometryVertexEntry = "vs_main";
inline constexpr std::string_view kFragmentEntry = "fs_main";
// The compute form of a fullscreen program that has one (the particle-light passes).
inline constexpr std::string_view kComputeEntry = "cs_main";
// Prepended to every fullscreen program ahead of its modules.
inline constexpr std::string_view kFullscreenModule = "fullscreen/fullscreen";

inline constexpr std::size_t kMaxModulesPerProgram = 5;

struct ProgramRecipe {
  Program id;
  std::string_view name;
  // The label the shader module is created under.
  std::string_view label;
  std::string_view vertexEntry;
  // Module paths below the shader root, without the .wgsl extension; the first one holds the
  // program's own stages.
  std::array<std::string_view, kMaxModulesPerProgram> modules;
  std::size_t moduleCount;

  constexpr bool fullscreen() const { return vertexEntry == kFullscreenVertexEntry; }
};

inline constexpr std::array<ProgramRecipe, kProgramCount> kProgramTable = {{
    {Program::EnvBake,
     "env_bake",
     "dezaz.env_bake.wgsl",
     kFullscreenVertexEntry,
     {"environment/environment-bake", "environment/environment-map-common",
      "environment/environment", "color/index"},
     4},
    {Program::EnvBlur,
     "env_blur",
     "dezaz.env_blur.wgsl",
     kFullscreenVertexEntry,
     {"environment/environment-blur", "environment/environment-map-common"},
     2},
    {Program::GlassBack,
     "glass_back",
     "dezaz.glass_back.wgsl",
     kGeometryVertexEntry,
     {"pipelines/shared/glass/glass-back", "pipelines/shared/glass/glass-common",
      "environment/environment-map-common", "environment/environment",
      "pipelines/shared/glass/ray-footprint"},
     5},
    {Program::GlassFront,
     "glass_front",
     "dezaz.glass_front.wgsl",
     kGeometryVertexEntry,
     {"pipelines/shared/glass/glass", "pipelines/shared/glass/glass-common",
      "environment/environment-map-common", "environment/environment"},
     4},
    {Program::Light,
     "light",
     "dezaz.light.wgsl",
     kGeometryVertexEntry,
     {"pipelines/dark/passes/light/light", "scene/scene", "pipelines/shared/spectral/beam-reveal",
      "pipelines/shared/spectral/light-vertex", "pipelines/shared/spectral/spectral"},
     5},
    {Program::Dust,
     "dust",
     "dezaz.dust.wgsl",
     kGeometryVertexEntry,
     {"pipelines/dark/passes/particles/dust", "color/index"},
     2},
    {Program::CopyLinear,
     "copy_linear",
     "dezaz.copy_linear.wgsl",
     kFullscreenVertexEntry,
     {"postprocess/copy_linear"},
     1},
    {Program::BloomExtract,
     "bloom_extract",
     "dezaz.bloom_extract.wgsl",
     kFullscreenVertexEntry,
     {"postprocess/bloom_extract"},
     1},
    {Program::BloomBlur,
     "bloom_blur",
     "dezaz.bloom_blur.wgsl",
     kFullscreenVertexEntry,
     {"postprocess/bloom_blur"},
     1},
    {Program::BloomBlurPaired,
     "bloom_blur_paired",
     "dezaz.bloom_blur_paired.wgsl",
     kFullscreenVertexEntry,
     {"postprocess/bloom_blur_paired"},
     1},
    {Program::BloomComposite,
     "bloom_composite",
     "dezaz.bloom_composite.wgsl",
     kFullscreenVertexEntry,
     {"postprocess/bloom_composite"},
     1},
    {Program::ParticleDownsample,
     "particle_downsample",
     "dezaz.particle_downsample.wgsl",
     kFullscreenVertexEntry,
     {"postprocess/particle_downsample"},
     1},
    {Program::Present,
     "present",
     "dezaz.present.wgsl",
     kFullscreenVertexEntry,
     {"pipelines/dark/passes/presentation/present", "color/index"},
     2},
    {Program::PixelUv,
     "pixel_uv",
     "dezaz.pixel_uv.wgsl",
     kFullscreenVertexEntry,
     {"postprocess/pixel_uv"},
     1},
    {Program::GlassResolve,
     "glass_resolve",
     "dezaz.glass_resolve.wgsl",
     kFullscreenVertexEntry,
     {"postprocess/glass_resolve"},
     1},
}};

constexpr bool programTableIsInEnumOrder() {
  for (std::size_t i = 0; i < kProgramTable.size(); ++i) {
    if (static_cast<std::size_t>(kProgramTable[i].id) != i) return false;
  }
  return true;
}
static_assert(programTableIsInEnumOrder(), "kProgramTable rows must follow the Program order");

}  // namespace qd::shaders
