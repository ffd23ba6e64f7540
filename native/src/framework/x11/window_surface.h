#pragma once
// An Xlib window's Dawn surface: it gives the renderer the window's current texture for each
// frame, then presents it.
//
// Render thread only: everything here is created, used and destroyed by the RenderThread.

#include <cstdint>

#include "framework/present_surface.h"
#include "framework/x11/x11_types.h"

namespace qd::framework {

// One Xlib window's surface on one device.
class X11WindowSurface final : public PresentSurface {
 public:
  // Creates the surface and configures it for the size: the format from the surface's
  // capabilities (BGRA8UnormSrgb preferred), opaque alpha.
  X11WindowSurface(gpu::GpuContext& context, Display* x, ::Window window, uint32_t pixelWidth,
                   uint32_t pixelHeight);
  ~X11WindowSurface() override;
  X11WindowSurface(const X11WindowSurface&) = delete;
  X11WindowSurface& operator=(const X11WindowSurface&) = delete;

  void configure(uint32_t pixelWidth, uint32_t pixelHeight) override;
  // This runtime cannot take the surface apart without the device (it crashes), so the handle is
  // let go unreleased. A few bytes per device loss, which is rare.
  void abandon() override;
  // False when the configuration was outdated and has been renewed, or the surface timed out.
  bool acquire(Frame* frame) override;
  void present() override;

  WGPUTextureFormat format() const override { return format_; }
  bool takesCopies() const override { return usage_ & WGPUTextureUsage_CopyDst; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  gpu::GpuContext& context_;
  gpu::Handle<WGPUSurface> surface_;
  WGPUTextureFormat format_ = WGPUTextureFormat_Undefined;
  WGPUCompositeAlphaMode alphaMode_ = WGPUCompositeAlphaMode_Auto;
  WGPUPresentMode presentMode_ = WGPUPresentMode_Fifo;
  WGPUTextureUsage usage_ = WGPUTextureUsage_RenderAttachment;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// The maker of an Xlib window's surface; the display connection must be safe for use from
// another thread (XInitThreads) and outlive the surface.
PresentSurfaceMaker x11WindowSurface(Display* x, ::Window window);

}  // namespace qd::framework
