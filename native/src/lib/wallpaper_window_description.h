#pragma once
// What each display's wallpaper window is: its key, its title (the host finds its windows by the
// title's prefix), its kind and level, its frame and its black background.

#include <vector>

#include "desktop/quillmere_desktop.h"
#include "framework/displays.h"
#include "framework/windows.h"

namespace qd {

// The prefix the X11 desktop host looks for; the C interface between the two defines it.
inline constexpr char kWallpaperTitlePrefix[] = QUILLMERE_WALLPAPER_TITLE_PREFIX;

framework::WindowDescription wallpaperWindowDescription(const framework::DisplayInfo& display);
std::vector<framework::WindowDescription> wallpaperWindowDescriptions(
    const std::vector<framework::DisplayInfo>& displays);

}  // namespace qd
