#include "support/x_server.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/text_file.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

bool displayInUse(int number) {
  return std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
         std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number));
}

std::string tail(const std::string& path) {
  return readTextFileTail(path, 800);
}

}  // namespace

XServer::~XServer() {
  stop();
}

void XServer::stop() {
  compositor_.stop();
  windowManager_.stop();
  server_.stop();
}

int XServer::run(const std::vector<std::string>& argv, std::string* output) const {
  return runCommand(argv, output, {"DISPLAY=" + display_});
}

ChildProcess XServer::spawn(const std::vector<std::string>& argv,
                            const std::vector<std::string>& extraEnv) const {
  auto env = extraEnv;
  env.push_back("DISPLAY=" + display_);
  return ChildProcess::start(argv, env, scratch_.path() + "/spawned.log");
}

bool XServer::waitForServer(std::string* why) const {
  const bool up = waitUntil(
      [&] {
        std::string ignored;
        return run({"xdpyinfo"}, &ignored) == 0;
      },
      15s, 50ms);
  if (!up && why)
    *why = "X server " + display_ + " did not answer: " + tail(scratch_.path() + "/server.log");
  return up;
}

bool XServer::start(const XServerOptions& options, std::string* why) {
  const std::string geometry = std::to_string(options.width) + "x" + std::to_string(options.height);
  // -noreset: without it the server wipes root properties (Xft.dpi among them) whenever its last
  // client disconnects, which a test's short-lived tools do all the time.
  // Spread concurrent test processes over the range so they rarely race for one number.
  int number = 200 + int(getpid() % 700);
  for (int attempt = 0; attempt < 40; ++attempt, number = 200 + (number - 200 + 7) % 700) {
    if (displayInUse(number)) continue;
    display_ = ":" + std::to_string(number);
    std::vector<std::string> argv;
    if (options.server == XServerOptions::Server::Xvfb) {
      argv = {"Xvfb",       display_, "-screen",   "0",   geometry + "x24",
              "+extension", "RANDR",  "-nolisten", "tcp", "-noreset"};
    } else {
      argv = {"Xtigervnc",      display_, "-geometry", geometry, "-depth",    "24",
              "-SecurityTypes", "None",   "-rfbport",  "-1",     "-nolisten", "tcp",
              "-noreset"};
    }
    server_ = ChildProcess::start(argv, {}, scratch_.path() + "/server.log");
    std::this_thread::sleep_for(100ms);
    if (!server_.running()) continue;  // lost the race for this number
    if (!waitForServer(why)) return false;
    break;
  }
  if (!server_.running()) {
    if (why) *why = "no free X display number";
    return false;
  }

  if (options.dpi > 0) {
    const std::string resources = scratch_.path() + "/Xresources";
    std::ofstream(resources) << "Xft.dpi: " << options.dpi << "\n";
    if (run({"xrdb", "-nocpp", "-merge", resources}) != 0) {
      if (why) *why = "xrdb could not set Xft.dpi";
      return false;
    }
  }
  if (options.windowManager) {
    windowManager_ = spawn({"openbox", "--sm-disable"});
    const bool managed = waitUntil(
        [&] {
          std::string out;
          return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out) == 0 &&
                 out.find("window id") != std::string::npos;
        },
        15s, 50ms);
    if (!managed) {
      if (why) *why = "openbox did not start: " + tail(scratch_.path() + "/spawned.log");
      return false;
    }
  }
  if (options.compositor) {
    compositor_ = spawn({"xcompmgr"});
    // xcompmgr has no readiness signal a shell tool can read; it redirects windows within a few
    // milliseconds of connecting, so a short settle and a liveness check suffice.
    std::this_thread::sleep_for(300ms);
    if (!compositor_.running()) {
      if (why) *why = "xcompmgr did not start: " + tail(scratch_.path() + "/spawned.log");
      return false;
    }
  }
  return true;
}

}  // namespace qd::test
