/*
 * Ties one X11 window to one render-thread surface. The constructor opens the window, attaches its
 * surface at the window's pixel size and the display's scale, and routes the window's X events to
 * the window, whose confirmed size changes resize the surface. The destructor undoes the routing
 * before detaching the surface.
 */
#include "framework/x11/wallpaper_window.h"

#include "framework/x11/window_surface.h"
#include "framework/x11/x11_connection.h"

namespace qd::framework {

WallpaperWindow::WallpaperWindow(X11Connection& connection, RenderThread& renderThread,
                                 const WindowDescription& description,
                                 std::unique_ptr<SurfaceRenderer> renderer)
    : connection_(connection),
      renderThread_(renderThread),
      description_(description),
      window_(connection.display(), description) {
  surface_ =
      renderThread_.attach(x11WindowSurface(connection_.display(), window_.id()),
                           window_.pixelWidth(), window_.pixelHeight(), description_.display.scale,
                           description_.display.refreshHz, std::move(renderer));
  window_.onResize([this](uint32_t width, uint32_t height) {
    // Reads description_ at call time, so a resize uses the scale of the latest update.
    renderThread_.resize(surface_, width, height, description_.display.scale);
  });
  connection_.setWindowHandler(window_.id(),
                               [this](const XEvent& event) { window_.handleEvent(event); });
}

WallpaperWindow::~WallpaperWindow() {
  // Events stop first, so no resize reaches a surface being detached; window_ itself closes after
  // this body, by member destruction.
  connection_.removeWindowHandler(window_.id());
  renderThread_.detach(surface_);
}

void WallpaperWindow::update(const WindowDescription& description) {
  // was refers into description_, so both flags are computed before the assignment below
  // overwrites it.
  const DisplayInfo& was = description_.display;
  const DisplayInfo& now = description.display;
  const bool moved = now.pixelX != was.pixelX || now.pixelY != was.pixelY ||
                     now.pixelWidth != was.pixelWidth || now.pixelHeight != was.pixelHeight;
  const bool rescaled = now.scale != was.scale;
  if (description.title != description_.title) window_.setTitle(description.title);
  description_ = description;
  if (moved) window_.setFrame(now);
  // A scale change alone keeps the current pixel size; a moved window's surface gets its new size
  // later, through onResize.
  if (rescaled)
    renderThread_.resize(surface_, window_.pixelWidth(), window_.pixelHeight(), now.scale);
}

void WallpaperWindow::setProperty(std::string key, int64_t value) {
  renderThread_.setProperty(surface_, std::move(key), value);
}

}  // namespace qd::framework
