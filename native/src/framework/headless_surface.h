#pragma once
// A GPU surface without a window: it plays the framework surface's part for a renderer
// (prepare, property changes, needs-a-frame, render with a frame context, submit; presenting is a
// no-op) over a texture it owns. For offline rendering and for tests.

#include <memory>

#include "gpu/gpu_context.h"
#include "gpu/readback.h"
#include "gpu/surface_renderer.h"

namespace qd::framework {

class HeadlessSurface {
 public:
  HeadlessSurface(gpu::GpuContext& context, gpu::SurfaceRenderer& renderer, uint32_t pixelWidth,
                  uint32_t pixelHeight, float scaleFactor = 1.0f,
                  WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm);

  // Prepares the renderer once, as the framework does before the first frame.
  void prepare();
  void resize(uint32_t pixelWidth, uint32_t pixelHeight, float scaleFactor);
  void setFormat(WGPUTextureFormat format);

  // Asks the renderer whether it needs a frame; if so renders and submits one. Returns whether a
  // frame was rendered. `force` renders regardless of the answer.
  bool frame(bool force = false);

  // Everything rendered so far has finished on the GPU.
  void waitForGpu() { context_.waitForQueue(); }
  // The surface texture as tightly packed rows of its format.
  std::vector<uint8_t> readPixels() { return target_->readPixels(context_); }
  const gpu::HeadlessTarget& target() const { return *target_; }
  // CPU time of the renderer's own render call in the last frame (recording, not submitting).
  double lastRenderMs() const { return lastRenderMs_; }
  float scaleFactor() const { return scaleFactor_; }

 private:
  gpu::GpuContext& context_;
  gpu::SurfaceRenderer& renderer_;
  // A 0 x 0 surface is reported to the renderer as such; the texture itself is at least 1 x 1.
  uint32_t reportedWidth_;
  uint32_t reportedHeight_;
  float scaleFactor_;
  WGPUTextureFormat format_;
  std::unique_ptr<gpu::HeadlessTarget> target_;
  bool prepared_ = false;
  double lastRenderMs_ = 0.0;
};

}  // namespace qd::framework
