#pragma once
// The X11 backend of the platform: the framework's Xlib connection and RandR display list, a
// borderless window per display presented through a Dawn window surface, and the desktop host
// behind desktop/quillmere_desktop.h for pinning, visibility, events and the pointer.

#include <memory>

#include "framework/platform.h"

namespace qd::framework {

// UI thread. Throws X11Unavailable (framework/x11/x11_connection.h) when no display can be opened.
std::unique_ptr<Platform> openX11Platform(MainLoop& loop);

}  // namespace qd::framework
