/*
 * Gives each listed WebGPU handle type a move-only owner, Handle<T>, whose reset and destructor
 * call the releaseHandle overload for T. Copying is deleted, so ownership changes hands only
 * through the move operations, which leave the source null.
 */
#pragma once
// Owners for WebGPU handles: each releases its handle exactly once, on destruction or reset.

#include <utility>

#include "gpu/webgpu.h"

namespace qd::gpu {

// Defines one releaseHandle overload per type; Handle<T> for a type missing from the list fails to
// compile wherever reset is instantiated.
#define QD_GPU_RELEASE(Type, release)      \
  inline void releaseHandle(Type handle) { \
    release(handle);                       \
  }
QD_GPU_RELEASE(WGPUInstance, wgpuInstanceRelease)
QD_GPU_RELEASE(WGPUAdapter, wgpuAdapterRelease)
QD_GPU_RELEASE(WGPUDevice, wgpuDeviceRelease)
QD_GPU_RELEASE(WGPUQueue, wgpuQueueRelease)
QD_GPU_RELEASE(WGPUBuffer, wgpuBufferRelease)
QD_GPU_RELEASE(WGPUTexture, wgpuTextureRelease)
QD_GPU_RELEASE(WGPUTextureView, wgpuTextureViewRelease)
QD_GPU_RELEASE(WGPUSampler, wgpuSamplerRelease)
QD_GPU_RELEASE(WGPUShaderModule, wgpuShaderModuleRelease)
QD_GPU_RELEASE(WGPUBindGroupLayout, wgpuBindGroupLayoutRelease)
QD_GPU_RELEASE(WGPUBindGroup, wgpuBindGroupRelease)
QD_GPU_RELEASE(WGPUPipelineLayout, wgpuPipelineLayoutRelease)
QD_GPU_RELEASE(WGPURenderPipeline, wgpuRenderPipelineRelease)
QD_GPU_RELEASE(WGPUComputePipeline, wgpuComputePipelineRelease)
QD_GPU_RELEASE(WGPUCommandEncoder, wgpuCommandEncoderRelease)
QD_GPU_RELEASE(WGPUCommandBuffer, wgpuCommandBufferRelease)
QD_GPU_RELEASE(WGPURenderPassEncoder, wgpuRenderPassEncoderRelease)
QD_GPU_RELEASE(WGPUComputePassEncoder, wgpuComputePassEncoderRelease)
QD_GPU_RELEASE(WGPUSurface, wgpuSurfaceRelease)
QD_GPU_RELEASE(WGPUQuerySet, wgpuQuerySetRelease)
#undef QD_GPU_RELEASE

template <typename T>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  T get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives up ownership without releasing.
  T release() { return std::exchange(handle_, nullptr); }
  // Releases the held handle, if any, before storing the new one; a null handle is never released.
  void reset(T handle = nullptr) {
    if (handle_) releaseHandle(handle_);
    handle_ = handle;
  }

 private:
  T handle_ = nullptr;
};

}  // namespace qd::gpu
