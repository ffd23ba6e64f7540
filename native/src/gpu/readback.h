#pragma once
// Reading GPU results back to the CPU: for tests, offline rendering and frame capture.
// Every call waits for the queue; none belongs in a per-frame path.

#include <cstdint>
#include <vector>

#include "gpu/gpu_context.h"

namespace qd::gpu {

// Bytes per texel of the formats the program renders to; 0 for others.
uint32_t bytesPerTexel(WGPUTextureFormat format);
// Row pitch a texture-to-buffer copy needs: rounded up to 256 bytes.
uint32_t paddedBytesPerRow(uint32_t width, WGPUTextureFormat format);

// Copies `size` bytes at `offset` of a buffer with CopySrc usage into memory.
std::vector<uint8_t> readBuffer(GpuContext& context, WGPUBuffer buffer, uint64_t offset,
                                uint64_t size);

// A render target without a window, in a surface format by default.
class HeadlessTarget {
 public:
  HeadlessTarget(GpuContext& context, uint32_t width, uint32_t height,
                 WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm);

  WGPUTexture texture() const { return texture_.get(); }
  WGPUTextureView view() const { return view_.get(); }
  WGPUTextureFormat format() const { return format_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // The whole image as tightly packed rows (the copy's row padding removed).
  std::vector<uint8_t> readPixels(GpuContext& context) const;

 private:
  uint32_t width_;
  uint32_t height_;
  WGPUTextureFormat format_;
  Handle<WGPUTexture> texture_;
  Handle<WGPUTextureView> view_;
};

}  // namespace qd::gpu
