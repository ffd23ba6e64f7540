// The light program drawn over hand-made quads of each mesh section, additively into the HDR
// format as the renderer draws it. The view is the identity, so a quad spanning clip space
// from -1 to 1 maps its profile and travel straight onto rows and columns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dezaz/bind_group_layouts.h"
#include "dezaz/optics.h"
#include "shader_gpu.h"
#include "shaders/programs.h"
#include "shaders/uniforms.h"
#include "support/gpu_test.h"

namespace qd::test {
namespace {

using shaders::Program;

constexpr uint32_t kWidth = 8;
constexpr uint32_t kHeight = 16;

struct LightVertex {
  float x, y, intensity;
};
static_assert(sizeof(LightVertex) == 12);

// One quad over the whole target, in the mesh's corner order: lower corners at the bottom,
// upper at the top, start on the left, end on the right.
std::array<LightVertex, 6> fullQuad(float intensity) {
  return {{{-1, -1, intensity},
           {-1, 1, intensity},
           {1, 1, intensity},
           {-1, -1, intensity},
           {1, 1, intensity},
           {1, -1, intensity}}};
}

shaders::Scene sceneBlock() {
  shaders::Scene scene;
  scene.viewProjection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  scene.lightPlaneZ = 0.5f;
  scene.lightBeamSlices = 1;
  scene.lightSpectralSamples = 128;
  scene.lightInternalSegments = 1;
  scene.lightOpacity = 1.0f;
  scene.rainbowFalloffPower = 1.0f;
  scene.beamWidthReveal = 1.0f;
  return scene;
}

double ndcY(uint32_t row) {
  return 1.0 - 2.0 * (row + 0.5) / kHeight;
}
double ndcX(uint32_t column) {
  return 2.0 * (column + 0.5) / kWidth - 1.0;
}

double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

double radial(double profile, double edgeFalloff) {
  const double r = std::abs(profile);
  return std::exp(-edgeFalloff * r * r) * (1.0 - smoothstep(0.55, 1.0, r));
}

// The light's whole product in one entry, as the program had it before its two entries each left
// out the factor that is exactly 1 where the renderer uses them: the fan's radial fall-off (its
// profile is 0) and the strips' fall-off along the travel (their travel is 0).
constexpr std::string_view kFullProductEntry = R"(
@fragment
fn fs_full_product(in: VertexOut) -> @location(0) vec4f {
  let radius = abs(in.profile);
  let radialFalloff = exp(-scene.lightEdgeFalloff * radius * radius) *
                      (1.0 - smoothstep(0.55, 1.0, radius));
  let widthReveal = beamWidthReveal(in.revealProfile, scene.beamWidthReveal);
  let strength = in.intensity * radialFalloff * widthReveal;
  let attenuationDistance = max(scene.rainbowFalloffRate, 0.0) * max(in.travel, 0.0);
  let longitudinalFalloff =
      pow(1.0 / (1.0 + attenuationDistance), max(scene.rainbowFalloffPower, 0.0001));
  return vec4f(in.color * (strength * longitudinalFalloff * max(scene.lightOpacity, 0.0)), 0.0);
}
)";

class LightProgramTest : public GpuTest {
 protected:
  // Pixels as floats, four per texel, after one additive draw over a cleared target. The
  // full-product entry is appended to the program's text.
  std::vector<float> draw(const shaders::Scene& scene, const std::array<LightVertex, 6>& quad,
                          std::string_view fragmentEntry) {
    gpu::HeadlessTarget target(ctx(), kWidth, kHeight, WGPUTextureFormat_RGBA16Float);
    const shaders::ProgramText& program = shaders::program(Program::Light);
    const std::string text = std::string(program.text) + std::string(kFullProductEntry);
    gpu::Handle<WGPUShaderModule> module = compileClean(ctx(), text, program.label);
    gpu::Handle<WGPUBindGroupLayout> groupLayout =
        dezaz::makeBindGroupLayout(ctx().device(), dezaz::layoutFor(Program::Light));
    gpu::Handle<WGPUPipelineLayout> layout = makePipelineLayout(ctx(), groupLayout.get());
    gpu::Handle<WGPURenderPipeline> pipeline =
        makeRenderPipeline(ctx(), module.get(), layout.get(),
                           {"light", Program::Light, target.format(), Blend::Additive,
                            WGPUCullMode_None, 1, VertexInput::Light, fragmentEntry},
                           program.vertexEntry);
    gpu::Handle<WGPUBuffer> uniform =
        makeBuffer(ctx(), WGPUBufferUsage_Uniform, &scene, sizeof scene);
    gpu::Handle<WGPUBuffer> vertices =
        makeBuffer(ctx(), WGPUBufferUsage_Vertex, quad.data(), sizeof quad);
    gpu::Handle<WGPUBindGroup> group =
        dezaz::makeBindGroup(ctx().device(), "light", groupLayout.get(), {uniform.get()});

    DrawCall beam{pipeline.get(), group.get(), vertices.get(), 6};
    beam.clear = {0, 0, 0, 0};
    test::draw(ctx(), target.view(), beam);
    return readHalfPixels(ctx(), target);
  }
};

// Half-precision target: about three decimal digits.
void expectHalfNear(float actual, double expected, const char* what) {
  EXPECT_NEAR(actual, expected, 1e-3 * std::max(1.0, std::abs(expected))) << what;
}

TEST_F(LightProgramTest, WhiteBeamFallsOffAcrossItsProfileAndOpensWithTheReveal) {
  struct Case {
    float reveal;
    float edgeFalloff;
  };
  // fwidth of the profile is 2 / 16 per pixel, so the reveal's feather is 1.5 times that.
  const double antialias = std::max(1.5 * 2.0 / kHeight, 0.04);
  for (const Case c : {Case{1.0f, 2.0f}, Case{0.5f, 1.0f}, Case{0.0f, 1.0f}, Case{-1.0f, 1.0f},
                       Case{1.5f, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << "reveal " << c.reveal << " falloff " << c.edgeFalloff);
    shaders::Scene scene = sceneBlock();
    scene.lightWhiteQuads = 1;
    scene.beamWidthReveal = c.reveal;
    scene.lightEdgeFalloff = c.edgeFalloff;
    scene.lightOpacity = 2.0f;
    const std::vector<float> pixels = draw(scene, fullQuad(3.0f), "fs_strip");
    const double reveal = std::clamp(double{c.reveal}, 0.0, 1.0);
    for (uint32_t row = 0; row < kHeight; ++row) {
      const double profile = ndcY(row);
      double widthReveal = reveal;
      if (reveal > 0.0 && reveal < 1.0) {
        widthReveal = 1.0 - smoothstep(std::max(reveal - antialias, 0.0),
                                       std::min(reveal + antialias, 1.0), std::abs(profile));
      }
      const double expected = 3.0 * 2.0 * radial(profile, c.edgeFalloff) * widthReveal;
      const float* pixel = &pixels[(row * kWidth + 3) * 4];
      SCOPED_TRACE(row);
      expectHalfNear(pixel[0], expected, "r");
      expectHalfNear(pixel[1], expected, "g");
      expectHalfNear(pixel[2], expected, "b");
      EXPECT_EQ(pixel[3], 0.0f);
    }
  }
}

TEST_F(LightProgramTest, EmptyQuadsDrawNothing) {
  shaders::Scene scene = sceneBlock();
  scene.lightWhiteQuads = 1;
  for (float value : draw(scene, fullQuad(-1.0f), "fs_strip")) EXPECT_EQ(value, 0.0f);
  scene.lightWhiteQuads = 0;
  scene.lightInternalQuads = 1;
  for (float value : draw(scene, fullQuad(-1.0f), "fs_strip")) EXPECT_EQ(value, 0.0f);
  scene.lightInternalQuads = 0;
  for (float value : draw(scene, fullQuad(-1.0f), "fs_main")) EXPECT_EQ(value, 0.0f);
}

TEST_F(LightProgramTest, InternalStripTakesItsWavelengthsColour) {
  shaders::Scene scene = sceneBlock();
  scene.lightInternalQuads = 1;
  scene.lightEdgeFalloff = 0.5f;
  const std::vector<float> pixels = draw(scene, fullQuad(50.0f), "fs_strip");
  const auto lut = dezaz::buildSpectralLut();
  for (uint32_t row = 0; row < kHeight; ++row) {
    const double falloff = 50.0 * radial(ndcY(row), 0.5);
    const float* pixel = &pixels[(row * kWidth + 5) * 4];
    SCOPED_TRACE(row);
    expectHalfNear(pixel[0], lut[0][0] * falloff, "r");
    expectHalfNear(pixel[1], lut[0][1] * falloff, "g");
    expectHalfNear(pixel[2], lut[0][2] * falloff, "b");
  }
}

// The renderer draws the white beam and the strips with the entry that leaves out the fall-off
// along the travel, and the fan with the one that leaves out the radial fall-off; where the
// factor left out is exactly 1 (travel 0, profile 0) each must equal the whole product to the bit.
TEST_F(LightProgramTest, EachEntryEqualsTheFullProductWhereItLeavesAFactorOut) {
  struct Case {
    const char* name;
    int section;  // 0 white beam, 1 internal strip, 2 fan
    const char* entry;
  };
  for (const Case c : {Case{"white beam", 0, "fs_strip"}, Case{"internal strip", 1, "fs_strip"},
                       Case{"fan", 2, "fs_main"}}) {
    SCOPED_TRACE(c.name);
    shaders::Scene scene = sceneBlock();
    scene.lightWhiteQuads = c.section == 0 ? 1 : 0;
    scene.lightInternalQuads = c.section == 1 ? 1 : 0;
    scene.lightEdgeFalloff = 1.5f;
    scene.lightOpacity = 0.7f;
    scene.rainbowFalloffRate = 3.0f;
    scene.rainbowFalloffPower = 1.4f;
    for (const float reveal : {0.6f, 1.0f}) {
      SCOPED_TRACE(reveal);
      scene.beamWidthReveal = reveal;
      const std::vector<float> full = draw(scene, fullQuad(7.0f), "fs_full_product");
      EXPECT_EQ(draw(scene, fullQuad(7.0f), c.entry), full);
      EXPECT_GT(*std::max_element(full.begin(), full.end()), 0.0f) << "nothing drawn";
    }
  }
}

TEST_F(LightProgramTest, OutgoingFanBlendsNeighbouringWavelengthsAndFadesAlongItsTravel) {
  shaders::Scene scene = sceneBlock();
  // With no white or internal quads the one quad is the fan's first: slice 0 between
  // wavelengths 0 (lower corners) and 1 (upper corners).
  scene.rainbowFalloffRate = 3.0f;
  scene.rainbowFalloffPower = 1.5f;
  scene.beamWidthReveal = 0.5f;  // the flat slice centre (profile 0) stays fully revealed
  const std::vector<float> pixels = draw(scene, fullQuad(2.0f), "fs_main");
  const auto lut = dezaz::buildSpectralLut();
  for (uint32_t row = 0; row < kHeight; row += 5) {
    for (uint32_t column = 0; column < kWidth; ++column) {
      const double upper = (ndcY(row) + 1.0) / 2.0;  // lower corners wavelength 0, upper 1
      const double travel = (ndcX(column) + 1.0) / 2.0;
      const double along = std::pow(1.0 / (1.0 + 3.0 * travel), 1.5);
      const float* pixel = &pixels[(row * kWidth + column) * 4];
      SCOPED_TRACE(testing::Message() << column << "," << row);
      for (int c = 0; c < 3; ++c) {
        const double colour = lut[0][c] * (1.0 - upper) + lut[1][c] * upper;
        expectHalfNear(pixel[c], 2.0 * colour * along, "channel");
      }
    }
  }
}

}  // namespace
}  // namespace qd::test
