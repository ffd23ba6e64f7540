// Pinning, level, bounds and the title rule on a real X server, with and without a window manager.

#include <algorithm>
#include <atomic>
#include <thread>

#include "desktop/host_test_hooks.h"
#include "desktop/quillmere_desktop.h"
#include "host_fixture.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;
using desktop::PixelRect;

constexpr PixelRect kScreen{0, 0, 1440, 900};

size_t indexIn(const std::vector<Window>& list, Window window) {
  return size_t(std::find(list.begin(), list.end(), window) - list.begin());
}

bool inputShapeEmpty(Display* display, Window window) {
  int count = -1;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  if (rectangles != nullptr) XFree(rectangles);
  return count == 0;
}

bool acceptsInput(Display* display, Window window) {
  XWMHints* hints = XGetWMHints(display, window);
  const bool accepts = hints == nullptr || !(hints->flags & InputHint) || hints->input;
  if (hints != nullptr) XFree(hints);
  return accepts;
}

class PinTest : public HostTest {};

TEST_F(PinTest, UnderOpenboxAWallpaperWindowGetsTheDesktopStateAndStaysBelowNormalWindows) {
  startServer({.windowManager = true});
  // Before any pin: level 0, and off the main thread the stored "visible".
  EXPECT_EQ(quillmere_wallpaper_level(), 0);
  bool visibleElsewhere = false;
  std::thread([&] { visibleElsewhere = quillmere_any_wallpaper_visible(); }).join();
  EXPECT_TRUE(visibleElsewhere);

  const Window otherDesktop =
      createWindow({.title = "Desktop", .rect = kScreen, .ownPid = false, .desktopType = true});
  const Window wallpaper =
      createWindow({.title = "Quillmere Wallpaper:1", .rect = {50, 60, 300, 200}});
  const Window noColon = createWindow({.title = "Quillmere Wallpaper", .rect = {70, 80, 320, 240}});
  const Window normal = createWindow({.title = "Editor", .rect = {100, 100, 400, 300}});
  const std::string noColonBefore =
      xprop(noColon, "_NET_WM_WINDOW_TYPE") + xprop(noColon, "_NET_WM_STATE");
  const PixelRect noColonRect = rootRect(noColon);

  EXPECT_EQ(quillmere_pin_wallpapers(), QUILLMERE_WALLPAPER_LEVEL);
  EXPECT_EQ(quillmere_wallpaper_level(), QUILLMERE_WALLPAPER_LEVEL);
  ASSERT_TRUE(pumpUntil([&] {
    const auto stack = stacking();
    return rootRect(wallpaper) == kScreen &&
           xprop(wallpaper, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_PAGER") !=
               std::string::npos &&
           indexIn(stack, wallpaper) == indexIn(stack, otherDesktop) + 1;
  })) << xprop(wallpaper, "_NET_WM_STATE");

  EXPECT_NE(xprop(wallpaper, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DESKTOP"),
            std::string::npos);
  // openbox has no sticky state: every desktop comes from _NET_WM_DESKTOP alone.
  const std::string states = xprop(wallpaper, "_NET_WM_STATE");
  for (const char* state :
       {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(states.find(state), std::string::npos) << state << " missing from " << states;
  }
  EXPECT_NE(xprop(wallpaper, "_NET_WM_DESKTOP").find("4294967295"), std::string::npos);
  EXPECT_TRUE(inputShapeEmpty(display_, wallpaper));
  EXPECT_FALSE(acceptsInput(display_, wallpaper));

  // Directly above the other program's desktop window, below the normal one, also after the
  // normal window and the wallpaper itself are raised.
  auto stack = stacking();
  EXPECT_EQ(indexIn(stack, wallpaper), indexIn(stack, otherDesktop) + 1);
  EXPECT_LT(indexIn(stack, wallpaper), indexIn(stack, normal));
  XRaiseWindow(display_, normal);
  XRaiseWindow(display_, wallpaper);
  // The raises go to openbox as requests it handles on its own connection; the stacking read
  // from ours says what it did only once it has handled them. It handles them in order, so a
  // window mapped after them and found in its client list proves they are done.
  awaitWindowManager();
  stack = stacking();
  EXPECT_LT(indexIn(stack, wallpaper), indexIn(stack, normal));

  // The title without the colon is not the program's: untouched.
  EXPECT_EQ(xprop(noColon, "_NET_WM_WINDOW_TYPE") + xprop(noColon, "_NET_WM_STATE"), noColonBefore);
  EXPECT_EQ(rootRect(noColon), noColonRect);
  EXPECT_TRUE(acceptsInput(display_, noColon));

  double x = -1, y = -1, width = -1, height = -1;
  ASSERT_TRUE(quillmere_wallpaper_bounds(&x, &y, &width, &height));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(width, 1440);
  EXPECT_EQ(height, 900);
}

TEST_F(PinTest, ASecondPinChangesNothing) {
  startServer({.windowManager = true});
  const Window wallpaper =
      createWindow({.title = "Quillmere Wallpaper:1", .rect = {10, 10, 200, 100}});
  createWindow({.title = "Editor", .rect = {100, 100, 400, 300}});
  quillmere_pin_wallpapers();
  ASSERT_TRUE(pumpUntil([&] { return rootRect(wallpaper) == kScreen; }));
  awaitWindowManager();  // openbox has answered every request of the first pin
  pumpFor(500ms);        // and what it does later on its own (focus, after the marker) is over

  XSelectInput(display_, wallpaper, PropertyChangeMask | StructureNotifyMask);
  XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask | SubstructureNotifyMask);
  discardEvents();
  const std::string before = xprop(wallpaper, "_NET_WM_STATE") +
                             xprop(wallpaper, "_NET_WM_DESKTOP") +
                             xprop(wallpaper, "_NET_WM_WINDOW_TYPE") + xprop(wallpaper, "WM_HINTS");
  quillmere_pin_wallpapers();
  pumpFor(500ms);
  XSync(display_, False);
  std::vector<int> seen;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    seen.push_back(event.type);
  }
  EXPECT_TRUE(seen.empty()) << "first event type " << seen.front() << " of " << seen.size();
  EXPECT_EQ(xprop(wallpaper, "_NET_WM_STATE") + xprop(wallpaper, "_NET_WM_DESKTOP") +
                xprop(wallpaper, "_NET_WM_WINDOW_TYPE") + xprop(wallpaper, "WM_HINTS"),
            before);
}

TEST_F(PinTest, WithoutAWindowManagerThePropertiesAreWrittenAndTheWindowLowered) {
  startServer({});
  // Nobody keeps this other program's desktop window down, so the wallpaper does not go onto it:
  // that would put it above the normal window.
  const Window otherDesktop =
      createWindow({.title = "Desktop", .rect = kScreen, .ownPid = false, .desktopType = true});
  const Window normal = createWindow({.title = "Editor", .rect = {100, 100, 400, 300}});
  XLowerWindow(display_, normal);
  const Window wallpaper =
      createWindow({.title = "Quillmere Wallpaper:7", .rect = {10, 10, 200, 100}});
  // From another thread the pin is posted to the main thread (this one) and runs when it next
  // iterates its main context.
  int32_t level = 0;
  std::thread([&] { level = quillmere_pin_wallpapers(); }).join();
  EXPECT_EQ(level, QUILLMERE_WALLPAPER_LEVEL);
  EXPECT_EQ(quillmere_wallpaper_level(), 0);
  EXPECT_EQ(rootRect(wallpaper), (PixelRect{10, 10, 200, 100}));
  EXPECT_TRUE(pumpUntil([&] {
    return quillmere_wallpaper_level() == QUILLMERE_WALLPAPER_LEVEL &&
           rootRect(wallpaper) == kScreen;
  })) << quillmere_wallpaper_level();
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  ASSERT_TRUE(XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count));
  const std::vector<Window> order(children, children + count);
  XFree(children);
  EXPECT_EQ(indexIn(order, wallpaper), 0u);
  EXPECT_LT(indexIn(order, normal), indexIn(order, otherDesktop));
  const std::string states = xprop(wallpaper, "_NET_WM_STATE");
  for (const char* state : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY",
                            "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(states.find(state), std::string::npos) << state << " missing from " << states;
  }
  EXPECT_NE(xprop(wallpaper, "_NET_WM_DESKTOP").find("4294967295"), std::string::npos);
  EXPECT_TRUE(inputShapeEmpty(display_, wallpaper));
  // The other program's desktop window above covers the whole screen.
  EXPECT_FALSE(quillmere_any_wallpaper_visible());

  // Once that window is at the bottom, the wallpaper goes directly onto it, under the editor,
  // even from the top of the stack.
  XLowerWindow(display_, otherDesktop);
  XRaiseWindow(display_, wallpaper);
  XSync(display_, False);
  quillmere_pin_wallpapers();
  ASSERT_TRUE(XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count));
  const std::vector<Window> after(children, children + count);
  XFree(children);
  EXPECT_EQ(indexIn(after, otherDesktop), 0u);
  EXPECT_EQ(indexIn(after, wallpaper), 1u);
  EXPECT_LT(indexIn(after, wallpaper), indexIn(after, normal));
  EXPECT_TRUE(quillmere_any_wallpaper_visible());
}

TEST_F(PinTest, BoundsAreInPointsAtScaleTwoAndNullPointersGiveFalse) {
  startServer({.dpi = 192});
  createWindow({.title = "Quillmere Wallpaper:2", .rect = {10, 10, 200, 100}});
  double x = -1, y = -1, width = -1, height = -1;
  EXPECT_FALSE(quillmere_wallpaper_bounds(nullptr, &y, &width, &height));
  EXPECT_EQ(y, -1);
  quillmere_pin_wallpapers();
  ASSERT_TRUE(quillmere_wallpaper_bounds(&x, &y, &width, &height));
  EXPECT_EQ(width, 720);
  EXPECT_EQ(height, 450);
  // From another thread the query is answered on the main thread, which this test iterates.
  std::atomic<bool> answered{false};
  bool found = false;
  std::thread other([&] {
    found = quillmere_wallpaper_bounds(&x, &y, &width, &height);
    answered.store(true);
  });
  const bool pumped = pumpUntil([&] { return answered.load(); });
  other.join();  // hangs if the main thread never answered
  EXPECT_TRUE(pumped);
  EXPECT_TRUE(found);
}

TEST_F(PinTest, NoWallpaperWindowStoresNothing) {
  startServer({});
  createWindow({.title = "Quillmere Wallpaper", .rect = {10, 10, 200, 100}});
  quillmere_pin_wallpapers();
  EXPECT_EQ(quillmere_wallpaper_level(), 0);
  double x = -1, y = -1, width = -1, height = -1;
  EXPECT_FALSE(quillmere_wallpaper_bounds(&x, &y, &width, &height));
  EXPECT_EQ(x, -1);
}

// A window listed but already destroyed (here a stale entry in the client list of a window
// manager that is not really running) gives X errors: counted and ignored, the process goes on.
TEST_F(PinTest, XErrorsOnVanishedWindowsAreIgnoredAndCounted) {
  startServer({});
  const Window wallpaper =
      createWindow({.title = "Quillmere Wallpaper:3", .rect = {10, 10, 200, 100}});
  const Window gone = createWindow({.title = "Quillmere Wallpaper:4", .rect = {10, 10, 200, 100}});
  destroyWindow(gone);
  const Window check =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  const Window root = DefaultRootWindow(display_);
  XChangeProperty(display_, check, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  XChangeProperty(display_, root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  const Window clients[] = {gone, wallpaper};
  XChangeProperty(display_, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(clients), 2);
  XSync(display_, False);

  const uint64_t errorsBefore = desktop::test::ignoredXErrorCount();
  quillmere_pin_wallpapers();
  EXPECT_GT(desktop::test::ignoredXErrorCount(), errorsBefore);
  EXPECT_EQ(quillmere_wallpaper_level(), QUILLMERE_WALLPAPER_LEVEL);
  EXPECT_TRUE(inputShapeEmpty(display_, wallpaper));
}

}  // namespace
}  // namespace qd::test
