#pragma once
// Where a renderer's frames go (gpu/surface_renderer.h): a surface hands the renderer a texture
// for each frame, then shows it. The X11 backend presents a Dawn window surface
// (framework/x11/window_surface.h); the Wayland backend copies an offscreen texture into shared
// memory (framework/wayland/shm_surface.h).
//
// Render thread only: everything here is created, used and destroyed by the RenderThread.

#include <cstdint>
#include <functional>
#include <memory>

#include "gpu/gpu_context.h"
#include "gpu/handle.h"
#include "gpu/surface_renderer.h"

namespace qd::framework {

using SurfaceRenderer = gpu::SurfaceRenderer;

// A texture to draw each frame into, then handed on.
class PresentSurface {
 public:
  struct Frame {
    gpu::Handle<WGPUTexture> texture;    // a texture handed out for this frame alone
    WGPUTexture kept = nullptr;          // or one the surface keeps and lends
    gpu::Handle<WGPUTextureView> view;   // a view made for this frame alone
    WGPUTextureView keptView = nullptr;  // or the kept texture's view, lent
    WGPUTexture get() const { return texture ? texture.get() : kept; }
    WGPUTextureView getView() const { return view ? view.get() : keptView; }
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
  // After the renderer has recorded the frame, into the same encoder: what the surface adds to
  // the frame's commands (the shared-memory surface's copy to its readback buffer).
  virtual void record(WGPUCommandEncoder) {}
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

// Makes a slot's present surface on the render thread, for the device of `context`. A surface
// that becomes ready from another thread wakes the render thread through RenderThread::wake.
using PresentSurfaceMaker = std::function<std::unique_ptr<PresentSurface>(
    gpu::GpuContext& context, uint32_t pixelWidth, uint32_t pixelHeight)>;

}  // namespace qd::framework
