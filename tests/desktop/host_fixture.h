#pragma once
// A test of the X11 host against a private X server: the server (and window manager, compositor)
// the case asks for, the test's own X connection for making and inspecting windows, and GLib's
// default main context owned by the test thread, which so becomes the host's main thread.

// gtest before Xlib: Xlib's macros (None, Bool, Status) would break gtest's own names.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
// clang-format on

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/geometry.h"
#include "support/x_server.h"

namespace qd::test {

struct TestWindow {
  std::string title;
  desktop::PixelRect rect;
  bool ownPid = true;        // _NET_WM_PID = this process
  bool desktopType = false;  // _NET_WM_WINDOW_TYPE_DESKTOP before mapping
  bool fullscreen = false;   // _NET_WM_STATE_FULLSCREEN before mapping
  bool undecorated = false;  // _MOTIF_WM_HINTS without decorations
  bool argb = false;         // a 32-bit TrueColor visual, as programs that draw with alpha use
  // _NET_WM_OPAQUE_REGION before mapping, when not empty
  std::vector<unsigned long> opaqueRegion = {};
};

// Codes the host delivered to the test's callback, in order (main thread only).
std::vector<int32_t>& deliveredCodes();
extern "C" void recordDesktopEvent(int32_t code);

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the server, points DISPLAY at it and opens the test's connection. Fails the test
  // (fatally) when the server does not come up.
  void startServer(const XServerOptions& options);

  Window createWindow(const TestWindow& spec);
  void destroyWindow(Window window);
  // Replaces _NET_WM_OPAQUE_REGION (x, y, width, height per rectangle, relative to the window).
  void setOpaqueRegion(Window window, const std::vector<unsigned long>& region);
  // Drops every event queued on the test's connection.
  void discardEvents();
  // Returns once the window manager has handled every request and message the server passed it
  // before this call, from any connection: a window mapped now is listed only after those.
  void awaitWindowManager();

  // Iterates the default main context until the predicate holds or the timeout passes.
  bool pumpUntil(const std::function<bool()>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Iterates the default main context for a while (lets the window manager and the host settle).
  void pumpFor(std::chrono::milliseconds duration);

  // xprop's answer for one property of a window ("" when xprop fails).
  std::string xprop(Window window, const std::string& property);
  // The window's rectangle in root coordinates, as this test's connection sees it.
  desktop::PixelRect rootRect(Window window);
  // The window manager's stacking list, bottom to top.
  std::vector<Window> stacking();
  // A list of windows the window manager keeps on the root ("_NET_CLIENT_LIST", ...).
  std::vector<Window> rootList(const char* property);
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  bool waitForCode(int32_t code, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  XServer server_;
  Display* display_ = nullptr;
  bool managed_ = false;  // a window manager runs
};

}  // namespace qd::test
