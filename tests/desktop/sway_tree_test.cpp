// sway's tree read into covered outputs, from a tree written for the cases below in the form
// sway's GET_TREE reply has (one output per case, 640 x 400 side by side), and the frame probe,
// the sway source, the toplevel list and the screens' power state weighed into one answer.

#include "desktop/sway_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "desktop/visibility_sources.h"

namespace qd::desktop {
namespace {

std::string fixture() {
  std::ifstream in(QD_SWAY_TREE_FIXTURE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const SwayOutputCover* find(const SwayCoverage& coverage, const char* name) {
  for (size_t i = 0; i < coverage.count; ++i)
    if (std::strcmp(coverage.outputs[i].name, name) == 0) return &coverage.outputs[i];
  return nullptr;
}

TEST(SwayTree, EachOutputIsCoveredByTheWindowsSeenOnIt) {
  SwayCoverage coverage;
  ASSERT_TRUE(decodeSwayTreeText(fixture(), &coverage));
  const struct {
    const char* output;
    bool covered;
  } cases[] = {
      // Two tiled windows side by side, a pixel apart as a fractional scale leaves them.
      {"TILED", true},
      // A tiled window on the left half, a floating one over part of the right.
      {"FLOATING-PARTIAL", false},
      // The floating one reaching the right edge.
      {"FLOATING-FULL", true},
      {"FULLSCREEN", true},
      // A tabbed container on the left half; its hidden tab's rect on the right does not count.
      {"TABBED-HIDDEN", false},
      // A stacked container over the whole output: the child in front covers it.
      {"STACKED", true},
      // The current workspace is empty; the window is on another workspace of the output.
      {"OTHER-WORKSPACE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const SwayOutputCover* output = find(coverage, c.output);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->covered, c.covered);
    EXPECT_EQ(output->rect.width, 640);
    EXPECT_EQ(output->rect.height, 400);
  }
  // The scratchpad's pseudo-output is no output, though a window there spans every one.
  EXPECT_EQ(find(coverage, "__i3"), nullptr);
  EXPECT_EQ(coverage.count, std::size(cases));
}

TEST(SwayTree, AWindowTwoPixelsShortLeavesTheOutputUncovered) {
  nlohmann::json tree = nlohmann::json::parse(fixture());
  for (auto& output : tree["nodes"]) {
    if (output["name"] != "TILED") continue;
    // The right window pulled in by two more pixels: a gap of three.
    auto& right = output["nodes"][0]["nodes"][1]["rect"];
    right["x"] = right["x"].get<int>() + 2;
    right["width"] = right["width"].get<int>() - 2;
  }
  SwayCoverage coverage;
  ASSERT_TRUE(decodeSwayTree(tree, &coverage));
  ASSERT_NE(find(coverage, "TILED"), nullptr);
  EXPECT_FALSE(find(coverage, "TILED")->covered);
}

TEST(SwayTree, WhatIsNotATreeIsRefused) {
  SwayCoverage coverage;
  coverage.count = 3;
  EXPECT_FALSE(decodeSwayTreeText("{not json", &coverage));
  EXPECT_EQ(coverage.count, 0u);
  EXPECT_FALSE(decodeSwayTreeText(R"({"type":"workspace"})", &coverage));
  // A window whose rectangle cannot be read hides nothing.
  nlohmann::json tree = nlohmann::json::parse(fixture());
  ASSERT_EQ(tree["nodes"][1]["name"], "TILED");
  tree["nodes"][1]["nodes"][0]["nodes"][0]["rect"]["width"] = "wide";
  ASSERT_TRUE(decodeSwayTree(tree, &coverage));
  ASSERT_NE(find(coverage, "TILED"), nullptr);
  EXPECT_FALSE(find(coverage, "TILED")->covered);
}

TEST(SwayEvents, FocusChangesAndWorkspaceSwitchesAreSwitches) {
  const struct {
    uint32_t type;
    const char* payload;
    bool isSwitch;
  } cases[] = {
      {kSwayWindowEvent, R"({"change":"focus","container":{}})", true},
      {kSwayWorkspaceEvent, R"({"change":"focus","current":{},"old":{}})", true},
      {kSwayWindowEvent, R"({"change":"new","container":{}})", false},
      {kSwayWindowEvent, R"({"change":"close","container":{}})", false},
      {kSwayWorkspaceEvent, R"({"change":"init"})", false},
      {kSwayOutputEvent, R"({"change":"unspecified"})", false},
      {kSwayWindowEvent, R"([1,2])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(swayEventIsSwitch(c.type, nlohmann::json::parse(c.payload)), c.isSwitch);
  }
}

TEST(VisibilitySources, AWallpaperIsSeenWhereNoSourceHidesIt) {
  VisibilitySources sources;
  // Nothing known yet: visible.
  EXPECT_TRUE(sources.anyVisible());
  const char* outputs[] = {"A", "B"};
  sources.setWallpaperOutputs(outputs, 2);
  EXPECT_TRUE(sources.anyVisible());
  sources.setHidden(VisibilitySource::Sway, "A", true);
  EXPECT_TRUE(sources.anyVisible());
  sources.setHidden(VisibilitySource::FrameProbe, "B", true);
  EXPECT_FALSE(sources.anyVisible());
  // Two sources hide B: one alone letting go is not enough.
  sources.setHidden(VisibilitySource::OutputPower, "B", true);
  sources.setHidden(VisibilitySource::FrameProbe, "B", false);
  EXPECT_FALSE(sources.anyVisible());
  sources.setHidden(VisibilitySource::OutputPower, "B", false);
  EXPECT_TRUE(sources.anyVisible());
  // Every screen off hides everything, whatever the outputs.
  sources.setHiddenEverywhere(VisibilitySource::ScreenPower, true);
  EXPECT_FALSE(sources.anyVisible());
  sources.setHiddenEverywhere(VisibilitySource::ScreenPower, false);
  EXPECT_TRUE(sources.anyVisible());
  // A source that goes away hides nothing.
  sources.setHidden(VisibilitySource::Sway, "B", true);
  EXPECT_FALSE(sources.anyVisible());
  sources.forget(VisibilitySource::Sway);
  EXPECT_TRUE(sources.anyVisible());
}

TEST(VisibilitySources, WhatWasSaidOfAnOutputWaitsForItsWallpaper) {
  VisibilitySources sources;
  const char* first[] = {"A"};
  sources.setWallpaperOutputs(first, 1);
  sources.setHidden(VisibilitySource::Sway, "A", true);
  // Covered before its wallpaper arrived; a hidden output without one changes nothing.
  sources.setHidden(VisibilitySource::Sway, "B", true);
  EXPECT_FALSE(sources.anyVisible());
  const char* both[] = {"A", "B"};
  sources.setWallpaperOutputs(both, 2);
  EXPECT_FALSE(sources.anyVisible());
  sources.setHidden(VisibilitySource::Sway, "B", false);
  EXPECT_TRUE(sources.anyVisible());
  // The wallpaper on B gone: only A's covered one is left.
  sources.setWallpaperOutputs(first, 1);
  EXPECT_FALSE(sources.anyVisible());
}

}  // namespace
}  // namespace qd::desktop
