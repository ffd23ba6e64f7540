/*
 * Table-driven checks of the geometry helpers: whether rectangles leave any pixel of a monitor
 * showing, how a flat list of x, y, width, height values becomes root rectangles clipped to a
 * window, which monitor a window overlaps most, and the scale read from an Xft.dpi resource
 * string. Each case carries its name into the failure message, and the scale cases also go through
 * the C entry point.
 */
#include "desktop/geometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "desktop/quillmere_desktop.h"

namespace qd::desktop {
namespace {

// A 1440×900 monitor at the origin, the target of every cover case but the overflow one.
constexpr PixelRect kMonitor{0, 0, 1440, 900};

struct CoverCase {
  const char* name;
  std::vector<PixelRect> covers;
  bool covered;
};

TEST(FullyCovered, OnlyWindowsThatLeaveNoPixelOfTheMonitorShowingCoverIt) {
  // Edges that only touch still cover; a one-pixel gap, a hole, or empty and negative sizes do
  // not.
  const std::vector<CoverCase> cases = {
      {"nothing above", {}, false},
      {"one full-screen window", {{0, 0, 1440, 900}}, true},
      {"a larger window", {{-10, -20, 2000, 1000}}, true},
      {"half the monitor", {{0, 0, 720, 900}}, false},
      {"two halves", {{0, 0, 720, 900}, {720, 0, 720, 900}}, true},
      {"two halves with a one-pixel gap", {{0, 0, 720, 900}, {721, 0, 719, 900}}, false},
      {"a maximised window and a panel", {{0, 0, 1440, 870}, {0, 870, 1440, 30}}, true},
      {"four overlapping quarters",
       {{0, 0, 800, 500}, {700, 0, 740, 500}, {0, 400, 800, 500}, {700, 400, 740, 500}},
       true},
      {"a frame with a hole",
       {{0, 0, 1440, 100}, {0, 800, 1440, 100}, {0, 0, 100, 900}, {1340, 0, 100, 900}},
       false},
      {"the hole closed",
       {{0, 0, 1440, 100},
        {0, 800, 1440, 100},
        {0, 0, 100, 900},
        {1340, 0, 100, 900},
        {100, 100, 1240, 700}},
       true},
      {"empty rectangles", {{0, 0, 0, 900}, {0, 0, 1440, -5}}, false},
      {"on another monitor", {{1440, 0, 1440, 900}}, false},
  };
  for (const CoverCase& c : cases) {
    EXPECT_EQ(fullyCovered(kMonitor, c.covers.data(), c.covers.size()), c.covered) << c.name;
  }
}

TEST(FullyCovered, ManySmallWindowsThatOverflowTheTableCountAsNotCovered) {
  // A checkerboard of 1-pixel windows splits the remainder into more pieces than the table
  // holds: the answer falls on the side that keeps the wallpaper drawing.
  std::vector<PixelRect> covers;
  // Twenty by twenty 1-pixel windows on every other pixel of a 40×40 monitor: 400 rectangles, each
  // splitting the uncovered remainder further.
  for (int y = 0; y < 40; y += 2)
    for (int x = 0; x < 40; x += 2) covers.push_back({x, y, 1, 1});
  covers.push_back({0, 0, 1440, 900});
  // The last rectangle would cover everything, so only the overflow rule makes this false.
  EXPECT_FALSE(fullyCovered({0, 0, 40, 40}, covers.data(), covers.size()));
}

struct RegionCase {
  const char* name;
  PixelRect window;
  std::vector<unsigned long> region;
  std::vector<PixelRect> rects;
};

TEST(OpaqueRegionRects, ClipsToTheWindowAndMovesToTheRoot) {
  // Region values are window-relative and results root-relative: in the clipped case, 300,200
  // 500×500 in a window at 100,50 becomes 400,250 and is cut at the window's right and bottom
  // edges, 500 and 350, to 100×100.
  const std::vector<RegionCase> cases = {
      {"none", {0, 0, 1440, 900}, {}, {}},
      {"the whole window", {0, 0, 1440, 900}, {0, 0, 1440, 900}, {{0, 0, 1440, 900}}},
      {"moved with the window", {100, 50, 400, 300}, {10, 20, 30, 40}, {{110, 70, 30, 40}}},
      {"clipped to the window", {100, 50, 400, 300}, {300, 200, 500, 500}, {{400, 250, 100, 100}}},
      {"outside the window", {0, 0, 400, 300}, {400, 0, 10, 10}, {}},
      {"empty", {0, 0, 400, 300}, {0, 0, 0, 300, 0, 0, 400, 0}, {}},
      {"an incomplete last group", {0, 0, 400, 300}, {0, 0, 200, 300, 200, 0}, {{0, 0, 200, 300}}},
      {"values of 32 bits", {0, 0, 400, 300}, {0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, {{0, 0, 400, 300}}},
      {"a huge origin", {0, 0, 400, 300}, {0xFFFFFFF0, 0, 100, 100}, {}},
      {"two halves",
       {0, 0, 1440, 900},
       {0, 0, 720, 900, 720, 0, 720, 900},
       {{0, 0, 720, 900}, {720, 0, 720, 900}}},
  };
  for (const RegionCase& c : cases) {
    PixelRect out[8];
    // Returns how many rectangles it wrote to out, at most the capacity given; an incomplete group
    // of four and rectangles that clip to nothing are dropped.
    const size_t count = opaqueRegionRects(c.region.data(), c.region.size(), c.window, out, 8);
    EXPECT_EQ(std::vector<PixelRect>(out, out + count), c.rects) << c.name;
  }
}

TEST(OpaqueRegionRects, KeepsTheFirstRectanglesThatFit) {
  const std::vector<unsigned long> region = {0, 0, 10, 10, 20, 0, 10, 10, 40, 0, 10, 10};
  PixelRect out[2];
  EXPECT_EQ(opaqueRegionRects(region.data(), region.size(), {0, 0, 100, 100}, out, 2), 2u);
  EXPECT_EQ(out[1], (PixelRect{20, 0, 10, 10}));
}

TEST(PickMonitor, LargestOverlapThenFirst) {
  const PixelRect monitors[] = {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
  EXPECT_EQ(pickMonitor({100, 100, 200, 200}, monitors, 2), 0);
  EXPECT_EQ(pickMonitor({1300, 100, 400, 200}, monitors, 2), 1);  // 140 vs 260 pixels wide
  EXPECT_EQ(pickMonitor({5000, 5000, 10, 10}, monitors, 2), 0);   // on none: the first
  // With no monitors there is nothing to pick, and -1 comes back.
  EXPECT_EQ(pickMonitor({0, 0, 10, 10}, monitors, 0), -1);
}

TEST(ScaleFromResources, ReadsXftDpi) {
  EXPECT_EQ(scaleFromResources(nullptr), 1.0);
  struct Case {
    const char* resources;
    double scale;
  };
  // Every valid case fits dpi / 96: 192 gives 2.0, 144 gives 1.5 and 120.0 gives 1.25; a missing,
  // unparsable, zero, negative, misnamed or commented-out value leaves 1.0.
  for (const Case c : {Case{"", 1.0}, Case{"Xft.dpi:\t192\n", 2.0}, Case{"Xft.dpi: 144", 1.5},
                       Case{"Xcursor.size:\t24\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
                       Case{"Xft.dpi:\t120.0\n", 1.25}, Case{"Xft.dpi:\tlarge\n", 1.0},
                       Case{"Xft.dpi:\t0\n", 1.0}, Case{"Xft.dpi:\t-96\n", 1.0},
                       Case{"Xft.dpix:\t192\n", 1.0}, Case{"!Xft.dpi:\t192\n", 1.0}}) {
    EXPECT_EQ(scaleFromResources(c.resources), c.scale) << c.resources;
    // The framework's display list reads it through the host's C function.
    EXPECT_EQ(quillmere_scale_from_resources(c.resources), c.scale) << c.resources;
  }
}

}  // namespace
}  // namespace qd::desktop
