// Visibility from stacking and geometry, with and without a compositing manager (under one,
// every window is redirected and the server's own visibility state always says unobscured).

#include <algorithm>
#include <thread>

#include "desktop/quillmere_desktop.h"
#include "host_fixture.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

constexpr desktop::PixelRect kScreen{0, 0, 1440, 900};
constexpr auto kSettle = 30s;

// What other threads see: the answer the last check on the main thread stored.
bool storedVisible() {
  bool visible = true;
  std::thread([&] { visible = quillmere_any_wallpaper_visible(); }).join();
  return visible;
}

class CoverTest : public HostTest {
 protected:
  // A wallpaper window pinned over the whole screen and the watcher running, with or without a
  // compositing manager.
  Window startWithWallpaper(bool compositor) {
    startServer({.windowManager = true, .compositor = compositor});
    const Window wallpaper =
        createWindow({.title = "Quillmere Wallpaper:1", .rect = {10, 10, 300, 200}});
    quillmere_watch_desktop_activity(recordDesktopEvent);
    EXPECT_TRUE(pumpUntil([&] { return rootRect(wallpaper) == kScreen; }, kSettle));
    return wallpaper;
  }

  // Full-screen and stacked above the wallpaper, as the window manager reports it.
  bool coversTheScreenAbove(Window window, Window wallpaper) {
    if (!(rootRect(window) == kScreen)) return false;
    const std::vector<Window> stack = stacking();
    const auto own = std::find(stack.begin(), stack.end(), wallpaper);
    return own != stack.end() && std::find(own, stack.end(), window) != stack.end();
  }
};

class OcclusionTest : public CoverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OcclusionTest, AFullScreenWindowHidesTheWallpaperAndHalfAWindowDoesNot) {
  startServer({.windowManager = true, .compositor = GetParam()});
  const Window wallpaper =
      createWindow({.title = "Quillmere Wallpaper:1", .rect = {10, 10, 300, 200}});
  quillmere_watch_desktop_activity(recordDesktopEvent);
  ASSERT_TRUE(pumpUntil([&] { return rootRect(wallpaper) == kScreen; }));
  EXPECT_TRUE(quillmere_any_wallpaper_visible());

  const Window half = createWindow({.title = "Half", .rect = {0, 0, 720, 900}});
  pumpFor(300ms);
  EXPECT_TRUE(quillmere_any_wallpaper_visible());

  deliveredCodes().clear();
  const Window full =
      createWindow({.title = "Film", .rect = {100, 100, 400, 300}, .fullscreen = true});
  EXPECT_TRUE(waitForCode(QUILLMERE_EVENT_OCCLUSION));
  EXPECT_TRUE(pumpUntil([] { return !quillmere_any_wallpaper_visible(); }));
  // The stored answer follows for other threads.
  bool elsewhere = true;
  std::thread([&] { elsewhere = quillmere_any_wallpaper_visible(); }).join();
  EXPECT_FALSE(elsewhere);

  deliveredCodes().clear();
  XUnmapWindow(display_, full);
  XSync(display_, False);
  EXPECT_TRUE(waitForCode(QUILLMERE_EVENT_OCCLUSION));
  EXPECT_TRUE(pumpUntil([] { return quillmere_any_wallpaper_visible(); }));

  // A translucent window over everything hides nothing under a compositor; without one it is
  // drawn opaque and hides all.
  const unsigned long halfOpacity = 0x7FFFFFFF;
  const Window veil =
      createWindow({.title = "Veil", .rect = {100, 100, 400, 300}, .fullscreen = true});
  EXPECT_TRUE(pumpUntil([] { return !quillmere_any_wallpaper_visible(); }));
  XChangeProperty(display_, veil, atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&halfOpacity), 1);
  XSync(display_, False);
  EXPECT_TRUE(pumpUntil([this] { return quillmere_any_wallpaper_visible() == GetParam(); }));
  destroyWindow(half);
}

// Programs that draw with alpha (their own title bars, rounded corners, shadows) use a 32-bit
// visual. A compositor blends such a window by its alpha, so it hides only the part it declares
// opaque; without a compositor the server draws all of it, and it hides what it overlaps.
struct ArgbCase {
  const char* name;
  std::vector<unsigned long> opaqueRegion;  // relative to the window
  bool visibleUnderCompositor;
};

TEST_P(OcclusionTest, AFullScreen32BitWindowHidesTheWallpaperWhereItIsOpaque) {
  const bool compositor = GetParam();
  const Window wallpaper = startWithWallpaper(compositor);
  const std::vector<ArgbCase> cases = {
      {"opaque all over", {0, 0, 1440, 900}, false},
      {"no opaque region", {}, true},
      {"opaque in two halves", {0, 0, 720, 900, 720, 0, 720, 900}, false},
      {"a strip left at the bottom", {0, 0, 1440, 890}, true},
      {"two halves a pixel apart", {0, 0, 720, 900, 721, 0, 719, 900}, true},
      {"opaque beyond the window", {0, 0, 5000, 5000}, false},
  };
  for (const ArgbCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Window window = createWindow({.title = c.name,
                                        .rect = {100, 100, 400, 300},
                                        .fullscreen = true,
                                        .argb = true,
                                        .opaqueRegion = c.opaqueRegion});
    ASSERT_TRUE(pumpUntil([&] { return coversTheScreenAbove(window, wallpaper); }, kSettle));
    EXPECT_EQ(quillmere_any_wallpaper_visible(), compositor && c.visibleUnderCompositor);
    destroyWindow(window);
    ASSERT_TRUE(pumpUntil([] { return quillmere_any_wallpaper_visible(); }, kSettle));
  }
}

INSTANTIATE_TEST_SUITE_P(Compositor, OcclusionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "xcompmgr" : "none"; });

// A program sets its opaque region after it maps and again when it changes what it draws; the
// host hears of it (code 2) and the stored answer follows, with no other event to prompt it.
TEST_F(CoverTest, ARegionChangedAfterMappingIsSeen) {
  const Window wallpaper = startWithWallpaper(true);
  const Window window = createWindow(
      {.title = "Self-drawn", .rect = {100, 100, 400, 300}, .fullscreen = true, .argb = true});
  ASSERT_TRUE(pumpUntil([&] { return coversTheScreenAbove(window, wallpaper); }, kSettle));
  EXPECT_TRUE(quillmere_any_wallpaper_visible());

  deliveredCodes().clear();
  setOpaqueRegion(window, {0, 0, 1440, 900});
  EXPECT_TRUE(waitForCode(QUILLMERE_EVENT_OCCLUSION, kSettle));
  EXPECT_TRUE(pumpUntil([] { return !storedVisible(); }, kSettle));

  setOpaqueRegion(window, {0, 0, 1440, 450});
  EXPECT_TRUE(pumpUntil(storedVisible, kSettle));
}

}  // namespace
}  // namespace qd::test
