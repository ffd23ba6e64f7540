/*
 * Starts sway as a test compositor, headless or nested in a parent compositor, and drives it
 * through its IPC socket. start writes a small configuration into the server's home, launches sway
 * through env (and setpriv when running as root), then polls the runtime folder until the Wayland
 * and IPC sockets both appear and swaymsg answers. The socket names found there feed
 * clientEnvironment, swaymsg, outputNames and screenshot, so those work only after start has
 * succeeded.
 */
#include "support/sway_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/text_file.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The user and group sway runs as when the test is root.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// The first name, in directory order, that starts with prefix and does not end with notSuffix when
// one is given; empty when nothing matches or the folder cannot be read. Of wayland-1 and
// wayland-1.lock, only wayland-1 qualifies.
std::string firstEntry(const std::string& dir, const std::string& prefix, const char* notSuffix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    if (notSuffix && name.size() >= std::strlen(notSuffix) &&
        name.compare(name.size() - std::strlen(notSuffix), std::string::npos, notSuffix) == 0)
      continue;
    return name;
  }
  return {};
}

}  // namespace

bool SwayServer::start(const SwayOptions& options, std::string* why) {
  const bool root = geteuid() == 0;
  if (root) {
    // Sway, as nobody, must own its runtime folder and read its configuration.
    for (const std::string* dir : {&runtime_.path(), &home_.path()}) {
      if (chown(dir->c_str(), kNobody, kNoGroup) != 0) {
        *why = "cannot hand " + *dir + " to nobody";
        return false;
      }
    }
    // The home must be enterable by nobody so that sway can read the config inside it.
    chmod(home_.path().c_str(), 0755);
  }
  const std::string config = home_.path() + "/config";
  {
    std::ofstream out(config);
    // swaybg_command - starts no background program; every output gets the requested size and
    // scale, and windows get no border.
    out << "swaybg_command -\n"
        << "output * resolution " << options.width << "x" << options.height << " scale "
        << options.scale << "\n"
        << "default_border none\n";
  }
  chmod(config.c_str(), 0644);
  logPath_ = home_.path() + "/sway.log";
  // env clears the caller's display and IPC variables and points home and runtime at the server's
  // own folders; pixman draws on the CPU.
  std::vector<std::string> argv = {
      "env",
      "-u",
      "DISPLAY",
      "-u",
      "WAYLAND_DISPLAY",
      "-u",
      "SWAYSOCK",
      "HOME=" + home_.path(),
      "XDG_RUNTIME_DIR=" + runtime_.path(),
      options.parent ? "WLR_BACKENDS=wayland" : "WLR_BACKENDS=headless",
      "WLR_RENDERER=pixman",
      "WLR_LIBINPUT_NO_DEVICES=1"};
  // Nested mode: the wayland backend connects sway as a client of the parent's socket.
  if (options.parent) argv.push_back("WAYLAND_DISPLAY=" + options.parent->socketPath());
  if (root) {
    // As root, setpriv drops sway to the same ids the folders were handed to above, with no
    // supplementary groups.
    for (const char* arg : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
      argv.push_back(arg);
  }
  for (const std::string& arg : {std::string("sway"), std::string("-c"), config})
    argv.push_back(arg);
  // sway's output goes to logPath_, which start reports in full if sway does not come up.
  sway_ = ChildProcess::start(argv, {}, logPath_);

  const bool up = waitUntil(
      [&] {
        // A sway that has exited ends the wait at once; the check after the wait tells that case
        // apart from success.
        if (!sway_.running()) return true;
        socket_ = firstEntry(runtime_.path(), "wayland-", ".lock");
        ipcSocket_ = firstEntry(runtime_.path(), "sway-ipc.", nullptr);
        // Sockets that exist are not enough: get_version succeeding shows the IPC server answers.
        return !socket_.empty() && !ipcSocket_.empty() && swaymsg({"-t", "get_version"}) == 0;
      },
      60s, 50ms);
  if (!up || !sway_.running()) {
    *why = "sway did not come up:\n" + readTextFile(logPath_);
    return false;
  }
  return true;
}

void SwayServer::kill() {
  // SIGKILL, which sway cannot catch, comes before the usual stop().
  if (sway_.pid() > 0) ::kill(sway_.pid(), SIGKILL);
  sway_.stop();
}

// What a client needs to reach this sway: the Wayland socket name, the runtime folder it lies in,
// and the full path of the IPC socket.
std::vector<std::string> SwayServer::clientEnvironment() const {
  return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_.path(),
          "SWAYSOCK=" + runtime_.path() + "/" + ipcSocket_};
}

int SwayServer::swaymsg(const std::vector<std::string>& args, std::string* output) const {
  // -s names the IPC socket outright, so the call does not depend on the test's own SWAYSOCK.
  std::vector<std::string> argv = {"swaymsg", "-s", runtime_.path() + "/" + ipcSocket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, output);
}

std::vector<std::string> SwayServer::outputNames() const {
  std::string text;
  std::vector<std::string> names;
  // A failing swaymsg yields an empty list.
  if (swaymsg({"-t", "get_outputs", "-r"}, &text) != 0) return names;
  // "name": "HEADLESS-1" entries; the tree has no other "name" keys at the top level of outputs.
  size_t at = 0;
  // Scans the raw JSON text instead of parsing it; the 9 skips the key, the colon, the space and
  // the opening quote.
  while ((at = text.find("\"name\": \"", at)) != std::string::npos) {
    at += 9;
    const size_t end = text.find('"', at);
    names.push_back(text.substr(at, end - at));
  }
  return names;
}

bool SwayServer::screenshot(const std::string& path, const std::string& output) const {
  // grim gets the client environment through env so that it captures this sway; with no output
  // named, it captures every output.
  std::vector<std::string> argv = {"env"};
  for (const std::string& entry : clientEnvironment()) argv.push_back(entry);
  argv.push_back("grim");
  if (!output.empty()) {
    argv.push_back("-o");
    argv.push_back(output);
  }
  argv.push_back(path);
  return runCommand(argv) == 0;
}

}  // namespace qd::test
