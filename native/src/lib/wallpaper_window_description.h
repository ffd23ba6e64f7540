#pragma once
// What each display's wallpaper window is: its key, its title (the host finds its windows by the
// title's prefix), its kind and level, its frame and its black background.

#include <vector>

#include "framework/displays.h"
#include "framework/windows.h"

namespace qd {

inline constexpr char kWallpaperTitlePrefix[] = "Quillmere Wallpaper:";

framework::WindowDescription wallpaperWindowDescription(const framework::DisplayInfo& display);
std::vector<framework::WindowDescription> wallpaperWindowDescriptions(
    const std::vector<framework::DisplayInfo>& displays);

}  // namespace qd
