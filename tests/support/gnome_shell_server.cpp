/*
 * Runs a headless GNOME Shell for tests and drives it over D-Bus. start() brings up private
 * session and system bus daemons, writes keyfile settings into a scratch home, and launches
 * gnome-shell in a session of its own through env and setsid. It then polls until the shell, the
 * StatusNotifierWatcher when asked for, and XWayland are present, and closes the Overview. The X
 * display, authority file and bus addresses found along the way feed the client environments;
 * pointer input goes through a Mutter remote-desktop session made on first use, and screenshots go
 * through the shell's screenshot service and are stored as PPM.
 */
#include "support/gnome_shell_server.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/bus_connection.h"
#include "support/bus_connection.h"
#include "support/kwin_server.h"
#include "support/screen_picture.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Wayland display name the shell is told to serve, also handed to Wayland clients.
constexpr char kSocket[] = "wayland-gnome";
constexpr char kExtension[] = "ubuntu-appindicators@ubuntu.com";

// A call with a short timeout: some of GNOME Shell's connections do not answer every call, and a
// test must not hang on one.
GVariant* callShort(GDBusConnection* connection, const char* name, const char* path,
                    const char* interface, const char* method, GVariant* arguments,
                    std::string* why = nullptr) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, name, path, interface, method, arguments, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  if (error) {
    if (why) *why = error->message;
    g_error_free(error);
  }
  return reply;
}

bool nameHasOwner(GDBusConnection* connection, const char* name) {
  GVariant* reply = callShort(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name));
  // A failed call counts as no owner, so a poll simply tries again.
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// GNOME Shell's Overview flag, or an empty answer while the shell does not give one.
std::optional<bool> overviewActive(GDBusConnection* connection) {
  GVariant* reply = callShort(connection, "org.gnome.Shell", "/org/gnome/Shell",
                              "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"));
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  const bool active = g_variant_get_boolean(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return active;
}

std::vector<std::string> commandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  // /proc's cmdline separates arguments with NUL bytes; a process that has ended yields an empty
  // list.
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  // A missing log reads as an empty string.
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool GnomeShellServer::start(const GnomeShellOptions& options, std::string* why) {
  // XWayland puts its socket there and refuses a folder anyone could have made for it.
  std::error_code error;
  // Errors of create_directories are ignored; the chmod below fails when the folder is still
  // missing.
  fs::create_directories("/tmp/.X11-unix", error);
  if (chmod("/tmp/.X11-unix", 01777) != 0) {
    *why = "cannot make /tmp/.X11-unix world-writable and sticky";
    return false;
  }
  // Both buses are started first, because their addresses go into the shell's environment.
  if (!session_bus_.start(why) || !system_bus_.start(why, DBusDaemon::Kind::System)) return false;
  // The settings GNOME Shell reads at start: the extension on, and no welcome tour to cover the
  // desktop.
  const fs::path settings = fs::path(home_.path()) / ".config/glib-2.0/settings";
  fs::create_directories(settings, error);
  std::ofstream(settings / "keyfile")
      << "[org/gnome/shell]\n"
      << "enabled-extensions="
      << (options.appIndicator ? "['" + std::string(kExtension) + "']" : "@as []")
      << "\nwelcome-dialog-last-shown-version='999'\n"
      // GNOME Shell run by root shows a banner that says so; nothing a test looks for is a banner.
      << "[org/gnome/desktop/notifications]\nshow-banners=false\n";

  logPath_ = home_.path() + "/gnome-shell.log";
  // env leads the command: each "-u NAME" removes a variable of the test's own display or session,
  // and the NAME=value pairs after them set the shell's home, runtime folder, buses and settings
  // backend.
  std::vector<std::string> argv = {"env"};
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY",
                           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"})
    argv.insert(argv.end(), {"-u", name});
  argv.insert(argv.end(), {"HOME=" + home_.path(), "XDG_RUNTIME_DIR=" + runtime_.path(),
                           "DBUS_SESSION_BUS_ADDRESS=" + session_bus_.address(),
                           "DBUS_SYSTEM_BUS_ADDRESS=" + system_bus_.address(),
                           "GSETTINGS_BACKEND=keyfile", "NO_AT_BRIDGE=1"});
  // A session of its own (setsid execs in place, so GNOME Shell keeps this process id).
  argv.insert(argv.end(), {"setsid", "gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                           std::to_string(options.width) + "x" + std::to_string(options.height),
                           std::string("--wayland-display=") + kSocket});
  shell_ = ChildProcess::start(argv, {}, logPath_);
  // The child's pid names the session that the XWayland search and stop() walk.
  session_ = shell_.pid();
  stopped_ = false;

  // Every failure from here on adds the shell's log to *why and stops everything started so far.
  const auto fail = [&](const std::string& reason) {
    *why = reason + "\n" + readAll(logPath_);
    stop();
    return false;
  };
  GDBusConnection* connection = connectToBus(session_bus_.address(), why);
  if (!connection) return fail("no connection to GNOME Shell's bus: " + *why);
  // Releases the connection on every return path of start().
  struct Unref {
    GDBusConnection* c;
    ~Unref() { g_object_unref(c); }
  } unref{connection};

  // XWayland is started by GNOME Shell with its display and its authority file on its command
  // line; it is ready once its socket is there.
  const bool up = waitUntil(
      [&] {
        // A shell that has exited ends the wait early; the running() check after the wait turns
        // that into a failure.
        if (!shell_.running()) return true;
        if (!nameHasOwner(connection, "org.gnome.Shell")) return false;
        if (options.appIndicator && !nameHasOwner(connection, "org.kde.StatusNotifierWatcher"))
          return false;
        for (const pid_t member : sessionMembers(session_)) {
          const std::vector<std::string> args = commandLineOf(member);
          // Only an Xwayland process is used: args[1] is its display, such as ":1", and the
          // argument after "-auth" is its authority file.
          if (args.size() < 2 || fs::path(args[0]).filename() != "Xwayland") continue;
          for (size_t i = 2; i + 1 < args.size(); ++i)
            if (args[i] == "-auth") xauthority_ = args[i + 1];
          display_ = args[1];
        }
        // A display of ":1" is ready once /tmp/.X11-unix/X1 exists; substr(1) drops the colon.
        return !display_.empty() && !xauthority_.empty() &&
               fs::exists("/tmp/.X11-unix/X" + display_.substr(1));
      },
      180s, 200ms);
  if (!up || !shell_.running()) return fail("gnome-shell did not come up");

  // start() succeeds only once the shell reports its Overview as closed.
  if (!closeOverview()) return fail("GNOME Shell's Overview did not close");
  return true;
}

bool GnomeShellServer::closeOverview() const {
  GDBusConnection* connection = connectToBus(session_bus_.address(), nullptr);
  if (!connection) return false;
  struct Unref {
    GDBusConnection* c;
    ~Unref() { g_object_unref(c); }
  } unref{connection};
  return waitUntil(
      [&] {
        // No answer yet means poll again; an open Overview is asked to close, and the next poll
        // checks whether it did.
        const std::optional<bool> active = overviewActive(connection);
        if (!active) return false;
        if (!*active) return true;
        GVariant* reply = callShort(connection, "org.gnome.Shell", "/org/gnome/Shell",
                                    "org.freedesktop.DBus.Properties", "Set",
                                    g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive",
                                                  g_variant_new_boolean(FALSE)));
        if (reply) g_variant_unref(reply);
        return false;
      },
      60s, 250ms);
}

bool GnomeShellServer::remoteDesktop(std::string* why) {
  // The connection and the session's object path are made on first use and kept for later calls
  // until stop().
  if (remote_) return true;
  remote_ = connectToBus(session_bus_.address(), why);
  if (!remote_) return false;
  // CreateSession returns the new session's object path, which Start and every later input call
  // address.
  GVariant* made =
      callShort(remote_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, why);
  if (!made) return false;
  const gchar* path = nullptr;
  g_variant_get(made, "(&o)", &path);
  remoteSession_ = path;
  g_variant_unref(made);
  GVariant* started = callShort(remote_, "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
                                "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, why);
  if (!started) return false;
  g_variant_unref(started);
  return true;
}

bool GnomeShellServer::movePointer(double dx, double dy, std::string* why) {
  if (!remoteDesktop(why)) return false;
  GVariant* reply = callShort(remote_, "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
                              "org.gnome.Mutter.RemoteDesktop.Session",
                              "NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy), why);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool GnomeShellServer::click(int button, std::string* why) {
  if (!remoteDesktop(why)) return false;
  // A click is a press followed by a release of the same button; a failed press sends no release.
  for (const bool pressed : {true, false}) {
    GVariant* reply = callShort(remote_, "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
                                "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton",
                                g_variant_new("(ib)", button, pressed ? TRUE : FALSE), why);
    if (!reply) return false;
    g_variant_unref(reply);
  }
  return true;
}

void GnomeShellServer::stop() {
  if (stopped_) return;
  // The flag makes every call after the first do nothing, including one made after fail() has
  // already stopped everything.
  stopped_ = true;
  if (remote_) {
    g_object_unref(remote_);
    remote_ = nullptr;
    remoteSession_.clear();
  }
  // The shell is stopped first, then whatever is left of its session, XWayland included, is killed
  // and waited for; the buses go last, after the processes that used them.
  shell_.stop();
  for (const pid_t member : sessionMembers(session_)) ::kill(member, SIGKILL);
  waitUntil([&] { return sessionMembers(session_).empty(); }, 10s);
  system_bus_.stop();
  session_bus_.stop();
}

std::vector<std::string> GnomeShellServer::x11ClientEnvironment() const {
  // The empty "WAYLAND_DISPLAY=" entry replaces the test's own entry when merged into a child's
  // environment, so such a client is given only the X display.
  return {"DISPLAY=" + display_, "XAUTHORITY=" + xauthority_,
          "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=" + session_bus_.address(),
          "DBUS_SYSTEM_BUS_ADDRESS=" + system_bus_.address()};
}

std::vector<std::string> GnomeShellServer::waylandClientEnvironment() const {
  return {std::string("WAYLAND_DISPLAY=") + kSocket, "XDG_RUNTIME_DIR=" + runtime_.path()};
}

bool GnomeShellServer::screenshot(const std::string& path, std::string* why) const {
  const auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  GDBusConnection* connection = connectToBus(session_bus_.address(), why);
  if (!connection) return false;
  struct Unref {
    GDBusConnection* c;
    ~Unref() { g_object_unref(c); }
  } unref{connection};
  // Replace, so a connection of an earlier screenshot that still holds the name does not block.
  GVariant* owned =
      callShort(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.gnome.Screenshot", 0x2u | 0x4u), why);
  // Flags 0x2 | 0x4 (replace existing, do not queue) make the request either take the name or fail
  // at once instead of waiting in line.
  if (!owned) return false;
  uint32_t reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  // Reply 1 means this connection became the primary owner and 4 that it already was; anything
  // else means another holder kept the name.
  if (reply != 1 && reply != 4) return fail("org.gnome.Screenshot is taken");
  // The shell writes a PNG next to the requested path; it is converted here, and the PPM goes to
  // the path itself.
  const std::string png = path + ".png";
  GError* error = nullptr;
  // The reply must have the type (bs), a success flag and the name of the file written; the call
  // may take up to 30 s.
  GVariant* result = g_dbus_connection_call_sync(
      connection, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
      "org.gnome.Shell.Screenshot", "Screenshot", g_variant_new("(bbs)", FALSE, FALSE, png.c_str()),
      G_VARIANT_TYPE("(bs)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
  if (!result) {
    const std::string message = error ? error->message : "no reply";
    if (error) g_error_free(error);
    return fail("Screenshot: " + message);
  }
  gboolean success = FALSE;
  g_variant_get(result, "(b&s)", &success, nullptr);
  g_variant_unref(result);
  if (!success) return fail("GNOME Shell refused the screenshot");

  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  std::error_code ignored;
  // The PNG is removed whether or not it could be read.
  fs::remove(png, ignored);
  if (!pixbuf) {
    const std::string message = error ? error->message : "unreadable";
    if (error) g_error_free(error);
    return fail("the screenshot could not be read: " + message);
  }
  Picture picture;
  picture.width = gdk_pixbuf_get_width(pixbuf);
  picture.height = gdk_pixbuf_get_height(pixbuf);
  // Only the first three channels are copied, so an alpha channel, when present, is dropped; rows
  // are addressed by stride, which may exceed width times channels.
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Packed RGB with no padding: pixel (x=1, y=2) of a 4-wide picture starts at (2*4+1)*3 = 27.
  picture.rgb.resize(size_t(picture.width) * picture.height * 3);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      for (int c = 0; c < 3; ++c)
        picture.rgb[(size_t(y) * picture.width + x) * 3 + c] =
            pixels[size_t(y) * stride + size_t(x) * channels + c];
  g_object_unref(pixbuf);
  if (!writePpm(path, picture)) return fail("cannot write " + path);
  return true;
}

}  // namespace qd::test
