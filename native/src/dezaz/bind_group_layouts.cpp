/*
 * Maps each shader program to its group-0 layout spec from the layouts table, and to the spec of
 * its compute form where one exists.
 */
#include "dezaz/bind_group_layouts.h"

namespace qd::dezaz {

const BindGroupLayoutSpec& layoutFor(shaders::Program program) {
  using P = shaders::Program;
  switch (program) {
    case P::EnvBake:
      return layouts::kEnvBake;
    case P::EnvBlur:
      return layouts::kEnvBlur;
    case P::GlassBack:
      return layouts::kGlassBack;
    case P::GlassFront:
      return layouts::kGlassFront;
    case P::Light:
      return layouts::kLight;
    case P::Dust:
      return layouts::kDust;
    case P::CopyLinear:
      return layouts::kCopyLinear;
    case P::BloomExtract:
      return layouts::kBloomExtract;
    case P::BloomBlur:
    // Both blur programs use the same fragment layout; only the paired one also has a compute form
    // below.
    case P::BloomBlurPaired:
      return layouts::kBloomBlur;
    case P::BloomComposite:
      return layouts::kBloomComposite;
    case P::ParticleDownsample:
      return layouts::kParticleDownsample;
    case P::Present:
      return layouts::kPresent;
    case P::PixelUv:
      return layouts::kPixelUv;
    case P::GlassResolve:
      return layouts::kGlassResolve;
  }
  // Reached only for a value the switch does not name, such as an integer cast to Program; it
  // falls back to the light layout.
  return layouts::kLight;
}

const BindGroupLayoutSpec* computeLayoutFor(shaders::Program program) {
  using P = shaders::Program;
  switch (program) {
    case P::ParticleDownsample:
      return &layouts::kParticleDownsampleCompute;
    case P::BloomBlurPaired:
      return &layouts::kParticleBlurCompute;
    default:
      return nullptr;
  }
}

}  // namespace qd::dezaz
