// The post-processing programs drawn on the device with the renderer's layouts, into a float
// target so their arithmetic can be compared with references.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shader_gpu.h"
#include "shaders/blur_kernel.h"
#include "shaders/programs.h"
#include "shaders/uniforms.h"
#include "support/gpu_test.h"

namespace qd::test {
namespace {

using shaders::Program;

// Draws into RGBA32Float and reads floats back, so the programs' arithmetic is compared with the
// references without a second rounding to half precision.
class PostprocessEvalTest : public GpuTest {
 protected:
  // Draws one program over a width x height RGBA32Float target and returns its pixels.
  // With `constantName`, the pipeline sets that overridable constant to `constantValue`.
  std::vector<float> draw(Program program, uint32_t width, uint32_t height,
                          std::span<const BindingResource> resources,
                          std::string_view constantName = {}, double constantValue = 0.0) {
    gpu::HeadlessTarget target(ctx(), width, height, WGPUTextureFormat_RGBA32Float);
    // An empty constantName leaves the pipeline's overridable constants at their defaults.
    const ProgramPipeline built =
        makeProgramPipeline(ctx(), {shaders::program(program).label, program, target.format(),
                                    Blend::None, WGPUCullMode_None, 1, VertexInput::None,
                                    shaders::kFragmentEntry, constantName, constantValue});
    gpu::Handle<WGPUBindGroup> group = makeBindGroup(ctx(), built.groupLayout.get(), resources);
    drawFullscreen(ctx(), built.pipeline.get(), group.get(), target.view());
    return readFloatPixels(ctx(), target);
  }

  // A uniform buffer of at least the renderer's size for the block.
  template <typename Block>
  gpu::Handle<WGPUBuffer> uniform(const Block& block, uint64_t rendererSize) {
    // Zero-pads the block up to rendererSize, so the bound buffer is as large as the renderer's; a
    // larger Block keeps sizeof(Block).
    std::vector<uint8_t> bytes(std::max<uint64_t>(sizeof(Block), rendererSize), 0);
    std::memcpy(bytes.data(), &block, sizeof(Block));
    return makeBuffer(ctx(), WGPUBufferUsage_Uniform, bytes.data(), bytes.size());
  }

  gpu::Handle<WGPUSampler> sampler_ = makeSceneSampler(ctx());
};

// A row of `width` texels, black except one white texel at `impulse`.
std::vector<float> impulseRow(uint32_t width, uint32_t height, uint32_t impulseX,
                              uint32_t impulseY) {
  // Fills width x height texels, not a single row. Every texel gets alpha 1, so RGB is black
  // everywhere except the impulse.
  std::vector<float> rgba(width * height * 4, 0.0f);
  for (uint32_t i = 0; i < width * height; ++i) rgba[i * 4 + 3] = 1.0f;
  const uint32_t texel = impulseY * width + impulseX;
  rgba[texel * 4 + 0] = rgba[texel * 4 + 1] = rgba[texel * 4 + 2] = 1.0f;
  return rgba;
}

// Blurring a single white texel with a symmetric kernel writes kernel[d] at distance d from it.
// This reproduces the discrete kernel on the row.
TEST_F(PostprocessEvalTest, PlainBlurOfAnImpulseIsTheDiscreteKernel) {
  constexpr uint32_t kWidth = 61, kHeight = 3, kCentre = 30;
  // The impulse sits at the centre of the middle row, so 30 columns lie on each side of it. That
  // is more than the longest reach of 18 taps.
  const std::vector<float> source = impulseRow(kWidth, kHeight, kCentre, 1);
  gpu::Handle<WGPUTexture> texture = makeHalfTexture(ctx(), kWidth, kHeight, source);
  gpu::Handle<WGPUTextureView> view = defaultView(texture.get());
  for (uint32_t taps : {6u, 10u, 14u, 18u}) {
    SCOPED_TRACE(taps);
    const auto kernel = shaders::gaussianKernel(taps);
    const shaders::BlurParams params =
        shaders::plainBlurParams({1, 0}, {1.0f / kWidth, 1.0f / kHeight}, taps);
    gpu::Handle<WGPUBuffer> block = uniform(params, 128);
    const BindingResource resources[] = {
        {0, nullptr, view.get()}, {1, nullptr, nullptr, sampler_.get()}, {2, block.get()}};
    const std::vector<float> out = draw(Program::BloomBlur, kWidth, kHeight, resources);
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t distance = x > kCentre ? x - kCentre : kCentre - x;
      // Only distances below taps receive weight; for example, 6 taps reach columns 25 to 35.
      const float expected = distance < taps ? kernel[distance] : 0.0f;
      // Offset kWidth + x indexes row 1, the row that holds the impulse.
      const float* pixel = &out[(kWidth + x) * 4];
      EXPECT_NEAR(pixel[0], expected, 1e-6) << x;
      EXPECT_NEAR(pixel[2], expected, 1e-6) << x;
      EXPECT_EQ(pixel[3], 1.0f) << x;
      // Rows above and below are untouched by a horizontal pass.
      EXPECT_NEAR(out[x * 4], 0.0f, 1e-6) << x;
    }
  }
}

// Vertical pass over a 3 x 61 column, with the impulse at column 1, row 30. It checks that the tap
// count is clamped.
TEST_F(PostprocessEvalTest, PlainBlurStopsAtTwentyTwoTapsAndAtLeastOne) {
  constexpr uint32_t kWidth = 3, kHeight = 61, kCentre = 30;
  gpu::Handle<WGPUTexture> texture =
      makeHalfTexture(ctx(), kWidth, kHeight, impulseRow(kWidth, kHeight, 1, kCentre));
  gpu::Handle<WGPUTextureView> view = defaultView(texture.get());
  struct Case {
    float tapCount;
    uint32_t reach;  // taps per side that contribute, centre included
  };
  // A tap count of 30 is cut to 22 per side. A count of 0, 1 or -3 still takes the centre tap.
  for (const Case c : {Case{30.0f, 22}, Case{0.0f, 1}, Case{1.0f, 1}, Case{-3.0f, 1}}) {
    SCOPED_TRACE(c.tapCount);
    shaders::BlurParams params;
    params.direction = {0, 1};
    params.texelSize = {1.0f / kWidth, 1.0f / kHeight};
    params.tapCount = c.tapCount;
    // Coefficients rise as 0.01, 0.02, ..., so each distance has its own weight and a tap read
    // from the wrong index shows up.
    for (std::size_t i = 0; i < params.coefficients.size(); ++i) {
      params.coefficients[i] = 0.01f * static_cast<float>(i + 1);
    }
    gpu::Handle<WGPUBuffer> block = uniform(params, 128);
    const BindingResource resources[] = {
        {0, nullptr, view.get()}, {1, nullptr, nullptr, sampler_.get()}, {2, block.get()}};
    const std::vector<float> out = draw(Program::BloomBlur, kWidth, kHeight, resources);
    for (uint32_t y = 0; y < kHeight; ++y) {
      const uint32_t distance = y > kCentre ? y - kCentre : kCentre - y;
      const float expected = distance < c.reach ? params.coefficients[distance] : 0.0f;
      // Reads the green channel of the middle column at row y.
      EXPECT_NEAR(out[(y * kWidth + 1) * 4 + 1], expected, 1e-6) << y;
    }
  }
}

// The paired form merges two neighbouring taps into one bilinear fetch between them, so the
// impulse response only approximates the discrete kernel.
TEST_F(PostprocessEvalTest, PairedBlurRebuildsTheDiscreteKernelWithBilinearFetches) {
  constexpr uint32_t kWidth = 61, kHeight = 3, kCentre = 30;
  gpu::Handle<WGPUTexture> texture =
      makeHalfTexture(ctx(), kWidth, kHeight, impulseRow(kWidth, kHeight, kCentre, 1));
  gpu::Handle<WGPUTextureView> view = defaultView(texture.get());
  for (uint32_t taps : {6u, 10u, 14u, 18u}) {
    SCOPED_TRACE(taps);
    const auto kernel = shaders::gaussianKernel(taps);
    const shaders::PairedBlurParams params =
        shaders::pairedBlurParams({1, 0}, {1.0f / kWidth, 1.0f / kHeight}, taps);
    gpu::Handle<WGPUBuffer> block = uniform(params, 128);
    const BindingResource resources[] = {
        {0, nullptr, view.get()}, {1, nullptr, nullptr, sampler_.get()}, {2, block.get()}};
    const std::vector<float> out = draw(Program::BloomBlurPaired, kWidth, kHeight, resources);
    float total = 0.0f;
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t distance = x > kCentre ? x - kCentre : kCentre - x;
      const float expected = distance < taps ? kernel[distance] : 0.0f;
      const float value = out[(kWidth + x) * 4];
      total += value;
      // The filter's sub-texel weights carry limited precision: allow a fraction of a percent
      // of the centre weight.
      EXPECT_NEAR(value, expected, 0.004f * kernel[0]) << x;
    }
    // The whole row sums to 1 within 1e-3, so the weights counted on both sides of the centre add
    // to one.
    EXPECT_NEAR(total, 1.0f, 1e-3);
  }
}

// With a pair count of 0 or -2 no pair fetch is taken. The weights of 0.5 at offset 1 would
// otherwise put light on columns 3 and 5, so an exact 0 there proves they were skipped.
TEST_F(PostprocessEvalTest, PairedBlurWithoutPairsReturnsTheWeightedCentre) {
  constexpr uint32_t kWidth = 9;
  gpu::Handle<WGPUTexture> texture = makeHalfTexture(ctx(), kWidth, 1, impulseRow(kWidth, 1, 4, 0));
  gpu::Handle<WGPUTextureView> view = defaultView(texture.get());
  for (float pairs : {0.0f, -2.0f}) {
    shaders::PairedBlurParams params;
    params.direction = {1, 0};
    params.texelSize = {1.0f / kWidth, 1.0f};
    // The first lane is the centre weight and the second the pair count, as the expected 0.75 at
    // the centre shows.
    params.kernel = {0.75f, pairs, 0, 0};
    params.weights.fill(0.5f);
    params.offsets.fill(1.0f);
    gpu::Handle<WGPUBuffer> block = uniform(params, 128);
    const BindingResource resources[] = {
        {0, nullptr, view.get()}, {1, nullptr, nullptr, sampler_.get()}, {2, block.get()}};
    const std::vector<float> out = draw(Program::BloomBlurPaired, kWidth, 1, resources);
    for (uint32_t x = 0; x < kWidth; ++x) EXPECT_EQ(out[x * 4], x == 4 ? 0.75f : 0.0f) << x;
  }
}

// The renderer makes each bloom level's blur pipelines with the level's tap (or pair) count as
// the loop's length; they must write the bits of the full-length loop the uniform block stops.
TEST_F(PostprocessEvalTest, LevelBlurPipelinesWriteTheBitsOfTheFullLengthLoop) {
  // A 47 x 9 image with uneven values and a green spike of 20 on every 13th texel, so every tap
  // changes the result.
  constexpr uint32_t kWidth = 47, kHeight = 9;
  std::vector<float> rgba(kWidth * kHeight * 4);
  for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
    rgba[i * 4 + 0] = float((i * 37) % 101) / 32.0f;
    rgba[i * 4 + 1] = i % 13 == 3 ? 20.0f : float(i % 7) / 16.0f;
    rgba[i * 4 + 2] = float((i * 5) % 17) / 64.0f;
    rgba[i * 4 + 3] = 1.0f;
  }
  gpu::Handle<WGPUTexture> texture = makeHalfTexture(ctx(), kWidth, kHeight, rgba);
  gpu::Handle<WGPUTextureView> view = defaultView(texture.get());
  const shaders::Vec2 texel = {1.0f / kWidth, 1.0f / kHeight};
  for (uint32_t taps : {6u, 10u, 14u, 18u}) {
    SCOPED_TRACE(taps);
    for (shaders::Vec2 direction : {shaders::Vec2{1.0f, 0.0f}, shaders::Vec2{0.0f, 1.0f}}) {
      const shaders::BlurParams plain = shaders::plainBlurParams(direction, texel, taps);
      gpu::Handle<WGPUBuffer> plainBlock = uniform(plain, 128);
      const BindingResource plainResources[] = {
          {0, nullptr, view.get()}, {1, nullptr, nullptr, sampler_.get()}, {2, plainBlock.get()}};
      const std::vector<float> plainFull =
          draw(Program::BloomBlur, kWidth, kHeight, plainResources);
      // Setting maxKernelTaps to the level's tap count must give exactly the same floats as the
      // default loop, which the uniform block cuts short.
      EXPECT_EQ(draw(Program::BloomBlur, kWidth, kHeight, plainResources, "maxKernelTaps", taps),
                plainFull);

      const shaders::PairedBlurParams paired = shaders::pairedBlurParams(direction, texel, taps);
      gpu::Handle<WGPUBuffer> pairedBlock = uniform(paired, 128);
      const BindingResource pairedResources[] = {
          {0, nullptr, view.get()}, {1, nullptr, nullptr, sampler_.get()}, {2, pairedBlock.get()}};
      const std::vector<float> pairedFull =
          draw(Program::BloomBlurPaired, kWidth, kHeight, pairedResources);
      // The paired loop's length is blurPairCount(taps) pairs, not taps.
      EXPECT_EQ(draw(Program::BloomBlurPaired, kWidth, kHeight, pairedResources, "maxPairTaps",
                     shaders::blurPairCount(taps)),
                pairedFull);
      // A shorter loop than the block asks for drops taps: the comparison can fail.
      EXPECT_NE(draw(Program::BloomBlurPaired, kWidth, kHeight, pairedResources, "maxPairTaps",
                     shaders::blurPairCount(taps) - 1),
                pairedFull);
    }
  }
}

// Each 2 x 2 output texel must be the mean of its 16 x 16 source block.
TEST_F(PostprocessEvalTest, ParticleDownsampleIsTheMeanOfEachSixteenBySixteenBlock) {
  constexpr uint32_t kSource = 32, kTarget = 2;
  std::vector<float> rgba(kSource * kSource * 4);
  for (uint32_t y = 0; y < kSource; ++y) {
    for (uint32_t x = 0; x < kSource; ++x) {
      float* texel = &rgba[(y * kSource + x) * 4];
      // Eighths and halves are exact in half precision; a thin bright line tests that rays
      // survive the reduction.
      texel[0] = static_cast<float>((x * 7 + y * 3) % 16) / 8.0f;
      // The line at column 21 falls in the right-hand blocks and adds 64 / 16 = 4 to their green
      // mean.
      texel[1] = x == 21 ? 64.0f : 0.0f;
      texel[2] = static_cast<float>(y % 4) * 0.5f;
      texel[3] = 1.0f;
    }
  }
  gpu::Handle<WGPUTexture> texture = makeHalfTexture(ctx(), kSource, kSource, rgba);
  gpu::Handle<WGPUTextureView> view = defaultView(texture.get());
  shaders::DownsampleParams params;
  params.sourceTexelSize = {1.0f / kSource, 1.0f / kSource};
  params.sourceToTargetScale = {16.0f, 16.0f};
  // The downsample block is padded to the renderer's 16 bytes.
  gpu::Handle<WGPUBuffer> block = uniform(params, 16);
  const BindingResource resources[] = {
      {0, nullptr, view.get()}, {1, nullptr, nullptr, sampler_.get()}, {2, block.get()}};
  const std::vector<float> out = draw(Program::ParticleDownsample, kTarget, kTarget, resources);
  for (uint32_t ty = 0; ty < kTarget; ++ty) {
    for (uint32_t tx = 0; tx < kTarget; ++tx) {
      std::array<double, 3> mean{};
      for (uint32_t y = ty * 16; y < ty * 16 + 16; ++y) {
        for (uint32_t x = tx * 16; x < tx * 16 + 16; ++x) {
          // Dividing each of the 256 texels by 256 while summing gives the block mean.
          for (int c = 0; c < 3; ++c) mean[c] += rgba[(y * kSource + x) * 4 + c] / 256.0;
        }
      }
      SCOPED_TRACE(testing::Message() << tx << "," << ty);
      for (int c = 0; c < 3; ++c) {
        // The tolerance grows with the mean, so the brighter block means are checked relative to
        // their size.
        EXPECT_NEAR(out[(ty * kTarget + tx) * 4 + c], mean[c], 1e-5 * (1.0 + mean[c])) << c;
      }
      EXPECT_EQ(out[(ty * kTarget + tx) * 4 + 3], 1.0f);
    }
  }
}

// Checks the soft-knee bloom extract against a reference formula over six brightness values and
// three thresholds.
TEST_F(PostprocessEvalTest, BloomExtractFollowsTheSoftKnee) {
  // Brightness below the knee, inside it, at the threshold, at the knee's top and above; the
  // green channel at half the red checks that the hue is kept.
  const std::vector<float> brightness = {0.0f, 0.25f, 0.75f, 1.0f, 1.5f, 4.0f};
  std::vector<float> rgba;
  // Each texel has red b, green b / 2 and blue 0.
  for (float b : brightness) rgba.insert(rgba.end(), {b, b * 0.5f, 0.0f, 1.0f});
  gpu::Handle<WGPUTexture> texture =
      makeHalfTexture(ctx(), static_cast<uint32_t>(brightness.size()), 1, rgba);
  gpu::Handle<WGPUTextureView> view = defaultView(texture.get());
  // A threshold of -1 is clamped to 0 by the reference, so it must match the threshold-0 output.
  for (float threshold : {1.0f, 0.0f, -1.0f}) {
    SCOPED_TRACE(threshold);
    gpu::Handle<WGPUBuffer> block = uniform(shaders::ExtractParams{threshold}, 16);
    const BindingResource resources[] = {
        {0, nullptr, view.get()}, {1, nullptr, nullptr, sampler_.get()}, {2, block.get()}};
    const std::vector<float> out =
        draw(Program::BloomExtract, static_cast<uint32_t>(brightness.size()), 1, resources);
    const double t = std::max(threshold, 0.0f);
    // The knee is half the threshold. The floor of 0.0001 keeps the knee from being zero at
    // threshold 0, which would leave the soft curve as 0/0.
    const double knee = std::max(t * 0.5, 0.0001);
    for (std::size_t i = 0; i < brightness.size(); ++i) {
      const double b = brightness[i];
      // Worked example at threshold 1: the knee is 0.5. For b = 0.75, soft = clamp(0.25, 0, 1)^2 /
      // 2.0001 is about 0.03125, and since b - t is -0.25, red is about 0.03125. For b = 1.5, b -
      // t = 0.5 exceeds soft, so red is 0.5.
      double soft = std::clamp(b - t + knee, 0.0, 2.0 * knee);
      soft = soft * soft / (4.0 * knee + 0.0001);
      // Dividing by b (floored at 0.0001) turns the result into a factor for the whole colour, so
      // green stays half of red.
      const double contribution = std::max(b - t, soft) / std::max(b, 0.0001);
      SCOPED_TRACE(b);
      EXPECT_NEAR(out[i * 4 + 0], b * contribution, 1e-5);
      EXPECT_NEAR(out[i * 4 + 1], 0.5 * b * contribution, 1e-5);
      EXPECT_EQ(out[i * 4 + 3], 1.0f);
    }
  }
}

// Each level is a single texel of one primary, so each output channel shows the weight the
// composite gave that level alone.
TEST_F(PostprocessEvalTest, BloomCompositeMovesWeightTowardsTheBroadestScale) {
  const float red[] = {1, 0, 0, 1}, green[] = {0, 1, 0, 1}, blue[] = {0, 0, 1, 1};
  gpu::Handle<WGPUTexture> level0 = makeHalfTexture(ctx(), 1, 1, red);
  gpu::Handle<WGPUTexture> level1 = makeHalfTexture(ctx(), 1, 1, green);
  gpu::Handle<WGPUTexture> level2 = makeHalfTexture(ctx(), 1, 1, blue);
  gpu::Handle<WGPUTextureView> v0 = defaultView(level0.get()), v1 = defaultView(level1.get()),
                               v2 = defaultView(level2.get());
  struct Case {
    float radius;
    shaders::Vec4 factors;
    std::array<float, 3> expected;
  };
  // The weights are x, y and z divided by their sum of 2.35. Radius 0 puts x on level 0 and z on
  // level 2, radius 1 swaps them, and the middle level keeps y. The w lane is 9 in some cases and
  // 0 in another with the same result, so it does not enter here. All-zero factors give black.
  const Case cases[] = {
      {0.0f, {1.0f, 0.8f, 0.55f, 9.0f}, {1.0f / 2.35f, 0.8f / 2.35f, 0.55f / 2.35f}},
      {1.0f, {1.0f, 0.8f, 0.55f, 9.0f}, {0.55f / 2.35f, 0.8f / 2.35f, 1.0f / 2.35f}},
      // At 0.5 the outer scales share the mean of x and z.
      {0.5f, {1.0f, 0.8f, 0.55f, 9.0f}, {0.775f / 2.35f, 0.8f / 2.35f, 0.775f / 2.35f}},
      // The radius is clamped to [0, 1].
      {3.0f, {1.0f, 0.8f, 0.55f, 0.0f}, {0.55f / 2.35f, 0.8f / 2.35f, 1.0f / 2.35f}},
      {0.3f, {0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    shaders::CompositeParams params;
    params.radius = c.radius;
    params.factors = c.factors;
    // The composite block is padded to the renderer's 32 bytes.
    gpu::Handle<WGPUBuffer> block = uniform(params, 32);
    const BindingResource resources[] = {{0, nullptr, v0.get()},
                                         {1, nullptr, v1.get()},
                                         {2, nullptr, v2.get()},
                                         {3, nullptr, nullptr, sampler_.get()},
                                         {4, block.get()}};
    const std::vector<float> out = draw(Program::BloomComposite, 1, 1, resources);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[ch], c.expected[ch], 1e-6) << ch;
    EXPECT_EQ(out[3], 1.0f);
  }
}

TEST_F(PostprocessEvalTest, PresentAddsBloomThenTonemapsAndEncodesOnce) {
  // Two scene texels, with 64 in the first texel's blue to force saturation and an alpha of 0.25
  // that the output must replace with 1.
  const float scene[] = {0.0f, 0.5f, 64.0f, 0.25f, 1.0f, 0.0f, 2.0f, 1.0f};
  const float bloom[] = {0.5f, 0.5f, 0.5f, 1.0f};
  gpu::Handle<WGPUTexture> sceneTexture = makeHalfTexture(ctx(), 2, 1, scene);
  gpu::Handle<WGPUTexture> bloomTexture = makeHalfTexture(ctx(), 1, 1, bloom);
  gpu::Handle<WGPUTextureView> sceneView = defaultView(sceneTexture.get());
  gpu::Handle<WGPUTextureView> bloomView = defaultView(bloomTexture.get());
  // Reference for the present pass: a rational filmic curve clamped to [0, 1], followed by the
  // sRGB transfer function.
  const auto display = [](double x) {
    const double mapped =
        std::clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
    return mapped <= 0.0031308 ? mapped * 12.92 : 1.055 * std::pow(mapped, 1.0 / 2.4) - 0.055;
  };
  for (float strength : {0.7f, -1.0f}) {
    SCOPED_TRACE(strength);
    gpu::Handle<WGPUBuffer> block = uniform(shaders::PresentParams{strength}, 16);
    const BindingResource resources[] = {{0, nullptr, sceneView.get()},
                                         {1, nullptr, bloomView.get()},
                                         {2, nullptr, nullptr, sampler_.get()},
                                         {3, block.get()}};
    const std::vector<float> out = draw(Program::Present, 2, 1, resources);
    // The single bloom texel adds 0.5 times the strength floored at 0: 0.35 for strength 0.7, and
    // nothing for -1.
    const double added = 0.5 * std::max(strength, 0.0f);
    for (int texel = 0; texel < 2; ++texel) {
      for (int ch = 0; ch < 3; ++ch) {
        // The 1 x 1 bloom texture gives both scene texels the same added value.
        EXPECT_NEAR(out[texel * 4 + ch], display(scene[texel * 4 + ch] + added), 2e-5)
            << texel << "/" << ch;
      }
      EXPECT_EQ(out[texel * 4 + 3], 1.0f);
    }
    if (strength < 0.0f) {
      EXPECT_EQ(out[0], 0.0f);  // HDR 0 without bloom is black
    }
    // A large value saturates: 1.055 * 1 - 0.055 is 1 to within an f32 ulp.
    EXPECT_NEAR(out[2], 1.0f, 1.2e-7);
  }
}

TEST_F(PostprocessEvalTest, CopyLinearCopiesEveryTexelWithItsAlpha) {
  // The values include 1024, zero and fractional alphas, all exact in half precision, so the copy
  // must return them bit for bit.
  const float texels[] = {0.5f, 2.0f, 1024.0f, 0.25f, 0.0f, 0.125f, 3.0f, 0.75f,
                          8.0f, 0.0f, 0.5f,    0.0f,  1.0f, 1.0f,   1.0f, 1.0f};
  gpu::Handle<WGPUTexture> texture = makeHalfTexture(ctx(), 2, 2, texels);
  gpu::Handle<WGPUTextureView> view = defaultView(texture.get());
  const BindingResource resources[] = {{0, nullptr, view.get()}};
  const std::vector<float> out = draw(Program::CopyLinear, 2, 2, resources);
  // Two by two texels with four channels each gives 16 floats.
  ASSERT_EQ(out.size(), std::size(texels));
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], texels[i]) << i;
}

// Triangles with smoothly varying, uneven colours over a 4x target, so edge pixels hold
// samples of different values.
constexpr std::string_view kSampledTriangles = R"(
struct Out {
  @builtin(position) position: vec4f,
  @location(0) color: vec4f,
}

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> Out {
  var corners = array<vec2f, 6>(vec2f(-0.93, -0.71), vec2f(0.87, -0.9), vec2f(0.11, 0.97),
                                vec2f(-1.0, 0.33), vec2f(0.61, 0.77), vec2f(0.41, -0.57));
  var out: Out;
  out.position = vec4f(corners[index], 0.0, 1.0);
  let c = corners[index];
  // Alpha 0 over the opaque clear marks the edge pixels: their alpha is between 0 and 1.
  out.color = vec4f(c.x * 3.71 + 4.0, c.y * 0.137 + 0.3, 0.01 * f32(index) + 0.0013, 0.0);
  return out;
}

@fragment
fn fs_main(in: Out) -> @location(0) vec4f {
  return in.color;
}
)";

// The glass pass resolves its samples with glass_resolve instead of the driver's resolve; both
// must write the same bits.
TEST_F(PostprocessEvalTest, GlassResolveWritesWhatTheDriversResolveWrites) {
  constexpr uint32_t kSize = 23;
  // Four samples per texel. TextureBinding lets glass_resolve read the samples that the triangle
  // pass renders into.
  gpu::Handle<WGPUTexture> samples =
      dezaz::makeTexture(ctx().device(), "qd.test.samples",
                         {kSize, kSize, WGPUTextureFormat_RGBA16Float,
                          WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding, 4});
  gpu::Handle<WGPUTextureView> samplesView = defaultView(samples.get());
  gpu::HeadlessTarget driverResolved(ctx(), kSize, kSize, WGPUTextureFormat_RGBA16Float);

  gpu::Handle<WGPUShaderModule> module = compileClean(ctx(), kSampledTriangles, "triangles");
  // Four samples to match the texture; the triangles' own module supplies the shaders.
  const PipelineShape shape{"triangles",      Program::GlassResolve, WGPUTextureFormat_RGBA16Float,
                            Blend::None,      WGPUCullMode_None,     4,
                            VertexInput::None};
  gpu::Handle<WGPURenderPipeline> triangles =
      makeRenderPipeline(ctx(), module.get(), nullptr, shape, "vs_main");
  // The driver resolves the samples into driverResolved when the pass ends.
  const WGPURenderPassColorAttachment color =
      dezaz::colorAttachment(samplesView.get(), driverResolved.view(), WGPULoadOp_Clear);
  WGPURenderPassDescriptor desc = {};
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &color;
  gpu::Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(ctx().device(), nullptr));
  gpu::Handle<WGPURenderPassEncoder> pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &desc));
  wgpuRenderPassEncoderSetPipeline(pass.get(), triangles.get());
  // Six vertices make the shader's two triangles.
  wgpuRenderPassEncoderDraw(pass.get(), 6, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
  gpu::Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(ctx().queue(), 1, list);
  const std::vector<uint8_t> expected = driverResolved.readPixels(ctx());

  gpu::HeadlessTarget resolved(ctx(), kSize, kSize, WGPUTextureFormat_RGBA16Float);
  // The resolve pipeline is single-sampled. It reads the multisampled view at binding 0 and writes
  // one value per texel.
  const ProgramPipeline resolve =
      makeProgramPipeline(ctx(), {"dezaz.glass_resolve", Program::GlassResolve, resolved.format(),
                                  Blend::None, WGPUCullMode_None, 1, VertexInput::None});
  const BindingResource resources[] = {{0, nullptr, samplesView.get()}};
  gpu::Handle<WGPUBindGroup> group = makeBindGroup(ctx(), resolve.groupLayout.get(), resources);
  drawFullscreen(ctx(), resolve.pipeline.get(), group.get(), resolved.view());
  const std::vector<uint8_t> actual = resolved.readPixels(ctx());

  // Edge pixels mix samples of different values: the comparison covers a real average.
  const std::vector<float> halves = readHalfPixels(ctx(), resolved);
  int mixed = 0;
  // Alpha strictly between 0 and 1 only arises where triangle samples with alpha 0 were averaged
  // with the opaque clear.
  for (size_t i = 0; i < halves.size(); i += 4)
    mixed += halves[i + 3] > 0.0f && halves[i + 3] < 1.0f;
  // More than five mixed texels ensures the byte comparison covers a real average of samples and
  // not only uniform texels.
  EXPECT_GT(mixed, 5);
  // The bytes must be identical to the driver's resolve.
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace qd::test
