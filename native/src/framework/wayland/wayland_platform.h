#pragma once
// The Wayland backend of the platform: a layer-shell surface per output (on the background layer,
// or on KWin the bottom one), frames through shared memory, visibility from the compositor's frame
// callbacks, the pointer from wl_pointer (none on the bottom layer, which takes no input), and
// lock and sleep from the same D-Bus sources as on X11.

#include <memory>

#include "framework/platform.h"

namespace qd::framework {

// UI thread. Throws WaylandUnavailable (framework/wayland/wayland_client.h).
std::unique_ptr<Platform> openWaylandPlatform(MainLoop& loop, WallpaperLayer layer);

}  // namespace qd::framework
