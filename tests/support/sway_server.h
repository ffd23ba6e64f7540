#pragma once
// A private headless sway for a test: wlroots' headless backend drawn by pixman, no background
// client of its own (so nothing covers ours), one or more virtual outputs. Sway refuses to run
// as root, so under root it runs as `nobody` with a runtime folder of its own, and the test,
// root, reaches its sockets. Stopped by its process id when the fixture goes away.

#include <string>
#include <vector>

#include "support/child_process.h"

namespace qd::test {

struct SwayOptions {
  int width = 640;
  int height = 400;
  int scale = 1;
  // A sway nested in another (wlroots' Wayland backend): its outputs are windows of that one,
  // so closing one there unplugs the output here, which the headless backend cannot do.
  const class SwayServer* parent = nullptr;
};

class SwayServer {
 public:
  SwayServer() = default;
  ~SwayServer() { stop(); }
  SwayServer(const SwayServer&) = delete;
  SwayServer& operator=(const SwayServer&) = delete;

  // Starts sway and waits until its Wayland and IPC sockets answer. False with the reason in
  // *why when it does not come up.
  bool start(const SwayOptions& options, std::string* why);
  void stop() { sway_.stop(); }
  // SIGKILL, as a crash would end it.
  void kill();
  pid_t pid() const { return sway_.pid(); }

  // The environment a client of this compositor needs: WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
  // SWAYSOCK.
  std::vector<std::string> clientEnvironment() const;
  // The Wayland socket's full path.
  std::string socketPath() const { return runtime_.path() + "/" + socket_; }
  // Runs swaymsg with these arguments; returns its exit status, its stdout in *output.
  int swaymsg(const std::vector<std::string>& args, std::string* output = nullptr) const;
  // The names of the outputs swaymsg lists.
  std::vector<std::string> outputNames() const;
  // A screenshot of one output (all when empty) as PNG, through grim.
  bool screenshot(const std::string& path, const std::string& output = {}) const;
  const std::string& runtimeDir() const { return runtime_.path(); }
  const std::string& logPath() const { return logPath_; }

 private:
  ScratchDir runtime_;
  ScratchDir home_;
  std::string socket_;
  std::string ipcSocket_;
  std::string logPath_;
  ChildProcess sway_;
};

}  // namespace qd::test
