#pragma once
// A private GNOME Shell for a test: `gnome-shell --headless --wayland --virtual-monitor WxH`, one
// virtual monitor drawn in memory, with its own session bus, a stand-in system bus (GNOME Shell
// gives up without one to ask the login manager on), its own home and runtime folder, and the
// XWayland it starts, on which X11 programs run. Settings come from a key file in its home, so no
// dconf service is needed; the AppIndicator extension is enabled there when asked for. It runs in
// a session of its own, so stopping it also ends XWayland and anything else it started.

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/dbus_daemon.h"

namespace qd::test {

struct GnomeShellOptions {
  int width = 640;
  int height = 480;
  // Enables the AppIndicator extension (the package gnome-shell-extension-appindicator), which
  // hosts StatusNotifierItems in the top bar; stock GNOME hosts none.
  bool appIndicator = true;
};

class GnomeShellServer {
 public:
  GnomeShellServer() = default;
  ~GnomeShellServer() { stop(); }
  GnomeShellServer(const GnomeShellServer&) = delete;
  GnomeShellServer& operator=(const GnomeShellServer&) = delete;

  // Starts GNOME Shell and waits until it is on its bus, XWayland answers on its socket, the
  // StatusNotifierWatcher is there (with the extension) and the Overview it may start in is
  // closed. False with the reason and GNOME Shell's log in *why when it does not come up.
  bool start(const GnomeShellOptions& options, std::string* why);
  // Closes the Overview, which a session without windows opens at its start (once its start-up
  // animation is over, which may be after start() returned). False when it stays open.
  bool closeOverview() const;
  // Pointer input through Mutter's RemoteDesktop interface, as a person's mouse: a relative move
  // in logical pixels (GNOME Shell keeps the pointer on the monitor) and a press and release of a
  // button (evdev code, e.g. 0x110 for the left one). False with the reason in *why.
  bool movePointer(double dx, double dy, std::string* why = nullptr);
  bool click(int button, std::string* why = nullptr);
  // SIGTERM to GNOME Shell, then SIGKILL to whatever is left of its session; then its buses.
  void stop();
  pid_t pid() const { return shell_.pid(); }
  // GNOME Shell's session id (its first process id), which stays after stop().
  pid_t session() const { return session_; }

  // The environment of an X11 program on its XWayland, with its buses: DISPLAY, XAUTHORITY, the
  // session and system bus addresses, and no Wayland display.
  std::vector<std::string> x11ClientEnvironment() const;
  // The environment of a Wayland client of GNOME Shell: WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
  std::vector<std::string> waylandClientEnvironment() const;
  const std::string& sessionBusAddress() const { return session_bus_.address(); }
  const std::string& x11Display() const { return display_; }

  // A screenshot of the monitor without the pointer, as a binary PPM, through
  // org.gnome.Shell.Screenshot (GNOME Shell lets only the owner of org.gnome.Screenshot call it,
  // so the call is made from a connection that takes that name). False with the reason in *why.
  bool screenshot(const std::string& path, std::string* why = nullptr) const;
  const std::string& logPath() const { return logPath_; }

 private:
  DBusDaemon session_bus_;
  DBusDaemon system_bus_;
  ScratchDir runtime_;
  ScratchDir home_;
  std::string logPath_;
  std::string display_;
  std::string xauthority_;
  pid_t session_ = -1;
  bool stopped_ = true;
  ChildProcess shell_;
  // The remote desktop session lives as long as the connection that made it.
  GDBusConnection* remote_ = nullptr;
  std::string remoteSession_;
  bool remoteDesktop(std::string* why);
};

}  // namespace qd::test
