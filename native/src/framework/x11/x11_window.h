#pragma once
// A borderless top-level window covering one display's pixel rectangle: black background, titled
// (WM_NAME and _NET_WM_NAME), owned by this process (_NET_WM_PID), class "quillmere-dedad", no
// decorations. Mapped when created. It follows its own ConfigureNotify so its GPU surface can be
// reconfigured for the size the server really gave it.
//
// UI thread: construction, setFrame, handleEvent and destruction. The size is read by the same
// thread.

#include <cstdint>
#include <functional>
#include <string>

#include "framework/displays.h"
#include "framework/windows.h"
#include "framework/x11/x11_types.h"

namespace qd::framework {

class X11Window {
 public:
  // Called from handleEvent when the server reports a new size, in pixels.
  using ResizeListener = std::function<void(uint32_t pixelWidth, uint32_t pixelHeight)>;

  // The description's title and display; its background colour (RGBA, black by default). An overlay
  // at the desktop-icon level is declared a desktop-layer window before it is first mapped.
  X11Window(Display* x, const WindowDescription& description);
  X11Window(Display* x, const std::string& title, const DisplayInfo& display,
            uint32_t backgroundRgba = 0x000000ff, bool desktopLayer = false);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  ::Window id() const { return window_; }
  Display* display() const { return x_; }
  // Moves and resizes to the display's pixel rectangle. The new size counts once the server's
  // ConfigureNotify for it arrives.
  void setFrame(const DisplayInfo& display);
  void setTitle(const std::string& title);

  void onResize(ResizeListener listener) { resizeListener_ = std::move(listener); }
  // Feed every event for this window (the connection's window handler does); a ConfigureNotify
  // with a new size updates it and calls the resize listener.
  void handleEvent(const XEvent& event);

  uint32_t pixelWidth() const { return width_; }
  uint32_t pixelHeight() const { return height_; }

 private:
  void declareDesktopLayer();

  Display* x_;
  ::Window window_ = 0;
  uint32_t width_;
  uint32_t height_;
  ResizeListener resizeListener_;
};

}  // namespace qd::framework
