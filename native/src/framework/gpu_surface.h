#pragma once
// Where a renderer's frames go (gpu/surface_renderer.h), and the X11 window's Dawn surface: the
// surface gives the renderer a frame context over the window's current texture, then submits and
// presents.
//
// Render thread only: everything here is created, used and destroyed by the RenderThread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "framework/x11_types.h"
#include "gpu/gpu_context.h"
#include "gpu/handle.h"
#include "gpu/surface_renderer.h"

namespace qd::framework {

using SurfaceRenderer = gpu::SurfaceRenderer;

// Where a surface's frames go: a texture to draw each frame into, then handed on. The X11 host
// presents a Dawn window surface; the Wayland host copies an offscreen texture into shared memory.
class PresentSurface {
 public:
  struct Frame {
    gpu::Handle<WGPUTexture> texture;  // a texture handed out for this frame alone
    WGPUTexture kept = nullptr;        // or one the surface keeps and lends
    gpu::Handle<WGPUTextureView> view;
    WGPUTexture get() const { return texture ? texture.get() : kept; }
    uint32_t width = 0;
    uint32_t height = 0;
  };

  virtual ~PresentSurface() = default;
  // On resize only.
  virtual void configure(uint32_t pixelWidth, uint32_t pixelHeight) = 0;
  // For a surface whose device is already gone: what cannot be taken apart without the device is
  // let go unreleased.
  virtual void abandon() {}
  // The texture to draw the next frame into; false when there is none this time.
  virtual bool acquire(Frame* frame) = 0;
  // After the frame's commands have been submitted.
  virtual void present() = 0;
  virtual WGPUTextureFormat format() const = 0;
  // Whether the textures it hands out can be copied into.
  virtual bool takesCopies() const = 0;
  // False while whoever shows the frames has not asked for the next one (a compositor's frame
  // callback): the render thread then leaves the surface out until it is woken.
  virtual bool readyForFrame() const { return true; }
  // Once per pass of the render thread, after the GPU has finished a tick's work: carries on what
  // present() started. True when it is waiting on the GPU and wants to be called again soon.
  virtual bool service() { return false; }
};

// Makes a slot's present surface on the render thread, for the device of `context`; `wake`
// wakes the render thread from any thread (the surface calls it when it becomes ready).
using PresentSurfaceMaker = std::function<std::unique_ptr<PresentSurface>(
    gpu::GpuContext& context, uint32_t pixelWidth, uint32_t pixelHeight,
    std::function<void()> wake)>;

// One Xlib window's surface on one device.
class GpuSurface final : public PresentSurface {
 public:
  // Creates the surface and configures it for the size: the format from the surface's
  // capabilities (BGRA8UnormSrgb preferred), opaque alpha.
  GpuSurface(gpu::GpuContext& context, Display* x, ::Window window, uint32_t pixelWidth,
             uint32_t pixelHeight);
  ~GpuSurface() override;
  GpuSurface(const GpuSurface&) = delete;
  GpuSurface& operator=(const GpuSurface&) = delete;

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

// The maker of an Xlib window's GpuSurface; the display connection must be safe for use from
// another thread (XInitThreads) and outlive the surface.
PresentSurfaceMaker x11WindowSurface(Display* x, ::Window window);

}  // namespace qd::framework
