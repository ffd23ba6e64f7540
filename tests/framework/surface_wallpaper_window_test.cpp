// A wallpaper window as KeyedWindows holds it: opened for a description, drawn by the render
// thread, following a new display rectangle or scale, and gone with its surface when destroyed.

#include "framework/x11/wallpaper_window.h"
#include "framework/x11/x11_connection.h"
#include "surface_fixture.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

using WallpaperWindowTest = SurfaceTest;

bool isChildOfRoot(Display* x, ::Window window) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
  const bool found = std::find(children, children + count, window) != children + count;
  if (children) XFree(children);
  return found;
}

TEST_F(WallpaperWindowTest, DrawsFollowsItsDisplayAndTakesItsSurfaceAlongWhenClosed) {
  framework::X11Connection connection(DisplayString(x()));
  std::atomic<uint32_t> wake{0};
  framework::RenderThread thread(&wake);
  auto shared = std::make_shared<ClearRenderer::Shared>();
  framework::WindowDescription description;
  description.key = "1";
  description.title = "Quillmere Wallpaper: 1";
  description.kind = framework::WindowKind::Overlay;
  description.level = framework::WindowLevel::DesktopIcon;
  description.display = displayAt(20, 10, 200, 120);
  auto window = std::make_unique<framework::WallpaperWindow>(
      connection, thread, description, std::make_unique<ClearRenderer>(shared));
  const auto id = window->surface();
  const ::Window xid = window->id();
  auto dispatchUntil = [&](const std::function<bool()>& done) {
    return waitUntil(
        [&] {
          connection.dispatchPending();
          return done();
        },
        30s);
  };
  ASSERT_TRUE(dispatchUntil([&] { return thread.stats(id)->framesPresented > 0; }));
  EXPECT_EQ(thread.stats(id)->textureWidth, 200u);
  EXPECT_TRUE(dispatchUntil([&] { return windowPixels(xid, 200, 120)[0] == 0x00bcff; }));
  EXPECT_EQ(shared->lastScale.load(), 1.0f);

  description.display = displayAt(0, 0, 160, 90);
  window->update(description);
  EXPECT_TRUE(dispatchUntil([&] {
    const auto stats = thread.stats(id);
    return stats->textureWidth == 160 && stats->textureHeight == 90;
  }));
  description.display.scale = 2.0f;
  window->update(description);
  EXPECT_TRUE(dispatchUntil([&] { return shared->lastScale.load() == 2.0f; }));

  window.reset();
  EXPECT_EQ(shared->releases.load(), 1);
  EXPECT_FALSE(thread.stats(id).has_value());
  // The window was destroyed on the framework's connection. The server orders requests only
  // within one connection, so a sync of the test's own would not prove it has read that one's
  // destroy: sync the connection that sent it, then look from ours.
  XSync(connection.display(), False);
  EXPECT_FALSE(isChildOfRoot(x(), xid));
}

}  // namespace
}  // namespace qd::test
