// Two RandR monitors (TigerVNC's server adds them for real): each wallpaper window takes the
// frame of the monitor it is on, and the bounds query reports the first window created.

#include "desktop/quillmere_desktop.h"
#include "host_fixture.h"

namespace qd::test {
namespace {

class MonitorsTest : public HostTest {};

TEST_F(MonitorsTest, EachWindowCoversItsMonitorAndBoundsReportTheFirstWindow) {
  startServer({.server = XServerOptions::Server::TigerVnc, .windowManager = true});
  ASSERT_EQ(server_.run({"xrandr", "--setmonitor", "L", "720/190x900/240+0+0", "VNC-0"}), 0);
  ASSERT_EQ(server_.run({"xrandr", "--setmonitor", "R", "720/190x900/240+720+0", "none"}), 0);
  // Created first, on the right-hand monitor, which is not the output's.
  const Window right =
      createWindow({.title = "Quillmere Wallpaper:b", .rect = {800, 100, 300, 200}});
  const Window left =
      createWindow({.title = "Quillmere Wallpaper:a", .rect = {100, 100, 300, 200}});
  quillmere_pin_wallpapers();
  ASSERT_TRUE(pumpUntil([&] {
    return rootRect(right) == desktop::PixelRect{720, 0, 720, 900} &&
           rootRect(left) == desktop::PixelRect{0, 0, 720, 900};
  })) << rootRect(right).x
      << "," << rootRect(right).width << " " << rootRect(left).width;
  double x = -1, y = -1, width = -1, height = -1;
  ASSERT_TRUE(quillmere_wallpaper_bounds(&x, &y, &width, &height));
  EXPECT_EQ(x, 720);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(width, 720);
  EXPECT_EQ(height, 900);
}

}  // namespace
}  // namespace qd::test
