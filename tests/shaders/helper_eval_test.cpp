// The shared helpers evaluated on the device and compared with C++ references: a test entry
// point is appended to the module text and writes its results to a storage buffer.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "dezaz/optics.h"
#include "shader_gpu.h"
#include "shaders/programs.h"
#include "support/gpu_test.h"
#include "tests/support/ulp_distance.h"

namespace qd::test {
namespace {

// A missing module is recorded as a non-fatal failure, and an empty string is returned, so the
// caller still gets text to concatenate.
std::string moduleText(std::string_view path) {
  const auto text = shaders::moduleSource(path);
  EXPECT_TRUE(text.has_value()) << path;
  return text ? std::string(*text) : std::string();
}

// Copies the values byte for byte into a read-only storage binding at slot 0. T's layout must
// match the WGSL array element the shader declares.
template <typename T>
ComputeInput storageInput(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return {0, Slot::ReadOnlyStorage, std::move(bytes)};
}

class HelperEvalTest : public GpuTest {};

TEST_F(HelperEvalTest, SrgbTransfersFollowTheirBranchesAroundTheThresholds) {
  // The inputs bracket both transfer thresholds, 0.0031308 for encoding and 0.04045 for decoding,
  // with values just below, at and above each.
  const std::vector<float> inputs = {0.0f,       0.001f,   0.0031307f, 0.0031308f,
                                     0.0031309f, 0.04044f, 0.04045f,   0.04046f,
                                     0.2f,       0.5f,     1.0f};
  const std::string source = moduleText("color/index") + std::string(kComputeOutputDeclaration) +
                             R"(
@group(0) @binding(0) var<storage, read> inputs: array<f32>;
@compute @workgroup_size(1) fn qd_test_main() {
  for (var i = 0u; i < arrayLength(&inputs); i++) {
    let x = inputs[i];
    qdOut[2u * i] = bitcast<u32>(linearToSrgb(x));
    qdOut[2u * i + 1u] = bitcast<u32>(srgbToLinear(x));
  }
})";
  const ComputeInput buffers[] = {storageInput(inputs)};
  // Two words per input: slot 2i holds linearToSrgb(x) and slot 2i+1 holds srgbToLinear(x).
  const auto out = runCompute(ctx(), source, buffers, 2 * inputs.size());
  ASSERT_EQ(out.size(), 2 * inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const float x = inputs[i];
    SCOPED_TRACE(x);
    const float toSrgb = asFloat(out[2 * i]);
    const float toLinear = asFloat(out[2 * i + 1]);
    // The branch is chosen with the same inclusive threshold as the reference: 0.0031308 takes the
    // linear branch and 0.0031309 takes the power branch.
    if (x <= 0.0031308f) {
      // The linear branch is one correctly rounded multiply: exact.
      EXPECT_EQ(toSrgb, x * 12.92f);
    } else {
      // The power branch is checked against a double-precision reference, with an absolute
      // tolerance of 2e-6.
      EXPECT_NEAR(toSrgb, 1.055 * std::pow(double{x}, 1.0 / 2.4) - 0.055, 2e-6);
    }
    if (x <= 0.04045f) {
      // The decode's linear branch may differ from the float quotient by at most two ulps.
      EXPECT_LE(ulpDistance(toLinear, x / 12.92f), 2);
    } else {
      EXPECT_NEAR(toLinear, std::pow((double{x} + 0.055) / 1.055, 2.4), 2e-6);
    }
  }
}

TEST_F(HelperEvalTest, AcesTonemapIsZeroAtZeroAndSaturatesAtOne) {
  // The inputs run from zero through mid-grey 0.18 to the half-float maximum 65504 and far beyond,
  // where the clamp must hold the result at 1.
  const std::vector<float> inputs = {0.0f, 0.05f, 0.18f, 1.0f, 4.0f, 100.0f, 65504.0f, 1e6f, 1e18f};
  const std::string source = moduleText("color/index") + std::string(kComputeOutputDeclaration) +
                             R"(
@group(0) @binding(0) var<storage, read> inputs: array<f32>;
@compute @workgroup_size(1) fn qd_test_main() {
  for (var i = 0u; i < arrayLength(&inputs); i++) {
    let mapped = tonemapAces(vec3f(inputs[i], 2.0 * inputs[i], 0.0));
    qdOut[2u * i] = bitcast<u32>(mapped.r);
    qdOut[2u * i + 1u] = bitcast<u32>(mapped.g);
  }
})";
  const ComputeInput buffers[] = {storageInput(inputs)};
  const auto out = runCompute(ctx(), source, buffers, 2 * inputs.size());
  ASSERT_EQ(out.size(), 2 * inputs.size());
  // The reference curve is computed in double and clamped to [0, 1]. At x = 1 it gives 2.54 / 3.16
  // ≈ 0.804. The green channel is fed 2x, so its reference is taken at 2x.
  const auto aces = [](double x) {
    return std::clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    EXPECT_NEAR(asFloat(out[2 * i]), aces(inputs[i]), 2e-6);
    EXPECT_NEAR(asFloat(out[2 * i + 1]), aces(2.0 * inputs[i]), 2e-6);
  }
  // At zero the numerator vanishes while the denominator stays at 0.14, so the red result must be
  // exactly 0.
  EXPECT_EQ(asFloat(out[0]), 0.0f);
  // Beyond x ~ 4.6 the curve exceeds 1 on its way to 2.51 / 2.43; the clamp holds it at 1.
  for (std::size_t i = 5; i < inputs.size(); ++i) EXPECT_EQ(asFloat(out[2 * i]), 1.0f);
}

TEST_F(HelperEvalTest, EquirectMappingsMatchTheAxesAndInvertEachOther) {
  struct Direction {
    float x, y, z;
  };
  // The cases cover the axis directions, both poles and non-unit vectors such as (2, 1, 3). The
  // non-unit cases check that the round trip returns a normalised direction.
  const std::vector<Direction> directions = {{1, 0, 0},
                                             {0, 0, 1},
                                             {0, 1, 0},
                                             {0, -1, 0},
                                             {0, 0, -1},
                                             {0.3f, 0.4f, -0.5f},
                                             {-0.7f, -0.2f, 0.6f},
                                             {2.0f, 1.0f, 3.0f},
                                             {-1.0f, 0.5f, -0.25f}};
  std::vector<float> packed;
  // Each direction is padded to four floats to match the 16-byte stride of array<vec4f>; w is
  // unused.
  for (const Direction& d : directions) packed.insert(packed.end(), {d.x, d.y, d.z, 0.0f});
  const std::string source = moduleText("environment/environment-map-common") +
                             std::string(kComputeOutputDeclaration) + R"(
@group(0) @binding(0) var<storage, read> inputs: array<vec4f>;
@compute @workgroup_size(1) fn qd_test_main() {
  for (var i = 0u; i < arrayLength(&inputs); i++) {
    let uv = equirect_uv(inputs[i].xyz);
    let back = direction_from_equirect(uv);
    qdOut[5u * i] = bitcast<u32>(uv.x);
    qdOut[5u * i + 1u] = bitcast<u32>(uv.y);
    qdOut[5u * i + 2u] = bitcast<u32>(back.x);
    qdOut[5u * i + 3u] = bitcast<u32>(back.y);
    qdOut[5u * i + 4u] = bitcast<u32>(back.z);
  }
})";
  const ComputeInput buffers[] = {storageInput(packed)};
  // Five words per direction: u, v, then the x, y, z of the decoded direction.
  const auto out = runCompute(ctx(), source, buffers, 5 * directions.size());
  ASSERT_EQ(out.size(), 5 * directions.size());
  constexpr double kPi = 3.141592653589793;
  for (std::size_t i = 0; i < directions.size(); ++i) {
    const Direction& d = directions[i];
    SCOPED_TRACE(i);
    const double length = std::sqrt(double{d.x} * d.x + double{d.y} * d.y + double{d.z} * d.z);
    // u = atan2(z, x) / 2π + 0.5, so +z gives (π/2) / 2π + 0.5 = 0.75. v = acos(y) / π, so +y
    // gives 0 and -y gives 1.
    const double u = std::atan2(d.z / length, d.x / length) / (2 * kPi) + 0.5;
    const double v = std::acos(d.y / length) / kPi;
    // u is undefined at the poles, where every u names the same direction.
    if (d.x != 0.0f || d.z != 0.0f) {
      EXPECT_NEAR(asFloat(out[5 * i]), u, 2e-6);
    }
    // The device's acos is good to about 1.5e-4 rad, a fortieth of a level-0 texel.
    EXPECT_NEAR(asFloat(out[5 * i + 1]), v, 1e-4);
    // The round trip must return the unit direction within 5e-4 per component.
    EXPECT_NEAR(asFloat(out[5 * i + 2]), d.x / length, 5e-4);
    EXPECT_NEAR(asFloat(out[5 * i + 3]), d.y / length, 5e-4);
    EXPECT_NEAR(asFloat(out[5 * i + 4]), d.z / length, 5e-4);
  }
  // The telling values by hand: +x is (0.5, 0.5), +z is (0.75, 0.5), +y has v = 0, -y v = 1.
  EXPECT_NEAR(asFloat(out[0]), 0.5f, 1e-7);
  EXPECT_NEAR(asFloat(out[1]), 0.5f, 1e-7);
  // out[5] and out[6] are the uv of direction 1 (+z). out[11] is the v of direction 2 (+y) and
  // out[16] the v of direction 3 (-y).
  EXPECT_NEAR(asFloat(out[5]), 0.75f, 1e-7);
  EXPECT_NEAR(asFloat(out[6]), 0.5f, 1e-7);
  EXPECT_NEAR(asFloat(out[11]), 0.0f, 1e-7);
  EXPECT_NEAR(asFloat(out[16]), 1.0f, 1e-7);
}

TEST_F(HelperEvalTest, FullscreenTriangleUvRunsFromTopLeftToBottomRight) {
  // The fragment stage writes the interpolated uv as colour, so the readback is the uv itself.
  const std::string source = moduleText("fullscreen/fullscreen") + R"(
@fragment fn fs_main(@location(0) uv: vec2f) -> @location(0) vec4f {
  return vec4f(uv, 0.0, 1.0);
})";
  gpu::Handle<WGPUShaderModule> module = compileClean(ctx(), source, "fullscreen_uv");
  ASSERT_TRUE(module);
  // On a 3 x 3 target the pixel centres read (x + 0.5) / 3, so the middle pixel must read exactly
  // 0.5 on both axes.
  gpu::HeadlessTarget target(ctx(), 3, 3, WGPUTextureFormat_RGBA32Float);
  const PipelineShape shape{"fullscreen_uv",   shaders::Program::CopyLinear,
                            target.format(),   Blend::None,
                            WGPUCullMode_None, 1,
                            VertexInput::None};
  gpu::Handle<WGPURenderPipeline> pipeline =
      makeRenderPipeline(ctx(), module.get(), nullptr, shape, shaders::kFullscreenVertexEntry);
  drawFullscreen(ctx(), pipeline.get(), nullptr, target.view());
  const std::vector<float> pixels = readFloatPixels(ctx(), target);
  ASSERT_EQ(pixels.size(), 36u);
  // Row y = 0 reads v = 1/6, which places the uv origin at the top-left.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_NEAR(pixels[(y * 3 + x) * 4 + 0], (x + 0.5) / 3.0, 1e-6);
      EXPECT_NEAR(pixels[(y * 3 + x) * 4 + 1], (y + 0.5) / 3.0, 1e-6);
    }
  }
  EXPECT_NEAR(pixels[(1 * 3 + 1) * 4 + 0], 0.5f, 1e-6);
  EXPECT_NEAR(pixels[(1 * 3 + 1) * 4 + 1], 0.5f, 1e-6);
}

TEST_F(HelperEvalTest, LightVerticesDecodeTheirSectionFromTheGlobalIndex) {
  // The mesh the renderer draws: 24 white quads, 128 x 24 x 4 internal quads, then the fan.
  constexpr uint32_t kWhite = 24, kSlices = 24, kSegments = 4;
  // 128 wavelengths × 24 slices × 4 segments = 12288 internal quads, the same count passed to
  // decodeLightVertex.
  constexpr uint32_t kInternal = 128 * kSlices * kSegments;
  // Six vertices per quad put the first outgoing vertex at (24 + 12288) × 6 = 73872.
  constexpr uint32_t kFirstOutgoing = (kWhite + kInternal) * 6;
  // The fan has 127 × 24 = 3048 quads, one per pair of adjacent wavelengths in each slice. That
  // makes 15360 quads and 92160 vertices in all.
  constexpr uint32_t kLastVertex = (kWhite + kInternal + 127 * kSlices) * 6 - 1;
  static_assert(kLastVertex + 1 == 92160);
  struct Case {
    uint32_t vertex;
    float profile, travel;
    uint32_t spectral, white;
    float reveal;
  };
  // The expected profiles follow -1 + 2b / 24 for boundary b. Corner 2 of the first white quad
  // gives b = 1. The upper corner of internal slice 7 gives b = 8, so -1 + 16 / 24. Outgoing
  // reveal profiles sit at slice centres: slice 0 gives -23/24 and slice 23 gives 23/24.
  const Case cases[] = {
      // First white quad: corner 0 lower, corner 2 upper.
      {0, -1.0f, 0, 0, 1, -1.0f},
      {2, -1.0f + 2.0f / 24, 0, 0, 1, -1.0f + 2.0f / 24},
      // Last white quad: corner 5 lower (boundary 23), corner 4 upper (boundary 24).
      {23 * 6 + 5, -1.0f + 46.0f / 24, 0, 0, 1, -1.0f + 46.0f / 24},
      {23 * 6 + 4, 1.0f, 0, 0, 1, 1.0f},
      // Internal quad of wavelength 5, slice 7, segment 2, upper corner.
      {(kWhite + (5 * kSlices + 7) * kSegments + 2) * 6 + 1, -1.0f + 16.0f / 24, 0, 5, 0,
       -1.0f + 16.0f / 24},
      // First outgoing quad: wavelength 0 at its start, slice 0's centre as reveal profile.
      {kFirstOutgoing, 0, 0, 0, 0, -23.0f / 24},
      {kFirstOutgoing + 1, 0, 0, 1, 0, -23.0f / 24},
      // Last outgoing quad (wavelengths 126 and 127, slice 23): every corner.
      {kLastVertex - 5, 0, 0, 126, 0, 23.0f / 24},
      {kLastVertex - 3, 0, 1, 127, 0, 23.0f / 24},
      {kLastVertex - 2, 0, 0, 126, 0, 23.0f / 24},
      {kLastVertex - 1, 0, 1, 127, 0, 23.0f / 24},
      {kLastVertex, 0, 1, 126, 0, 23.0f / 24},
  };
  std::vector<uint32_t> vertices;
  for (const Case& c : cases) vertices.push_back(c.vertex);
  const std::string source = moduleText("pipelines/shared/spectral/light-vertex") +
                             std::string(kComputeOutputDeclaration) + R"(
@group(0) @binding(0) var<storage, read> inputs: array<u32>;
@compute @workgroup_size(1) fn qd_test_main() {
  for (var i = 0u; i < arrayLength(&inputs); i++) {
    let m = decodeLightVertex(inputs[i], 24u, 24u, 12288u, 4u);
    qdOut[5u * i] = bitcast<u32>(m.profile);
    qdOut[5u * i + 1u] = bitcast<u32>(m.travel);
    qdOut[5u * i + 2u] = m.spectralIndex;
    qdOut[5u * i + 3u] = m.white;
    qdOut[5u * i + 4u] = bitcast<u32>(m.revealProfile);
  }
})";
  const ComputeInput buffers[] = {storageInput(vertices)};
  const auto out = runCompute(ctx(), source, buffers, 5 * vertices.size());
  ASSERT_EQ(out.size(), 5 * vertices.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.vertex);
    EXPECT_NEAR(asFloat(out[5 * i]), c.profile, 1e-6);
    // Travel is compared exactly, because every case expects exactly 0 or 1.
    EXPECT_EQ(asFloat(out[5 * i + 1]), c.travel);
    EXPECT_EQ(out[5 * i + 2], c.spectral);
    EXPECT_EQ(out[5 * i + 3], c.white);
    EXPECT_NEAR(asFloat(out[5 * i + 4]), c.reveal, 1e-6);
  }
}

TEST_F(HelperEvalTest, SpectralLookupReadsTheTableAtTheMeshDensity) {
  struct Query {
    uint32_t index, count;
  };
  std::vector<Query> queries;
  // Queries 0 to 127 use the full density. Then come one-sample queries with indices 0, 5 and 200,
  // and 64-sample queries with indices 10, 63 and 100.
  for (uint32_t i = 0; i < 128; ++i) queries.push_back({i, 128});
  queries.push_back({0, 1});
  queries.push_back({5, 1});
  queries.push_back({200, 1});
  queries.push_back({10, 64});
  queries.push_back({63, 64});
  queries.push_back({100, 64});
  std::vector<uint32_t> packed;
  // Each query is packed as an (index, count) pair, to match array<vec2u>.
  for (const Query& q : queries) packed.insert(packed.end(), {q.index, q.count});
  const std::string source = moduleText("pipelines/shared/spectral/spectral") +
                             std::string(kComputeOutputDeclaration) + R"(
@group(0) @binding(0) var<storage, read> inputs: array<vec2u>;
@compute @workgroup_size(1) fn qd_test_main() {
  for (var i = 0u; i < arrayLength(&inputs); i++) {
    let entry = spectralSampleAt(inputs[i].x, inputs[i].y);
    for (var c = 0u; c < 4u; c++) {
      qdOut[4u * i + c] = bitcast<u32>(entry[c]);
    }
  }
})";
  const ComputeInput buffers[] = {storageInput(packed)};
  const auto out = runCompute(ctx(), source, buffers, 4 * queries.size());
  ASSERT_EQ(out.size(), 4 * queries.size());
  // The host-built table is the reference, and the shader's results must match it entry for entry.
  const auto lut = dezaz::buildSpectralLut();
  const auto entry = [&](std::size_t q) {
    return std::array<float, 4>{asFloat(out[4 * q]), asFloat(out[4 * q + 1]),
                                asFloat(out[4 * q + 2]), asFloat(out[4 * q + 3])};
  };
  // At the full density every index reads its own entry, bit for bit.
  for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(entry(i), lut[i]) << i;
  // One sample: every index reads entry 0.
  for (std::size_t q = 128; q < 131; ++q) EXPECT_EQ(entry(q), lut[0]) << q;
  // 64 samples: index 10 lies at 10 * 127 / 63 between entries 20 and 21; the last index and
  // any beyond it read entry 127 exactly.
  const double coordinate = 10.0 * 127.0 / 63.0;
  // 10 × 127 / 63 ≈ 20.159, so the blend is about 84% entry 20 and 16% entry 21.
  const double weight = coordinate - 20.0;
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(entry(131)[c], lut[20][c] * (1 - weight) + lut[21][c] * weight, 2e-5) << c;
  }
  // Index 63 of 64 maps to exactly 63 × 127 / 63 = 127. Index 100 lies beyond the range and also
  // reads entry 127.
  EXPECT_EQ(entry(132), lut[127]);
  EXPECT_EQ(entry(133), lut[127]);
}

TEST_F(HelperEvalTest, EnvironmentFetchReplacesBilinearWeightsByTheirSmoothstep) {
  // An 8 x 4 map whose red is the texel column and green the row. On the horizon (v = 0.5,
  // texel row 1.5) the fetch sits exactly between rows 1 and 2; at u = 2.75 / 8 the column is
  // 2.25, whose weight 0.25 becomes 0.15625. Rows at u = 3.5 / 8 and 4.5 / 8 land on texel
  // centres, where both weightings agree.
  constexpr uint32_t kWidth = 8, kHeight = 4;
  // Red holds the texel column and green the row, so a filtered read returns the fractional texel
  // coordinate directly.
  std::vector<float> rgba;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      rgba.insert(rgba.end(), {static_cast<float>(x), static_cast<float>(y), 0.0f, 1.0f});
    }
  }
  gpu::Handle<WGPUTexture> texture = makeHalfTexture(ctx(), kWidth, kHeight, rgba);
  gpu::Handle<WGPUTextureView> view = defaultView(texture.get());
  gpu::Handle<WGPUSampler> sampler = makeSceneSampler(ctx());
  const std::vector<float> us = {2.75f / 8, 3.5f / 8, 4.5f / 8};
  const std::string source = moduleText("environment/environment-map-common") +
                             std::string(kComputeOutputDeclaration) + R"(
@group(0) @binding(0) var<storage, read> inputs: array<f32>;
@group(0) @binding(1) var env: texture_2d<f32>;
@group(0) @binding(2) var envSampler: sampler;
@compute @workgroup_size(1) fn qd_test_main() {
  for (var i = 0u; i < arrayLength(&inputs); i++) {
    let direction = direction_from_equirect(vec2f(inputs[i], 0.5));
    let value = sample_env(env, envSampler, direction, 0.0, vec2f(8.0, 4.0));
    qdOut[2u * i] = bitcast<u32>(value.r);
    qdOut[2u * i + 1u] = bitcast<u32>(value.g);
  }
})";
  // The storage bytes are built by hand here, because this binding list also carries a texture and
  // a sampler.
  std::vector<uint8_t> bytes(us.size() * 4);
  std::memcpy(bytes.data(), us.data(), bytes.size());
  // The slots match the @binding numbers 0, 1 and 2 declared in the appended shader text.
  const ComputeInput inputs[] = {{0, Slot::ReadOnlyStorage, bytes},
                                 {1, Slot::Texture, {}, view.get()},
                                 {2, Slot::Sampler, {}, nullptr, sampler.get()}};
  const auto out = runCompute(ctx(), source, inputs, 2 * us.size());
  ASSERT_EQ(out.size(), 2 * us.size());
  // The filter's sub-texel weights are quantised; the bilinear answer (2.25) is far outside.
  EXPECT_NEAR(asFloat(out[0]), 2.15625f, 0.01f);
  // out[2] and out[4] are red at u = 3.5/8 and 4.5/8, which land on columns 3 and 4 exactly.
  EXPECT_NEAR(asFloat(out[2]), 3.0f, 0.01f);
  EXPECT_NEAR(asFloat(out[4]), 4.0f, 0.01f);
  // Every probe lies on the horizon, halfway between rows 1 and 2, so green must read 1.5 for all
  // three.
  for (std::size_t i = 0; i < us.size(); ++i) EXPECT_NEAR(asFloat(out[2 * i + 1]), 1.5f, 0.01f);
}

// This host copy of the shader's integer hash uses shift-xor and multiply steps, which wrap modulo
// 2^32 in uint32_t.
uint32_t hashU32Bits(uint32_t value) {
  uint32_t m = value;
  m ^= m >> 16;
  m *= 0x7feb352du;
  m ^= m >> 15;
  m *= 0x846ca68bu;
  m ^= m >> 16;
  return m;
}

// The low 24 bits divided by 2^24 give a value in [0, 1) that float holds exactly, so the device
// result can be compared for equality.
float hashU32Reference(uint32_t value) {
  return static_cast<float>(hashU32Bits(value) & 0x00ffffffu) / 16777216.0f;
}

// The sine is taken in double, rounded to float, scaled, and reduced to its fractional part with
// floor, so the result lies in [0, 1).
float hash11Reference(float value) {
  const float scaled = value * 127.1f;
  const float s = static_cast<float>(std::sin(static_cast<double>(scaled)));
  const float amplified = s * 43758.5453f;
  return amplified - std::floor(amplified);
}

TEST_F(HelperEvalTest, DustHashesMatchTheirReferences) {
  // The integers include 0 and the all-ones word 0xffffffff. The shader's first loop reads exactly
  // eight integers, so this list must keep eight entries.
  const std::vector<uint32_t> integers = {0u,          1u,          2u,          2200u,
                                          0x9e3779b9u, 0xa511e9b3u, 0xdeadbeefu, 0xffffffffu};
  // The dust's own seeds: id * 7.731 + 31 and friends, for ids 1 to 2200.
  const std::vector<float> floats = {
      0.0f, 0.5f, 38.731f, 46.462f, 1 * 19.127f + 71, 100 * 13.531f + 47, 2200 * 7.731f + 31};
  // The float seeds travel as raw bit patterns after the integers, and the shader bitcasts them
  // back to f32.
  std::vector<uint32_t> packed = integers;
  for (float f : floats) packed.push_back(std::bit_cast<uint32_t>(f));
  const std::string source = moduleText("color/index") +
                             moduleText("pipelines/dark/passes/particles/dust") +
                             std::string(kComputeOutputDeclaration) + R"(
@group(0) @binding(0) var<storage, read> inputs: array<u32>;
@compute @workgroup_size(1) fn qd_test_main() {
  for (var i = 0u; i < 8u; i++) {
    qdOut[i] = bitcast<u32>(hashU32(inputs[i]));
  }
  for (var i = 8u; i < arrayLength(&inputs); i++) {
    qdOut[i] = bitcast<u32>(hash11(bitcast<f32>(inputs[i])));
  }
})";
  const ComputeInput buffers[] = {storageInput(packed)};
  const auto out = runCompute(ctx(), source, buffers, packed.size());
  ASSERT_EQ(out.size(), packed.size());
  for (std::size_t i = 0; i < integers.size(); ++i) {
    // The integer hash is exact, so any bit difference fails.
    EXPECT_EQ(asFloat(out[i]), hashU32Reference(integers[i])) << integers[i];
  }
  for (std::size_t i = 0; i < floats.size(); ++i) {
    const float gpu = asFloat(out[integers.size() + i]);
    SCOPED_TRACE(floats[i]);
    EXPECT_GE(gpu, 0.0f);
    EXPECT_LT(gpu, 1.0f);
    // sin's error grows with its argument and the hash amplifies it 43758 times: bit for bit
    // up to the seeds of the first thousand motes, beyond that within the amplified error.
    if (floats[i] * 127.1f < 3.0e5f) {
      EXPECT_EQ(gpu, hash11Reference(floats[i]));
    } else {
      // Only the last seed, 2200 × 7.731 + 31 ≈ 17039, scales past 3e5 (to about 2.17e6), and it
      // alone takes this looser check.
      EXPECT_NEAR(gpu, hash11Reference(floats[i]), 5e-3);
    }
  }
}

}  // namespace
}  // namespace qd::test
