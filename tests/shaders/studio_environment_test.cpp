// The analytic studio evaluated on the device against a double-precision reference, and the
// bake and blur programs drawn as the environment bake draws them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shader_gpu.h"
#include "shaders/programs.h"
#include "shaders/uniforms.h"
#include "support/gpu_test.h"
#include "tests/support/studio_reference.h"

namespace qd::test {
namespace {

using shaders::Program;

using studio::Rgb;
using studio::Vec3;

// Empty fixture; each test reaches the device through GpuTest's ctx().
class StudioEnvironmentTest : public GpuTest {};

// Evaluates sampleStudioEnvironment for ten directions in one dispatch and compares every channel
// with studio::radiance computed in double precision. The last direction has a length above one,
// so both must agree on an unnormalised input.
TEST_F(StudioEnvironmentTest, StudioRadianceMatchesTheReference) {
  const std::vector<Vec3> directions = {
      {0, 1, 0},                 // zenith: the dark room only
      {0, -1, 0},                // floor
      {0.612, 0.354, 0.707},     // key panel centre
      {-0.612, -0.354, -0.707},  // opposite the key
      {-0.82, 0.08, 0.57},       // back-left wall panel
      {0.0, -0.707, 0.707},      // floor fill
      {1.0, -0.1, 0.0},          // horizon seam
      {0.2, 0.3, -1.0},          // projection wall behind the prism
      {0.7, 0.38, 0.72},         // the key's feathered edge
      {3.0, 0.5, 0.2},           // unnormalised input
  };
  // Each direction becomes a vec4 with w set to zero, because array<vec4f> in storage has a
  // 16-byte stride; the shader reads only .xyz.
  std::vector<float> packed;
  for (const Vec3& d : directions) {
    packed.insert(packed.end(), {static_cast<float>(d[0]), static_cast<float>(d[1]),
                                 static_cast<float>(d[2]), 0.0f});
  }
  // The colour module comes first, then the environment module, the output declaration and the
  // entry. The entry loops to arrayLength, so the direction count is taken from the buffer size
  // alone.
  const std::string source = std::string(*shaders::moduleSource("color/index")) +
                             std::string(*shaders::moduleSource("environment/environment")) +
                             std::string(kComputeOutputDeclaration) + R"(
@group(0) @binding(0) var<storage, read> inputs: array<vec4f>;
@compute @workgroup_size(1) fn qd_test_main() {
  for (var i = 0u; i < arrayLength(&inputs); i++) {
    let radiance = sampleStudioEnvironment(inputs[i].xyz);
    qdOut[3u * i] = bitcast<u32>(radiance.r);
    qdOut[3u * i + 1u] = bitcast<u32>(radiance.g);
    qdOut[3u * i + 2u] = bitcast<u32>(radiance.b);
  }
})";
  // Ten directions give 40 floats, which is 160 bytes.
  std::vector<uint8_t> bytes(packed.size() * 4);
  std::memcpy(bytes.data(), packed.data(), bytes.size());
  const ComputeInput inputs[] = {{0, Slot::ReadOnlyStorage, bytes}};
  // Three output words per direction, 30 in all, matching the 3u * i indexing in the entry.
  const auto out = runCompute(ctx(), source, inputs, 3 * directions.size());
  ASSERT_EQ(out.size(), 3 * directions.size());
  for (std::size_t i = 0; i < directions.size(); ++i) {
    const Rgb expected = studio::radiance(directions[i]);
    SCOPED_TRACE(i);
    for (int c = 0; c < 3; ++c) {
      const float actual = asFloat(out[3 * i + c]);
      // The tolerance is 2e-4 relative plus a 1e-7 floor for near-zero channels: an expected 0.5
      // allows 1.001e-4.
      EXPECT_NEAR(actual, expected[c], 2e-4 * expected[c] + 1e-7) << c;
      EXPECT_LT(actual, 1.0f) << c;
      EXPECT_GE(actual, 0.0f) << c;
    }
  }
  // The key's centre gets its full intensity 20: the bake approaches 1 there but stays below.
  EXPECT_GT(asFloat(out[3 * 2 + 2]), 0.9f);
  // Straight up is the dark room alone: the gamma-2.2 and sRGB mismatch lifts it a little.
  EXPECT_LT(asFloat(out[0]), 2e-3f);
}

// Draws the bake program over a 32 by 16 float target. Red and blue of each texel are checked
// against the reference at that texel centre's equirect direction.
TEST_F(StudioEnvironmentTest, BakeFillsEveryTexelWithTheStudio) {
  constexpr uint32_t kWidth = 32, kHeight = 16;
  gpu::HeadlessTarget baked(ctx(), kWidth, kHeight, WGPUTextureFormat_RGBA32Float);
  const ProgramPipeline bake =
      makeProgramPipeline(ctx(), {"bake", Program::EnvBake, baked.format(), Blend::None,
                                  WGPUCullMode_None, 1, VertexInput::None});
  // A zero-filled 16-byte uniform is the only resource in the bake's bind group.
  const uint8_t zeros[16] = {};
  gpu::Handle<WGPUBuffer> bakeUniform = makeBuffer(ctx(), WGPUBufferUsage_Uniform, zeros, 16);
  gpu::Handle<WGPUBindGroup> bakeGroup =
      dezaz::makeBindGroup(ctx().device(), "bake", bake.groupLayout.get(), {bakeUniform.get()});
  drawFullscreen(ctx(), bake.pipeline.get(), bakeGroup.get(), baked.view());
  const std::vector<float> pixels = readFloatPixels(ctx(), baked);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The texel centre's direction, as the bake maps it.
      const Rgb expected =
          studio::radiance(studio::directionFromEquirect((x + 0.5) / kWidth, (y + 0.5) / kHeight));
      // Four floats per texel, row-major: texel (3, 1) starts at (1*32+3)*4 = 140.
      const float* texel = &pixels[(y * kWidth + x) * 4];
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_NEAR(texel[0], expected[0], 1e-3 * expected[0] + 1e-6);
      EXPECT_NEAR(texel[2], expected[2], 1e-3 * expected[2] + 1e-6);
      EXPECT_EQ(texel[3], 1.0f);  // the clear colour's alpha is -7: every texel was drawn
    }
  }
}

// Runs the blur at radius zero with both equirect compensation settings and expects every channel
// back unchanged, alpha included.
TEST_F(StudioEnvironmentTest, BlurAtRadiusZeroReturnsTheSourceAlphaIncluded) {
  constexpr uint32_t kWidth = 16, kHeight = 8;
  std::vector<float> rgba(kWidth * kHeight * 4);
  // Values are multiples of 1/8 from 0 to 2, exact in half precision as makeHalfTexture requires;
  // i = 4 gives 20 % 17 = 3, so 0.375.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<float>((i * 5) % 17) / 8.0f;
  gpu::Handle<WGPUTexture> texture = makeHalfTexture(ctx(), kWidth, kHeight, rgba);
  gpu::Handle<WGPUTextureView> view = defaultView(texture.get());
  gpu::HeadlessTarget target(ctx(), kWidth, kHeight, WGPUTextureFormat_RGBA32Float);
  const ProgramPipeline blur =
      makeProgramPipeline(ctx(), {"blur", Program::EnvBlur, target.format(), Blend::None,
                                  WGPUCullMode_None, 1, VertexInput::None});
  gpu::Handle<WGPUSampler> sampler = makeSceneSampler(ctx());
  for (float compensation : {0.0f, 1.0f}) {
    SCOPED_TRACE(compensation);
    shaders::Blur params;
    params.texel = {1.0f / kWidth, 1.0f / kHeight};
    params.direction = {1.0f, 0.0f};
    params.radius = 0.0f;
    params.equirectCompensation = compensation;
    // The struct is copied to the start of a zeroed 32-byte array, and that array becomes the
    // uniform buffer's contents.
    std::array<uint8_t, 32> bytes{};
    std::memcpy(bytes.data(), &params, sizeof params);
    gpu::Handle<WGPUBuffer> uniform =
        makeBuffer(ctx(), WGPUBufferUsage_Uniform, bytes.data(), bytes.size());
    gpu::Handle<WGPUBindGroup> group = dezaz::makeBindGroup(
        ctx().device(), "blur", blur.groupLayout.get(), {uniform.get(), view.get(), sampler.get()});
    drawFullscreen(ctx(), blur.pipeline.get(), group.get(), target.view());
    const std::vector<float> out = readFloatPixels(ctx(), target);
    ASSERT_EQ(out.size(), rgba.size());
    // At radius zero each output must equal its source value within 1e-6, for all four channels.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], rgba[i], 1e-6) << i;
  }
}

}  // namespace
}  // namespace qd::test
