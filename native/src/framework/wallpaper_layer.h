#pragma once
// Where the wallpapers sit on Wayland, as the command line may choose it (X11 has one place only).

namespace qd::framework {

// The layer-shell layer of the wallpapers. Automatic takes `bottom` on KWin, where Plasma's desktop
// window shares the background layer's place and covers whatever was mapped before it, and
// `background` everywhere else.
enum class WallpaperLayer { Automatic, Background, Bottom };

}  // namespace qd::framework
