/*
 * Chooses the desktop backend. Wayland is tried first when WAYLAND_DISPLAY is non-empty; X11 is
 * tried when Wayland is not set or refuses. Only when both fail is failure filled and nullptr
 * returned, with both reasons in one message. The layer choice is passed only to the Wayland
 * backend.
 */
#include "framework/platform.h"

#include <cstdlib>

#include "framework/wayland/wayland_client.h"
#include "framework/wayland/wayland_platform.h"
#include "framework/x11/x11_connection.h"
#include "framework/x11/x11_platform.h"

namespace qd::framework {

std::unique_ptr<Platform> openPlatform(MainLoop& loop, PlatformFailure* failure,
                                       WallpaperLayer layer) {
  std::string waylandProblem;
  bool compositorAnswered = false;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty WAYLAND_DISPLAY is treated like an unset one.
  if (wayland != nullptr && *wayland != '\0') {
    try {
      return openWaylandPlatform(loop, layer);
    } catch (const WaylandUnavailable& error) {
      waylandProblem = error.what();
      // connected records whether a compositor was reached, and that decides how the X11 failure
      // is worded below.
      compositorAnswered = error.connected;
    }
  }
  try {
    return openX11Platform(loop);
  } catch (const X11Unavailable& error) {
    if (compositorAnswered) {
      // A Wayland desktop the wallpaper cannot live on, and no X server to fall back on.
      failure->exitStatus = 2;
      failure->message =
          waylandProblem + "; and no X display to fall back on (" + error.what() + ")";
    } else {
      // Without a reachable compositor the X11 error leads, with any Wayland reason appended in
      // parentheses. Both branches exit with status 2.
      failure->exitStatus = 2;
      failure->message = waylandProblem.empty()
                             ? std::string(error.what())
                             : std::string(error.what()) + " (Wayland: " + waylandProblem + ")";
    }
    return nullptr;
  }
}

}  // namespace qd::framework
