// The real program on a private GNOME Shell (`gnome-shell --headless --wayland`), as most GNOME
// users run it: on GNOME's XWayland with the X11 host. The wallpaper shows below an application's
// window; with the AppIndicator extension the status item is hosted in the top bar and its figures
// reach the extension, which re-reads labels only from ItemsPropertiesUpdated; without the
// extension nothing hosts the item and the wallpaper runs all the same.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/render_fixture.h"
#include "support/bus/bus_client.h"
#include "support/child_process.h"
#include "support/gnome_shell_server.h"
#include "support/kwin_server.h"
#include "support/screen_picture.h"
#include "support/text_file.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// GNOME's top bar is drawn over the top of the monitor; below it is the desktop.
constexpr int kTopBar = 40;
constexpr int kWindowWidth = 240;
constexpr int kWindowHeight = 160;
constexpr uint8_t kWindowGrey = 0x80;  // what qd-cover-window paints
// Where the test puts the pointer: away from the prism, the top bar and the window.
constexpr int kPointerX = 64;
constexpr int kPointerY = 400;

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int count = 0;
};

// Where the cover window is: the rows and columns that hold long runs of its grey (the scene has
// a few grey pixels of its own), and how many pixels inside them have it.
Box windowBox(const Picture& shot) {
  const auto grey = [&](int x, int y) {
    const uint8_t* p = &shot.rgb[(size_t(y) * shot.width + x) * 3];
    return p[0] == kWindowGrey && p[1] == kWindowGrey && p[2] == kWindowGrey;
  };
  std::vector<int> rows(size_t(shot.height), 0), columns(size_t(shot.width), 0);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (grey(x, y)) ++rows[size_t(y)], ++columns[size_t(x)];
  Box box{shot.width, shot.height, 0, 0, 0};
  for (int y = 0; y < shot.height; ++y)
    if (rows[size_t(y)] >= kWindowWidth / 2) box.top = std::min(box.top, y), box.bottom = y + 1;
  for (int x = 0; x < shot.width; ++x)
    if (columns[size_t(x)] >= kWindowHeight / 2)
      box.left = std::min(box.left, x), box.right = x + 1;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) box.count += grey(x, y) ? 1 : 0;
  return box;
}

// The share of desktop pixels (below the top bar, outside `skip` widened by a margin) that differ
// from the headless render by more than the channel tolerance, and the share of them lit.
struct DesktopMatch {
  double changed = 1.0;
  double lit = 0.0;           // in the screenshot
  double referenceLit = 0.0;  // in the headless render, over the same pixels
};
DesktopMatch matchDesktop(const Picture& shot, const std::vector<uint8_t>& bgra,
                          const std::optional<Box>& skip) {
  if (shot.width != kWidth || shot.height != kHeight) return {};
  constexpr int kMargin = 24;
  size_t compared = 0, changed = 0, lit = 0, referenceLit = 0;
  for (int y = kTopBar; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      if (skip && x >= skip->left - kMargin && x < skip->right + kMargin &&
          y >= skip->top - kMargin && y < skip->bottom + kMargin)
        continue;
      const size_t i = size_t(y) * shot.width + x;
      const uint8_t* p = &shot.rgb[i * 3];
      const uint8_t* q = &bgra[i * 4];
      const int d = std::max({std::abs(p[0] - q[2]), std::abs(p[1] - q[1]), std::abs(p[2] - q[0])});
      ++compared;
      if (d > kChannelTolerance) ++changed;
      if (std::max({p[0], p[1], p[2]}) > 24) ++lit;
      if (std::max({q[0], q[1], q[2]}) > 24) ++referenceLit;
    }
  if (compared == 0) return {};
  return {double(changed) / double(compared), double(lit) / double(compared),
          double(referenceLit) / double(compared)};
}

// Every com.canonical.dbusmenu message on the bus, seen by a monitor connection (the private
// bus lets its owner become one): who asked the menu for what, and what the menu announced.
class MenuTraffic {
 public:
  struct Message {
    GDBusMessageType type;
    std::string sender, destination, path, member, body;
  };

  bool start(const std::string& address, std::string* why) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
      *why = error ? error->message : "no connection";
      if (error) g_error_free(error);
      return false;
    }
    g_dbus_connection_add_filter(connection_, &MenuTraffic::onMessage, this, nullptr);
    const char* rules[] = {"interface='com.canonical.dbusmenu'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      *why = error ? error->message : "BecomeMonitor failed";
      if (error) g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }
  ~MenuTraffic() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  // GDBus's worker thread.
  // A monitor must never send: the bus drops one that does. So the calls and signals it sees are
  // kept from GDBus, which would answer calls it cannot serve; only replies (to BecomeMonitor)
  // go on.
  static GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                 gpointer self) {
    if (!incoming) return message;
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_CALL && type != G_DBUS_MESSAGE_TYPE_SIGNAL)
      return message;
    auto& traffic = *static_cast<MenuTraffic*>(self);
    if (g_strcmp0(g_dbus_message_get_interface(message), "com.canonical.dbusmenu") != 0) {
      g_object_unref(message);
      return nullptr;
    }
    const auto text = [](const char* s) { return std::string(s ? s : ""); };
    Message seen{type,
                 text(g_dbus_message_get_sender(message)),
                 text(g_dbus_message_get_destination(message)),
                 text(g_dbus_message_get_path(message)),
                 text(g_dbus_message_get_member(message)),
                 {}};
    if (GVariant* body = g_dbus_message_get_body(message)) {
      gchar* printed = g_variant_print(body, FALSE);
      seen.body = printed;
      g_free(printed);
    }
    g_object_unref(message);
    std::lock_guard lock(traffic.mutex_);
    traffic.messages_.push_back(std::move(seen));
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;  // written by GDBus's worker thread, read by the test's
};

class GnomeProgramTest : public RenderTest {
 protected:
  void SetUp() override {
    makeRenderer(kWidth, kHeight, 1.0f, WGPUTextureFormat_BGRA8UnormSrgb);
    // On XWayland the X11 host always knows where the pointer is (XWayland keeps its last place
    // while it is over Wayland windows), and the scene leans towards it wherever it is; so the
    // render is made with the pointer where the test puts it.
    state_->setPointer(PointerPosition{float(kPointerX) / kWidth, float(kPointerY) / kHeight});
    settle();
    surface_->waitForGpu();
    reference_ = surface_->readPixels();
    ASSERT_EQ(reference_.size(), size_t(kWidth) * kHeight * 4);
  }

  bool startShell(bool appIndicator) {
    std::string why;
    // tools/setup installs GNOME Shell and the extension, so one that does not start is a
    // failure, not a skip.
    const bool started = shell_.start(GnomeShellOptions{kWidth, kHeight, appIndicator}, &why);
    EXPECT_TRUE(started) << why;
    return started;
  }
  ChildProcess startProgram() {
    std::vector<std::string> env = shell_.x11ClientEnvironment();
    env.push_back("QUILLMERE_DEBUG_BUS=1");
    return ChildProcess::start({QD_PROGRAM, "--no-audio"}, env, logPath());
  }
  // The pointer starts in the middle of the monitor, over the prism. Moves are relative, so it
  // goes to the bottom left corner first (not the top left one, which opens the Overview), where
  // GNOME stops it on the monitor's last row, then to its place.
  bool placePointer(std::string* why) {
    return shell_.movePointer(-4 * kWidth, 4 * kHeight, why) &&
           shell_.movePointer(kPointerX, kPointerY - (kHeight - 1), why);
  }
  std::string logPath() const { return logs_.path() + "/program.log"; }
  std::string log() const { return readTextFile(logPath()); }

  // Screenshots until the desktop outside the window (when one is expected) shows the headless
  // render; the last screenshot in *shot.
  bool waitForWallpaper(std::optional<Picture>* shot, bool window, DesktopMatch* match, Box* box) {
    const std::string path = logs_.path() + "/shot.ppm";
    std::string why;
    int round = 0;
    int matched = 0;
    return waitUntil(
        [&] {
          if (!shell_.closeOverview()) return false;
          // Now and then the pointer again, should GNOME have lost a move while it was busy.
          if (++round % 60 == 0 && !placePointer(&why)) return false;
          *shot = shell_.screenshot(path, &why) ? readPpm(path) : std::nullopt;
          if (!*shot) return false;
          std::optional<Box> skip;
          if (window) {
            *box = windowBox(**shot);
            if (box->count < kWindowWidth * kWindowHeight * 9 / 10) return false;
            skip = *box;
          }
          *match = matchDesktop(**shot, reference_, skip);
          // The dust moves (1 to 2 % of these pixels here); a scene leaning towards a pointer
          // elsewhere changes 8 % or more, a black or grey desktop far more. Two screenshots in a
          // row, so a scene still on its way to rest does not pass by the way.
          matched = match->changed < 0.03 ? matched + 1 : 0;
          return matched >= 2;
        },
        180s, 500ms);
  }

  std::vector<uint8_t> reference_;
  GnomeShellServer shell_;
  ScratchDir logs_;
};

// With the extension: the wallpaper is the desktop below a window, the extension hosts the item
// and reads its menu, and the figures it shows are live: they come as property updates of the
// items it has, with the one layout of the start.
TEST_F(GnomeProgramTest, WallpaperBelowAWindowAndTheItemHostedWithLiveFigures) {
  ASSERT_TRUE(startShell(true));
  MenuTraffic traffic;
  std::string why;
  ASSERT_TRUE(traffic.start(shell_.sessionBusAddress(), &why)) << why;

  ChildProcess program = startProgram();
  BusClient bus(shell_.sessionBusAddress());
  std::string menuPath;
  const std::string item = waitForStatusMenu(bus, program.pid(), &menuPath);
  ASSERT_FALSE(item.empty()) << bus.lastError() << "\n" << log();
  const std::optional<std::string> programName = bus.ownerOf(item.c_str());
  ASSERT_TRUE(programName.has_value());

  // The extension's watcher lists the item.
  const std::optional<std::string> watcher = bus.ownerOf("org.kde.StatusNotifierWatcher");
  ASSERT_TRUE(watcher.has_value());
  bool registered = waitUntil(
      [&] {
        GVariant* reply = bus.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                   "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierWatcher",
                                                 "RegisteredStatusNotifierItems"));
        if (!reply) return false;
        gchar* printed = g_variant_print(reply, FALSE);
        const bool listed = std::string(printed).find(item) != std::string::npos;
        g_free(printed);
        g_variant_unref(reply);
        return listed;
      },
      60s, 250ms);
  EXPECT_TRUE(registered) << item;

  // A window of an application over part of the desktop.
  const std::string windowLog = logs_.path() + "/window.log";
  ChildProcess window =
      ChildProcess::start({QD_COVER_WINDOW, "--size",
                           std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight)},
                          shell_.waylandClientEnvironment(), windowLog);
  ASSERT_TRUE(waitUntil([&] { return readTextFile(windowLog).find("shown") != std::string::npos; },
                        60s, 50ms))
      << readTextFile(windowLog);

  ASSERT_TRUE(placePointer(&why)) << why;
  std::optional<Picture> shot;
  DesktopMatch match;
  Box box;
  const bool shown = waitForWallpaper(&shot, true, &match, &box);
  ASSERT_TRUE(shot.has_value());
  EXPECT_TRUE(shown) << "changed share " << match.changed << ", window pixels " << box.count << "\n"
                     << log();
  // The window stays whole above the wallpaper, and the desktop is not a black screen.
  EXPECT_EQ(box.right - box.left, kWindowWidth);
  EXPECT_EQ(box.bottom - box.top, kWindowHeight);
  EXPECT_EQ(box.count, kWindowWidth * kWindowHeight);
  // Not a black desktop matching the render's black ground: the prism's light is there too.
  EXPECT_GT(match.referenceLit, 0.005);
  EXPECT_GT(match.lit, match.referenceLit / 2);
  std::printf("desktop changed share %.4f, lit share %.4f (render %.4f), window at %d,%d\n",
              match.changed, match.lit, match.referenceLit, box.left, box.top);

  // Live figures: the metrics run every 2 s; a frame line with frames counted reaches the
  // extension as a property update.
  const auto liveUpdate = [&] {
    for (const MenuTraffic::Message& m : traffic.messages())
      if (m.sender == *programName && m.member == "ItemsPropertiesUpdated" &&
          m.body.find("'帧率：") != std::string::npos &&
          m.body.find("'帧率：0 FPS") == std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(waitUntil(liveUpdate, 60s, 100ms)) << log();
  // The extension read the menu: its calls come from the connection that owns its watcher.
  const auto extensionReadTheMenu = [&] {
    for (const MenuTraffic::Message& m : traffic.messages())
      if (m.type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && m.sender == *watcher &&
          (m.destination == *programName || m.destination == item) && m.path == menuPath &&
          m.member == "GetLayout")
        return true;
    return false;
  };
  EXPECT_TRUE(waitUntil(extensionReadTheMenu, 60s, 100ms))
      << "no GetLayout from the extension (" << *watcher << "); calls seen:\n"
      << [&] {
           std::string calls;
           for (const MenuTraffic::Message& m : traffic.messages())
             if (m.type == G_DBUS_MESSAGE_TYPE_METHOD_CALL)
               calls += m.sender + " -> " + m.destination + " " + m.path + " " + m.member + "\n";
           return calls;
         }();
  int layouts = 0;
  for (const MenuTraffic::Message& m : traffic.messages())
    if (m.sender == *programName && m.member == "LayoutUpdated") ++layouts;
  EXPECT_EQ(layouts, 1);

  // GNOME's extension sometimes gives up on an item it is setting up and drops it; the item then
  // registers again. Told, for the record.
  const std::string programLog = log();
  int again = 0;
  for (size_t at = programLog.find("registering it again"); at != std::string::npos;
       at = programLog.find("registering it again", at + 1))
    ++again;
  std::printf("registered again after being dropped: %d time(s)\n", again);
  window.stop();
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << log();
  const pid_t session = shell_.session();
  EXPECT_FALSE(sessionMembers(session).empty());
  shell_.stop();
  EXPECT_TRUE(sessionMembers(session).empty());
}

// Stock GNOME hosts no status item: nothing lists it, and the wallpaper shows and quits as usual.
TEST_F(GnomeProgramTest, WithoutTheExtensionTheWallpaperRunsUnhosted) {
  ASSERT_TRUE(startShell(false));
  ChildProcess program = startProgram();
  BusClient bus(shell_.sessionBusAddress());
  std::string menuPath;
  std::string why;
  ASSERT_FALSE(waitForStatusMenu(bus, program.pid(), &menuPath).empty()) << log();
  EXPECT_FALSE(bus.ownerOf("org.kde.StatusNotifierWatcher").has_value());
  ASSERT_TRUE(placePointer(&why)) << why;
  std::optional<Picture> shot;
  DesktopMatch match;
  Box box;
  EXPECT_TRUE(waitForWallpaper(&shot, false, &match, &box))
      << "changed share " << match.changed << "\n"
      << log();
  EXPECT_GT(match.referenceLit, 0.005);
  EXPECT_GT(match.lit, match.referenceLit / 2);
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(20s), 0) << log();
}

}  // namespace
}  // namespace qd::test
