// The dust program: its geometry helpers on the device, and the whole instanced draw over a
// lit, an unlit and a hidden field.

#include <gtest/gtest.h>

#include <cstring>

#include "shader_gpu.h"
#include "shaders/programs.h"
#include "shaders/uniforms.h"
#include "support/gpu_test.h"

namespace qd::test {
namespace {

using shaders::Program;

class DustProgramTest : public GpuTest {};

std::string dustModules() {
  return std::string(*shaders::moduleSource("color/index")) +
         std::string(*shaders::moduleSource("pipelines/dark/passes/particles/dust"));
}

TEST_F(DustProgramTest, PopulationsCornersAndTriangleTestFollowTheirTables) {
  const std::string source = dustModules() + std::string(kComputeOutputDeclaration) + R"(
@compute @workgroup_size(1) fn qd_test_main() {
  // Population bounds, each probed just below and at its bound, with sizeSeed 1 and 0.
  let classes = array<f32, 6>(0.0, 0.8199, 0.82, 0.95, 0.99, 0.996);
  for (var i = 0u; i < 6u; i++) {
    let small = dustAppearance(classes[i], 0.0);
    let large = dustAppearance(classes[i], 1.0);
    qdOut[3u * i] = bitcast<u32>(small.diameter);
    qdOut[3u * i + 1u] = bitcast<u32>(large.diameter);
    qdOut[3u * i + 2u] = bitcast<u32>(large.softness);
  }
  for (var v = 0u; v < 7u; v++) {
    let corner = quadCorner(v);
    qdOut[18u + 2u * v] = bitcast<u32>(corner.x);
    qdOut[19u + 2u * v] = bitcast<u32>(corner.y);
  }
  let a = vec2f(0.0, 0.0);
  let b = vec2f(1.0, 0.0);
  let c = vec2f(0.0, 1.0);
  qdOut[32] = u32(insideTriangle(vec2f(0.2, 0.2), a, b, c));
  qdOut[33] = u32(insideTriangle(vec2f(0.2, 0.2), a, c, b));  // clockwise
  qdOut[34] = u32(insideTriangle(vec2f(0.5, 0.0), a, b, c));  // on an edge
  qdOut[35] = u32(insideTriangle(vec2f(0.6, 0.6), a, b, c));
  qdOut[36] = u32(insideTriangle(vec2f(-0.1, 0.5), a, c, b));
})";
  const auto out = runCompute(ctx(), source, {}, 37);
  ASSERT_EQ(out.size(), 37u);
  struct Population {
    float smallest, largest, softness;
  };
  const Population expected[] = {{1.05f, 1.75f, 0.04f}, {1.05f, 1.75f, 0.04f},
                                 {1.8f, 3.8f, 0.18f},   {4.2f, 9.0f, 0.58f},
                                 {12.0f, 28.0f, 1.0f},  {32.0f, 72.0f, 1.0f}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(asFloat(out[3 * i]), expected[i].smallest, 1e-5);
    EXPECT_NEAR(asFloat(out[3 * i + 1]), expected[i].largest, 1e-5);
    EXPECT_EQ(asFloat(out[3 * i + 2]), expected[i].softness);
  }
  // Vertices 0..5 take corners 0, 1, 2, 2, 1, 3; vertex 6 starts the next quad.
  const float corners[7][2] = {{-1, -1}, {1, -1}, {-1, 1}, {-1, 1}, {1, -1}, {1, 1}, {-1, -1}};
  for (int v = 0; v < 7; ++v) {
    EXPECT_EQ(asFloat(out[18 + 2 * v]), corners[v][0]) << v;
    EXPECT_EQ(asFloat(out[19 + 2 * v]), corners[v][1]) << v;
  }
  EXPECT_EQ(out[32], 1u);
  EXPECT_EQ(out[33], 1u);
  EXPECT_EQ(out[34], 1u);
  EXPECT_EQ(out[35], 0u);
  EXPECT_EQ(out[36], 0u);
}

class DustDrawTest : public GpuTest {
 protected:
  // Draws the renderer's 2200 motes additively over black and returns the pixels.
  std::vector<float> draw(float revealProgress, float lightValue, float hueValue) {
    constexpr uint32_t kSize = 64;
    gpu::HeadlessTarget target(ctx(), kSize, kSize, WGPUTextureFormat_RGBA16Float);
    const ProgramPipeline dust =
        makeProgramPipeline(ctx(), {"dust", Program::Dust, target.format(), Blend::Additive,
                                    WGPUCullMode_None, 1, VertexInput::None});

    shaders::DustParams params;
    // An orthographic view of the field: world x, y in [-1, 1] fill the target.
    params.viewProjection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 1};
    params.fieldHalfExtent = {1.0f, 1.0f};
    params.outputSize = {static_cast<float>(kSize), static_cast<float>(kSize)};
    params.time = 3.25f;
    params.cameraDistance = 2.0f;
    params.lightPlaneZ = 0.165f;
    // The prism's front cap, projected far outside the target.
    params.dezazA = {10.0f, 10.0f};
    params.dezazB = {11.0f, 10.0f};
    params.dezazC = {10.0f, 11.0f};
    params.dezazFrontZ = 0.315f;
    params.revealProgress = revealProgress;
    gpu::Handle<WGPUBuffer> uniform =
        makeBuffer(ctx(), WGPUBufferUsage_Uniform, &params, sizeof params);
    const float hue[] = {hueValue, hueValue * 0.5f, 0.0f, 1.0f};
    const float light[] = {lightValue, lightValue, lightValue, 1.0f};
    gpu::Handle<WGPUTexture> hueTexture = makeHalfTexture(ctx(), 1, 1, hue);
    gpu::Handle<WGPUTexture> lightTexture = makeHalfTexture(ctx(), 1, 1, light);
    gpu::Handle<WGPUTextureView> hueView = defaultView(hueTexture.get());
    gpu::Handle<WGPUTextureView> lightView = defaultView(lightTexture.get());
    gpu::Handle<WGPUSampler> sampler = makeSceneSampler(ctx());
    gpu::Handle<WGPUBindGroup> group =
        dezaz::makeBindGroup(ctx().device(), "dust", dust.groupLayout.get(),
                             {uniform.get(), hueView.get(), lightView.get(), sampler.get()});

    DrawCall motes{dust.pipeline.get(), group.get()};
    motes.vertexCount = 6;
    motes.instanceCount = 2200;
    motes.clear = {0, 0, 0, 0};
    test::draw(ctx(), target.view(), motes);
    return readHalfPixels(ctx(), target);
  }
};

TEST_F(DustDrawTest, MotesAppearOnlyWhereLitAndRevealed) {
  const std::vector<float> lit = draw(1.0f, 0.5f, 1.0f);
  int litPixels = 0;
  for (std::size_t i = 0; i < lit.size(); i += 4) {
    EXPECT_EQ(lit[i + 3], 0.0f);  // additive passes write alpha 0
    if (lit[i] > 0.0f) {
      ++litPixels;
      // The hue comes from the colour texture: green at half of red, no blue, display encoded.
      EXPECT_GT(lit[i], lit[i + 1]);
      EXPECT_EQ(lit[i + 2], 0.0f);
    }
  }
  EXPECT_GT(litPixels, 100);

  // Unlit air: the light field is black even though the hue texture is lit.
  for (float value : draw(1.0f, 0.0f, 1.0f)) EXPECT_EQ(value, 0.0f);
  // Hidden: reveal closed.
  for (float value : draw(0.0f, 0.5f, 1.0f)) EXPECT_EQ(value, 0.0f);
  // A black hue texture takes the hue from the (grey) light field itself.
  const std::vector<float> grey = draw(1.0f, 0.5f, 0.0f);
  int greyPixels = 0;
  for (std::size_t i = 0; i < grey.size(); i += 4) {
    if (grey[i] > 0.0f) {
      ++greyPixels;
      EXPECT_EQ(grey[i], grey[i + 1]);
      EXPECT_EQ(grey[i], grey[i + 2]);
    }
  }
  EXPECT_GT(greyPixels, 100);
}

}  // namespace
}  // namespace qd::test
