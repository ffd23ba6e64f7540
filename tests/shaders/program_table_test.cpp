#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shaders/programs.h"
#include "shaders/wgsl_prune.h"

namespace qd::shaders {
namespace {

bool declares(std::string_view text, std::string_view name) {
  std::vector<WgslDeclaration> declarations;
  std::string error;
  EXPECT_TRUE(splitWgslDeclarations(text, declarations, &error)) << error;
  for (const auto& d : declarations) {
    if (d.name == name) return true;
  }
  return false;
}

// The programs that draw meshes with their own vertex stage; every other one is a fullscreen pass.
bool drawsGeometry(Program id) {
  return id == Program::GlassBack || id == Program::GlassFront || id == Program::Light ||
         id == Program::Dust;
}

// Read from the table itself rather than from a copy of its rows: what is checked is what every
// row must hold, and that the programs the executable hands out are the table's.
TEST(ProgramTable, EveryProgramHasItsLabelEntriesAndOneSelfContainedText) {
  ASSERT_EQ(programs().size(), kProgramTable.size());
  std::set<std::string_view> labels;
  for (const ProgramRecipe& row : kProgramTable) {
    const ProgramText& p = program(row.id);
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(p.id, row.id);
    EXPECT_EQ(p.name, row.name);
    EXPECT_EQ(p.label, row.label);
    EXPECT_EQ(p.vertexEntry, row.vertexEntry);
    EXPECT_EQ(p.label, "dezaz." + std::string(row.name) + ".wgsl");
    const std::string_view vertexEntry =
        drawsGeometry(row.id) ? kGeometryVertexEntry : kFullscreenVertexEntry;
    EXPECT_EQ(p.vertexEntry, vertexEntry);
    EXPECT_EQ(p.fragmentEntry, "fs_main");
    EXPECT_TRUE(declares(p.text, "fs_main"));
    EXPECT_TRUE(declares(p.text, vertexEntry));
    // A geometry program must not drag the fullscreen stage along, nor the reverse.
    EXPECT_EQ(declares(p.text, "wendle_fullscreen_vs"), !drawsGeometry(row.id));
    EXPECT_EQ(declares(p.text, "vs_main"), drawsGeometry(row.id));
    // Only the particle-light passes have a compute form.
    EXPECT_EQ(declares(p.text, kComputeEntry),
              row.id == Program::ParticleDownsample || row.id == Program::BloomBlurPaired);
    labels.insert(p.label);
  }
  EXPECT_EQ(labels.size(), kProgramCount);
}

TEST(ProgramTable, ProgramsKeepOnlyTheHelpersTheyReach) {
  struct Case {
    Program id;
    std::string_view name;
    bool present;
  };
  const Case cases[] = {
      // The bake reaches the studio, whose last step decodes through the colour module.
      {Program::EnvBake, "sampleStudioEnvironment", true},
      {Program::EnvBake, "srgbToLinear3", true},
      {Program::EnvBake, "rotateEnvironmentDirection", false},
      // The glass programs hold the environment module without the colour module: the studio
      // function must be dropped or their texts would not compile.
      {Program::GlassBack, "sampleStudioEnvironment", false},
      {Program::GlassBack, "rotateEnvironmentDirection", true},
      {Program::GlassBack, "glassEnvironmentLod", false},
      {Program::GlassFront, "glassEnvironmentLod", true},
      {Program::GlassFront, "refractRay", false},
      {Program::Light, "SPECTRAL_LUT", true},
      {Program::Light, "beamWidthReveal", true},
      {Program::Dust, "linearToSrgb3", true},
      {Program::Dust, "srgbToLinear", false},
      {Program::Present, "tonemapAces", true},
      // Resource bindings stay even where the program does not read them.
      {Program::EnvBake, "params", true},
      {Program::GlassBack, "debugEnvironment", true},
      {Program::GlassFront, "debugEnvironment", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(declares(program(c.id).text, c.name), c.present)
        << program(c.id).name << " / " << c.name;
  }
}

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

TEST(ProgramTable, GlassFragmentsFetchTheEnvironmentOnce) {
  // Each name below is declared once and called once, outside any loop, so a fragment makes
  // one environment fetch (and the front one background fetch).
  const std::string_view back = program(Program::GlassBack).text;
  EXPECT_EQ(occurrences(back, "textureSample"), 1u);
  EXPECT_EQ(occurrences(back, "sample_env("), 2u);
  EXPECT_EQ(occurrences(back, "glassEnvironment("), 2u);
  EXPECT_EQ(occurrences(back, "sampleEnvironment("), 2u);
  const std::string_view front = program(Program::GlassFront).text;
  EXPECT_EQ(occurrences(front, "textureSample"), 2u);
  EXPECT_EQ(occurrences(front, "sample_env("), 2u);
  EXPECT_EQ(occurrences(front, "glassEnvironment("), 2u);
  EXPECT_EQ(occurrences(front, "sampleBackground("), 2u);
}

TEST(ProgramTable, ModuleSourcesAreReachableByPath) {
  const auto color = moduleSource("color/index");
  ASSERT_TRUE(color.has_value());
  EXPECT_TRUE(declares(*color, "tonemapAces"));
  EXPECT_TRUE(moduleSource("fullscreen/fullscreen").has_value());
  EXPECT_FALSE(moduleSource("color/missing").has_value());
  for (const ProgramRecipe& recipe : kProgramTable) {
    for (std::size_t m = 0; m < recipe.moduleCount; ++m) {
      EXPECT_TRUE(moduleSource(recipe.modules[m]).has_value()) << recipe.modules[m];
    }
  }
}

}  // namespace
}  // namespace qd::shaders
