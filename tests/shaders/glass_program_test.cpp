// The two glass programs drawn over one large flat face of a slab-like prism, with a constant
// studio and background so their outputs follow in closed form. A camera far along the view
// axis makes every pixel's ray parallel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "shader_gpu.h"
#include "shaders/programs.h"
#include "shaders/uniforms.h"
#include "support/gpu_test.h"

namespace qd::test {
namespace {

using shaders::Program;

constexpr uint32_t kSize = 8;
constexpr float kFrontZ = 0.315f;
constexpr float kBackZ = 0.015f;
constexpr float kIor = 1.5f;
constexpr float kF0 = 0.04f;  // ((ior - 1) / (ior + 1))^2

struct GlassVertex {
  float position[3];
  float normal[3];
};
static_assert(sizeof(GlassVertex) == 24);

shaders::Glass glassBlock(float reflectionStrength, float exposure) {
  shaders::Glass g;
  g.viewProjection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  g.environmentRotation = g.viewProjection;
  g.cameraPosition = {0.0f, 0.0f, 1000.0f};
  g.absorption = {0.5f, 1.0f, 2.0f};
  g.environmentSize = {4.0f, 2.0f};
  g.frontZ = kFrontZ;
  g.backZ = kBackZ;
  g.ior = kIor;
  g.reflectionStrength = reflectionStrength;
  g.environmentExposure = exposure;
  g.environmentTexelAngle = 1.5707964f;
  g.fresnelF0 = kF0;
  // A cross-section (-5, -5), (5, -5), (0, 5), far wider than the slab is deep, so the sides
  // are never reached in these tests.
  const float n = 1.0f / std::sqrt(1.25f);
  g.dezazPlanes = {{{0.0f, -1.0f, 0.0f, 5.0f},
                    {n, 0.5f * n, 0.0f, 2.5f * n},
                    {-n, 0.5f * n, 0.0f, 2.5f * n},
                    {0.0f, 0.0f, 1.0f, kFrontZ},
                    {0.0f, 0.0f, -1.0f, -kBackZ}}};
  return g;
}

class GlassProgramTest : public GpuTest {
 protected:
  // Draws one triangle covering the target at depth z with the given outward normal.
  std::vector<float> draw(Program program, const shaders::Glass& glass, float z,
                          std::array<float, 3> normal, std::array<float, 4> environment,
                          std::array<float, 4> background) {
    gpu::HeadlessTarget target(ctx(), kSize, kSize, WGPUTextureFormat_RGBA32Float);
    const ProgramPipeline built =
        makeProgramPipeline(ctx(), {shaders::program(program).label, program, target.format(),
                                    Blend::None, WGPUCullMode_None, 1, VertexInput::Glass});

    std::vector<float> envTexels, sceneTexels;
    for (int i = 0; i < 8; ++i)
      envTexels.insert(envTexels.end(), environment.begin(), environment.end());
    for (uint32_t i = 0; i < kSize * kSize; ++i) {
      sceneTexels.insert(sceneTexels.end(), background.begin(), background.end());
    }
    gpu::Handle<WGPUTexture> envTexture = makeHalfTexture(ctx(), 4, 2, envTexels);
    gpu::Handle<WGPUTexture> sceneTexture = makeHalfTexture(ctx(), kSize, kSize, sceneTexels);
    gpu::Handle<WGPUTextureView> envView = defaultView(envTexture.get());
    gpu::Handle<WGPUTextureView> sceneView = defaultView(sceneTexture.get());
    gpu::Handle<WGPUSampler> sampler = makeSceneSampler(ctx());
    gpu::Handle<WGPUBuffer> uniform =
        makeBuffer(ctx(), WGPUBufferUsage_Uniform, &glass, sizeof glass);
    gpu::Handle<WGPUBindGroup> group =
        program == Program::GlassBack
            ? dezaz::makeBindGroup(ctx().device(), "glass_back", built.groupLayout.get(),
                                   {uniform.get(), envView.get(), envView.get(), sampler.get()})
            : dezaz::makeBindGroup(ctx().device(), "glass_front", built.groupLayout.get(),
                                   {uniform.get(), sceneView.get(), sampler.get(), envView.get(),
                                    envView.get(), sampler.get()});

    const GlassVertex triangle[] = {{{-1, -1, z}, {normal[0], normal[1], normal[2]}},
                                    {{3, -1, z}, {normal[0], normal[1], normal[2]}},
                                    {{-1, 3, z}, {normal[0], normal[1], normal[2]}}};
    gpu::Handle<WGPUBuffer> vertices =
        makeBuffer(ctx(), WGPUBufferUsage_Vertex, triangle, sizeof triangle);
    test::draw(ctx(), target.view(), {built.pipeline.get(), group.get(), vertices.get(), 3});
    return readFloatPixels(ctx(), target);
  }

  void expectEveryPixel(const std::vector<float>& pixels, std::array<double, 4> expected) {
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    for (uint32_t i = 0; i < kSize * kSize; ++i) {
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(pixels[i * 4 + c], expected[c], 2e-4 * (1.0 + expected[c]))
            << "pixel " << i << " channel " << c;
      }
    }
  }
};

TEST_F(GlassProgramTest, BackInterfaceHeadOnReflectsTheStudioOnceThroughBothCaps) {
  // Looking straight through the back cap: the ray leaves with Fresnel weight f0; the part
  // reflected back crosses the slab and leaves through the front cap with 1 - f0.
  const std::array<float, 4> env = {0.5f, 0.25f, 1.0f, 1.0f};
  for (float strength : {0.0f, 1.5f}) {
    SCOPED_TRACE(strength);
    const auto pixels =
        draw(Program::GlassBack, glassBlock(strength, 2.0f), kBackZ, {0.0f, 0.0f, -1.0f}, env, {});
    const double scale = 2.0 * strength * (1.0 - kF0) * kF0;
    expectEveryPixel(pixels, {env[0] * scale, env[1] * scale, env[2] * scale, kF0});
  }
}

TEST_F(GlassProgramTest, BackInterfaceTrappedPastTheBounceLimitIsFullyReflected) {
  // At 45 degrees inside glass of index 1.5 both caps reflect totally, and the sides are too far
  // away to be reached within the bounces followed.
  shaders::Glass glass = glassBlock(0.0f, 1.0f);
  glass.cameraPosition = {-707.1068f, 0.0f, 707.1068f};
  const auto pixels =
      draw(Program::GlassBack, glass, kBackZ, {0.0f, 0.0f, -1.0f}, {1, 1, 1, 1}, {});
  expectEveryPixel(pixels, {0.0, 0.0, 0.0, 1.0});
}

TEST_F(GlassProgramTest, FrontInterfaceMixesAbsorbedBackgroundReflectionAndPanelHighlight) {
  const std::array<float, 4> background = {0.5f, 1.0f, 2.0f, 1.0f};
  struct Case {
    float strength;
    std::array<float, 4> env;
    float backZ;  // where the ray leaves the slab
  };
  const Case cases[] = {
      {1.0f, {0.125f, 0.125f, 0.125f, 1.0f}, kBackZ},  // dim studio: no panel highlight
      {1.0f, {1.0f, 1.0f, 1.0f, 1.0f}, kBackZ},        // bright studio: highlight
      {2.5f, {1.0f, 1.0f, 1.0f, 1.0f}, kBackZ},        // highlight factor capped at 0.7
      {0.0f, {1.0f, 1.0f, 1.0f, 1.0f}, kBackZ},        // no reflection at all
      {1.0f, {1.0f, 1.0f, 1.0f, 1.0f}, -20.0f},        // no exit within 10 units
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.strength << " / " << c.env[0] << " / " << c.backZ);
    shaders::Glass glass = glassBlock(c.strength, 1.0f);
    glass.dezazPlanes[4] = {0.0f, 0.0f, -1.0f, -c.backZ};
    const auto pixels =
        draw(Program::GlassFront, glass, kFrontZ, {0.0f, 0.0f, 1.0f}, c.env, background);
    const double distance = kFrontZ - 0.0002 - c.backZ;
    const bool valid = distance < 10.0;
    const double luminance = c.env[0] * 0.2126 + c.env[1] * 0.7152 + c.env[2] * 0.0722;
    const double t = std::clamp((luminance - 0.5) / 0.32, 0.0, 1.0);
    const double mask = t * t * (3 - 2 * t);
    const double highlight = mask * std::clamp(c.strength * 0.4, 0.0, 0.7) * 0.65;
    std::array<double, 4> expected{0, 0, 0, 1};
    for (int ch = 0; ch < 3; ++ch) {
      const double transmitted =
          valid ? background[ch] * std::exp(-glass.absorption[ch] * distance) : 0.0;
      const double reflected = c.env[ch] * c.strength;
      expected[ch] = transmitted * (1 - kF0) + reflected * kF0 + reflected * highlight;
    }
    expectEveryPixel(pixels, expected);
  }
}

}  // namespace
}  // namespace qd::test
