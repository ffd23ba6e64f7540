#pragma once
// A window's Dawn surface and the renderer it hosts. The renderer is reached through five
// operations (release, prepare, property change, needs-a-frame, render); the surface gives it a
// frame context over the window's current texture, then submits and presents.
//
// Render thread only: everything here is created, used and destroyed by the RenderThread.

#include <cstdint>
#include <string_view>

#include "dezaz/pipeline.h"
#include "framework/x11_types.h"
#include "gpu/gpu_context.h"
#include "gpu/handle.h"

namespace qd::framework {

class SurfaceRenderer {
 public:
  virtual ~SurfaceRenderer() = default;
  // Drops every GPU resource (before the device goes, or the surface does).
  virtual void release() = 0;
  // Before prepare: the texture format of the surface's frames, so prepare can also make what
  // depends on it rather than leave it to the first frame.
  virtual void expectSurfaceFormat(WGPUTextureFormat) {}
  // Once per device, before the first frame on it.
  virtual void prepare(WGPUDevice device, WGPUQueue queue) = 0;
  virtual void propertyChanged(std::string_view key, int64_t value) = 0;
  virtual void propertyChanged(std::string_view key, double value) = 0;
  // Asked before every frame; false lets the render thread sleep.
  virtual bool needsFrame() const = 0;
  // Records the frame into frame.encoder; the surface submits and presents it afterwards.
  virtual void render(const dezaz::FrameContext& frame) = 0;
};

// One Xlib window's surface on one device.
class GpuSurface {
 public:
  // Creates the surface and configures it for the size: the format from the surface's
  // capabilities (BGRA8UnormSrgb preferred), opaque alpha.
  GpuSurface(gpu::GpuContext& context, Display* x, ::Window window, uint32_t pixelWidth,
             uint32_t pixelHeight);
  ~GpuSurface();
  GpuSurface(const GpuSurface&) = delete;
  GpuSurface& operator=(const GpuSurface&) = delete;

  // On resize only.
  void configure(uint32_t pixelWidth, uint32_t pixelHeight);
  // For a surface whose device is already gone: this runtime cannot take the surface apart
  // without the device (it crashes), so the handle is let go unreleased. A few bytes per device
  // loss, which is rare.
  void abandon();

  struct Frame {
    gpu::Handle<WGPUTexture> texture;
    gpu::Handle<WGPUTextureView> view;
    uint32_t width = 0;
    uint32_t height = 0;
  };
  // The texture to draw the next frame into; false when there is none this time (the
  // configuration was outdated and has been renewed, or the surface timed out).
  bool acquire(Frame* frame);
  void present();

  WGPUTextureFormat format() const { return format_; }
  // Whether the textures it hands out can be copied into.
  bool takesCopies() const { return usage_ & WGPUTextureUsage_CopyDst; }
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

}  // namespace qd::framework
