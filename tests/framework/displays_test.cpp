/*
 * Checks that DisplayList reports each monitor's pixel geometry, scale and refresh rate from a
 * private X server, and that it follows changes made to that server. Each test starts a server
 * through Fixture and builds a list over its connection. It then changes the server with xrdb or
 * xrandr and turns the main context until the list shows the change. The TigerVnc test also
 * records every value the list publishes, so it can check that each change arrived once.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "framework/main_loop.h"
#include "framework/x11/display_list.h"
#include "framework/x11/x11_connection.h"
#include "support/main_context.h"
#include "support/x_server.h"

namespace qd::framework {
namespace {

using namespace std::chrono_literals;

// The display list's updates arrive as X events on the UI thread, which the test turns.
constexpr auto kUpdateDeadline = 20s;

struct Fixture {
  explicit Fixture(const test::XServerOptions& options) {
    std::string why;
    started = server.start(options, &why);
    EXPECT_TRUE(started) << why;
    // The connection exists only when the server started, so each test asserts `started` before
    // dereferencing it.
    if (started) connection = std::make_unique<X11Connection>(server.display().c_str());
  }
  test::XServer server;
  bool started = false;
  MainLoop loop;
  std::unique_ptr<X11Connection> connection;
};

TEST(DisplayList, XvfbAtDoubleDensity) {
  Fixture f({.width = 1440, .height = 900, .dpi = 192});
  ASSERT_TRUE(f.started);
  DisplayList list(f.loop, *f.connection);
  const auto& displays = list.displays().peek();
  ASSERT_EQ(displays.size(), 1u);
  const DisplayInfo& d = displays[0];
  EXPECT_NE(d.id, 0u);
  EXPECT_FALSE(d.name.empty());
  EXPECT_EQ(d.pixelX, 0);
  EXPECT_EQ(d.pixelY, 0);
  EXPECT_EQ(d.pixelWidth, 1440u);
  EXPECT_EQ(d.pixelHeight, 900u);
  // At 192 dpi the scale is 2, so the 1440x900 pixel frame is 720x450 in the width and height
  // fields.
  EXPECT_FLOAT_EQ(d.scale, 2);
  EXPECT_FLOAT_EQ(d.width, 720);
  EXPECT_FLOAT_EQ(d.height, 450);
  EXPECT_EQ(d.refreshHz, 60);  // Xvfb's mode carries no timings: the fallback

  // A later Xft.dpi (xrdb run after the program started) rescales the frame.
  test::ScratchDir scratch;
  std::ofstream(scratch.path() + "/resources") << "Xft.dpi: 96\n";
  ASSERT_EQ(f.server.run({"xrdb", "-nocpp", "-merge", scratch.path() + "/resources"}), 0);
  ASSERT_TRUE(test::pumpMainContextUntil([&] { return list.displays().peek()[0].scale == 1; },
                                         kUpdateDeadline));
  EXPECT_FLOAT_EQ(list.displays().peek()[0].width, 1440);
}

TEST(DisplayList, FollowsMonitorsAndScreenSizeOnTigerVnc) {
  Fixture f({.server = test::XServerOptions::Server::TigerVnc, .width = 1600, .height = 900});
  ASSERT_TRUE(f.started);
  DisplayList list(f.loop, *f.connection);
  std::vector<std::vector<DisplayInfo>> seen;
  // The effect runs once when constructed, as the next assertion shows, and again on each
  // published change, appending a copy of the list.
  Effect record([&] { seen.push_back(list.displays().get()); });
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].size(), 1u);
  const DisplayInfo first = seen[0][0];
  EXPECT_EQ(first.pixelWidth, 1600u);
  EXPECT_FLOAT_EQ(first.scale, 1);
  EXPECT_NEAR(first.refreshHz, 60, 1);

  // A second monitor appears beside the first.
  ASSERT_EQ(f.server.run({"xrandr", "--setmonitor", "side", "600/150x400/100+1000+0", "none"}), 0);
  ASSERT_TRUE(test::pumpMainContextUntil([&] { return list.displays().peek().size() == 2; },
                                         kUpdateDeadline));
  const auto two = list.displays().peek();
  const auto side = std::find_if(two.begin(), two.end(), [](auto& d) { return d.name == "side"; });
  ASSERT_NE(side, two.end());
  EXPECT_EQ(side->pixelX, 1000);
  EXPECT_EQ(side->pixelWidth, 600u);
  EXPECT_EQ(side->pixelHeight, 400u);
  EXPECT_EQ(side->refreshHz, 60);  // no output, so no mode
  // The first monitor keeps its id while a second one comes and goes.
  EXPECT_EQ(std::count_if(two.begin(), two.end(), [&](auto& d) { return d.id == first.id; }), 1);

  // ... and goes away again.
  ASSERT_EQ(f.server.run({"xrandr", "--delmonitor", "side"}), 0);
  ASSERT_TRUE(test::pumpMainContextUntil([&] { return list.displays().peek().size() == 1; },
                                         kUpdateDeadline));
  EXPECT_EQ(list.displays().peek()[0], first);

  // A new screen size reaches the list.
  ASSERT_EQ(f.server.run({"xrandr", "-s", "1024x768"}), 0);
  ASSERT_TRUE(test::pumpMainContextUntil(
      [&] {
        const auto& now = list.displays().peek();
        return now.size() == 1 && now[0].pixelWidth == 1024;
      },
      kUpdateDeadline));
  EXPECT_EQ(list.displays().peek()[0].pixelHeight, 768u);

  // Every change was seen once; the settled list notifies nobody when read again.
  const size_t runs = seen.size();
  // Nothing changed on the server, so re-reading it must not publish again.
  list.refresh();
  EXPECT_EQ(seen.size(), runs);
  // Consecutive records differ, so no change was delivered twice.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << i;
}

}  // namespace
}  // namespace qd::framework
