// Lock and sleep from D-Bus: the test owns the ScreenSaver and logind names on private bus daemons
// (one standing in for the system bus) and emits their signals.

#include <gio/gio.h>

#include <cstdlib>

#include "desktop/host_test_hooks.h"
#include "desktop/quillmere_desktop.h"
#include "host_fixture.h"
#include "support/bus_connection.h"
#include "support/dbus_daemon.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

// The frame the wallpaper is expected to be pinned to when no window manager runs.
constexpr desktop::PixelRect kScreen{0, 0, 1440, 900};

// The wallpaper's rectangle when each code arrived: pinning must come first for 4 and 6.
Display* inspector = nullptr;
Window inspected = 0;
// These are globals because recordWithFrame is a plain C callback with no context; tests that use
// it set inspector and inspected first, and TearDown clears arrivals.
std::vector<std::pair<int32_t, desktop::PixelRect>> arrivals;

// Reads the inspected window's geometry at the moment each code is delivered, so a test can tell
// whether the window was re-pinned before the callback ran.
extern "C" void recordWithFrame(int32_t code) {
  recordDesktopEvent(code);
  XWindowAttributes attributes{};
  XGetWindowAttributes(inspector, inspected, &attributes);
  arrivals.push_back({code, {attributes.x, attributes.y, attributes.width, attributes.height}});
}

// A connection that owns `name`, as the service it plays.
GDBusConnection* connectTo(const std::string& address, const char* name) {
  std::string why;
  GDBusConnection* connection = connectToBus(address, &why);
  EXPECT_NE(connection, nullptr) << why;
  if (connection == nullptr) return nullptr;
  GError* error = nullptr;
  // RequestName with flags 0 asks the bus daemon for the well-known name; only the presence of a
  // reply is checked, not its (u) result code.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, &error);
  EXPECT_NE(reply, nullptr) << (error ? error->message : "");
  if (reply != nullptr) g_variant_unref(reply);
  // Returned even if the name request failed; the caller keeps the reference.
  return connection;
}

void emit(GDBusConnection* connection, const char* path, const char* interface, const char* member,
          GVariant* parameters) {
  g_dbus_connection_emit_signal(connection, nullptr, path, interface, member, parameters, nullptr);
  // Flushing makes the signal leave the connection before the caller starts waiting on the main
  // context.
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

class BusEventsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    std::string why;
    ASSERT_TRUE(session_.start(&why, DBusDaemon::Kind::Session)) << why;
    ASSERT_TRUE(system_.start(&why, DBusDaemon::Kind::System)) << why;
    // Both daemons run before any watch starts, and the environment points the host's bus lookups
    // at them; XDG_SESSION_ID is removed so the host has no session to filter by unless a test
    // sets one.
    setenv("DBUS_SESSION_BUS_ADDRESS", session_.address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system_.address().c_str(), 1);
    unsetenv("XDG_SESSION_ID");
  }
  void TearDown() override {
    HostTest::TearDown();
    // The watch is stopped through the base TearDown before the service connections are dropped,
    // and arrivals is cleared because it outlives each test.
    for (GDBusConnection* connection : owned_) g_object_unref(connection);
    arrivals.clear();
  }

  // The watcher's match rules reach the daemon a moment after the watch starts: the first
  // signal of each bus is repeated until it is heard.
  bool emitUntilHeard(GDBusConnection* connection, const char* path, const char* interface,
                      const char* member, bool argument, int32_t code) {
    // At most 100 tries of 100 ms each, about 10 seconds, before the caller's assertion fails.
    for (int attempt = 0; attempt < 100; ++attempt) {
      emit(connection, path, interface, member, g_variant_new("(b)", argument));
      if (waitForCode(code, 100ms)) return true;
    }
    return false;
  }

  DBusDaemon session_;
  DBusDaemon system_;
  std::vector<GDBusConnection*> owned_;
};

TEST_F(BusEventsTest, ScreenSaverAndLogindSignalsGiveLockAndSleepCodesPinningFirst) {
  startServer({});
  inspector = display_;
  inspected = createWindow({.title = "Quillmere Wallpaper:1", .rect = {10, 10, 300, 200}});
  GDBusConnection* screenSaver =
      owned_.emplace_back(connectTo(session_.address(), "org.freedesktop.ScreenSaver"));
  GDBusConnection* logind =
      owned_.emplace_back(connectTo(system_.address(), "org.freedesktop.login1"));
  ASSERT_TRUE(screenSaver && logind);
  quillmere_watch_desktop_activity(recordWithFrame);
  ASSERT_EQ(rootRect(inspected), kScreen);  // pinned at once without a window manager
  // Knocks the window out of place: waking and unlocking pin it back before the code arrives.
  auto displace = [&] {
    XMoveResizeWindow(display_, inspected, 5, 5, 100, 100);
    XSync(display_, False);
  };

  // ActiveChanged(true) is expected to arrive as 3 and false as 4; PrepareForSleep true as 5 and
  // false as 6.
  ASSERT_TRUE(emitUntilHeard(screenSaver, "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", "ActiveChanged", true, 3));
  // After this clear, the next wait sees only codes delivered from here on.
  deliveredCodes().clear();
  displace();
  emit(screenSaver, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
       g_variant_new("(b)", FALSE));
  ASSERT_TRUE(waitForCode(4));

  // Lock and Unlock come on a session object path; with XDG_SESSION_ID unset they are expected to
  // give 3 and 4.
  const char* session = "/org/freedesktop/login1/session/_32";
  ASSERT_TRUE(emitUntilHeard(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "PrepareForSleep", true, 5));
  deliveredCodes().clear();
  displace();
  emit(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
       g_variant_new("(b)", FALSE));
  ASSERT_TRUE(waitForCode(6));
  // Code 3 was already delivered by the screensaver earlier, so without this clear the wait below
  // would pass at once.
  deliveredCodes().clear();
  emit(logind, session, "org.freedesktop.login1.Session", "Lock", nullptr);
  ASSERT_TRUE(waitForCode(3));
  displace();
  emit(logind, session, "org.freedesktop.login1.Session", "Unlock", nullptr);
  ASSERT_TRUE(waitForCode(4));

  // Only 4 and 6 must see the full-screen frame; 3 and 5 arrive with the window wherever it then
  // stood.
  for (const auto& [code, frame] : arrivals) {
    if (code == 4 || code == 6) {
      EXPECT_EQ(frame, kScreen) << "code " << code;
    }
  }
}

// A Wayland desktop with XWayland has DISPLAY set too: watching lock and sleep alone must neither
// open an X connection nor move the X windows it finds there.
TEST_F(BusEventsTest, LockAndSleepAloneOpenNoXConnectionAndPinNothing) {
  startServer({});
  inspector = display_;
  const desktop::PixelRect placed{10, 10, 300, 200};
  inspected = createWindow({.title = "Quillmere Wallpaper:1", .rect = placed});
  GDBusConnection* screenSaver =
      owned_.emplace_back(connectTo(session_.address(), "org.freedesktop.ScreenSaver"));
  GDBusConnection* logind =
      owned_.emplace_back(connectTo(system_.address(), "org.freedesktop.login1"));
  ASSERT_TRUE(screenSaver && logind);
  // Only lock and sleep are watched here, so nothing is displaced: the window must stay exactly
  // where it was placed.
  quillmere_watch_lock_and_sleep(recordWithFrame);

  ASSERT_TRUE(emitUntilHeard(screenSaver, "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", "ActiveChanged", true, 3));
  emit(screenSaver, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
       g_variant_new("(b)", FALSE));
  ASSERT_TRUE(waitForCode(4));
  ASSERT_TRUE(emitUntilHeard(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "PrepareForSleep", true, 5));
  emit(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
       g_variant_new("(b)", FALSE));
  ASSERT_TRUE(waitForCode(6));

  // Every recorded code, 3 through 6, must find the window untouched.
  for (const auto& [code, frame] : arrivals) EXPECT_EQ(frame, placed) << "code " << code;
  EXPECT_EQ(desktop::test::openXConnections(), 0u);
  // HostTest::TearDown stops only desktop activity, so this watch is stopped here.
  quillmere_stop_lock_and_sleep();
}

TEST_F(BusEventsTest, OnlyTheOwnSessionLocksWhenTheSessionIsKnown) {
  // Set before the watch starts, so the host takes c2 as its own session.
  setenv("XDG_SESSION_ID", "c2", 1);
  startServer({});
  inspector = display_;
  inspected = createWindow({.title = "Quillmere Wallpaper:1", .rect = {10, 10, 300, 200}});
  GDBusConnection* logind =
      owned_.emplace_back(connectTo(system_.address(), "org.freedesktop.login1"));
  ASSERT_TRUE(logind);
  quillmere_watch_desktop_activity(recordWithFrame);
  // Heard on the manager first, so the session rules are in place too.
  ASSERT_TRUE(emitUntilHeard(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "PrepareForSleep", true, 5));
  deliveredCodes().clear();
  // Lock on c3 and Unlock on c2 go out in that order on one connection; once 4 from c2 arrives, a
  // 3 from c3 would already have had its turn, and the 200 ms pump below covers late dispatch.
  emit(logind, "/org/freedesktop/login1/session/c3", "org.freedesktop.login1.Session", "Lock",
       nullptr);
  emit(logind, "/org/freedesktop/login1/session/c2", "org.freedesktop.login1.Session", "Unlock",
       nullptr);
  ASSERT_TRUE(waitForCode(4));
  pumpFor(200ms);
  EXPECT_EQ(std::count(deliveredCodes().begin(), deliveredCodes().end(), 3), 0);
}

TEST_F(BusEventsTest, ASecondWatchReplacesTheFirstSubscriptions) {
  startServer({});
  GDBusConnection* screenSaver =
      owned_.emplace_back(connectTo(session_.address(), "org.freedesktop.ScreenSaver"));
  ASSERT_TRUE(screenSaver);
  // Watching twice must leave one set of subscriptions: a single ActiveChanged below is expected
  // to yield exactly one code 3.
  quillmere_watch_desktop_activity(recordDesktopEvent);
  quillmere_watch_desktop_activity(recordDesktopEvent);
  ASSERT_TRUE(emitUntilHeard(screenSaver, "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", "ActiveChanged", true, 3));
  // Lets repeats from emitUntilHeard's retries drain before the count starts.
  pumpFor(200ms);
  deliveredCodes().clear();
  emit(screenSaver, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
       g_variant_new("(b)", TRUE));
  ASSERT_TRUE(waitForCode(3));
  pumpFor(200ms);
  EXPECT_EQ(std::count(deliveredCodes().begin(), deliveredCodes().end(), 3), 1);
}

TEST_F(BusEventsTest, WithoutASystemBusTheRestStillWorks) {
  // A system bus address with nothing behind it: the session bus and the X events must still work.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test-bus", 1);
  startServer({.windowManager = true});
  createWindow({.title = "Quillmere Wallpaper:1", .rect = {10, 10, 300, 200}});
  GDBusConnection* screenSaver =
      owned_.emplace_back(connectTo(session_.address(), "org.freedesktop.ScreenSaver"));
  ASSERT_TRUE(screenSaver);
  quillmere_watch_desktop_activity(recordDesktopEvent);
  EXPECT_TRUE(emitUntilHeard(screenSaver, "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", "ActiveChanged", true, 3));
  // A desktop switch under the window manager checks that the X side still reports activity.
  ASSERT_EQ(server_.run({"xdotool", "set_desktop", "1"}), 0);
  EXPECT_TRUE(waitForCode(QUILLMERE_EVENT_ACTIVITY));
}

}  // namespace
}  // namespace qd::test
