// The change decision: which tolerances re-encode the scene and which do not.

#include "dezaz/change_decision.h"

#include <gtest/gtest.h>

#include <functional>

namespace qd::test {
namespace {

using dezaz::MotionOutputs;

// A name, a change applied to a copy of the base outputs, and the flags expected back.
struct Case {
  const char* name;
  std::function<void(MotionOutputs&)> change;
  bool lightChanged;
  bool viewChanged;
};

TEST(ChangeDecision, TolerancesOfEachInput) {
  MotionOutputs base;
  base.lightOpacity = 0.5f;
  base.beamWidthReveal = 0.5f;
  base.parallaxX = 0.25f;
  // The cases bracket each tolerance. Parallax and proximity move the view at 0.000002 but not at
  // 0.0000005. Reveal glow moves it at 0.0002 but not at 0.00005. Opacity and width reveal change
  // the light at 0.0002 but not at 0.00005, and edge falloff changes it at 0.002 but not at
  // 0.0005.
  const Case cases[] = {
      {"nothing", [](MotionOutputs&) {}, false, false},
      {"parallax x +0.0000005", [](MotionOutputs& m) { m.parallaxX += 0.0000005f; }, false, false},
      {"parallax x +0.000002", [](MotionOutputs& m) { m.parallaxX += 0.000002f; }, false, true},
      {"parallax y +0.000002", [](MotionOutputs& m) { m.parallaxY += 0.000002f; }, false, true},
      {"proximity +0.000002", [](MotionOutputs& m) { m.pointerProximity += 0.000002f; }, false,
       true},
      {"reveal glow +0.00005", [](MotionOutputs& m) { m.revealGlow += 0.00005f; }, false, false},
      {"reveal glow +0.0002", [](MotionOutputs& m) { m.revealGlow += 0.0002f; }, false, true},
      {"audio drive +0.0002", [](MotionOutputs& m) { m.audioDrive += 0.0002f; }, false, true},
      {"opacity +0.00005", [](MotionOutputs& m) { m.lightOpacity += 0.00005f; }, false, false},
      {"opacity +0.0002", [](MotionOutputs& m) { m.lightOpacity += 0.0002f; }, true, false},
      {"width reveal +0.0002", [](MotionOutputs& m) { m.beamWidthReveal += 0.0002f; }, true, false},
      {"edge falloff +0.0005", [](MotionOutputs& m) { m.lightEdgeFalloff += 0.0005f; }, false,
       false},
      {"edge falloff +0.002", [](MotionOutputs& m) { m.lightEdgeFalloff += 0.002f; }, true, false},
      {"rainbow rate +0.002", [](MotionOutputs& m) { m.rainbowFalloffRate += 0.002f; }, true,
       false},
  };
  // Both caches are taken once from the base, and each changed copy is compared against them.
  const auto light = dezaz::lightCacheOf(base);
  const auto view = dezaz::viewCacheOf(base);
  for (const Case& c : cases) {
    MotionOutputs m = base;
    c.change(m);
    // The three false arguments are the framing-change, first-frame and rebuild flags that the
    // next test forces one at a time.
    const auto flags = dezaz::decideChanges(m, light, view, false, false, false);
    EXPECT_EQ(flags.lightChanged, c.lightChanged) << c.name;
    EXPECT_EQ(flags.viewChanged, c.viewChanged) << c.name;
    EXPECT_EQ(flags.sceneDirty(), c.lightChanged || c.viewChanged) << c.name;
  }
}

TEST(ChangeDecision, FramingChangeFirstFrameAndRebuildForceRedraw) {
  MotionOutputs m;
  const auto light = dezaz::lightCacheOf(m);
  const auto view = dezaz::viewCacheOf(m);
  auto framing = dezaz::decideChanges(m, light, view, true, false, false);
  EXPECT_TRUE(framing.lightChanged && framing.viewChanged);
  auto first = dezaz::decideChanges(m, light, view, false, true, false);
  EXPECT_TRUE(first.lightChanged && first.viewChanged);
  // A rebuild forces the light to re-encode but leaves the view as it was.
  auto rebuild = dezaz::decideChanges(m, light, view, false, false, true);
  EXPECT_TRUE(rebuild.lightChanged);
  EXPECT_FALSE(rebuild.viewChanged);
}

TEST(ChangeDecision, BeamVisibilityNeedsOpacityAndWidthReveal) {
  MotionOutputs m;
  m.lightOpacity = 0.5f;
  // A width reveal of 0.00005 counts as no beam even at half opacity.
  m.beamWidthReveal = 0.00005f;
  EXPECT_FALSE(dezaz::beamVisible(m));
  m.beamWidthReveal = 0.5f;
  EXPECT_TRUE(dezaz::beamVisible(m));
  m.lightOpacity = 0.0f;
  EXPECT_FALSE(dezaz::beamVisible(m));
}

}  // namespace
}  // namespace qd::test
