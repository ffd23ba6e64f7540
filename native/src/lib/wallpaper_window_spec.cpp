/*
 * Builds one wallpaper window spec per display, naming it from the display id in lowercase hex;
 * the plural keeps the input order.
 */
#include "lib/wallpaper_window_spec.h"

#include <cstdio>
#include <string>

namespace qd {

namespace {
std::string lowercaseHex(uint32_t id) {
  // Nine bytes fit any 32-bit id's eight hex digits and the terminator.
  char text[9];
  std::snprintf(text, sizeof text, "%x", id);
  return text;
}
}  // namespace

framework::WindowSpec wallpaperWindowSpec(const framework::DisplayInfo& display) {
  framework::WindowSpec spec;
  const std::string id = lowercaseHex(display.id);
  spec.key = "wallpaper-" + id;
  // The prefix followed by the hex id, as in the key.
  spec.title = kWallpaperTitlePrefix + id;
  spec.kind = framework::WindowKind::Overlay;
  spec.level = framework::WindowLevel::DesktopIcon;
  spec.display = display;
  spec.backgroundRgba = 0x000000ff;  // opaque black
  return spec;
}

std::vector<framework::WindowSpec> wallpaperWindowSpecs(
    const std::vector<framework::DisplayInfo>& displays) {
  std::vector<framework::WindowSpec> specs;
  specs.reserve(displays.size());
  for (const framework::DisplayInfo& display : displays) {
    specs.push_back(wallpaperWindowSpec(display));
  }
  return specs;
}

}  // namespace qd
