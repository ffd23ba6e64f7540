#pragma once
// One wallpaper window: the X11 window for a display with its GPU surface on the render thread.
// This is the WindowHost the shell's window factory hands to KeyedWindows. Pinning it below the
// desktop icons (window type, states, input shape) is the desktop host's business, not this.
//
// UI thread: construction, update, setProperty and destruction.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/present_surface.h"
#include "framework/render_thread.h"
#include "framework/windows.h"
#include "framework/x11/x11_window.h"

namespace qd::framework {

class X11Connection;

class WallpaperWindow final : public WindowHost {
 public:
  // Opens the window on `connection` (its ConfigureNotify events come through it) and attaches
  // its surface, hosting `renderer`, to `renderThread`. Both must outlive the window.
  WallpaperWindow(X11Connection& connection, RenderThread& renderThread,
                  const WindowDescription& description, std::unique_ptr<SurfaceRenderer> renderer);
  // Detaches the surface (waits until the render thread has dropped it), then closes the window.
  ~WallpaperWindow() override;
  WallpaperWindow(const WallpaperWindow&) = delete;
  WallpaperWindow& operator=(const WallpaperWindow&) = delete;

  // Follows a new title or display: a new pixel rectangle moves and resizes the window (the
  // surface follows when the server confirms the size); a new scale alone goes straight to the
  // surface.
  void update(const WindowDescription& description) override;
  // A property for the renderer ("epoch").
  void setProperty(std::string key, int64_t value) override;

  ::Window id() const { return window_.id(); }
  RenderThread::SurfaceId surface() const { return surface_; }

 private:
  X11Connection& connection_;
  RenderThread& renderThread_;
  WindowDescription description_;
  X11Window window_;
  RenderThread::SurfaceId surface_ = 0;
};

}  // namespace qd::framework
