// The baked studio on the real device: level 0 against an independent C++ evaluation of the
// analytic studio, every level fully written, each coarser level the blur of the one above as
// recomputed on the CPU, and the two samplers' addressing and mip filtering.
#include "dezaz/environment_bake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gpu/readback.h"
#include "shaders/programs.h"
#include "support/gpu_test.h"
#include "tests/shaders/shader_gpu.h"
#include "tests/support/studio_reference.h"

namespace qd::dezaz {
namespace {

using gpu::Handle;

using test::studio::directionFromEquirect;
using test::studio::equirectUv;
using test::studio::kKeyPanelDirection;
using test::studio::Rgb;
using test::studio::Vec3;

// ---- Reading the studio back ------------------------------------------------------------------

struct Level {
  uint32_t width = 0;
  uint32_t height = 0;
  // Four floats per texel, row-major, top row first.
  std::vector<float> rgba;

  const float* texel(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

Level readLevel(gpu::GpuContext& context, WGPUTexture texture, uint32_t mip) {
  Level level;
  level.width = kEnvironmentWidth >> mip;
  level.height = kEnvironmentHeight >> mip;
  const uint32_t pitch = gpu::paddedBytesPerRow(level.width, kHdrFormat);
  const uint64_t size = uint64_t(pitch) * level.height;

  WGPUBufferDescriptor bufferDesc = {};
  bufferDesc.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
  bufferDesc.size = size;
  Handle<WGPUBuffer> buffer(wgpuDeviceCreateBuffer(context.device(), &bufferDesc));
  WGPUTexelCopyTextureInfo source = {};
  source.texture = texture;
  source.mipLevel = mip;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination = {};
  destination.buffer = buffer.get();
  destination.layout.bytesPerRow = pitch;
  destination.layout.rowsPerImage = level.height;
  const WGPUExtent3D extent = {level.width, level.height, 1};
  Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer submission = commands.get();
  wgpuQueueSubmit(context.queue(), 1, &submission);

  const std::vector<uint8_t> bytes = gpu::readBuffer(context, buffer.get(), 0, size);
  if (bytes.size() != size) return level;
  level.rgba.resize(size_t(level.width) * level.height * 4);
  for (uint32_t y = 0; y < level.height; ++y) {
    for (uint32_t i = 0; i < level.width * 4; ++i) {
      uint16_t half;
      std::memcpy(&half, bytes.data() + size_t(y) * pitch + i * 2, 2);
      level.rgba[size_t(y) * level.width * 4 + i] = test::halfToFloat(half);
    }
  }
  return level;
}

// Half precision keeps 11 significant bits; the device's transcendentals add a little more.
constexpr double kRelativeTolerance = 3e-3;
constexpr double kAbsoluteTolerance = 2e-6;

bool matches(double actual, double expected) {
  return std::abs(actual - expected) <=
         kAbsoluteTolerance + kRelativeTolerance * std::abs(expected);
}

class EnvironmentBakeTest : public test::GpuTest {
 public:
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    if (HasFatalFailure()) return;
    WGPUDevice device = ctx().device();
    environmentSampler_.reset(createEnvironmentSampler(device));
    sceneSampler_.reset(createSceneSampler(device));
    // Copy-source only so the test can read the levels back.
    studio_.reset(createStudioTexture(device, WGPUTextureUsage_CopySrc));
    ctx().pushErrorScope(WGPUErrorFilter_Validation);
    bakeEnvironment(device, ctx().queue(), studio_.get(), environmentSampler_.get());
    bakeError_ = ctx().popErrorScope();
    for (uint32_t mip = 0; mip < kEnvironmentMipLevels; ++mip) {
      levels_[mip] = readLevel(ctx(), studio_.get(), mip);
    }
  }
  static void TearDownTestSuite() {
    levels_ = {};
    studio_.reset();
    sceneSampler_.reset();
    environmentSampler_.reset();
    GpuTest::TearDownTestSuite();
  }

 protected:
  static inline Handle<WGPUSampler> environmentSampler_;
  static inline Handle<WGPUSampler> sceneSampler_;
  static inline Handle<WGPUTexture> studio_;
  static inline std::optional<std::string> bakeError_;
  static inline std::array<Level, kEnvironmentMipLevels> levels_;
};

TEST_F(EnvironmentBakeTest, BakesWithoutValidationErrors) {
  EXPECT_EQ(bakeError_.value_or(""), "");
}

// Every bake target is cleared to (0, 0, 0, 1) and the studio itself starts at zero; the studio
// is nowhere black (even the darkest wall stays above zero), so a texel at either value means a
// draw or a copy went missing.
TEST_F(EnvironmentBakeTest, EveryTexelOfEveryLevelIsWritten) {
  for (uint32_t mip = 0; mip < kEnvironmentMipLevels; ++mip) {
    const Level& level = levels_[mip];
    ASSERT_EQ(level.rgba.size(), size_t(level.width) * level.height * 4) << "level " << mip;
    uint32_t unwritten = 0;
    for (uint32_t y = 0; y < level.height; ++y) {
      for (uint32_t x = 0; x < level.width; ++x) {
        const float* t = level.texel(x, y);
        const bool written =
            t[0] > 0.0f && t[1] > 0.0f && t[2] > 0.0f && std::abs(t[3] - 1.0f) < 2e-3f;
        if (!written && unwritten++ == 0) {
          ADD_FAILURE() << "level " << mip << " texel (" << x << ", " << y << ") = (" << t[0]
                        << ", " << t[1] << ", " << t[2] << ", " << t[3] << ")";
        }
      }
    }
    EXPECT_EQ(unwritten, 0u) << "level " << mip;
  }
}

const float* texelToward(const Level& level, const Vec3& direction) {
  const auto uv = equirectUv(direction);
  return level.texel(std::min(uint32_t(uv[0] * level.width), level.width - 1),
                     std::min(uint32_t(uv[1] * level.height), level.height - 1));
}

// The key panel's full intensity of 20 is compressed to just below 1 and nothing in the studio
// is brighter; straight up is the dark ceiling, close to 0.
TEST_F(EnvironmentBakeTest, KeyPanelCentreIsTheBrightestAndTheZenithIsDark) {
  const Level& level = levels_[0];
  ASSERT_FALSE(level.rgba.empty());
  const float* key = texelToward(level, kKeyPanelDirection);
  EXPECT_GT(key[2], 0.9f);
  EXPECT_LT(key[2], 1.0f);
  float brightest = 0.0f;
  for (size_t i = 2; i < level.rgba.size(); i += 4) brightest = std::max(brightest, level.rgba[i]);
  EXPECT_EQ(brightest, key[2]);
  const float* zenith = texelToward(level, {0.0, 1.0, 0.0});
  for (int ch = 0; ch < 3; ++ch) EXPECT_LT(zenith[ch], 0.002f) << ch;
}

TEST_F(EnvironmentBakeTest, LevelZeroMatchesTheAnalyticStudioEverywhere) {
  const Level& level = levels_[0];
  ASSERT_FALSE(level.rgba.empty());
  uint32_t mismatches = 0;
  for (uint32_t y = 0; y < level.height; ++y) {
    for (uint32_t x = 0; x < level.width; ++x) {
      const Rgb expected = test::studio::radiance(
          directionFromEquirect((x + 0.5) / level.width, (y + 0.5) / level.height));
      const float* actual = level.texel(x, y);
      for (int ch = 0; ch < 3; ++ch) {
        if (matches(actual[ch], expected[ch])) continue;
        if (mismatches++ < 5) {
          ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << ch << ": baked "
                        << actual[ch] << ", expected " << expected[ch];
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// The blur step on the CPU: bilinear fetches that repeat in u and clamp in v, as the environment
// sampler does, at the five taps with their fixed weights.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<double> rgba;
};

Image imageOf(const Level& level) {
  return {level.width, level.height, std::vector<double>(level.rgba.begin(), level.rgba.end())};
}

std::array<double, 4> sampleBilinear(const Image& image, double u, double v) {
  const double x = u * image.width - 0.5;
  const double y = v * image.height - 0.5;
  const double x0 = std::floor(x);
  const double y0 = std::floor(y);
  const double fx = x - x0;
  const double fy = y - y0;
  const auto column = [&](double i) {
    const int64_t w = image.width;
    return uint32_t(((int64_t(i) % w) + w) % w);
  };
  const auto row = [&](double j) {
    return uint32_t(std::clamp<int64_t>(int64_t(j), 0, int64_t(image.height) - 1));
  };
  const uint32_t xs[2] = {column(x0), column(x0 + 1)};
  const uint32_t ys[2] = {row(y0), row(y0 + 1)};
  const double wx[2] = {1.0 - fx, fx};
  const double wy[2] = {1.0 - fy, fy};
  std::array<double, 4> out{};
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      const double* t = &image.rgba[(size_t(ys[j]) * image.width + xs[i]) * 4];
      for (int c = 0; c < 4; ++c) out[c] += wx[i] * wy[j] * t[c];
    }
  }
  return out;
}

// One pass into a width x height target; the texel size is the target's.
Image blurPass(const Image& source, uint32_t width, uint32_t height, bool horizontal) {
  constexpr double kCentreWeight = 0.2270270270;
  constexpr double kOffsets[2] = {1.3846153846, 3.2307692308};
  constexpr double kWeights[2] = {0.3162162162, 0.0702702703};
  constexpr double kRadius = 1.15;
  Image out{width, height, std::vector<double>(size_t(width) * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    const double v = (y + 0.5) / height;
    // Only the horizontal pass widens towards the poles.
    const double scale = horizontal ? 1.0 / std::max(std::sin(v * M_PI), 0.15) : 1.0;
    const double stepU = horizontal ? kRadius * scale / width : 0.0;
    const double stepV = horizontal ? 0.0 : kRadius / height;
    for (uint32_t x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      std::array<double, 4> sum = sampleBilinear(source, u, v);
      for (double& c : sum) c *= kCentreWeight;
      for (int tap = 0; tap < 2; ++tap) {
        const auto ahead =
            sampleBilinear(source, u + stepU * kOffsets[tap], v + stepV * kOffsets[tap]);
        const auto behind =
            sampleBilinear(source, u - stepU * kOffsets[tap], v - stepV * kOffsets[tap]);
        for (int c = 0; c < 4; ++c) sum[c] += (ahead[c] + behind[c]) * kWeights[tap];
      }
      std::copy(sum.begin(), sum.end(), &out.rgba[(size_t(y) * width + x) * 4]);
    }
  }
  return out;
}

// Each level, recomputed on the CPU from the level above as the device stored it, within the
// precision of half-float intermediates and the device's bilinear weights.
TEST_F(EnvironmentBakeTest, EachLevelIsTheSeparableBlurOfTheLevelAbove) {
  for (uint32_t mip = 1; mip < kEnvironmentMipLevels; ++mip) {
    SCOPED_TRACE(mip);
    const Level& above = levels_[mip - 1];
    const Level& level = levels_[mip];
    ASSERT_FALSE(above.rgba.empty());
    ASSERT_FALSE(level.rgba.empty());
    const Image horizontal = blurPass(imageOf(above), level.width, level.height, true);
    const Image expected = blurPass(horizontal, level.width, level.height, false);
    uint32_t mismatches = 0;
    for (size_t i = 0; i < level.rgba.size(); ++i) {
      const double error = std::abs(level.rgba[i] - expected.rgba[i]);
      if (error <= 2e-3 + 3e-3 * std::abs(expected.rgba[i])) continue;
      if (mismatches++ < 5) {
        ADD_FAILURE() << "texel " << i / 4 << " channel " << i % 4 << ": baked " << level.rgba[i]
                      << ", expected " << expected.rgba[i];
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

// ---- The samplers -----------------------------------------------------------------------------

constexpr char kProbeProgram[] = R"(
@group(0) @binding(0) var environment: texture_2d<f32>;
@group(0) @binding(1) var probeSampler: sampler;
// Per output pixel: (u, v, lod, unused).
@group(0) @binding(2) var<uniform> probes: array<vec4f, 8>;

@fragment
fn fs_main(@builtin(position) position: vec4f) -> @location(0) vec4f {
  let probe = probes[u32(position.x)];
  return textureSampleLevel(environment, probeSampler, probe.xy, probe.z);
}
)";

constexpr uint32_t kProbeCount = 8;
using Probes = std::array<std::array<float, 4>, kProbeCount>;

std::vector<float> sampleStudio(gpu::GpuContext& context, WGPUTexture studio, WGPUSampler sampler,
                                const Probes& probes) {
  const std::string source =
      std::string(*shaders::moduleSource("fullscreen/fullscreen")) + kProbeProgram;
  auto module = test::compileClean(context, source, "qd.test.env_probe");
  const LayoutEntry entries[] = {{BindingKind::Texture, kFragment},
                                 {BindingKind::Sampler, kFragment},
                                 {BindingKind::Uniform, kFragment, sizeof(Probes)}};
  auto layout = makeBindGroupLayout(context.device(), "qd.test.env_probe_bgl", entries);
  auto pipelineLayout = makePipelineLayout(context.device(), "qd.test.env_probe", layout.get());
  const test::PipelineShape shape = {
      "qd.test.env_probe",    shaders::Program::EnvBlur, WGPUTextureFormat_RGBA32Float,
      test::Blend::None,      WGPUCullMode_None,         1,
      test::VertexInput::None};
  auto pipeline = test::makeRenderPipeline(context, module.get(), pipelineLayout.get(), shape,
                                           shaders::kFullscreenVertexEntry);
  auto uniforms = test::makeBuffer(context, WGPUBufferUsage_Uniform, &probes, sizeof(probes));
  Handle<WGPUTextureView> view = makeView(studio);
  auto group = makeBindGroup(context.device(), "qd.test.env_probe_bg", layout.get(),
                             {view.get(), sampler, uniforms.get()});
  gpu::HeadlessTarget target(context, kProbeCount, 1, WGPUTextureFormat_RGBA32Float);
  test::drawFullscreen(context, pipeline.get(), group.get(), target.view());
  return test::readFloatPixels(context, target);
}

float blueOf(const std::vector<float>& pixels, uint32_t probe) {
  return pixels[probe * 4 + 2];
}

// Probe points are exact binary fractions so that u and u + 1 land on the same sub-texel spot.
// (0.625, 0.375) lies on the key panel, far from the dark seam at u = 1.
constexpr float kPanelU = 0.625f;
constexpr float kPanelV = 0.375f;
// Just above the panel's top edge, where neighbouring mips differ most.
constexpr float kEdgeV = 0.3125f;

TEST_F(EnvironmentBakeTest, EnvironmentSamplerWrapsAroundTheHorizonAndClampsAtThePoles) {
  const Probes probes = {{
      {kPanelU, kPanelV, 0, 0},
      {kPanelU + 1.0f, kPanelV, 0, 0},
      {1.0f, kPanelV, 0, 0},
      {kPanelU, -0.25f, 0, 0},
      {kPanelU, 0.0f, 0, 0},
      {kPanelU, 0.75f, 0, 0},
      {kPanelU, kEdgeV, 3.5f, 0},
      {kPanelU, kEdgeV, 3.0f, 0},
  }};
  const std::vector<float> at =
      sampleStudio(ctx(), studio_.get(), environmentSampler_.get(), probes);
  ASSERT_EQ(at.size(), kProbeCount * 4);
  // u wraps: one turn further round is the same place, not the edge texel a clamp would give.
  EXPECT_NEAR(blueOf(at, 1), blueOf(at, 0), 1e-3 * blueOf(at, 0));
  EXPECT_GT(std::abs(blueOf(at, 2) - blueOf(at, 0)), 0.5f);
  // v clamps: above the zenith is the zenith row, not the lower hemisphere a repeat would give.
  EXPECT_NEAR(blueOf(at, 3), blueOf(at, 4), 1e-3 * blueOf(at, 4));
  EXPECT_GT(std::abs(blueOf(at, 5) - blueOf(at, 4)), 10 * std::abs(blueOf(at, 3) - blueOf(at, 4)));

  // Mips blend linearly: lod 3.5 is halfway between levels 3 and 4.
  const Probes lodProbes = {{{kPanelU, kEdgeV, 4.0f, 0}}};
  const std::vector<float> level4 =
      sampleStudio(ctx(), studio_.get(), environmentSampler_.get(), lodProbes);
  ASSERT_EQ(level4.size(), kProbeCount * 4);
  const float level3 = blueOf(at, 7);
  ASSERT_GT(std::abs(blueOf(level4, 0) - level3), 0.01f) << "probe does not tell the levels apart";
  EXPECT_NEAR(blueOf(at, 6), 0.5f * (level3 + blueOf(level4, 0)), 0.01f * level3);
}

TEST_F(EnvironmentBakeTest, SceneSamplerClampsAndPicksTheNearestMip) {
  const Probes probes = {{
      {kPanelU + 1.0f, kPanelV, 0, 0},
      {1.0f, kPanelV, 0, 0},
      {kPanelU, kPanelV, 0, 0},
      {kPanelU, kEdgeV, 3.25f, 0},
      {kPanelU, kEdgeV, 3.0f, 0},
      {kPanelU, kEdgeV, 3.75f, 0},
      {kPanelU, kEdgeV, 4.0f, 0},
  }};
  const std::vector<float> at = sampleStudio(ctx(), studio_.get(), sceneSampler_.get(), probes);
  ASSERT_EQ(at.size(), kProbeCount * 4);
  EXPECT_NEAR(blueOf(at, 0), blueOf(at, 1), 1e-3 * blueOf(at, 1));
  EXPECT_GT(std::abs(blueOf(at, 0) - blueOf(at, 2)), 0.5f);
  EXPECT_FLOAT_EQ(blueOf(at, 3), blueOf(at, 4));
  EXPECT_FLOAT_EQ(blueOf(at, 5), blueOf(at, 6));
  EXPECT_GT(std::abs(blueOf(at, 4) - blueOf(at, 6)), 0.01f);
}

}  // namespace
}  // namespace qd::dezaz
