// The real program on a private KWin (`kwin_wayland --virtual`, drawn by KWin's own compositor)
// with private session and system buses: its layer surface covers the output and shows what a
// headless render of the same size shows, and the smoke run passes at output scale 1 and 2.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/bus/bus_client.h"
#include "support/child_process.h"
#include "support/dbus_daemon.h"
#include "support/kwin_server.h"
#include "support/render_fixture.h"
#include "support/screen_picture.h"
#include "support/text_file.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 640;
constexpr int kHeight = 400;
const char* const kCaptures[] = {"idle-silent", "hover-far", "hover-left", "hover-right",
                                 "hover-exit",  "orbit-0",   "orbit-1",    "orbit-2",
                                 "orbit-3",     "orbit-4",   "orbit-5"};

class KwinProgramTest : public RenderTest {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(session_.start(&why)) << why;
    ASSERT_TRUE(system_.start(&why, DBusDaemon::Kind::System)) << why;
    // tools/setup installs KWin, so one that does not start is a failure, not a skip.
    ASSERT_TRUE(kwin_.start(KwinOptions{kWidth, kHeight, 1}, &why)) << why;
  }

  std::vector<std::string> environment(const KwinServer& compositor) const {
    std::vector<std::string> env = compositor.clientEnvironment();
    env.push_back("DISPLAY=");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_.address());
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + system_.address());
    env.push_back("QUILLMERE_DEBUG_BUS=1");
    return env;
  }
  std::string logPath() const { return logs_.path() + "/program.log"; }
  std::string log() const { return test::readTextFile(logPath()); }

  DBusDaemon session_;
  DBusDaemon system_;
  KwinServer kwin_;
  ScratchDir logs_;
};

// KWin composites the layer surface with its own OpenGL renderer (llvmpipe here), yet the settled
// wallpaper in its screenshot is the settled headless render of the same size: bit for bit on
// these machines, and held to the sway test's tolerance, since the dust may move (about 1 % of
// the pixels). So the surface covers the whole output with the prism unscaled and its colours
// unconverted; a black, grey, misplaced or re-encoded surface changes far more.
TEST_F(KwinProgramTest, TheLayerSurfaceCoversItsOutputWithTheHeadlessRender) {
  makeRenderer(kWidth, kHeight, 1.0f, WGPUTextureFormat_BGRA8UnormSrgb);
  settle();
  surface_->waitForGpu();
  const std::vector<uint8_t> reference = surface_->readPixels();
  ASSERT_EQ(reference.size(), size_t(kWidth) * kHeight * 4);

  // Before the program, KWin's own empty output: the screenshot sees the output, not the render.
  const std::string shotPath = logs_.path() + "/shot.ppm";
  std::string why;
  ASSERT_TRUE(kwin_.screenshot(shotPath, &why)) << why;
  std::optional<Picture> shot = readPpm(shotPath);
  ASSERT_TRUE(shot.has_value());
  EXPECT_GT(changedShare(*shot, reference), 0.05);
  std::printf("before the program: changed share %.4f\n", changedShare(*shot, reference));

  ChildProcess program =
      ChildProcess::start({QD_PROGRAM, "--no-audio"}, environment(kwin_), logPath());
  BusClient bus(session_.address());
  std::string menuPath;
  ASSERT_FALSE(waitForStatusMenu(bus, program.pid(), &menuPath).empty()) << bus.lastError() << "\n"
                                                                         << log();
  double share = 1.0;
  const bool matched = waitUntil(
      [&] {
        shot = kwin_.screenshot(shotPath, &why) ? readPpm(shotPath) : std::nullopt;
        if (!shot) return false;
        share = changedShare(*shot, reference);
        return share < 0.03;
      },
      180s, 500ms);
  ASSERT_TRUE(shot.has_value()) << why;
  EXPECT_EQ(shot->width, kWidth);
  EXPECT_EQ(shot->height, kHeight);
  EXPECT_TRUE(matched) << "changed share " << share << "\n" << log();
  // Not a black output matching a mostly black picture: the prism and its light are there.
  EXPECT_GT(litShare(*shot), 0.05);
  const ChannelDifference difference = channelDifference(*shot, reference);
  std::printf(
      "changed share %.4f, lit share %.4f, mean channel difference %.3f, largest %d, "
      "pixels equal %.4f\n",
      share, litShare(*shot), difference.mean, difference.largest, difference.exactShare);
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << log();
}

// The smoke run on the layer surface at output scale 1 (the fixture's KWin) and 2 (another): it
// passes, writes every capture, and its report describes the output in points with the frames
// at native density. KWin, stopped, leaves nothing of its session behind.
TEST_F(KwinProgramTest, TheSmokeRunPassesAtScaleOneAndTwo) {
  KwinServer scaled;
  std::string why;
  ASSERT_TRUE(scaled.start(KwinOptions{kWidth, kHeight, 2}, &why)) << why;
  for (KwinServer* compositor : {&kwin_, &scaled}) {
    const int scale = compositor == &kwin_ ? 1 : 2;
    SCOPED_TRACE("scale " + std::to_string(scale));
    ScratchDir dir;
    ChildProcess program = ChildProcess::start({QD_PROGRAM, "--smoke-dir", dir.path()},
                                               environment(*compositor), logPath());
    ASSERT_EQ(program.wait(300s), 0) << log() << "\n" << test::readTextFile(compositor->logPath());
    const auto report = nlohmann::json::parse(test::readTextFile(dir.path() + "/report.json"));
    EXPECT_EQ(report["pixelSize"], nlohmann::json::array({kWidth, kHeight}));
    EXPECT_EQ(report["scale"], double(scale));
    EXPECT_EQ(report["desktopLevel"], 1);
    EXPECT_EQ(report["bounds"]["width"], double(kWidth / scale));
    EXPECT_EQ(report["bounds"]["height"], double(kHeight / scale));
    EXPECT_LT(report["beforeResume"].get<uint64_t>(), report["afterResume"].get<uint64_t>());
    for (const char* name : kCaptures)
      EXPECT_TRUE(fs::exists(dir.path() + "/" + name + ".png")) << name;
  }
  const pid_t session = scaled.session();
  EXPECT_FALSE(sessionMembers(session).empty());
  scaled.stop();
  EXPECT_TRUE(sessionMembers(session).empty());
}

}  // namespace
}  // namespace qd::test
