/*
 * Fixture shared by the desktop host tests. It owns the default GLib main context for the test,
 * starts an X server (optionally with a window manager and a compositor), opens one Xlib
 * connection in display_, and creates windows that carry the EWMH properties the host reads. Event
 * codes from the host arrive through recordDesktopEvent into a process-wide list. waitForCode and
 * the pump helpers spin the main context until a condition holds or a timeout passes. TearDown
 * stops watching before it resets the host, closes the display and stops the server.
 */
#include "host_fixture.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "desktop/host_test_hooks.h"
#include "desktop/quillmere_desktop.h"
#include "support/main_context.h"
#include "support/window_manager_ready.h"

namespace qd::test {

using namespace std::chrono_literals;

// A function-local static, so the capture-free C callback below can reach it; it is shared by
// every test in the process and cleared in SetUp.
std::vector<int32_t>& deliveredCodes() {
  static std::vector<int32_t> codes;
  return codes;
}

// C linkage and a plain signature, so it can be handed to the host's watch functions as their
// callback.
extern "C" void recordDesktopEvent(int32_t code) {
  deliveredCodes().push_back(code);
}

void HostTest::SetUp() {
  // The test thread must own the default main context to iterate it; acquiring fails if another
  // thread already holds it.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  deliveredCodes().clear();
}

void HostTest::TearDown() {
  // Watching stops and the context is pumped while the display and server are still up; the server
  // stops and the context is released last.
  quillmere_stop_desktop_activity();
  pumpFor(50ms);
  desktop::test::resetHost();
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
  server_.stop();
  g_main_context_release(g_main_context_default());
}

void HostTest::startServer(const XServerOptions& options) {
  std::string why;
  ASSERT_TRUE(server_.start(options, &why)) << why;
  // Exported so the host under test opens the same server as this fixture.
  setenv("DISPLAY", server_.display().c_str(), 1);
  display_ = XOpenDisplay(server_.display().c_str());
  ASSERT_NE(display_, nullptr);
  // Remembered so createWindow knows whether to also wait for the window manager's client list.
  managed_ = options.windowManager;
  if (options.windowManager) {
    ASSERT_TRUE(waitUntilWindowManagerMaps(display_)) << "openbox maps no window";
  }
  if (options.compositor) {
    // The host asks the selection's owner whether a compositor runs; xcompmgr claims it on its
    // own connection a moment after it starts.
    ASSERT_TRUE(
        pumpUntil([&] { return XGetSelectionOwner(display_, atom("_NET_WM_CM_S0")) != None; },
                  std::chrono::seconds(30)))
        << "xcompmgr owns no _NET_WM_CM_S0";
  }
}

Window HostTest::createWindow(const TestWindow& spec) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
  int depth = CopyFromParent;
  Visual* visual = CopyFromParent;
  unsigned long mask = CWBackPixel;
  // An ARGB window: a depth-32 TrueColor visual instead of the parent's.
  if (spec.argb) {
    XVisualInfo info{};
    EXPECT_TRUE(XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &info))
        << "the server offers no 32-bit TrueColor visual";
    depth = info.depth;
    visual = info.visual;
    // A visual other than the parent's needs its own colormap and an explicit border pixel.
    attributes.colormap =
        XCreateColormap(display_, DefaultRootWindow(display_), info.visual, AllocNone);
    attributes.border_pixel = 0;
    attributes.background_pixel = 0xFF000000;  // opaque black
    mask |= CWColormap | CWBorderPixel;
  }
  const Window window = XCreateWindow(
      display_, DefaultRootWindow(display_), spec.rect.x, spec.rect.y, unsigned(spec.rect.width),
      unsigned(spec.rect.height), 0, depth, InputOutput, visual, mask, &attributes);
  XStoreName(display_, window, spec.title.c_str());
  XChangeProperty(display_, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(spec.title.data()),
                  int(spec.title.size()));
  // Another program's window carries that program's pid.
  const unsigned long pid = static_cast<unsigned long>(spec.ownPid ? getpid() : getppid());
  XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  if (spec.desktopType) {
    const Atom type = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    XChangeProperty(display_, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
  }
  if (spec.fullscreen) {
    const Atom state = atom("_NET_WM_STATE_FULLSCREEN");
    XChangeProperty(display_, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&state), 1);
  }
  if (spec.undecorated) {
    // A flags value of 2 marks the decorations field as present, and that field is 0, asking for
    // no decorations.
    const unsigned long motif[5] = {2, 0, 0, 0, 0};
    XChangeProperty(display_, window, atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
  }
  if (!spec.opaqueRegion.empty()) setOpaqueRegion(window, spec.opaqueRegion);
  // Where the user asked for it, so a window manager keeps the position.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  XSetWMNormalHints(display_, window, &hints);
  // Structure events are selected only while waiting for the map; afterwards the selection is
  // dropped and the queue drained.
  XSelectInput(display_, window, StructureNotifyMask);
  XMapWindow(display_, window);
  XSync(display_, False);
  // Mapped (and, under a window manager, managed) before the test goes on.
  // Under a window manager, also in its client list: it may map a window before listing it.
  pumpUntil([&] {
    XWindowAttributes current;
    if (!XGetWindowAttributes(display_, window, &current) || current.map_state != IsViewable)
      return false;
    if (!managed_) return true;
    const auto clients = rootList("_NET_CLIENT_LIST");
    return std::find(clients.begin(), clients.end(), window) != clients.end();
  });
  XSelectInput(display_, window, NoEventMask);
  discardEvents();
  return window;
}

void HostTest::setOpaqueRegion(Window window, const std::vector<unsigned long>& region) {
  XChangeProperty(display_, window, atom("_NET_WM_OPAQUE_REGION"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(region.data()), int(region.size()));
  XSync(display_, False);
}

// XSync comes first, so replies and events for every request sent so far are queued before the
// drain.
void HostTest::discardEvents() {
  XSync(display_, False);
  XEvent event;
  while (XPending(display_) > 0) XNextEvent(display_, &event);
}

void HostTest::awaitWindowManager() {
  // A round trip through the window manager: createWindow waits until the marker is listed, and
  // this waits until it is no longer stacked.
  const Window marker = createWindow({.title = "marker", .rect = {0, 0, 1, 1}});
  destroyWindow(marker);
  // Gone from the stacking list too, so callers read a list without it.
  EXPECT_TRUE(pumpUntil([&] {
    const auto clients = rootList("_NET_CLIENT_LIST_STACKING");
    return std::find(clients.begin(), clients.end(), marker) == clients.end();
  }));
  discardEvents();
}

void HostTest::destroyWindow(Window window) {
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

bool HostTest::pumpUntil(const std::function<bool()>& predicate,
                         std::chrono::milliseconds timeout) {
  return pumpMainContextUntil(predicate, timeout);
}

// The predicate never holds, so this always runs the main context for the full duration.
void HostTest::pumpFor(std::chrono::milliseconds duration) {
  pumpUntil([] { return false; }, duration);
}

std::string HostTest::xprop(Window window, const std::string& property) {
  std::string out;
  if (server_.run({"xprop", "-id", std::to_string(window), property}, &out) != 0) return {};
  return out;
}

desktop::PixelRect HostTest::rootRect(Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return {};
  int x = 0;
  int y = 0;
  Window child = 0;
  // Translating the origin to the root accounts for any parent frame, since attributes.x and y are
  // relative to the parent; if the attributes can't be read, an empty rectangle comes back.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

std::vector<Window> HostTest::stacking() {
  return rootList("_NET_CLIENT_LIST_STACKING");
}

std::vector<Window> HostTest::rootList(const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> windows;
  // Xlib returns format-32 items as unsigned long, hence the cast; a missing property or failed
  // read gives an empty list, and at most 1024 entries are read.
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom(property), 0, 1024, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    windows.assign(ids, ids + count);
  }
  if (data != nullptr) XFree(data);
  return windows;
}

// True once the code is anywhere in deliveredCodes, including earlier arrivals, which is why tests
// clear the list before waiting.
bool HostTest::waitForCode(int32_t code, std::chrono::milliseconds timeout) {
  return pumpUntil(
      [&] {
        const auto& codes = deliveredCodes();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
      },
      timeout);
}

}  // namespace qd::test
