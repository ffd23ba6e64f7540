#pragma once
// The desktop the wallpaper runs on, as the application sees it: the displays, a wallpaper
// surface per display, and the few desktop questions the activity policy, the pointer and the
// smoke run ask. Two backends sit beneath it, side by side: X11 (framework/x11/) and Wayland with
// layer-shell (framework/wayland/). Nothing above this interface names either one's types.
//
// UI thread, except where a call says otherwise.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/displays.h"
#include "framework/reactive.h"
#include "framework/wallpaper_layer.h"
#include "framework/windows.h"
#include "gpu/surface_renderer.h"

namespace qd::framework {

class MainLoop;
class RenderThread;

class Platform {
 public:
  // Desktop events, as the codes of desktop/quillmere_desktop.h (activity, occlusion, lock,
  // sleep, screens). Called on the UI thread.
  using DesktopCallback = void (*)(int32_t code);

  virtual ~Platform() = default;

  // "x11" or "wayland", for the log and the tests.
  virtual const char* name() const = 0;
  // An equal re-read notifies nobody.
  virtual const Signal<std::vector<DisplayInfo>>& displays() const = 0;
  // The wallpaper for `description`'s display, its frames drawn by `renderer` on `renderThread`
  // (which must outlive it).
  virtual std::unique_ptr<WindowHost> openWallpaper(
      RenderThread& renderThread, const WindowDescription& description,
      std::unique_ptr<gpu::SurfaceRenderer> renderer) = 0;

  virtual void watchDesktopActivity(DesktopCallback callback) = 0;
  virtual void stopDesktopActivity() = 0;
  // Whether any wallpaper can be seen; asked after an occlusion event.
  virtual bool anyWallpaperVisible() = 0;

  // Any thread. Puts the wallpapers back at the bottom of the desktop where the desktop may have
  // moved them; returns the level they sit at (desktop/quillmere_desktop.h).
  virtual int32_t pinWallpapers() = 0;
  // Any thread: 0 until a wallpaper has been placed.
  virtual int32_t wallpaperLevel() = 0;
  // Any thread: the first wallpaper's frame in points; false when there is none.
  virtual bool wallpaperBounds(double* x, double* y, double* width, double* height) = 0;
  // Any thread: the pointer relative to a rectangle in points, in [0, 1); false when the pointer
  // is not over it or cannot be known.
  virtual bool pointerNormalized(double* outX, double* outY, double x, double y, double width,
                                 double height) = 0;
};

// Why no platform could be opened: the status to exit with and one line for the user.
struct PlatformFailure {
  int exitStatus = 2;
  std::string message;
};

// UI thread, once the MainLoop exists. WAYLAND_DISPLAY set and the compositor offering
// layer-shell: the Wayland backend; else an X display: the X11 backend; else nothing, with
// `failure` filled.
std::unique_ptr<Platform> openPlatform(MainLoop& loop, PlatformFailure* failure,
                                       WallpaperLayer layer = WallpaperLayer::Automatic);

}  // namespace qd::framework
