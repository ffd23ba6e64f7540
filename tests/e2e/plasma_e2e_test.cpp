// The real program on a Plasma desktop: a private KWin (`kwin_wayland --virtual`) with Plasma's
// own shell, plasmashell, started after the program, as at a login where the wallpaper starts
// first. Plasma's desktop window then maps over whatever shares its place; the wallpaper has to
// stay in sight under Plasma's panel, stay in sight when that desktop window is activated, and
// let a click through to it. Window stacking, activation and the active window are read and set
// through KWin scripts; the click comes through KWin's fake input.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dezaz/png.h"
#include "lib/hover_points.h"
#include "support/render_fixture.h"
#include "support/child_process.h"
#include "support/dbus_daemon.h"
#include "support/kwin_server.h"
#include "support/plasma_shell.h"
#include "support/screen_picture.h"
#include "support/text_file.h"
#include "support/wayland/kwin_fake_pointer.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 640;
constexpr int kHeight = 400;

// The settled wallpaper against the settled headless render: the kwin test's tolerance (the dust
// moves, about 1 % of the pixels).
constexpr double kShown = 0.03;
// The wallpaper left alone, as it has measured here (0.0000) with room for the dust; a beam that
// starts to follow the pointer changes more within a few seconds.
constexpr double kStill = 0.01;
// Plasma's panel over the wallpaper: most of its rectangle differs from the render.
constexpr double kPanelDrawn = 0.5;

// The windows of KWin's list, one report line each: "desktop", "dock", "popup" (a menu) or
// "normal", then the frame
// as x y width height, whether it is the active window, its client's process id, its caption.
constexpr char kListWindows[] = R"js(
var windows = workspace.clientList();
for (var i = 0; i < windows.length; ++i) {
  var w = windows[i];
  var g = w.frameGeometry;
  var kind = w.desktopWindow ? "desktop" : w.dock ? "dock" : w.popupWindow ? "popup" : "normal";
  report(kind + " " + g.x + " " + g.y + " " +
         g.width + " " + g.height + " " + (w === workspace.activeClient) + " " + w.pid + " " +
         w.caption);
}
)js";

// Plasma's desktop window activated, as Alt+Tab or a click that reaches it would.
constexpr char kActivateDesktop[] = R"js(
var windows = workspace.clientList();
for (var i = 0; i < windows.length; ++i)
  if (windows[i].desktopWindow) workspace.activeClient = windows[i];
report(workspace.activeClient ? workspace.activeClient.desktopWindow : "none");
)js";

struct Window {
  std::string kind;
  int x = 0, y = 0, width = 0, height = 0;
  bool active = false;
  long pid = 0;
  std::string caption;
};

std::string describe(const std::vector<Window>& windows) {
  std::string text;
  for (const Window& w : windows)
    text += w.kind + " " + std::to_string(w.width) + "x" + std::to_string(w.height) + "+" +
            std::to_string(w.x) + "+" + std::to_string(w.y) + (w.active ? " active" : "") +
            " pid " + std::to_string(w.pid) + " \"" + w.caption + "\"\n";
  return text;
}

std::vector<Window> parseWindows(const std::vector<std::string>& lines) {
  std::vector<Window> windows;
  for (const std::string& line : lines) {
    Window w;
    char kind[16] = {}, active[8] = {};
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%15s %d %d %d %d %7s %ld %n", kind, &w.x, &w.y, &w.width,
                    &w.height, active, &w.pid, &consumed) < 7)
      continue;
    w.kind = kind;
    w.active = std::string(active) == "true";
    w.caption = line.substr(size_t(consumed));
    windows.push_back(w);
  }
  return windows;
}

const Window* find(const std::vector<Window>& windows, const std::string& kind) {
  for (const Window& w : windows)
    if (w.kind == kind) return &w;
  return nullptr;
}

class PlasmaDesktopTest : public RenderTest {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(system_.start(&why, DBusDaemon::Kind::System)) << why;
    KwinOptions options{kWidth, kHeight, 1};
    options.desktop = true;
    // tools/setup installs KWin and Plasma's shell, so one that does not start is a failure.
    ASSERT_TRUE(kwin_.start(options, &why)) << why;
  }

  std::vector<Window> windows() {
    std::string why;
    const auto lines = kwin_.runScript(kListWindows, 30s, &why);
    EXPECT_TRUE(lines.has_value()) << why;
    return lines ? parseWindows(*lines) : std::vector<Window>{};
  }

  std::optional<Picture> screenshot() {
    const std::string path = logs_.path() + "/shot.ppm";
    std::string why;
    if (!kwin_.screenshot(path, &why)) {
      lastWhy_ = why;
      return std::nullopt;
    }
    return readPpm(path);
  }

  std::string logs() const {
    return "program:\n" + readTextFile(logs_.path() + "/program.log") + "\nplasmashell:\n" +
           readTextFile(plasma_.logPath()) + "\nKWin:\n" + kwin_.logTail();
  }

  // The settled headless render of the output's size, which the wallpaper shows when settled.
  void renderReference() {
    makeRenderer(kWidth, kHeight, 1.0f, WGPUTextureFormat_BGRA8UnormSrgb);
    settle();
    surface_->waitForGpu();
    reference_ = surface_->readPixels();
    ASSERT_EQ(reference_.size(), size_t(kWidth) * kHeight * 4);
  }

  // The program with these arguments, shown on KWin's output; then plasmashell, until KWin lists
  // Plasma's desktop window and panel. The program runs on Plasma's session bus, as on a Plasma
  // desktop: its status item goes into Plasma's tray once the panel is there.
  void startProgramThenPlasma(const std::vector<std::string>& arguments) {
    std::vector<std::string> env = kwin_.clientEnvironment();
    env.insert(env.end(), {"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=" + kwin_.busAddress(),
                           "DBUS_SYSTEM_BUS_ADDRESS=" + system_.address()});
    std::vector<std::string> argv = {QD_PROGRAM, "--no-audio"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    program_ = ChildProcess::start(argv, env, logs_.path() + "/program.log");
    double share = 1.0;
    ASSERT_TRUE(waitUntil(
        [&] {
          const std::optional<Picture> shot = screenshot();
          share = shot ? changedShare(*shot, reference_) : 1.0;
          return share < kShown;
        },
        180s, 500ms))
        << "before plasmashell: changed share " << share << " " << lastWhy_ << "\n"
        << logs();

    std::string why;
    ASSERT_TRUE(plasma_.start(kwin_, system_.address(), &why)) << why;
    // Plasma has mapped its desktop window (over the whole output) and its panel.
    std::vector<Window> list;
    ASSERT_TRUE(waitUntil(
        [&] {
          list = windows();
          return find(list, "desktop") && find(list, "dock");
        },
        240s, 1s))
        << logs();
    desktop_ = *find(list, "desktop");
    panel_ = *find(list, "dock");
    EXPECT_EQ(desktop_.width, kWidth);
    EXPECT_EQ(desktop_.height, kHeight);
    std::printf("desktop window \"%s\" %dx%d; panel at %d,%d %dx%d\n", desktop_.caption.c_str(),
                desktop_.width, desktop_.height, panel_.x, panel_.y, panel_.width, panel_.height);
    // The panel sits along the bottom edge; the rows above it are the wallpaper's alone.
    ASSERT_GT(panel_.y, kHeight / 2);
    ASSERT_EQ(panel_.y + panel_.height, kHeight);
  }

  // The share of the rows above the panel that differ from the settled render, and of the
  // panel's rectangle.
  double wallpaperShare(const Picture& shot) const {
    return changedShare(shot, reference_, kChannelTolerance, 0, kWidth, 0, panel_.y);
  }
  double panelShare(const Picture& shot) const {
    return changedShare(shot, reference_, kChannelTolerance, panel_.x, panel_.x + panel_.width,
                        panel_.y, kHeight);
  }

  DBusDaemon system_;
  KwinServer kwin_;
  PlasmaShell plasma_;
  ScratchDir logs_;
  std::string lastWhy_;
  std::vector<uint8_t> reference_;
  ChildProcess program_;
  Window desktop_;
  Window panel_;
};

// Started before plasmashell, the wallpaper is what KWin shows once Plasma has drawn its desktop
// and panel, with the panel over it; it stays shown when Plasma's desktop window is activated;
// the pointer does not reach it; and a click on it activates Plasma's desktop (which gets the
// click), never the wallpaper, and a right click opens Plasma's desktop menu.
TEST_F(PlasmaDesktopTest, TheWallpaperStaysUnderThePanelAndLeavesTheDesktopItsClicks) {
  ASSERT_NO_FATAL_FAILURE(renderReference());
  ASSERT_NO_FATAL_FAILURE(startProgramThenPlasma({}));
  std::optional<Picture> shot;
  std::vector<Window> list;
  std::string why;

  double wallpaper = 1.0, panel = 0.0;
  // Plasma draws its panel once its QtQuick scene is ready, some time after mapping it.
  EXPECT_TRUE(waitUntil(
      [&] {
        shot = screenshot();
        if (!shot) return false;
        wallpaper = wallpaperShare(*shot);
        panel = panelShare(*shot);
        return wallpaper < kShown && panel > kPanelDrawn;
      },
      180s, 1s))
      << "after plasmashell: wallpaper rows changed " << wallpaper << ", panel changed " << panel
      << "\n"
      << logs();
  std::printf("after plasmashell: wallpaper rows changed %.4f, panel changed %.4f\n", wallpaper,
              panel);
  if (const char* dir = std::getenv("QD_TEST_SCREENSHOT_DIR"); dir && shot) {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4, 255);
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
      for (size_t c = 0; c < 3; ++c) rgba[i * 4 + c] = shot->rgb[i * 3 + c];
    EXPECT_TRUE(dezaz::writePng(std::string(dir) + "/plasma-panel.png", rgba, kWidth, kHeight));
  }

  // Plasma's desktop window activated (and so raised in its layer): the wallpaper stays shown,
  // in each of several screenshots.
  const auto activated = kwin_.runScript(kActivateDesktop, 30s, &why);
  ASSERT_TRUE(activated.has_value()) << why;
  ASSERT_EQ(*activated, std::vector<std::string>{"true"});
  for (int i = 0; i < 3; ++i) {
    shot = screenshot();
    ASSERT_TRUE(shot.has_value()) << lastWhy_;
    wallpaper = wallpaperShare(*shot);
    EXPECT_LT(wallpaper, kShown) << "screenshot " << i << " after activating the desktop";
  }
  std::printf("desktop activated: wallpaper rows changed %.4f\n", wallpaper);

  // The pointer resting beside the prism and nudged there, where on other compositors the beam
  // swings round to it: the wallpaper takes no input on KWin, so it never learns of the pointer
  // and stays the settled render.
  KwinFakePointer pointer;
  ASSERT_TRUE(pointer.connect(kwin_.runtimeDir() + "/wayland-kwin", &why)) << why;
  const HoverPoints hover = hoverPoints(float(kWidth), float(kHeight));
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(pointer.moveTo(hover.left[0] * kWidth + (i % 2) * 4, hover.left[1] * kHeight));
    shot = screenshot();
    ASSERT_TRUE(shot.has_value()) << lastWhy_;
    wallpaper = wallpaperShare(*shot);
    EXPECT_LT(wallpaper, kStill) << "screenshot " << i << " with the pointer beside the prism";
  }
  std::printf("pointer beside the prism: wallpaper rows changed %.4f\n", wallpaper);

  // An ordinary window takes the activation; then a click on the wallpaper beside it. KWin
  // activates the window it delivers a click to: Plasma's desktop window, not the wallpaper.
  ChildProcess cover = ChildProcess::start({QD_COVER_WINDOW, "--size", "160x100"},
                                           kwin_.clientEnvironment(), logs_.path() + "/cover.log");
  Window* normal = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        list = windows();
        for (Window& w : list)
          if (w.kind == "normal" && w.active) normal = &w;
        return normal != nullptr;
      },
      60s, 500ms))
      << "the cover window never became the active window\n"
      << logs();
  const Window other = *normal;
  // A point of the wallpaper outside that window, above the panel.
  const int clickX = other.x + other.width + 40 < kWidth ? other.x + other.width + 40 : 20;
  const int clickY = panel_.y / 2;
  ASSERT_FALSE(clickX >= other.x && clickX < other.x + other.width && clickY >= other.y &&
               clickY < other.y + other.height);
  ASSERT_TRUE(pointer.moveTo(clickX, clickY));
  ASSERT_TRUE(pointer.click(BTN_LEFT));
  const Window* active = nullptr;
  EXPECT_TRUE(waitUntil(
      [&] {
        list = windows();
        active = nullptr;
        for (const Window& w : list)
          if (w.active) active = &w;
        return active && active->kind == "desktop";
      },
      30s, 300ms))
      << "after the click:\n"
      << describe(list);
  // KWin lists the wallpaper's layer surface among its windows; it is never the active one.
  bool listed = false;
  for (const Window& w : list) {
    listed |= w.pid == program_.pid();
    EXPECT_FALSE(w.active && w.pid == program_.pid()) << describe(list);
  }
  EXPECT_TRUE(listed) << describe(list);
  std::printf("after the click:\n%s", describe(list).c_str());

  // The right button there opens Plasma's desktop menu: a popup of Plasma's, none before.
  const auto plasmaPopup = [&](const std::vector<Window>& windows) -> const Window* {
    for (const Window& w : windows)
      if (w.kind == "popup" && w.pid == desktop_.pid) return &w;
    return nullptr;
  };
  ASSERT_EQ(plasmaPopup(list), nullptr) << describe(list);
  ASSERT_TRUE(pointer.click(BTN_RIGHT));
  EXPECT_TRUE(waitUntil(
      [&] {
        list = windows();
        return plasmaPopup(list) != nullptr;
      },
      60s, 300ms))
      << "no menu after the right click:\n"
      << describe(list);
  std::printf("after the right click:\n%s", describe(list).c_str());

  // Still shown, and still running.
  shot = screenshot();
  ASSERT_TRUE(shot.has_value()) << lastWhy_;
  EXPECT_GT(litShare(*shot), 0.05);
  EXPECT_TRUE(program_.running()) << logs();
  cover.stop();
  ASSERT_EQ(kill(program_.pid(), SIGTERM), 0);
  EXPECT_EQ(program_.wait(20s), 0) << logs();
}

// The choice left to the user: with --layer background on KWin the wallpaper takes the layer
// Plasma's desktop window shares, and Plasma's desktop, mapped after it, covers it.
TEST_F(PlasmaDesktopTest, OnTheBackgroundLayerPlasmasDesktopCoversIt) {
  ASSERT_NO_FATAL_FAILURE(renderReference());
  ASSERT_NO_FATAL_FAILURE(startProgramThenPlasma({"--layer", "background"}));
  double wallpaper = 0.0, panel = 0.0;
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::optional<Picture> shot = screenshot();
        if (!shot) return false;
        wallpaper = wallpaperShare(*shot);
        panel = panelShare(*shot);
        return wallpaper > 0.9 && panel > kPanelDrawn;
      },
      180s, 1s))
      << "wallpaper rows changed " << wallpaper << ", panel changed " << panel << "\n"
      << logs();
  std::printf("on the background layer: wallpaper rows changed %.4f\n", wallpaper);
  EXPECT_TRUE(program_.running()) << logs();
  ASSERT_EQ(kill(program_.pid(), SIGTERM), 0);
  EXPECT_EQ(program_.wait(20s), 0) << logs();
}

}  // namespace
}  // namespace qd::test
