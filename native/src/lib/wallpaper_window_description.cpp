/*
 * Describes one wallpaper window per display, keyed and titled by the display id in lowercase hex;
 * the plural builds one description for each display, in input order.
 */
#include "lib/wallpaper_window_description.h"

#include <cstdio>
#include <string>

namespace qd {

namespace {
std::string lowercaseHex(uint32_t id) {
  // Eight hex digits cover any 32-bit id, plus the terminator.
  char text[9];
  std::snprintf(text, sizeof text, "%x", id);
  return text;
}
}  // namespace

framework::WindowDescription wallpaperWindowDescription(const framework::DisplayInfo& display) {
  framework::WindowDescription description;
  const std::string id = lowercaseHex(display.id);
  // An id of 0x1a2b gives the key "wallpaper-1a2b".
  description.key = "wallpaper-" + id;
  description.title = kWallpaperTitlePrefix + id;
  description.kind = framework::WindowKind::Overlay;
  description.level = framework::WindowLevel::DesktopIcon;
  description.display = display;
  description.backgroundRgba = 0x000000ff;  // opaque black
  return description;
}

std::vector<framework::WindowDescription> wallpaperWindowDescriptions(
    const std::vector<framework::DisplayInfo>& displays) {
  std::vector<framework::WindowDescription> descriptions;
  descriptions.reserve(displays.size());
  for (const framework::DisplayInfo& display : displays) {
    descriptions.push_back(wallpaperWindowDescription(display));
  }
  return descriptions;
}

}  // namespace qd
