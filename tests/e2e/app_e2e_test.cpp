// The real program on a private X server and private buses, driven as a panel drives it: through
// its status item's exported menu.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_server.h"
#include "support/bus/bus_client.h"
#include "support/child_process.h"
#include "support/dbus_daemon.h"
#include "support/text_file.h"
#include "support/x_server.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(session_.start(&why)) << why;
    ASSERT_TRUE(system_.start(&why, DBusDaemon::Kind::System)) << why;
    ASSERT_TRUE(x_.start(xOptions(), &why)) << why;
    bus_.emplace(session_.address());
  }

  virtual XServerOptions xOptions() const {
    XServerOptions options;
    options.width = 640;
    options.height = 400;
    options.windowManager = true;
    return options;
  }

  std::vector<std::string> environment() const {
    return {"DISPLAY=" + x_.display(), "DBUS_SESSION_BUS_ADDRESS=" + session_.address(),
            "DBUS_SYSTEM_BUS_ADDRESS=" + system_.address(), "XDG_RUNTIME_DIR=" + runtime_.path()};
  }

  ChildProcess startProgram(const std::string& log, bool audio = false,
                            const std::vector<std::string>& extraEnv = {}) const {
    std::vector<std::string> argv = {QD_PROGRAM};
    if (!audio) argv.push_back("--no-audio");
    std::vector<std::string> env = environment();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return ChildProcess::start(argv, env, logs_.path() + "/" + log);
  }

  // Waits until the program owns the instance name and its status item shows a menu; returns
  // the item's bus name (the form panels are told about).
  std::string waitForMenu(const ChildProcess& program, std::string* path) {
    const std::string item = waitForStatusMenu(*bus_, program.pid(), path);
    EXPECT_FALSE(item.empty()) << bus_->lastError() << "\n"
                               << readTextFile(logs_.path() + "/first.log");
    return item;
  }

  DBusDaemon session_;
  DBusDaemon system_;
  XServer x_;
  ScratchDir runtime_;
  ScratchDir logs_;
  std::optional<BusClient> bus_;
};

TEST_F(ProgramTest, MenuPausesRefusesASecondInstanceAndQuits) {
  ChildProcess program = startProgram("first.log", false, {"QUILLMERE_DEBUG_BUS=1"});
  std::string path;
  const std::string owner = waitForMenu(program, &path);
  const std::optional<std::string> instanceOwner = bus_->ownerOf(kBusName);
  ASSERT_FALSE(owner.empty());
  // Paused before the first frame, the pause would only show how long the driver compiles.
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto counters = debugCounters(*bus_);
        return counters && counters->frames > 0;
      },
      120s))
      << bus_->lastError();

  std::vector<MenuEntry> menu = bus_->layout(owner, path);
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[2].label, "状态：运行中 · 音频已关闭");
  EXPECT_FALSE(menu[2].enabled);
  EXPECT_EQ(menu[4].label, "开启系统音频响应");
  EXPECT_EQ(menu[5].label, "暂停壁纸");
  EXPECT_EQ(menu[7].label, "退出 Quillmere Dedad v1.0.1");

  // Seen on another connection than the program's: looked for until it shows.
  std::string tree;
  EXPECT_TRUE(waitUntil(
      [&] {
        x_.run({"xwininfo", "-root", "-tree"}, &tree);
        return tree.find("\"Quillmere Wallpaper:") != std::string::npos;
      },
      10s))
      << tree;

  ASSERT_TRUE(bus_->click(owner, path, menu[5].id)) << bus_->lastError();
  EXPECT_TRUE(waitUntil(
      [&] {
        menu = bus_->layout(owner, path);
        return menu.size() == 8 && menu[5].label == "恢复壁纸";
      },
      10s));
  EXPECT_EQ(menu[2].label, "状态：已暂停 · 音频已关闭");
  // Paused, nothing renders and the render loop sleeps. The menu is answered on the UI thread
  // after the same update that stopped rendering, so from here on at most the frame already on
  // its way is presented, and the loop passes once more to find nothing wanted. A loop that kept
  // waking, or frames that went on, would exceed that in any window; what the pause saves in
  // processor time is bench/live/measure's figure.
  const std::optional<DebugCounters> paused = debugCounters(*bus_);
  ASSERT_TRUE(paused.has_value()) << bus_->lastError();
  std::this_thread::sleep_for(2s);
  const std::optional<DebugCounters> later = debugCounters(*bus_);
  ASSERT_TRUE(later.has_value()) << bus_->lastError();
  EXPECT_LE(later->frames, paused->frames + 1);
  EXPECT_LE(later->loopPasses, paused->loopPasses + 1);

  ChildProcess second = startProgram("second.log");
  EXPECT_EQ(second.wait(30s), 1);
  const std::string refusal = readTextFile(logs_.path() + "/second.log");
  EXPECT_NE(refusal.find("another instance"), std::string::npos) << refusal;
  EXPECT_EQ(bus_->ownerOf(kBusName), instanceOwner);

  const std::optional<int32_t> quit = idOf(menu, "退出 Quillmere Dedad v1.0.1");
  ASSERT_TRUE(quit.has_value());
  ASSERT_TRUE(bus_->click(owner, path, *quit)) << bus_->lastError();
  EXPECT_EQ(program.wait(20s), 0) << readTextFile(logs_.path() + "/first.log");
  EXPECT_TRUE(waitUntil([&] { return !bus_->ownerOf(kBusName); }, 5s));
}

// No audio server in this session: the start fails, the menu says so and offers the retry, without
// blaming a permission that nobody refused.
TEST_F(ProgramTest, FailedAudioStartShowsTheRetryItemWithoutThePermissionHint) {
  ChildProcess program = startProgram("first.log", true);
  std::string path;
  const std::string item = waitForMenu(program, &path);
  ASSERT_FALSE(item.empty());
  uint32_t revision = 0;
  std::vector<MenuEntry> menu = bus_->layout(item, path, &revision);
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[2].label, "状态：运行中 · 音频服务未连接");
  EXPECT_EQ(menu[4].label, "重试系统音频");
  EXPECT_TRUE(menu[4].enabled);
  EXPECT_EQ(menu[6].label, "---");

  // The retry clears the error and tries again; only that new failed start brings the error back.
  // Only a menu rebuilt after the click counts.
  ASSERT_TRUE(bus_->click(item, path, menu[4].id)) << bus_->lastError();
  uint32_t rebuilt = revision;
  EXPECT_TRUE(waitUntil(
      [&] {
        menu = bus_->layout(item, path, &rebuilt);
        return rebuilt != revision && menu.size() == 8 && menu[4].label == "重试系统音频";
      },
      20s))
      << "revision " << revision << " -> " << rebuilt << ", "
      << (menu.size() > 4 ? menu[4].label : "");
  ASSERT_EQ(kill(program.pid(), SIGINT), 0);
  EXPECT_EQ(program.wait(20s), 0) << readTextFile(logs_.path() + "/first.log");
}

// The sound server dies under a running capture and later comes back: the menu follows both by
// itself, without a click.
TEST_F(ProgramTest, ALostAudioServerIsShownAndCaptureComesBackWithIt) {
  PulseServer pulse;  // PULSE_SERVER now points this process and the program at it
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  ScratchDir home;  // where the client library keeps its cookie
  ChildProcess program = startProgram("first.log", true, {"HOME=" + home.path()});
  std::string path;
  const std::string item = waitForMenu(program, &path);
  ASSERT_FALSE(item.empty());
  std::vector<MenuEntry> menu;
  auto shows = [&](size_t items, const char* state, const char* audioItem) {
    menu = bus_->layout(item, path);
    return menu.size() == items && menu[2].label == state && menu[4].label == audioItem;
  };
  const std::string monitor = std::string(PulseServer::kFirstSink) + ".monitor\n";
  ASSERT_TRUE(
      waitUntil([&] { return shows(8, "状态：运行中 · 音频响应中", "关闭系统音频响应"); }, 10s));
  ASSERT_TRUE(waitUntil([&] { return pulse.recordingSources() == monitor; }, 10s));

  pulse.kill();
  const auto killedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      waitUntil([&] { return shows(8, "状态：运行中 · 音频服务未连接", "重试系统音频"); }, 10s))
      << (menu.size() > 4 ? menu[2].label + " / " + menu[4].label : "");
  std::printf("loss shown in the menu after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - killedAt)
                                         .count()));
  EXPECT_EQ(menu.size() > 6 ? menu[6].label : "", "---");

  ASSERT_TRUE(pulse.start(&why)) << why;
  EXPECT_TRUE(
      waitUntil([&] { return shows(8, "状态：运行中 · 音频响应中", "关闭系统音频响应"); }, 20s))
      << (menu.size() > 4 ? menu[2].label + " / " + menu[4].label : "");
  // One record stream on the new server: nothing of the old capture is left behind.
  EXPECT_TRUE(waitUntil([&] { return pulse.recordingSources() == monitor; }, 10s))
      << pulse.recordingSources();
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << readTextFile(logs_.path() + "/first.log");
}

// A program window opened over the whole screen after the wallpaper, the way a window manager
// places a new window it does not focus: it must stack above the wallpaper, and the wallpaper,
// covered, goes to sleep until the window closes.
TEST_F(ProgramTest, AWindowOpenedOverTheScreenStaysAboveAndPutsTheWallpaperToSleep) {
  ChildProcess program = startProgram("first.log");
  std::string path;
  const std::string item = waitForMenu(program, &path);
  ASSERT_FALSE(item.empty());
  auto stateLine = [&] {
    const std::vector<MenuEntry> menu = bus_->layout(item, path);
    return menu.size() > 2 ? menu[2].label : std::string();
  };
  ASSERT_TRUE(waitUntil([&] { return stateLine() == "状态：运行中 · 音频已关闭"; }, 10s));

  ChildProcess cover = x_.spawn({"xmessage", "-geometry", "640x400+0+0", "covering"});
  EXPECT_TRUE(waitUntil([&] { return stateLine() == "状态：后台休眠 · 音频已关闭"; }, 10s))
      << stateLine();
  // Bottom to top: the wallpaper comes before every normal window.
  std::string stacking;
  x_.run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, &stacking);
  std::string wallpaper;
  x_.run({"xdotool", "search", "--name", "^Quillmere Wallpaper:"}, &wallpaper);
  std::string message;
  x_.run({"xdotool", "search", "--class", "xmessage"}, &message);
  auto hexOf = [](const std::string& decimal) {
    std::ostringstream hex;
    hex << "0x" << std::hex << std::stoul(decimal);
    return hex.str();
  };
  ASSERT_FALSE(wallpaper.empty());
  ASSERT_FALSE(message.empty());
  const size_t wallpaperAt = stacking.find(hexOf(wallpaper.substr(0, wallpaper.find('\n'))));
  const size_t messageAt =
      stacking.find(hexOf(message.substr(message.rfind('\n', message.size() - 2) + 1)));
  ASSERT_NE(wallpaperAt, std::string::npos) << stacking;
  ASSERT_NE(messageAt, std::string::npos) << stacking;
  EXPECT_LT(wallpaperAt, messageAt) << stacking;

  cover.stop();
  EXPECT_TRUE(waitUntil([&] { return stateLine() == "状态：运行中 · 音频已关闭"; }, 10s))
      << stateLine();
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << readTextFile(logs_.path() + "/first.log");
}

TEST_F(ProgramTest, SigtermQuitsCleanly) {
  ChildProcess program = startProgram("first.log");
  std::string path;
  ASSERT_FALSE(waitForMenu(program, &path).empty());
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << readTextFile(logs_.path() + "/first.log");
}

// TigerVNC's server, where RandR monitors really come and go.
class ProgramOnMonitorsTest : public ProgramTest {
 protected:
  XServerOptions xOptions() const override {
    XServerOptions options;
    options.server = XServerOptions::Server::TigerVnc;
    options.width = 1280;
    options.height = 800;
    options.windowManager = true;
    return options;
  }

  int wallpaperWindows() const {
    std::string tree;
    x_.run({"xwininfo", "-root", "-tree"}, &tree);
    int count = 0;
    for (size_t at = tree.find("\"Quillmere Wallpaper:"); at != std::string::npos;
         at = tree.find("\"Quillmere Wallpaper:", at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(ProgramOnMonitorsTest, AMonitorThatComesGetsAWindowAndOneThatGoesLosesIt) {
  ChildProcess program = startProgram("first.log");
  std::string path;
  ASSERT_FALSE(waitForMenu(program, &path).empty());
  ASSERT_TRUE(waitUntil([&] { return wallpaperWindows() == 1; }, 10s)) << wallpaperWindows();

  const std::vector<std::string> addRight = {"xrandr", "--setmonitor", "right",
                                             "640/170x800/210+640+0", "none"};
  const std::vector<std::string> removeRight = {"xrandr", "--delmonitor", "right"};
  ASSERT_EQ(x_.run(addRight), 0);
  EXPECT_TRUE(waitUntil([&] { return wallpaperWindows() == 2; }, 10s)) << wallpaperWindows();
  ASSERT_EQ(x_.run(removeRight), 0);
  EXPECT_TRUE(waitUntil([&] { return wallpaperWindows() == 1; }, 10s)) << wallpaperWindows();

  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(x_.run(addRight), 0);
    std::this_thread::sleep_for(30ms);
    ASSERT_EQ(x_.run(removeRight), 0);
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(waitUntil([&] { return wallpaperWindows() == 1; }, 10s)) << wallpaperWindows();
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << readTextFile(logs_.path() + "/first.log");
}

// The soak run's hook: absent from an ordinary run; with QUILLMERE_DEBUG_BUS=1 a forced device
// loss is answered by a new device, and frames go on.
TEST_F(ProgramTest, DebugInterfaceOnlyWhenEnabledAndDeviceLossRecovers) {
  {
    ChildProcess program = startProgram("first.log");
    std::string path;
    ASSERT_FALSE(waitForMenu(program, &path).empty());
    EXPECT_FALSE(debugCounters(*bus_).has_value());
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(20s), 0);
  }
  ASSERT_TRUE(waitUntil([&] { return !bus_->ownerOf(kBusName); }, 5s));
  ChildProcess program = startProgram("first.log", false, {"QUILLMERE_DEBUG_BUS=1"});
  std::string path;
  ASSERT_FALSE(waitForMenu(program, &path).empty());
  std::optional<DebugCounters> before;
  ASSERT_TRUE(waitUntil(
      [&] {
        before = debugCounters(*bus_);
        return before && before->frames > 0;
      },
      60s));
  EXPECT_EQ(before->devices, 1u);
  GVariant* reply = bus_->call(kBusName, "/sh/quillmere/dezaz", "sh.quillmere.dezaz.Debug",
                               "ForceDeviceLoss", nullptr);
  ASSERT_NE(reply, nullptr) << bus_->lastError();
  g_variant_unref(reply);
  uint64_t framesOnNewDevice = 0;
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto now = debugCounters(*bus_);
        if (!now || now->devices != 2) return false;
        if (framesOnNewDevice == 0) framesOnNewDevice = now->frames;
        return now->frames > framesOnNewDevice;
      },
      60s));
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << readTextFile(logs_.path() + "/first.log");
}

TEST(ProgramStart, WithoutAnXDisplaySaysSoInOneLineAndExitsTwo) {
  ScratchDir runtime;
  std::string out;
  std::string err;
  const int status = runCommand({QD_PROGRAM, "--no-audio"}, &out,
                                {"DISPLAY=", "XDG_RUNTIME_DIR=" + runtime.path()}, &err);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("X display"), std::string::npos) << err;
}

TEST(ProgramStart, ArgumentNotUtf8IsRefusedBeforeAnyWindow) {
  std::string out;
  std::string err;
  const int status = runCommand({QD_PROGRAM, "--smoke-dir", "/tmp/\xff"}, &out, {"DISPLAY="}, &err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "quillmere-dedad: argument 2 is not valid UTF-8\n");
}

// A click on the retry item while the sound server is still gone fails, and the program goes on
// trying by itself: the server's return brings capture back without another click. Nothing in
// the menu blames a permission, since none was refused.
TEST_F(ProgramTest, AFailedRetryDuringALostServerLeavesTheAutomaticAttemptsRunning) {
  PulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  ScratchDir home;
  ChildProcess program = startProgram("first.log", true, {"HOME=" + home.path()});
  std::string path;
  const std::string item = waitForMenu(program, &path);
  ASSERT_FALSE(item.empty());
  std::vector<MenuEntry> menu;
  auto shows = [&](size_t items, const char* state) {
    menu = bus_->layout(item, path);
    return menu.size() == items && menu[2].label == state;
  };
  ASSERT_TRUE(waitUntil([&] { return shows(8, "状态：运行中 · 音频响应中"); }, 10s));

  pulse.kill();
  ASSERT_TRUE(waitUntil([&] { return shows(8, "状态：运行中 · 音频服务未连接"); }, 10s))
      << (menu.size() > 2 ? menu[2].label : "");
  EXPECT_EQ(menu[4].label, "重试系统音频");
  EXPECT_EQ(menu[6].label, "---");  // no permission hint before the separator
  // Only a menu rebuilt after the click counts: the retry's own failed start brings the loss back.
  uint32_t revision = 0;
  bus_->layout(item, path, &revision);
  ASSERT_TRUE(bus_->click(item, path, menu[4].id)) << bus_->lastError();
  uint32_t rebuilt = revision;
  ASSERT_TRUE(waitUntil(
      [&] {
        menu = bus_->layout(item, path, &rebuilt);
        return rebuilt != revision && menu.size() == 8 &&
               menu[2].label == "状态：运行中 · 音频服务未连接";
      },
      20s))
      << "revision " << revision << " -> " << rebuilt << ", "
      << (menu.size() > 2 ? menu[2].label : "");
  EXPECT_EQ(menu[4].label, "重试系统音频");

  ASSERT_TRUE(pulse.start(&why)) << why;
  EXPECT_TRUE(waitUntil([&] { return shows(8, "状态：运行中 · 音频响应中"); }, 20s))
      << (menu.size() > 2 ? menu[2].label : "");
  const std::string monitor = std::string(PulseServer::kFirstSink) + ".monitor\n";
  EXPECT_TRUE(waitUntil([&] { return pulse.recordingSources() == monitor; }, 10s))
      << pulse.recordingSources();
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << readTextFile(logs_.path() + "/first.log");
}

}  // namespace
}  // namespace qd::test
