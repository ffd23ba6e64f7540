// The real program on a private headless sway (wlroots' headless backend, pixman) with private
// session and system buses: its layer surface covers the output and shows what a headless render
// of the same size shows, outputs that come and go get and lose their surface, a full-screen
// window puts it to sleep, the menu and the smoke run work as on X11, and a compositor that dies
// or lacks layer-shell ends it with a clear message.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/hover_points.h"
#include "support/bus/bus_client.h"
#include "support/child_process.h"
#include "support/dbus_daemon.h"
#include "support/render_fixture.h"
#include "support/scoped_env.h"
#include "support/screen_picture.h"
#include "support/sway_server.h"
#include "support/text_file.h"
#include "support/wayland/virtual_pointer.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr char kRunning[] = "状态：运行中 · 音频已关闭";
constexpr char kAsleep[] = "状态：后台休眠 · 音频已关闭";
constexpr char kPaused[] = "状态：已暂停 · 音频已关闭";

// Layer surfaces the program destroyed, from libwayland's log of its requests.
const std::regex kLayerSurfaceDestroy(R"(-> zwlr_layer_surface_v1@\d+\.destroy\(\))");

size_t layerSurfacesDestroyed(const std::string& log) {
  return size_t(std::distance(std::sregex_iterator(log.begin(), log.end(), kLayerSurfaceDestroy),
                              std::sregex_iterator()));
}

// The layer surfaces the compositor configured, by object id, from the same log.
std::set<std::string> configuredLayerSurfaces(const std::string& log) {
  static const std::regex kConfigure(R"(\] zwlr_layer_surface_v1@(\d+)\.configure\()");
  std::set<std::string> ids;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kConfigure);
       it != std::sregex_iterator(); ++it)
    ids.insert((*it)[1].str());
  return ids;
}

// The share of pixels of the columns [fromX, toX) where a grim screenshot shows the cover
// window's grey (0x80 in every channel, give or take the compositor's rounding).
double coverShare(const Picture& shot, int fromX, int toX) {
  size_t grey = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = fromX; x < toX; ++x) {
      const uint8_t* p = &shot.rgb[(size_t(y) * size_t(shot.width) + size_t(x)) * 3];
      if (std::abs(int(p[0]) - 0x80) <= 2 && std::abs(int(p[1]) - 0x80) <= 2 &&
          std::abs(int(p[2]) - 0x80) <= 2)
        ++grey;
    }
  }
  return double(grey) / (double(shot.height) * double(toX - fromX));
}

class WaylandProgramTest : public RenderTest {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(session_.start(&why)) << why;
    ASSERT_TRUE(system_.start(&why, DBusDaemon::Kind::System)) << why;
    ASSERT_TRUE(sway_.start(SwayOptions{kWidth, kHeight, 1}, &why)) << why;
    bus_.emplace(session_.address());
  }

  std::vector<std::string> environment(const std::vector<std::string>& extra = {},
                                       const SwayServer* compositor = nullptr) const {
    std::vector<std::string> env = (compositor ? *compositor : sway_).clientEnvironment();
    // No X display: the Wayland host is the only one there is.
    env.push_back("DISPLAY=");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_.address());
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + system_.address());
    env.push_back("QUILLMERE_DEBUG_BUS=1");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  ChildProcess startProgram(const std::vector<std::string>& extraEnv = {},
                            const SwayServer* compositor = nullptr) {
    return ChildProcess::start({QD_PROGRAM, "--no-audio"}, environment(extraEnv, compositor),
                               logPath());
  }
  std::string logPath() const { return logs_.path() + "/program.log"; }
  std::string log() const { return test::readTextFile(logPath()); }

  // The status item's bus name once its menu is published; the menu's path in *path.
  std::string waitForMenu(const ChildProcess& program, std::string* path) {
    const std::string item = waitForStatusMenu(*bus_, program.pid(), path);
    EXPECT_FALSE(item.empty()) << bus_->lastError() << "\n" << log();
    return item;
  }
  std::string stateLine(const std::string& item, const std::string& path) {
    const std::vector<MenuEntry> menu = bus_->layout(item, path);
    return menu.size() > 2 ? menu[2].label : std::string();
  }
  uint64_t frames() {
    const auto counters = debugCounters(*bus_);
    return counters ? counters->frames : 0;
  }
  std::optional<Picture> screenshot(const std::string& output = {},
                                    const SwayServer* compositor = nullptr) {
    const std::string path = logs_.path() + "/shot.ppm";
    std::vector<std::string> argv = {"env"};
    for (const std::string& entry : (compositor ? *compositor : sway_).clientEnvironment())
      argv.push_back(entry);
    argv.insert(argv.end(), {"grim", "-t", "ppm"});
    if (!output.empty()) argv.insert(argv.end(), {"-o", output});
    argv.push_back(path);
    if (runCommand(argv) != 0) return std::nullopt;
    return readPpm(path);
  }

  // The program started, its menu published, a frame drawn and the status line saying it runs.
  ChildProcess startRunning(std::string* item, std::string* path) {
    ChildProcess program = startProgram();
    *item = waitForMenu(program, path);
    if (item->empty()) return program;
    EXPECT_TRUE(waitUntil([&] { return frames() > 0; }, 120s)) << log();
    EXPECT_TRUE(waitUntil([&] { return stateLine(*item, *path) == kRunning; }, 30s))
        << stateLine(*item, *path);
    return program;
  }
  // The status line says the wallpaper sleeps, and at most the frame already on its way is drawn.
  void expectAsleep(const std::string& item, const std::string& path, const char* when = "") {
    SCOPED_TRACE(when);
    EXPECT_TRUE(waitUntil([&] { return stateLine(item, path) == kAsleep; }, 30s))
        << stateLine(item, path) << "\n"
        << log();
    const uint64_t asleep = frames();
    std::this_thread::sleep_for(2s);
    EXPECT_LE(frames(), asleep + 1);
    EXPECT_EQ(stateLine(item, path), kAsleep);
  }
  // The status line says it runs, and frames are drawn again.
  void expectAwake(const std::string& item, const std::string& path, const char* when = "") {
    SCOPED_TRACE(when);
    EXPECT_TRUE(waitUntil([&] { return stateLine(item, path) == kRunning; }, 30s))
        << stateLine(item, path) << "\n"
        << log();
    const uint64_t before = frames();
    EXPECT_TRUE(waitUntil([&] { return frames() > before; }, 60s));
  }
  // The cover window with these arguments, once it has shown itself.
  ChildProcess openCover(const std::vector<std::string>& args, const std::string& name) {
    const std::string coverLog = logs_.path() + "/" + name + ".log";
    std::vector<std::string> argv = {QD_COVER_WINDOW};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess window = ChildProcess::start(argv, sway_.clientEnvironment(), coverLog);
    EXPECT_TRUE(waitUntil(
        [&] { return test::readTextFile(coverLog).find("shown") != std::string::npos; }, 30s))
        << test::readTextFile(coverLog);
    return window;
  }

  // The pointer where the wallpaper's scene engages it, to the left and to the right of the
  // prism, in whole pixels of the output so the compositor passes them on unrounded; and a
  // resting hand's nudge there, over the scene's threshold for a moved pointer (so the light it
  // opens stays open) and straight away from the prism's middle (so the beam it turns stays put).
  struct Spot {
    uint32_t x;
    uint32_t y;
    int nudgeX;
    int nudgeY;
    uint32_t nudgedX() const { return uint32_t(int(x) + nudgeX); }
    uint32_t nudgedY() const { return uint32_t(int(y) + nudgeY); }
  };
  static Spot hoverSpot(bool left) {
    const HoverPoints points = hoverPoints(float(kWidth), float(kHeight));
    const auto& point = left ? points.left : points.right;
    // The two points sit symmetrically about the middle of the prism's layout.
    const double awayX = (point[0] - (points.left[0] + points.right[0]) / 2) * kWidth;
    const double awayY = (point[1] - (points.left[1] + points.right[1]) / 2) * kHeight;
    const double length = std::hypot(awayX, awayY);
    return {uint32_t(std::lround(point[0] * kWidth)), uint32_t(std::lround(point[1] * kHeight)),
            int(std::lround(3 * awayX / length)), int(std::lround(3 * awayY / length))};
  }

  // Frames a tenth of a second apart, the longest step the scene takes whole: what the scene does
  // over that time, in few frames (a lit frame costs the software driver a good part of that).
  void run(double seconds) {
    for (int frame = 0; frame < int(seconds * 10); ++frame) {
      clock_.advance(0.1);
      surface_->frame(true);
    }
  }

  // The headless render of the output with the pointer resting at `spot` for eight seconds,
  // nudged every second as the live one is; then, when `leaves`, settled without it.
  std::vector<uint8_t> renderPointer(const Spot& spot, bool leaves) {
    makeRenderer(kWidth, kHeight, 1.0f, WGPUTextureFormat_BGRA8UnormSrgb);
    for (int second = 0; second < 8; ++second) {
      const bool nudged = second % 2;
      const uint32_t x = nudged ? spot.nudgedX() : spot.x;
      const uint32_t y = nudged ? spot.nudgedY() : spot.y;
      state_->setPointer(PointerPosition{float(x) / kWidth, float(y) / kHeight});
      run(1.0);
    }
    if (leaves) {
      state_->setPointer(std::nullopt);
      run(8.0);
      settle();
    }
    surface_->waitForGpu();
    return surface_->readPixels();
  }
  // The pointer resting at `spot`, never nudged, until the light it opened has closed again and
  // the scene, still turned to it, has settled.
  std::vector<uint8_t> renderStillPointer(const Spot& spot) {
    makeRenderer(kWidth, kHeight, 1.0f, WGPUTextureFormat_BGRA8UnormSrgb);
    state_->setPointer(PointerPosition{float(spot.x) / kWidth, float(spot.y) / kHeight});
    run(12.0);
    settle();
    surface_->waitForGpu();
    return surface_->readPixels();
  }

  // Holds the live pointer at `spot`, nudged every round, until the output matches `reference`:
  // at most kLitTolerance of its pixels off by more than kLitChannelTolerance (the dust, lit by
  // the beam, drifts as it will; a beam turned elsewhere changes several times as many). The
  // last share in *share.
  bool hoverUntilShown(VirtualPointer& pointer, const Spot& spot,
                       const std::vector<uint8_t>& reference, double* share) {
    bool nudged = false;
    return waitUntil(
        [&] {
          nudged = !nudged;
          if (!pointer.moveTo(nudged ? spot.nudgedX() : spot.x, nudged ? spot.nudgedY() : spot.y))
            return false;
          const auto shot = screenshot();
          if (!shot) return false;
          *share = changedShare(*shot, reference, kLitChannelTolerance, 0, kWidth);
          return *share < kLitTolerance;
        },
        180s, 500ms);
  }
  static constexpr int kLitChannelTolerance = 48;
  static constexpr double kLitTolerance = 0.06;

  DBusDaemon session_;
  DBusDaemon system_;
  SwayServer sway_;
  ScratchDir logs_;
  std::optional<BusClient> bus_;
};

// The settled wallpaper on the output is the settled headless render of the same size, pixel for
// pixel but for the dust, which moves (two captures of a scene at rest differ by about 1 %): the
// shared-memory path copies the rendered bytes unchanged and the compositor shows them at scale 1
// unscaled. Its own grey or a surface short of the output would change far more.
TEST_F(WaylandProgramTest, TheLayerSurfaceCoversItsOutputWithTheHeadlessRender) {
  makeRenderer(kWidth, kHeight, 1.0f, WGPUTextureFormat_BGRA8UnormSrgb);
  settle();
  surface_->waitForGpu();
  const std::vector<uint8_t> reference = surface_->readPixels();
  ASSERT_EQ(reference.size(), size_t(kWidth) * kHeight * 4);

  ChildProcess program = startProgram();
  std::string path;
  ASSERT_FALSE(waitForMenu(program, &path).empty());
  double share = 1.0;
  std::optional<Picture> shot;
  const bool matched = waitUntil(
      [&] {
        shot = screenshot();
        if (!shot) return false;
        share = changedShare(*shot, reference);
        return share < 0.03;
      },
      180s, 500ms);
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->width, kWidth);
  EXPECT_EQ(shot->height, kHeight);
  EXPECT_TRUE(matched) << "changed share " << share << "\n" << log();
  // Not a black output matching a mostly black picture: the prism and its light are there.
  EXPECT_GT(litShare(*shot), 0.05);
  std::printf("changed share %.4f, lit share %.4f\n", share, litShare(*shot));
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << log();
}

// Outputs added and removed while it runs, on a sway nested in the fixture's (the headless
// backend cannot unplug an output; the nested one's outputs are windows of the outer, and closing
// one unplugs it): the new output gets a layer surface showing the prism, and an unplugged one's
// surface is destroyed. Seen on the wire: libwayland's log of the program's requests and events.
// (Lines written while the GPU layer looks for adapters at start are lost, so surfaces are counted
// by their configure events.)
TEST_F(WaylandProgramTest, AnOutputThatComesGetsASurfaceAndOneThatGoesLosesIt) {
  SwayServer nested;
  SwayOptions options;
  options.parent = &sway_;
  std::string why;
  ASSERT_TRUE(nested.start(options, &why)) << why;
  ChildProcess program = startProgram({"WAYLAND_DEBUG=client"}, &nested);
  std::string path;
  ASSERT_FALSE(waitForMenu(program, &path).empty());
  ASSERT_TRUE(waitUntil([&] { return frames() > 0; }, 120s)) << log();
  EXPECT_TRUE(waitUntil([&] { return configuredLayerSurfaces(log()).size() == 1; }, 30s));

  ASSERT_EQ(nested.swaymsg({"create_output"}), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(waitUntil(
      [&] {
        names = nested.outputNames();
        return names.size() == 2;
      },
      30s));
  const std::string added = names[1];
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto shot = screenshot(added, &nested);
        return shot && litShare(*shot) > 0.05;
      },
      180s, 500ms));
  EXPECT_TRUE(waitUntil([&] { return configuredLayerSurfaces(log()).size() == 2; }, 30s));
  EXPECT_EQ(layerSurfacesDestroyed(log()), 0u);

  // The outer sway's window of that output, closed.
  ASSERT_EQ(sway_.swaymsg({"[title=\"wlroots - " + added + "\"]", "kill"}), 0);
  ASSERT_TRUE(waitUntil([&] { return nested.outputNames().size() == 1; }, 30s));
  EXPECT_TRUE(waitUntil([&] { return layerSurfacesDestroyed(log()) == 1; }, 30s));
  EXPECT_TRUE(program.running());
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0);
}

// A full-screen window over the only output: the compositor stops answering the wallpaper's frame
// callbacks, no frame is drawn, and the status line says it sleeps; the window's closing brings
// both back.
TEST_F(WaylandProgramTest, AFullScreenWindowPutsItToSleepAndItsClosingWakesIt) {
  std::string item;
  std::string path;
  ChildProcess program = startRunning(&item, &path);
  ASSERT_FALSE(HasFailure());

  ChildProcess cover = openCover({}, "cover");
  expectAsleep(item, path);
  cover.stop();
  expectAwake(item, path);
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << log();
}

// The windows sway tiles over the only output, as its IPC reports them: one window filling it puts
// the wallpaper to sleep (sway keeps answering the covered layer surface's frame callbacks, so
// the frame probe alone would not), its closing wakes it, two side by side put it to sleep again,
// and a switch to an empty workspace wakes it.
TEST_F(WaylandProgramTest, TiledWindowsThatFillTheOutputPutItToSleep) {
  std::string item;
  std::string path;
  ChildProcess program = startRunning(&item, &path);
  ASSERT_FALSE(HasFailure());

  // The tiled windows' widths, from sway's tree.
  const auto tiledWidths = [&] {
    std::string tree;
    std::vector<int> widths;
    if (sway_.swaymsg({"-t", "get_tree"}, &tree) != 0) return widths;
    const std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
      if (node.value("type", "") == "con" && node.value("name", "") == "cover")
        widths.push_back(node["rect"]["width"].get<int>());
      for (const auto& child : node.value("nodes", nlohmann::json::array())) walk(child);
    };
    walk(nlohmann::json::parse(tree));
    return widths;
  };

  ChildProcess first = openCover({"--tiled"}, "first");
  ASSERT_TRUE(waitUntil([&] { return tiledWidths() == std::vector<int>{kWidth}; }, 30s));
  expectAsleep(item, path, "one tiled window");
  first.stop();
  expectAwake(item, path, "the window closed");

  first = openCover({"--tiled"}, "first");
  ChildProcess second = openCover({"--tiled"}, "second");
  ASSERT_TRUE(waitUntil(
      [&] {
        return tiledWidths() == std::vector<int>{kWidth / 2, kWidth / 2};
      },
      30s));
  expectAsleep(item, path, "two tiled side by side");

  ASSERT_EQ(sway_.swaymsg({"workspace", "2"}), 0);
  expectAwake(item, path, "an empty workspace");
  ASSERT_EQ(sway_.swaymsg({"workspace", "1"}), 0);
  expectAsleep(item, path, "back to the covered workspace");
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << log();
}

// The pointer through a virtual pointer device on the seat (a headless sway has none of its own):
// resting to the left of the prism and then to the right of it, the output shows what a headless
// render of the same pointer shows, and those two renders differ several times as much as either
// may differ from the output. A click there reaches the wallpaper and changes nothing: the
// picture stays, the frames go on, the menu answers.
TEST_F(WaylandProgramTest, TheBeamFollowsThePointerAndAClickChangesNothing) {
  const Spot left = hoverSpot(true);
  const Spot right = hoverSpot(false);
  const std::vector<uint8_t> leftRender = renderPointer(left, false);
  const std::vector<uint8_t> rightRender = renderPointer(right, false);
  const double apart = changedShare(pictureOf(leftRender, kWidth, kHeight), rightRender,
                                    kLitChannelTolerance, 0, kWidth);
  ASSERT_GT(apart, 4 * kLitTolerance);

  // libwayland's log of the events shows the click arriving.
  ChildProcess program = startProgram({"WAYLAND_DEBUG=client"});
  std::string path;
  const std::string item = waitForMenu(program, &path);
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(waitUntil([&] { return frames() > 0; }, 120s)) << log();
  VirtualPointer pointer;
  std::string why;
  ASSERT_TRUE(pointer.connect(sway_.socketPath(), kWidth, kHeight, &why)) << why;

  double leftShare = 1.0;
  double rightShare = 1.0;
  EXPECT_TRUE(hoverUntilShown(pointer, left, leftRender, &leftShare)) << leftShare;
  EXPECT_TRUE(hoverUntilShown(pointer, right, rightRender, &rightShare)) << rightShare;
  std::printf("renders apart %.4f; output off its render, left %.4f, right %.4f\n", apart,
              leftShare, rightShare);

  const uint64_t before = frames();
  ASSERT_TRUE(pointer.click());
  // BTN_LEFT pressed, then released.
  static const std::regex kPress(R"(wl_pointer@\d+\.button\(\d+, \d+, 272, 1\))");
  static const std::regex kRelease(R"(wl_pointer@\d+\.button\(\d+, \d+, 272, 0\))");
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::string text = log();
        return std::regex_search(text, kPress) && std::regex_search(text, kRelease);
      },
      30s, 200ms));
  EXPECT_TRUE(hoverUntilShown(pointer, right, rightRender, &rightShare)) << rightShare;
  EXPECT_TRUE(waitUntil([&] { return frames() > before; }, 60s));
  EXPECT_EQ(stateLine(item, path), kRunning);
  EXPECT_EQ(bus_->layout(item, path).size(), 8u);
  EXPECT_TRUE(program.running());
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0);
}

// The pointer leaving the wallpaper for a window over part of the output counts as gone: the
// light it opened closes and the scene turns back from it, so beside the window the output shows
// what a render whose pointer left shows. A pointer the wallpaper still believed in would keep the
// scene turned to it, which changes several times as many pixels there. The wallpaper, only
// partly covered, keeps drawing.
TEST_F(WaylandProgramTest, APointerThatLeavesForAWindowCountsAsGone) {
  constexpr int kCoverWidth = 160;  // a strip at the left edge, clear of the prism
  constexpr double kTolerance = 0.03;
  const Spot right = hoverSpot(false);
  const std::vector<uint8_t> rightRender = renderPointer(right, false);
  const std::vector<uint8_t> goneRender = renderPointer(right, true);
  const double apart =
      changedShare(pictureOf(goneRender, kWidth, kHeight), renderStillPointer(right),
                   kChannelTolerance, kCoverWidth, kWidth);
  ASSERT_GT(apart, 2 * kTolerance);

  ChildProcess program = startProgram();
  std::string path;
  const std::string item = waitForMenu(program, &path);
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(waitUntil([&] { return frames() > 0; }, 120s)) << log();
  VirtualPointer pointer;
  std::string why;
  ASSERT_TRUE(pointer.connect(sway_.socketPath(), kWidth, kHeight, &why)) << why;
  double share = 1.0;
  ASSERT_TRUE(hoverUntilShown(pointer, right, rightRender, &share)) << share;

  const std::string coverLog = logs_.path() + "/cover.log";
  ChildProcess cover = ChildProcess::start(
      {QD_COVER_WINDOW, "--size", std::to_string(kCoverWidth) + "x" + std::to_string(kHeight)},
      sway_.clientEnvironment(), coverLog);
  ASSERT_TRUE(waitUntil(
      [&] { return test::readTextFile(coverLog).find("shown") != std::string::npos; }, 30s))
      << test::readTextFile(coverLog);
  // Sway floats a window of fixed size in the middle, with a title bar.
  ASSERT_EQ(sway_.swaymsg({"[title=\"cover\"]", "border", "none,", "move", "position", "0", "0"}),
            0);
  std::optional<Picture> shot;
  ASSERT_TRUE(waitUntil(
      [&] {
        shot = screenshot();
        return shot && coverShare(*shot, 0, kCoverWidth) > 0.99;
      },
      30s, 200ms));

  ASSERT_TRUE(pointer.moveTo(kCoverWidth / 2, kHeight / 2));
  const bool gone = waitUntil(
      [&] {
        shot = screenshot();
        if (!shot) return false;
        share = changedShare(*shot, goneRender, kChannelTolerance, kCoverWidth, kWidth);
        return share < kTolerance;
      },
      180s, 500ms);
  EXPECT_TRUE(gone) << share;
  std::printf("beside the window: gone/still renders apart %.4f, output off the gone one %.4f\n",
              apart, share);
  EXPECT_GT(coverShare(*shot, 0, kCoverWidth), 0.99);
  const uint64_t before = frames();
  EXPECT_TRUE(waitUntil([&] { return frames() > before; }, 60s));
  EXPECT_EQ(stateLine(item, path), kRunning);
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << log();
}

// The menu as on X11: the state line, pausing stops the frames, resuming brings them back, and
// the quit item ends the program with status 0.
TEST_F(WaylandProgramTest, TheMenuPausesResumesAndQuits) {
  ChildProcess program = startProgram();
  std::string path;
  const std::string item = waitForMenu(program, &path);
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(waitUntil([&] { return frames() > 0; }, 120s)) << log();
  std::vector<MenuEntry> menu = bus_->layout(item, path);
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[2].label, kRunning);
  EXPECT_EQ(menu[4].label, "开启系统音频响应");

  ASSERT_TRUE(bus_->click(item, path, menu[5].id)) << bus_->lastError();
  EXPECT_TRUE(waitUntil([&] { return stateLine(item, path) == kPaused; }, 10s));
  const uint64_t paused = frames();
  std::this_thread::sleep_for(2s);
  EXPECT_LE(frames(), paused + 1);

  menu = bus_->layout(item, path);
  ASSERT_TRUE(bus_->click(item, path, menu[5].id)) << bus_->lastError();
  EXPECT_TRUE(waitUntil([&] { return stateLine(item, path) == kRunning; }, 10s));
  EXPECT_TRUE(waitUntil([&] { return frames() > paused + 1; }, 60s));

  menu = bus_->layout(item, path);
  ASSERT_TRUE(bus_->click(item, path, menu[7].id)) << bus_->lastError();
  EXPECT_EQ(program.wait(30s), 0) << log();
}

// The smoke run on the layer surface, at output scale 1 (the fixture's sway) and 2 (another):
// it passes, and its report describes the output in points with the frames at native density.
TEST_F(WaylandProgramTest, TheSmokeRunPassesAtScaleOneAndTwo) {
  SwayServer scaled;
  std::string why;
  ASSERT_TRUE(scaled.start(SwayOptions{kWidth, kHeight, 2}, &why)) << why;
  for (const SwayServer* compositor : {&sway_, &scaled}) {
    const int scale = compositor == &sway_ ? 1 : 2;
    SCOPED_TRACE("scale " + std::to_string(scale));
    ScratchDir dir;
    ChildProcess program = ChildProcess::start({QD_PROGRAM, "--smoke-dir", dir.path()},
                                               environment({}, compositor), logPath());
    ASSERT_EQ(program.wait(300s), 0) << log();
    const auto report = nlohmann::json::parse(test::readTextFile(dir.path() + "/report.json"));
    // The output's mode is in pixels; the layer surface and the bounds are in points.
    EXPECT_EQ(report["pixelSize"], nlohmann::json::array({kWidth, kHeight}));
    EXPECT_EQ(report["scale"], double(scale));
    EXPECT_EQ(report["desktopLevel"], 1);
    EXPECT_EQ(report["bounds"]["width"], double(kWidth / scale));
    EXPECT_EQ(report["bounds"]["height"], double(kHeight / scale));
    EXPECT_LT(report["beforeResume"].get<uint64_t>(), report["afterResume"].get<uint64_t>());
    for (const char* name : {"idle-silent", "hover-far", "orbit-0", "orbit-5"})
      EXPECT_TRUE(fs::exists(dir.path() + "/" + name + ".png")) << name;
  }
}

// The compositor killed under the program: one clear line, exit status 1, no process left.
TEST_F(WaylandProgramTest, ACompositorThatDiesEndsItWithStatusOne) {
  ChildProcess program = startProgram();
  std::string path;
  ASSERT_FALSE(waitForMenu(program, &path).empty());
  ASSERT_TRUE(waitUntil([&] { return frames() > 0; }, 120s)) << log();
  const pid_t pid = program.pid();
  sway_.kill();
  EXPECT_EQ(program.wait(30s), 1) << log();
  EXPECT_NE(log().find("quillmere-dedad: lost the connection to the Wayland compositor"),
            std::string::npos)
      << log();
  EXPECT_NE(kill(pid, 0), 0);  // reaped, gone
  // The bus daemon drops the name when it notices the closed connection, in its own time.
  EXPECT_TRUE(waitUntil([&] { return !bus_->ownerOf(kBusName).has_value(); }, 10s));
}

// A compositor that offers no layer-shell (as GNOME's does not), and no X display: a minimal
// Wayland server in this process with only a compositor and shared memory.
TEST(WaylandProgramStart, WithoutLayerShellOrAnXDisplaySaysSoAndExitsTwo) {
  ScratchDir runtime;
  wl_display* server = wl_display_create();
  ASSERT_NE(server, nullptr);
  {
    // libwayland makes the socket in XDG_RUNTIME_DIR.
    const ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    ASSERT_EQ(wl_display_add_socket(server, "wayland-plain"), 0);
  }
  wl_display_init_shm(server);
  wl_global_create(server, &wl_compositor_interface, 4, nullptr,
                   [](wl_client* client, void*, uint32_t version, uint32_t id) {
                     wl_resource_create(client, &wl_compositor_interface, int(version), id);
                   });
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    wl_event_loop* events = wl_display_get_event_loop(server);
    while (!stop.load()) {
      wl_event_loop_dispatch(events, 50);
      wl_display_flush_clients(server);
    }
  });

  ScratchDir logs;
  ChildProcess program = ChildProcess::start(
      {QD_PROGRAM, "--no-audio"},
      {"WAYLAND_DISPLAY=wayland-plain", "XDG_RUNTIME_DIR=" + runtime.path(), "DISPLAY="},
      logs.path() + "/program.log");
  const int status = program.wait(60s);
  stop.store(true);
  loop.join();
  wl_display_destroy(server);
  const std::string text = test::readTextFile(logs.path() + "/program.log");
  EXPECT_EQ(status, 2) << text;
  EXPECT_NE(text.find("the Wayland compositor does not offer zwlr_layer_shell_v1"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("no X display to fall back on"), std::string::npos) << text;
  // The advice is to XWayland only where it holds a wallpaper below the windows.
  EXPECT_NE(text.find("on GNOME, run the wallpaper through XWayland"), std::string::npos) << text;
  EXPECT_NE(text.find("weston offers no way"), std::string::npos) << text;
}

}  // namespace
}  // namespace qd::test
