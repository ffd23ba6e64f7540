// Desktop events from the X server: activation and desktop switches (1), covering (2) and RandR
// changes (7, after a re-pin to the new frame).

#include "desktop/quillmere_desktop.h"
#include "host_fixture.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

class XEventsTest : public HostTest {};

TEST_F(XEventsTest, ActivatingAWindowAndSwitchingDesktopsGiveActivity) {
  startServer({.windowManager = true});
  createWindow({.title = "Quillmere Wallpaper:1", .rect = {10, 10, 300, 200}});
  const Window first = createWindow({.title = "First", .rect = {100, 100, 300, 200}});
  const Window second = createWindow({.title = "Second", .rect = {200, 200, 300, 200}});
  quillmere_watch_desktop_activity(recordDesktopEvent);
  pumpFor(200ms);

  for (Window window : {first, second}) {
    deliveredCodes().clear();
    ASSERT_EQ(server_.run({"xdotool", "windowactivate", std::to_string(window)}), 0);
    EXPECT_TRUE(waitForCode(QUILLMERE_EVENT_ACTIVITY)) << "activating " << window;
  }
  deliveredCodes().clear();
  ASSERT_EQ(server_.run({"xdotool", "set_desktop", "1"}), 0);
  EXPECT_TRUE(waitForCode(QUILLMERE_EVENT_ACTIVITY));

  // After stop nothing more arrives.
  quillmere_stop_desktop_activity();
  deliveredCodes().clear();
  ASSERT_EQ(server_.run({"xdotool", "set_desktop", "0"}), 0);
  pumpFor(300ms);
  EXPECT_TRUE(deliveredCodes().empty());
}

TEST_F(XEventsTest, AMonitorChangeRepinsToTheNewFrameThenReports) {
  startServer({.server = XServerOptions::Server::TigerVnc, .windowManager = true});
  const Window wallpaper =
      createWindow({.title = "Quillmere Wallpaper:1", .rect = {10, 10, 300, 200}});
  quillmere_watch_desktop_activity(recordDesktopEvent);
  ASSERT_TRUE(pumpUntil([&] {
    return rootRect(wallpaper) == desktop::PixelRect{0, 0, 1440, 900};
  }));

  deliveredCodes().clear();
  // The left half becomes the output's monitor; the window overlaps it and the new right half
  // equally and goes to the first.
  ASSERT_EQ(server_.run({"xrandr", "--setmonitor", "L", "720/190x900/240+0+0", "VNC-0"}), 0);
  ASSERT_EQ(server_.run({"xrandr", "--setmonitor", "R", "720/190x900/240+720+0", "none"}), 0);
  EXPECT_TRUE(waitForCode(QUILLMERE_EVENT_SCREENS));
  EXPECT_TRUE(pumpUntil([&] {
    return rootRect(wallpaper) == desktop::PixelRect{0, 0, 720, 900};
  })) << rootRect(wallpaper).width;
}

// The window starts on the right-hand monitor; each time that one goes, the window is pinned to
// the one left. (TigerVNC's server announces a monitor without outputs when it is removed, not when
// it is added; giving a new monitor its own window is the framework's part.)
TEST_F(XEventsTest, MonitorsComingAndGoingTwentyTimesLeaveTheWindowPinnedToAMonitor) {
  startServer({.server = XServerOptions::Server::TigerVnc, .windowManager = true});
  ASSERT_EQ(server_.run({"xrandr", "--setmonitor", "L", "720/190x900/240+0+0", "VNC-0"}), 0);
  ASSERT_EQ(server_.run({"xrandr", "--setmonitor", "R", "720/190x900/240+720+0", "none"}), 0);
  const Window wallpaper =
      createWindow({.title = "Quillmere Wallpaper:1", .rect = {800, 10, 300, 200}});
  quillmere_watch_desktop_activity(recordDesktopEvent);
  ASSERT_TRUE(pumpUntil([&] {
    return rootRect(wallpaper) == desktop::PixelRect{720, 0, 720, 900};
  }));
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(server_.run({"xrandr", "--delmonitor", "R"}), 0);
    pumpFor(20ms);
    ASSERT_EQ(server_.run({"xrandr", "--setmonitor", "R", "720/190x900/240+720+0", "none"}), 0);
    pumpFor(20ms);
  }
  EXPECT_TRUE(pumpUntil([&] { return rootRect(wallpaper) == desktop::PixelRect{0, 0, 720, 900}; }));
  EXPECT_GE(std::count(deliveredCodes().begin(), deliveredCodes().end(), 7), 2);
  EXPECT_EQ(quillmere_wallpaper_level(), QUILLMERE_WALLPAPER_LEVEL);
}

}  // namespace
}  // namespace qd::test
