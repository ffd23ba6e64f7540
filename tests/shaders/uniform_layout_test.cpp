// Each host uniform struct is written with a distinct word in every 4-byte slot and read back
// through the program's own block declaration, field by field: the words a field returns must
// be the ones at the host's offset for it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "shader_gpu.h"
#include "shaders/programs.h"
#include "shaders/uniforms.h"
#include "support/gpu_test.h"

namespace qd::test {
namespace {

using shaders::Program;

// The WGSL shapes a copied field can have; Vec4x5 is five vec4 rows read as one field.
enum class Type { F32, U32, Vec2, Vec3, Vec4, Mat4, Vec4x5 };

// How many 4-byte words a field of each shape occupies and copies out. Mat4 is 4x4 and Vec4x5 is
// 5x4.
uint32_t wordCount(Type type) {
  switch (type) {
    case Type::F32:
    case Type::U32:
      return 1;
    case Type::Vec2:
      return 2;
    case Type::Vec3:
      return 3;
    case Type::Vec4:
      return 4;
    case Type::Mat4:
      return 16;
    case Type::Vec4x5:
      return 20;
  }
  // Reached only for a value outside the enumerators, and it then adds nothing to the output.
  return 0;
}

// name is the member name in the program's WGSL block; hostOffset is the byte offset of the
// matching member in the host struct.
struct Field {
  std::string_view name;
  Type type;
  std::size_t hostOffset;
};

// variable is the WGSL global that holds the block, binding its group-0 binding number, and
// hostSize the host struct's size in bytes, which fixes how many input words are written.
struct Block {
  Program program;
  std::string_view variable;
  uint32_t binding;
  std::size_t hostSize;
  std::vector<Field> fields;
};

// WGSL that copies every field of `variable` into qdOut, in field order.
std::string copyEntry(const Block& block) {
  // word counts output slots across all fields, so each emitted line writes the next qdOut index
  // in field order, the same order the test reads back.
  std::string body;
  uint32_t word = 0;
  // u32 values are stored as they are; every float component goes through bitcast so the raw bits
  // are compared, not converted values.
  const auto emit = [&](const std::string& expression, bool isU32) {
    body += "  qdOut[" + std::to_string(word++) +
            "u] = " + (isU32 ? expression : "bitcast<u32>(" + expression + ")") + ";\n";
  };
  for (const Field& f : block.fields) {
    const std::string base = std::string(block.variable) + "." + std::string(f.name);
    switch (f.type) {
      case Type::F32:
        emit(base, false);
        break;
      case Type::U32:
        emit(base, true);
        break;
      case Type::Vec2:
      case Type::Vec3:
      case Type::Vec4:
        for (uint32_t c = 0; c < wordCount(f.type); ++c) {
          emit(base + "[" + std::to_string(c) + "]", false);
        }
        break;
      case Type::Mat4:
      case Type::Vec4x5:
        // Component c is indexed [c / 4][c % 4]: c = 6 gives [1][2], so the words come out column
        // by column, four per column.
        for (uint32_t c = 0; c < wordCount(f.type); ++c) {
          emit(base + "[" + std::to_string(c / 4) + "][" + std::to_string(c % 4) + "]", false);
        }
        break;
    }
  }
  // Only the output declaration and the entry are emitted; the block itself must already be
  // declared by the program text this is appended to.
  return std::string(kComputeOutputDeclaration) +
         "@compute @workgroup_size(1) fn qd_test_main() {\n" + body + "}\n";
}

// Stringifies the host member name as the WGSL name, so it works only where both names match.
// Where they differ, such as equirect_compensation or one array split into vec4 rows, a Field is
// written by hand.
#define FIELD(Struct, name, type)                      \
  Field {                                              \
#name, Type::type, offsetof(shaders::Struct, name) \
  }

// One entry per program whose uniform block is checked, with fields in the order they are copied.
std::vector<Block> blocks() {
  using shaders::BlurParams;
  using shaders::PairedBlurParams;
  return {
      {Program::Light,
       "scene",
       0,
       sizeof(shaders::Scene),
       {FIELD(Scene, viewProjection, Mat4), FIELD(Scene, wallHalfExtent, Vec2),
        FIELD(Scene, inputBeamDirection, Vec2), FIELD(Scene, wallColor, Vec3),
        FIELD(Scene, causticOnly, U32), FIELD(Scene, lightPlaneZ, F32),
        FIELD(Scene, lightWhiteQuads, U32), FIELD(Scene, lightBeamSlices, U32),
        FIELD(Scene, lightSpectralSamples, U32), FIELD(Scene, lightInternalQuads, U32),
        FIELD(Scene, lightInternalSegments, U32), FIELD(Scene, lightOpacity, F32),
        FIELD(Scene, lightEdgeFalloff, F32), FIELD(Scene, rainbowFalloffRate, F32),
        FIELD(Scene, rainbowFalloffPower, F32), FIELD(Scene, beamWidthReveal, F32)}},
      {Program::GlassBack,
       "params",
       0,
       sizeof(shaders::Glass),
       {FIELD(Glass, viewProjection, Mat4), FIELD(Glass, environmentRotation, Mat4),
        FIELD(Glass, cameraPosition, Vec3), FIELD(Glass, absorption, Vec3),
        FIELD(Glass, dezazA, Vec2), FIELD(Glass, dezazB, Vec2), FIELD(Glass, dezazC, Vec2),
        FIELD(Glass, environmentSize, Vec2), FIELD(Glass, frontZ, F32), FIELD(Glass, backZ, F32),
        FIELD(Glass, ior, F32), FIELD(Glass, reflectionStrength, F32),
        FIELD(Glass, environmentExposure, F32), FIELD(Glass, environmentDebug, F32),
        FIELD(Glass, environmentTexelAngle, F32), FIELD(Glass, fresnelF0, F32),
        FIELD(Glass, dezazPlanes, Vec4x5)}},
      {Program::Dust,
       "params",
       0,
       sizeof(shaders::DustParams),
       {FIELD(DustParams, viewProjection, Mat4), FIELD(DustParams, fieldHalfExtent, Vec2),
        FIELD(DustParams, outputSize, Vec2), FIELD(DustParams, time, F32),
        FIELD(DustParams, cameraDistance, F32), FIELD(DustParams, lightPlaneZ, F32),
        FIELD(DustParams, dezazA, Vec2), FIELD(DustParams, dezazB, Vec2),
        FIELD(DustParams, dezazC, Vec2), FIELD(DustParams, dezazFrontZ, F32),
        FIELD(DustParams, revealProgress, F32)}},
      {Program::EnvBake, "params", 0, sizeof(shaders::BakeParams), {FIELD(BakeParams, debug, F32)}},
      {Program::EnvBlur,
       "blur",
       0,
       sizeof(shaders::Blur),
       {FIELD(Blur, texel, Vec2), FIELD(Blur, direction, Vec2), FIELD(Blur, radius, F32),
        Field{"equirect_compensation", Type::F32, offsetof(shaders::Blur, equirectCompensation)}}},
      {Program::BloomExtract,
       "params",
       2,
       sizeof(shaders::ExtractParams),
       {FIELD(ExtractParams, threshold, F32)}},
      {Program::BloomBlur,
       "params",
       2,
       sizeof(BlurParams),
       {FIELD(BlurParams, direction, Vec2), FIELD(BlurParams, texelSize, Vec2),
        FIELD(BlurParams, tapCount, F32),
        Field{"coefficients0", Type::Vec4, offsetof(BlurParams, coefficients)},
        Field{"coefficients1", Type::Vec4, offsetof(BlurParams, coefficients) + 16},
        Field{"coefficients2", Type::Vec4, offsetof(BlurParams, coefficients) + 32},
        Field{"coefficients3", Type::Vec4, offsetof(BlurParams, coefficients) + 48},
        Field{"coefficients4", Type::Vec4, offsetof(BlurParams, coefficients) + 64},
        Field{"coefficients5", Type::Vec4, offsetof(BlurParams, coefficients) + 80}}},
      {Program::BloomBlurPaired,
       "params",
       2,
       sizeof(PairedBlurParams),
       {FIELD(PairedBlurParams, direction, Vec2), FIELD(PairedBlurParams, texelSize, Vec2),
        FIELD(PairedBlurParams, kernel, Vec4),
        Field{"weights0", Type::Vec4, offsetof(PairedBlurParams, weights)},
        Field{"weights1", Type::Vec4, offsetof(PairedBlurParams, weights) + 16},
        Field{"weights2", Type::Vec4, offsetof(PairedBlurParams, weights) + 32},
        Field{"offsets0", Type::Vec4, offsetof(PairedBlurParams, offsets)},
        Field{"offsets1", Type::Vec4, offsetof(PairedBlurParams, offsets) + 16},
        Field{"offsets2", Type::Vec4, offsetof(PairedBlurParams, offsets) + 32}}},
      {Program::BloomComposite,
       "params",
       4,
       sizeof(shaders::CompositeParams),
       {FIELD(CompositeParams, radius, F32), FIELD(CompositeParams, factors, Vec4)}},
      {Program::ParticleDownsample,
       "params",
       2,
       sizeof(shaders::DownsampleParams),
       {FIELD(DownsampleParams, sourceTexelSize, Vec2),
        FIELD(DownsampleParams, sourceToTargetScale, Vec2)}},
      {Program::Present,
       "params",
       3,
       sizeof(shaders::PresentParams),
       {FIELD(PresentParams, bloomStrength, F32)}},
  };
}

#undef FIELD

class UniformLayoutTest : public GpuTest {};

// For each block, fills the host-sized buffer with distinct words, binds it as a uniform at the
// block's binding, runs the copy entry over the program's own text, and matches every returned
// word to the host word at that field's offset.
TEST_F(UniformLayoutTest, EveryHostFieldLandsOnItsProgramField) {
  for (const Block& block : blocks()) {
    const shaders::ProgramText& program = shaders::program(block.program);
    SCOPED_TRACE(std::string(program.name));
    // Distinct, finite float patterns, so a shifted field cannot return the right words.
    std::vector<uint32_t> words(block.hostSize / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
      // i = 0 gives 0x40000000, i = 1 gives 0x40010001 and i = 3 gives 0x40030003, so each word
      // differs and a field read from the wrong offset returns a different word.
      words[i] = 0x40000000u + static_cast<uint32_t>(i) * 0x00010001u;
    }
    std::vector<uint8_t> bytes(block.hostSize);
    std::memcpy(bytes.data(), words.data(), bytes.size());

    uint32_t outputWords = 0;
    // The output length is the sum of the field word counts, matching the number of lines
    // copyEntry emits.
    for (const Field& f : block.fields) outputWords += wordCount(f.type);
    const std::string source = std::string(program.text) + copyEntry(block);
    const ComputeInput inputs[] = {{block.binding, Slot::Uniform, bytes}};
    const std::vector<uint32_t> out = runCompute(ctx(), source, inputs, outputWords);
    ASSERT_EQ(out.size(), outputWords);

    uint32_t next = 0;
    for (const Field& f : block.fields) {
      for (uint32_t c = 0; c < wordCount(f.type); ++c) {
        // The host word index is the byte offset divided by four, plus the component: a Vec2 at
        // byte offset 64 must return words[16] and words[17].
        EXPECT_EQ(out[next++], words[f.hostOffset / 4 + c]) << f.name << "[" << c << "]";
      }
    }
  }
}

}  // namespace
}  // namespace qd::test
