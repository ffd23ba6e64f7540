// The real program's smoke run on a private Xvfb (TigerVNC's server where it needs two monitors)
// with openbox and a session bus: the captures and the report at scale 1 and 2 and on two
// monitors, and its failures as a non-zero exit with the message on stderr.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/dbus_daemon.h"
#include "support/png_reader.h"
#include "support/private_mount.h"
#include "support/text_file.h"
#include "support/x_server.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kHoverCaptures[] = {"idle-silent", "hover-far", "hover-left", "hover-right",
                                      "hover-exit"};
const char* const kOrbitCaptures[] = {"orbit-0", "orbit-1", "orbit-2",
                                      "orbit-3", "orbit-4", "orbit-5"};

struct SmokeRun {
  int status = -1;
  std::string log;  // stdout and stderr
};

class SmokeE2e : public ::testing::Test {
 protected:
  // Starts the private desktop; a fatal failure when a server does not come up.
  void startDesktop(int dpi) {
    XServerOptions options;
    options.dpi = dpi;
    startDesktop(options);
  }
  void startDesktop(XServerOptions options) {
    options.windowManager = true;
    std::string why;
    ASSERT_TRUE(x_.start(options, &why)) << why;
    ASSERT_TRUE(bus_.start(&why)) << why;
  }

  SmokeRun run(const fs::path& dir, std::chrono::seconds limit = 240s) {
    const std::string logPath = scratch_.path() + "/program.log";
    ChildProcess program = ChildProcess::start(
        {QD_PROGRAM, "--smoke-dir", dir.string()},
        {"DISPLAY=" + x_.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
         "XDG_RUNTIME_DIR=" + scratch_.path()},
        logPath);
    SmokeRun result;
    result.status = program.wait(limit);
    result.log = test::readTextFile(logPath);
    return result;
  }

  ScratchDir scratch_;
  XServer x_;
  DBusDaemon bus_;
};

DecodedPng readPng(const fs::path& path) {
  const std::string bytes = test::readTextFile(path);
  return decodePng(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The share of pixels whose red, green or blue differs by more than 16 of 255. Two captures of a
// scene at rest differ by about 1 % (dust). A revealed or moved beam changes a quarter or more on
// a fast adapter; on a slow one the animation's time steps are clamped, so the reveal is not as
// far along at the capture: a thin beam changed under 5 % on two loaded cores.
double changedShare(const DecodedPng& a, const DecodedPng& b) {
  if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 0;
  size_t changed = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > 16) {
        ++changed;
        break;
      }
    }
  }
  return double(changed) / double(a.rgba.size() / 4);
}

constexpr double kDiffers = 0.02;  // twice what dust alone changes

// Checks everything a passing run leaves in `dir` for a first display of the given size in pixels
// and in points.
void expectPassingRun(const fs::path& dir, uint32_t widthPixels, uint32_t heightPixels,
                      double widthPoints, double heightPoints, double scale) {
  std::map<std::string, DecodedPng> captures;
  std::vector<const char*> names(std::begin(kHoverCaptures), std::end(kHoverCaptures));
  names.insert(names.end(), std::begin(kOrbitCaptures), std::end(kOrbitCaptures));
  for (const char* name : names) {
    SCOPED_TRACE(name);
    DecodedPng png = readPng(dir / (std::string(name) + ".png"));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, widthPixels);
    EXPECT_EQ(png.height, heightPixels);
    captures[name] = std::move(png);
  }

  const std::string text = test::readTextFile(dir / "report.json");
  EXPECT_FALSE(text.ends_with("\n"));
  const auto report = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& member : report.items()) keys.push_back(member.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"afterResume", "animationCallbacksHz", "beforeResume",
                                      "bounds", "cadenceFrames", "desktopLevel", "displayBounds",
                                      "duringTransition", "pixelSize", "scale"}));
  std::vector<std::string> boundsKeys;
  for (const auto& member : report["bounds"].items()) boundsKeys.push_back(member.key());
  EXPECT_EQ(boundsKeys, (std::vector<std::string>{"height", "width", "x", "y"}));

  EXPECT_EQ(report["pixelSize"], nlohmann::json::array({widthPixels, heightPixels}));
  EXPECT_EQ(report["scale"], scale);
  EXPECT_EQ(report["displayBounds"]["width"], widthPoints);
  EXPECT_EQ(report["displayBounds"]["height"], heightPoints);
  EXPECT_EQ(report["bounds"], report["displayBounds"]);
  EXPECT_EQ(report["duringTransition"], report["beforeResume"]);
  EXPECT_LT(report["beforeResume"].get<uint64_t>(), report["afterResume"].get<uint64_t>());
  ASSERT_TRUE(report["animationCallbacksHz"].is_number());
  // The render thread paces itself to the display's refresh rate (60 Hz here). On two cores the
  // software driver takes longer than half a second for a frame of the music-driven scene, and
  // the busy-share rule then rests as long again, so the 1.2 s window may hold a single frame;
  // it does hold one, and the rate agrees with the count.
  const uint64_t cadenceFrames = report["cadenceFrames"].get<uint64_t>();
  const double hz = report["animationCallbacksHz"].get<double>();
  EXPECT_GE(cadenceFrames, 1u);
  if (cadenceFrames >= 2) {
    EXPECT_GT(hz, 0.0);
    EXPECT_LT(hz, 70.0);
  } else {
    EXPECT_EQ(hz, 0.0);
  }

  for (const char* revealed : {"hover-left", "hover-right"})
    EXPECT_GT(changedShare(captures[revealed], captures["idle-silent"]), kDiffers) << revealed;
  for (size_t i = 0; i < std::size(kOrbitCaptures); ++i)
    for (size_t j = i + 1; j < std::size(kOrbitCaptures); ++j)
      EXPECT_GT(changedShare(captures[kOrbitCaptures[i]], captures[kOrbitCaptures[j]]), kDiffers)
          << kOrbitCaptures[i] << " vs " << kOrbitCaptures[j];
}

TEST_F(SmokeE2e, Scale1WritesElevenCapturesAndAPassingReportOverOldFiles) {
  ASSERT_NO_FATAL_FAILURE(startDesktop(0));
  const fs::path dir = fs::path(scratch_.path()) / "smoke-out";
  fs::create_directories(dir);
  std::ofstream(dir / "idle-silent.png") << "an old file";
  std::ofstream(dir / "report.json") << "old";
  const SmokeRun result = run(dir);
  ASSERT_EQ(result.status, 0) << result.log;
  expectPassingRun(dir, 1440, 900, 1440.0, 900.0, 1.0);
}

TEST_F(SmokeE2e, Scale2RendersAtNativePixelDensity) {
  ASSERT_NO_FATAL_FAILURE(startDesktop(192));
  const fs::path dir = fs::path(scratch_.path()) / "smoke-out";
  const SmokeRun result = run(dir);
  ASSERT_EQ(result.status, 0) << result.log;
  expectPassingRun(dir, 1440, 900, 720.0, 450.0, 2.0);
}

// Two monitors side by side, the primary on the right. The display list puts the primary first,
// and the first wallpaper window the host finds must be the primary's: its bounds are checked
// against the first display's, and the report carries both.
TEST_F(SmokeE2e, TwoMonitorsWithThePrimaryOnTheRightReportThePrimary) {
  XServerOptions options;
  options.server = XServerOptions::Server::TigerVnc;
  options.width = 1920;
  options.height = 600;
  ASSERT_NO_FATAL_FAILURE(startDesktop(options));
  // "A" takes over the server's one output, so the output's own whole-screen monitor goes; the
  // star makes "Z" the primary. A's identifier is the output's id, a small number, and Z's a hash
  // of its name, ff0c53ad, so Z's window key sorts after A's although the list puts Z first.
  ASSERT_EQ(x_.run({"xrandr", "--setmonitor", "A", "960/254x600/159+0+0", "VNC-0"}), 0);
  ASSERT_EQ(x_.run({"xrandr", "--setmonitor", "*Z", "960/254x600/159+960+0", "none"}), 0);
  std::string monitors;
  ASSERT_EQ(x_.run({"xrandr", "--listmonitors"}, &monitors), 0);
  ASSERT_NE(monitors.find("Monitors: 2"), std::string::npos) << monitors;
  ASSERT_NE(monitors.find("*Z 960/254x600/159+960+0"), std::string::npos) << monitors;

  const fs::path dir = fs::path(scratch_.path()) / "smoke-out";
  const SmokeRun result = run(dir, 480s);
  ASSERT_EQ(result.status, 0) << result.log;
  expectPassingRun(dir, 960, 600, 960.0, 600.0, 1.0);
  const auto report = nlohmann::json::parse(test::readTextFile(dir / "report.json"));
  const nlohmann::json primary = {{"x", 960.0}, {"y", 0.0}, {"width", 960.0}, {"height", 600.0}};
  EXPECT_EQ(report["displayBounds"], primary);
  EXPECT_EQ(report["bounds"], primary);
}

TEST_F(SmokeE2e, UnwritableDirectoryFailsWithItsMessage) {
  ASSERT_NO_FATAL_FAILURE(startDesktop(0));
  const fs::path file = fs::path(scratch_.path()) / "a-file";
  std::ofstream(file) << "not a directory";
  const SmokeRun result = run(file / "smoke-out", 60s);
  EXPECT_GT(result.status, 0) << result.log;
  EXPECT_NE(result.log.find("create smoke_dir"), std::string::npos) << result.log;
}

TEST_F(SmokeE2e, CaptureTheRendererCannotWriteTimesOut) {
  ASSERT_NO_FATAL_FAILURE(startDesktop(0));
  const fs::path dir = fs::path(scratch_.path()) / "smoke-out";
  // A folder where the first capture's file would go: the renderer's write fails.
  fs::create_directories(dir / "idle-silent.png");
  const SmokeRun result = run(dir);
  EXPECT_GT(result.status, 0) << result.log;
  const std::string message =
      "Timed out waiting for smoke capture " + (dir / "idle-silent.png").string();
  EXPECT_NE(result.log.find(message), std::string::npos) << result.log;
  EXPECT_NE(result.log.find("Failed to write smoke capture PNG"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "report.json"));
}

// The smoke directory on a read-only file system (a tmpfs mounted read-only for this test alone):
// a directory that is missing there cannot be created; one that exists takes no capture, and the
// run fails with the capture time-out, the log naming the file system's refusal.
TEST_F(SmokeE2e, ReadOnlyFileSystemFailsWithItsMessages) {
  ASSERT_NO_FATAL_FAILURE(startDesktop(0));
  const fs::path readOnly = fs::path(scratch_.path()) / "read-only";
  fs::create_directories(readOnly);
  PrivateTmpfs tmpfs;
  std::string why;
  if (!tmpfs.mount(readOnly.string(), "ro,size=64k", &why))
    GTEST_SKIP() << "no private read-only mount here: " << why;

  SmokeRun result = run(readOnly / "smoke-out", 60s);
  EXPECT_GT(result.status, 0) << result.log;
  EXPECT_NE(result.log.find("create smoke_dir"), std::string::npos) << result.log;

  result = run(readOnly, 120s);
  EXPECT_GT(result.status, 0) << result.log;
  EXPECT_NE(result.log.find("Timed out waiting for smoke capture " +
                            (readOnly / "idle-silent.png").string()),
            std::string::npos)
      << result.log;
  EXPECT_NE(result.log.find("Read-only file system"), std::string::npos) << result.log;
  EXPECT_TRUE(fs::is_empty(readOnly));
}

}  // namespace
}  // namespace qd::test
