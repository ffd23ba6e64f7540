// Visibility from stacking and geometry, with and without a compositing manager (under one,
// every window is redirected and the server's own visibility state always says unobscured).

#include "desktop/quillmere_desktop.h"
#include "host_fixture.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

constexpr desktop::PixelRect kScreen{0, 0, 1440, 900};

class OcclusionTest : public HostTest, public ::testing::WithParamInterface<bool> {};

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
  pumpFor(300ms);
  EXPECT_EQ(quillmere_any_wallpaper_visible(), GetParam());
  destroyWindow(half);
}

INSTANTIATE_TEST_SUITE_P(Compositor, OcclusionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "xcompmgr" : "none"; });

}  // namespace
}  // namespace qd::test
