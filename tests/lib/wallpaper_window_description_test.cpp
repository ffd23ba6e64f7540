/*
 * Checks that wallpaperWindowDescription turns a display into a window description whose key and
 * title carry the display id in lowercase hex, with overlay kind, desktop-icon level and opaque
 * black background. A second test parses kCapabilities, confirms it grants that kind and level,
 * and drives KeyedWindows from a Signal of displays. Windows are matched by key, so when the
 * display list shrinks the surviving window is kept rather than rebuilt.
 */
#include "lib/wallpaper_window_description.h"

#include <gtest/gtest.h>

#include "lib/app.h"

namespace qd {
namespace {

TEST(WallpaperWindowDescription, KeyAndTitleCarryTheLowercaseHexIdentifier) {
  framework::DisplayInfo display;
  display.id = 0x1A2B;
  display.width = 1440;
  display.height = 900;
  const framework::WindowDescription description = wallpaperWindowDescription(display);
  EXPECT_EQ(description.key, "wallpaper-1a2b");
  EXPECT_EQ(description.title, "Quillmere Wallpaper:1a2b");
  EXPECT_EQ(description.kind, framework::WindowKind::Overlay);
  EXPECT_EQ(description.level, framework::WindowLevel::DesktopIcon);
  EXPECT_EQ(description.backgroundRgba, 0x000000ffu);
  EXPECT_EQ(description.display, display);

  // The largest eight-digit id prints as "ffffffff", and zero prints as a bare "0", so the hex has
  // no zero padding.
  display.id = 0xFFFFFFFF;
  EXPECT_EQ(wallpaperWindowDescription(display).key, "wallpaper-ffffffff");
  display.id = 0;
  EXPECT_EQ(wallpaperWindowDescription(display).title, "Quillmere Wallpaper:0");
}

TEST(WallpaperWindowDescription, TheCapabilityDeclarationGrantsTheWallpaperWindows) {
  const auto caps = framework::Capabilities::parse(kCapabilities);
  EXPECT_TRUE(caps.allowsKind(framework::WindowKind::Overlay));
  EXPECT_TRUE(caps.allowsLevel(framework::WindowLevel::DesktopIcon));
  EXPECT_TRUE(caps.allowsApplicationRequests());

  framework::DisplayInfo a;
  a.id = 1;
  framework::DisplayInfo b;
  b.id = 2;
  int created = 0;
  framework::Signal<std::vector<framework::DisplayInfo>> displays{{a, b}};
  struct Host : framework::WindowHost {
    void update(const framework::WindowDescription&) override {}
  };
  // The factory counts every window it builds; Host ignores updates, since only creation and
  // removal are under test.
  framework::KeyedWindows windows(
      caps, [&] { return wallpaperWindowDescriptions(displays.get()); },
      [&](const framework::WindowDescription&) {
        ++created;
        return std::make_unique<Host>();
      });
  EXPECT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows.refusals(), 0u);
  EXPECT_NE(windows.find("wallpaper-2"), nullptr);
  // Dropping display a leaves one window, and `created` stays 2, so b's window survived the change
  // instead of being created again.
  displays.set({b});
  EXPECT_EQ(windows.size(), 1u);
  EXPECT_EQ(created, 2);
}

}  // namespace
}  // namespace qd
