/*
 * Assembles the X11 platform: a connection, a display list built over it, wallpaper windows opened
 * on that connection, and the desktop host's calls for activity, visibility, pinning, level,
 * bounds and pointer mapping, forwarded one to one.
 */
#include "framework/x11/x11_platform.h"

#include "desktop/quillmere_desktop.h"
#include "framework/x11/display_list.h"
#include "framework/x11/wallpaper_window.h"
#include "framework/x11/x11_connection.h"

namespace qd::framework {
namespace {

class X11Platform final : public Platform {
 public:
  // connection_ is built first by member order, opening DISPLAY and possibly throwing
  // X11Unavailable, before the display list registers its handlers on it.
  explicit X11Platform(MainLoop& loop) : displays_(loop, connection_) {}

  const char* name() const override { return "x11"; }
  // Hands out the list's own signal, which refresh updates in place, so subscribers keep following
  // display changes.
  const Signal<std::vector<DisplayInfo>>& displays() const override { return displays_.displays(); }
  std::unique_ptr<WindowHost> openWallpaper(RenderThread& renderThread,
                                            const WindowDescription& description,
                                            std::unique_ptr<SurfaceRenderer> renderer) override {
    // Each window keeps a reference to connection_, so the platform must outlive every window it
    // opens.
    return std::make_unique<WallpaperWindow>(connection_, renderThread, description,
                                             std::move(renderer));
  }

  void watchDesktopActivity(DesktopCallback callback) override {
    quillmere_watch_desktop_activity(callback);
  }
  void stopDesktopActivity() override { quillmere_stop_desktop_activity(); }
  bool anyWallpaperVisible() override { return quillmere_any_wallpaper_visible(); }
  int32_t pinWallpapers() override { return quillmere_pin_wallpapers(); }
  int32_t wallpaperLevel() override { return quillmere_wallpaper_level(); }
  bool wallpaperBounds(double* x, double* y, double* width, double* height) override {
    return quillmere_wallpaper_bounds(x, y, width, height);
  }
  bool pointerNormalized(double* outX, double* outY, double x, double y, double width,
                         double height) override {
    return quillmere_cursor_normalized(outX, outY, x, y, width, height);
  }

 private:
  X11Connection connection_;  // first member: opened before, closed after everything else
  DisplayList displays_;
};

}  // namespace

std::unique_ptr<Platform> openX11Platform(MainLoop& loop) {
  return std::make_unique<X11Platform>(loop);
}

}  // namespace qd::framework
