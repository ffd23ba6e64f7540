// wlroots' toplevel list, its output power states and X11's DPMS state decoded and fed to the
// visibility sources: none of the servers the tests can start turns a screen off or offers the
// list without sway's IPC beside it, so these are proven from the states the protocols send.

#include <gtest/gtest.h>

#include <cstdint>

#include "desktop/toplevel_list.h"
#include "desktop/visibility_sources.h"

namespace qd::desktop {
namespace {

TEST(ToplevelStates, TheProtocolsValuesDecode) {
  const struct {
    std::vector<uint32_t> values;
    ToplevelStates states;
  } cases[] = {
      {{}, {}},
      {{kToplevelMaximized}, {.maximized = true}},
      {{kToplevelMinimized, kToplevelMaximized}, {.maximized = true, .minimized = true}},
      {{kToplevelActivated}, {.activated = true}},
      {{kToplevelFullscreen, kToplevelActivated}, {.activated = true, .fullscreen = true}},
      // A value a later version may add means nothing here.
      {{7, kToplevelFullscreen}, {.fullscreen = true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeToplevelStates(c.values.data(), c.values.size()), c.states);
}

// One toplevel's states at its done event, as the list's handle sends them, and what the
// wallpaper on output "A" (the only one) then is.
TEST(ToplevelList, AFullScreenOrMaximisedToplevelCoversItsOutputUnlessMinimised) {
  const struct {
    const char* name;
    ToplevelStates states;
    const char* output;
    bool covered;
  } cases[] = {
      {"normal", {}, "A", false},
      {"maximised", {.maximized = true}, "A", true},
      {"full screen", {.fullscreen = true}, "A", true},
      {"maximised and minimised", {.maximized = true, .minimized = true}, "A", false},
      {"full screen on another output", {.fullscreen = true}, "B", false},
      {"active, not full screen", {.activated = true}, "A", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToplevelList list;
    VisibilitySources sources;
    const char* outputs[] = {"A"};
    sources.setWallpaperOutputs(outputs, 1);
    list.states(1, c.states);
    list.outputEnter(1, c.output);
    // Nothing counts before the done event.
    EXPECT_FALSE(list.covers("A"));
    list.done(1);
    EXPECT_EQ(list.covers("A"), c.covered);
    sources.setHidden(VisibilitySource::ForeignToplevel, "A", list.covers("A"));
    EXPECT_EQ(sources.anyVisible(), !c.covered);
  }
}

TEST(ToplevelList, LeavingClosingAndRestoringUncover) {
  ToplevelList list;
  list.states(1, {.maximized = true});
  list.outputEnter(1, "A");
  list.outputEnter(1, "B");
  list.done(1);
  EXPECT_TRUE(list.covers("A"));
  EXPECT_TRUE(list.covers("B"));
  list.outputLeave(1, "A");
  list.done(1);
  EXPECT_FALSE(list.covers("A"));
  EXPECT_TRUE(list.covers("B"));
  list.states(1, {.maximized = true, .minimized = true});
  list.done(1);
  EXPECT_FALSE(list.covers("B"));
  list.states(1, {.maximized = true});
  list.done(1);
  EXPECT_TRUE(list.covers("B"));
  list.closed(1);
  EXPECT_FALSE(list.covers("B"));
}

TEST(ToplevelList, AnotherToplevelBecomingActiveIsASwitch) {
  ToplevelList list;
  // The one active at the start is where the desktop already was.
  list.states(1, {.activated = true});
  EXPECT_FALSE(list.done(1));
  list.states(2, {});
  EXPECT_FALSE(list.done(2));
  // A title change of the active one is no switch.
  list.states(1, {.activated = true});
  EXPECT_FALSE(list.done(1));
  list.states(1, {});
  list.states(2, {.activated = true});
  EXPECT_FALSE(list.done(1));
  EXPECT_TRUE(list.done(2));
  list.states(1, {.activated = true});
  EXPECT_TRUE(list.done(1));
  // The active one closed: the next to become active is a switch all the same.
  list.closed(1);
  list.states(2, {.activated = true});
  EXPECT_TRUE(list.done(2));
}

TEST(OutputPower, AnOutputThatIsOffHidesItsWallpaper) {
  VisibilitySources sources;
  const char* outputs[] = {"A", "B"};
  sources.setWallpaperOutputs(outputs, 2);
  const struct {
    uint32_t modeA;
    uint32_t modeB;
    bool visible;
  } cases[] = {{1, 1, true}, {0, 1, true}, {1, 0, true}, {0, 0, false}};
  for (const auto& c : cases) {
    sources.setHidden(VisibilitySource::OutputPower, "A", outputPowerHides(c.modeA));
    sources.setHidden(VisibilitySource::OutputPower, "B", outputPowerHides(c.modeB));
    EXPECT_EQ(sources.anyVisible(), c.visible) << c.modeA << " " << c.modeB;
  }
  // The control failed (the output went, or another client holds it): it says nothing more.
  sources.forget(VisibilitySource::OutputPower);
  EXPECT_TRUE(sources.anyVisible());
}

TEST(Dpms, ScreensOffHideEveryWallpaper) {
  const struct {
    bool present;
    bool enabled;
    uint16_t level;
    bool off;
  } cases[] = {
      {false, false, 0, false},                           // no extension (Xvfb): nothing is known
      {false, true, 3, false},  {true, false, 3, false},  // DPMS disabled: the level means nothing
      {true, true, 0, false},                             // on
      {true, true, 1, true},                              // standby
      {true, true, 2, true},                              // suspend
      {true, true, 3, true},                              // off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.present << c.enabled << c.level);
    EXPECT_EQ(dpmsScreensOff(c.present, c.enabled, c.level), c.off);
    VisibilitySources sources;
    sources.setHiddenEverywhere(VisibilitySource::ScreenPower,
                                dpmsScreensOff(c.present, c.enabled, c.level));
    EXPECT_EQ(sources.anyVisible(), !c.off);
  }
}

}  // namespace
}  // namespace qd::desktop
