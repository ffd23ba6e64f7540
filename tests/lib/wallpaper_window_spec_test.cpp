/*
 * Tests wallpaperWindowSpec and wallpaperWindowSpecs. For one display, the key "wallpaper-<id>"
 * and title "Quillmere Wallpaper:<id>" use unpadded lowercase hex, and the kind, level, background
 * and display fields are fixed. Through KeyedWindows, the capability declaration allows one window
 * per display; after the display Signal changes, windows whose key disappears are removed and the
 * rest are reused.
 */
#include "lib/wallpaper_window_spec.h"

#include <gtest/gtest.h>

#include "lib/app.h"

namespace qd {
namespace {

TEST(WallpaperWindowSpec, KeyAndTitleCarryTheLowercaseHexIdentifier) {
  framework::DisplayInfo display;
  display.id = 0x1A2B;
  display.width = 1440;
  display.height = 900;
  const framework::WindowSpec spec = wallpaperWindowSpec(display);
  EXPECT_EQ(spec.key, "wallpaper-1a2b");
  EXPECT_EQ(spec.title, "Quillmere Wallpaper:1a2b");
  EXPECT_EQ(spec.kind, framework::WindowKind::Overlay);
  EXPECT_EQ(spec.level, framework::WindowLevel::DesktopIcon);
  EXPECT_EQ(spec.backgroundRgba, 0x000000ffu);
  EXPECT_EQ(spec.display, display);

  // Shows that 0xFFFFFFFF keeps all eight hex digits and that id 0 gives "0" with no padding.
  display.id = 0xFFFFFFFF;
  EXPECT_EQ(wallpaperWindowSpec(display).key, "wallpaper-ffffffff");
  display.id = 0;
  EXPECT_EQ(wallpaperWindowSpec(display).title, "Quillmere Wallpaper:0");
}

TEST(WallpaperWindowSpec, TheCapabilityDeclarationGrantsTheWallpaperWindows) {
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
    void update(const framework::WindowSpec&) override {}
  };
  // The factory lambda increments `created` for each new window, and the windows are kept by key.
  framework::KeyedWindows windows(
      caps, [&] { return wallpaperWindowSpecs(displays.get()); },
      [&](const framework::WindowSpec&) {
        ++created;
        return std::make_unique<Host>();
      });
  EXPECT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows.refusals(), 0u);
  EXPECT_NE(windows.find("wallpaper-2"), nullptr);
  // The window count falls to 1 while `created` stays 2, which shows that the window keyed
  // "wallpaper-2" was reused.
  displays.set({b});
  EXPECT_EQ(windows.size(), 1u);
  EXPECT_EQ(created, 2);
}

}  // namespace
}  // namespace qd
