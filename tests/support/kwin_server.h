#pragma once
// A private KWin for a test: `kwin_wayland --virtual`, one output drawn into memory by KWin's own
// compositor, with its own session bus, home and runtime folder, and no Xwayland. KWin runs as
// the test's user (root is fine for it). Its screenshots come from its ScreenShot2 bus
// interface, as it offers no wlr-screencopy. It runs in a session of its own, so stopping it also
// ends anything it started.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/dbus_daemon.h"

namespace qd::test {

// The output's mode in pixels, as SwayOptions gives it, and its scale; the width and height must
// be multiples of the scale.
struct KwinOptions {
  int width = 640;
  int height = 400;
  int scale = 1;
  // A desktop session for Plasma's shell: KWin's bus starts the installed services it is asked
  // for (DBusDaemon::Kind::Desktop), KWin keeps its activities, and it offers its restricted
  // protocols (fake input among them) to every client.
  bool desktop = false;
};

class KwinServer {
 public:
  KwinServer() = default;
  ~KwinServer() { stop(); }
  KwinServer(const KwinServer&) = delete;
  KwinServer& operator=(const KwinServer&) = delete;

  // Starts KWin and waits until its Wayland socket exists and its screenshot interface is on its
  // bus. False with the reason and KWin's log in *why when it does not come up.
  bool start(const KwinOptions& options, std::string* why);
  // SIGTERM to KWin, then SIGKILL to whatever is left of its session; then its bus.
  void stop();
  // SIGKILL, as a crash would end it.
  void kill();
  pid_t pid() const { return kwin_.pid(); }
  // KWin's session id (its first process id), which stays after stop() for checking it is empty.
  pid_t session() const { return session_; }

  // The environment a client of this compositor needs: WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
  std::vector<std::string> clientEnvironment() const;
  // A screenshot of the output as a binary PPM, through ScreenShot2.CaptureActiveScreen at the
  // output's native resolution, without the cursor. False with the reason in *why.
  bool screenshot(const std::string& path, std::string* why = nullptr) const;
  // Runs `body` as a KWin script (JavaScript, KWin's scripting API) and returns, in order, the
  // texts it passed to report(text), one line each; the script is unloaded afterwards. Nothing
  // with the reason in *why when KWin refuses the script or it does not finish within `timeout`
  // (an error in the script ends it early: KWin's log names it).
  std::optional<std::vector<std::string>> runScript(const std::string& body,
                                                    std::chrono::milliseconds timeout,
                                                    std::string* why) const;
  const std::string& busAddress() const { return bus_.address(); }
  const std::string& runtimeDir() const { return runtime_.path(); }
  const std::string& logPath() const { return logPath_; }
  // The last few kilobytes of KWin's log, for a failure message.
  std::string logTail() const;

 private:
  DBusDaemon bus_;
  ScratchDir runtime_;
  ScratchDir home_;
  std::string logPath_;
  pid_t session_ = -1;
  bool stopped_ = true;
  ChildProcess kwin_;
};

}  // namespace qd::test
