#pragma once
// A renderer as a surface hosts it, and the frame a surface hands it: what the window surfaces,
// the shared-memory surface and the headless surface need of a renderer, below all of them and
// below the scene, which implements it.

#include <cstdint>
#include <string_view>

#include "gpu/webgpu.h"

namespace qd::gpu {

// One frame's target and the objects to record it with.
struct FrameContext {
  uint32_t pixelWidth = 0;
  uint32_t pixelHeight = 0;
  float scaleFactor = 1.0f;
  WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm;
  WGPUTextureView surfaceView = nullptr;
  // The surface's texture when it takes copies (CopyDst usage). With it the tone-mapped image is
  // kept and a settled frame copies it instead of tone-mapping again; without it every frame
  // tone-maps onto the surface.
  WGPUTexture surfaceTexture = nullptr;
  WGPUCommandEncoder encoder = nullptr;
  WGPUInstance instance = nullptr;  // to wait for a capture's readback
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
};

// The six operations a surface calls: release, the expected surface format, prepare, property
// change, needs-a-frame, render. Called on the thread that owns the surface only.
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
  // Asked before every frame; false lets the surface's thread sleep.
  virtual bool needsFrame() const = 0;
  // Records the frame into frame.encoder; the surface submits and presents it afterwards.
  virtual void render(const FrameContext& frame) = 0;
};

}  // namespace qd::gpu
