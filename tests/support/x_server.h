#pragma once
// A private X server for a test: Xvfb, or TigerVNC's server where RandR monitors must really come
// and go (Xvfb accepts `xrandr --setmonitor` and changes nothing). Optionally a window manager and
// a compositing manager on it. Every process is stopped by its id when the fixture goes away.

#include <string>
#include <vector>

#include "support/child_process.h"

namespace qd::test {

struct XServerOptions {
  enum class Server { Xvfb, TigerVnc };
  Server server = Server::Xvfb;
  int width = 1440;
  int height = 900;
  bool windowManager = false;  // openbox
  bool compositor = false;     // xcompmgr
  int dpi = 0;                 // Xft.dpi resource when non-zero (192 = scale 2)
};

class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Picks a free display number, starts the server and what the options ask for, and waits until
  // each answers. False with the reason in *why when something does not come up.
  bool start(const XServerOptions& options, std::string* why);
  void stop();

  // ":N"
  const std::string& display() const { return display_; }
  // Runs a command against this server (DISPLAY set); returns its exit status.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr) const;
  // Starts a program against this server; it is stopped when the returned object goes away.
  ChildProcess spawn(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv = {}) const;
  const std::string& logDir() const { return scratch_.path(); }

 private:
  bool waitForServer(std::string* why) const;

  ScratchDir scratch_;
  std::string display_;
  ChildProcess server_;
  ChildProcess windowManager_;
  ChildProcess compositor_;
};

}  // namespace qd::test
