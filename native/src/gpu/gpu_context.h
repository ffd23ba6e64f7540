#pragma once
// The program's one WebGPU device: instance, Vulkan adapter, device and queue, with the error
// policy every GPU object relies on (a validation error outside an error scope is fatal).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gpu/handle.h"
#include "gpu/webgpu.h"

namespace qd::gpu {

struct DeviceRequest {
  // Ask for RG11B10UfloatRenderable when the adapter offers it; tests turn this off to get the
  // fallback path.
  bool rg11b10Renderable = true;
  // Ask for timestamp queries when the adapter offers them (the offline renderer's per-pass
  // profile); the wallpaper itself does not need them.
  bool timestampQuery = false;
  // Every buffer and texture gets its own driver allocation instead of a share of a pooled heap
  // (a Dawn toggle). Memory then follows the live objects exactly, which a device that lives for
  // days while windows come, go and change size wants more than the few allocations it saves;
  // with shared heaps, freed space stays resident in whatever heap still holds one live object.
  bool ownAllocations = false;
  // Tests: behave as a runtime that enables the feature but fails the render-target check.
  bool failRg11b10Probe = false;
  // Tests: behave as a runtime that refuses a further device on an adapter (see createOnAdapterOf).
  bool refuseAdapterReuse = false;
  // Called when the device is lost, on whichever thread the runtime reports it (reason Destroyed
  // also comes from the device's own last release). Must be safe to call from any thread.
  std::function<void(WGPUDeviceLostReason)> onDeviceLost = {};
};

struct AdapterSummary {
  std::string vendor;
  std::string architecture;
  std::string device;
  std::string description;
  WGPUBackendType backend = WGPUBackendType_Undefined;
  WGPUAdapterType type = WGPUAdapterType_Unknown;
};

class GpuContext {
 public:
  // Loads the runtime and creates the device. Returns null with *error set (one line naming what
  // is missing) when the runtime or a usable Vulkan adapter is absent.
  static std::unique_ptr<GpuContext> create(const DeviceRequest& request = {},
                                            std::string* error = nullptr);
  // A new device on the instance and adapter that `previous` was made on, skipping adapter
  // discovery (the Vulkan loader probes every installed driver again, a few hundred ms). This
  // runtime accepts it after the earlier device is lost or destroyed; where one refuses, the
  // result is null with *error set and create() is the way on.
  static std::unique_ptr<GpuContext> createOnAdapterOf(const GpuContext& previous,
                                                       const DeviceRequest& request = {},
                                                       std::string* error = nullptr);
  ~GpuContext();
  GpuContext(const GpuContext&) = delete;
  GpuContext& operator=(const GpuContext&) = delete;

  WGPUInstance instance() const { return adapter_->instance.get(); }
  WGPUAdapter adapter() const { return adapter_->adapter.get(); }
  WGPUDevice device() const { return device_.get(); }
  WGPUQueue queue() const { return queue_.get(); }
  const AdapterSummary& adapterSummary() const { return adapter_->summary; }
  // One line for people: "llvmpipe (LLVM 19.1.7, 256 bits) (Vulkan, CPU)".
  std::string adapterDescription() const;
  // True only when the device was created with the feature and a render target of that format
  // really validates (this build can report the feature without honouring it).
  bool rg11b10Renderable() const { return rg11b10Renderable_; }
  // The device was created with timestamp queries.
  bool timestampQuery() const { return timestampQuery_; }

  // Blocks until the callback of `future` has run (callbacks use WaitAnyOnly mode).
  bool wait(WGPUFuture future);
  // Blocks until all work submitted so far has completed.
  void waitForQueue();

  void pushErrorScope(WGPUErrorFilter filter);
  // The message of the error caught by the innermost scope, if any.
  std::optional<std::string> popErrorScope();

 private:
  // Shared by the contexts made on it; the last one to go releases it, after its device.
  struct Adapter {
    Handle<WGPUInstance> instance;
    Handle<WGPUAdapter> adapter;
    AdapterSummary summary;
  };

  GpuContext() = default;
  bool findAdapter(std::string* error);
  bool makeDevice(const DeviceRequest& request, std::string* error);
  bool probeRenderable(WGPUTextureFormat format);

  // Declared before the device: the device's last release still calls it.
  std::function<void(WGPUDeviceLostReason)> onDeviceLost_;
  std::shared_ptr<const Adapter> adapter_;
  Handle<WGPUDevice> device_;
  Handle<WGPUQueue> queue_;
  bool rg11b10Renderable_ = false;
  bool timestampQuery_ = false;
};

// What the GpuContext that created `device` verified: a device with RG11B10UfloatRenderable
// enabled whose Rg11b10Ufloat render target really validates. False for a device no live
// GpuContext created. Any thread; once at prepare, not per frame.
bool rg11b10RenderableVerified(WGPUDevice device);

std::string toString(WGPUStringView view);
inline WGPUStringView toStringView(std::string_view text) {
  return {text.data(), text.size()};
}

}  // namespace qd::gpu
