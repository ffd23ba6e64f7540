/*
 * Creates the program's WebGPU instance, Vulkan adapter, device and queue behind GpuContext,
 * blocking on every asynchronous request through wait(), since all callbacks here use WaitAnyOnly
 * mode. create() loads the runtime, then findAdapter() fills a shared Adapter record (instance,
 * adapter, summary) and makeDevice() requests a device with only those features that were asked
 * for and that the adapter offers; createOnAdapterOf() copies an existing record and goes straight
 * to makeDevice(). A module-wide list records each device whose RG11B10 render target passed a
 * validation probe, so code holding only a WGPUDevice can ask rg11b10RenderableVerified().
 * Uncaptured errors abort the process, while device loss is logged and passed on to the request's
 * handler.
 */
#include "gpu/gpu_context.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/log.h"
#include "gpu/runtime.h"

namespace qd::gpu {
namespace {

// findAdapter uses this text for both of its failure routes: no adapter returned at all, or an
// adapter whose backend is not Vulkan.
constexpr const char* kDriverHint =
    "no usable Vulkan adapter: install the software Vulkan driver package mesa-vulkan-drivers "
    "(24 or newer) or a GPU Vulkan driver";

// Validation errors mean a programming fault; continuing would draw garbage, so stop loudly.
void onUncapturedError(WGPUDevice const*, WGPUErrorType type, WGPUStringView message, void*,
                       void*) {
  log::target(log::kGpuTarget)
      ->critical("uncaptured WebGPU error (type {}): {}", int(type), toString(message));
  std::abort();
}

// userdata is the address of GpuContext::onDeviceLost_, set in makeDevice; the handler runs after
// the log line for every reason, Destroyed included, and an empty std::function is skipped.
void onDeviceLost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message,
                  void* userdata, void*) {
  auto logger = log::target(log::kGpuTarget);
  // The last release of a device reports itself as lost with reason Destroyed.
  if (reason == WGPUDeviceLostReason_Destroyed) {
    logger->debug("device released: {}", toString(message));
  } else {
    logger->error("device lost (reason {}): {}", int(reason), toString(message));
  }
  const auto* handler = static_cast<const std::function<void(WGPUDeviceLostReason)>*>(userdata);
  if (handler && *handler) (*handler)(reason);
}

// Adapter discovery makes the Vulkan loader and the runtime print warnings straight to stderr
// (missing drivers, probe failures). They are noise to a user; keep them for the debug log.
class QuietStderr {
 public:
  // Flushing first keeps text already buffered for the real stderr out of the capture. If dup,
  // memfd_create or fdopen fails, fd 2 is never redirected and discovery prints as usual.
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    // Anonymous memory rather than tmpfile(): the program writes no file outside the folders it
    // is given, and /tmp may be read-only.
    const int fd = memfd_create("quillmere-adapter-discovery", MFD_CLOEXEC);
    capture_ = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    // fdopen failed, so no FILE owns the descriptor and it must be closed here.
    if (fd >= 0 && !capture_) close(fd);
    if (saved_ < 0 || !capture_) return;
    dup2(fileno(capture_), STDERR_FILENO);
  }
  // Flushes anything still buffered into the capture before fd 2 is restored, then reads the whole
  // capture back and logs it as one debug entry, only when it is non-empty.
  ~QuietStderr() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
    if (!capture_) return;
    std::string text;
    // fd 2 and capture_ share one file offset, which now sits at the end of what was written;
    // without the rewind, fread would return nothing.
    std::rewind(capture_);
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture_)) > 0) text.append(buffer, n);
    std::fclose(capture_);
    if (!text.empty()) log::target(log::kGpuTarget)->debug("adapter discovery: {}", text);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
  std::FILE* capture_ = nullptr;
};

// Used only by adapterDescription; any type other than the three listed reads "unknown".
std::string adapterTypeName(WGPUAdapterType type) {
  switch (type) {
    case WGPUAdapterType_DiscreteGPU:
      return "discrete GPU";
    case WGPUAdapterType_IntegratedGPU:
      return "integrated GPU";
    case WGPUAdapterType_CPU:
      return "CPU";
    default:
      return "unknown";
  }
}

// Devices whose Rg11b10Ufloat target passed the check, for renderers that are handed only the
// device. A few entries at most (one live context, briefly two across a device loss).
std::mutex verifiedMutex;
std::vector<WGPUDevice> verifiedDevices;  // guarded by verifiedMutex

// Erasing first means repeated calls for one device never leave it listed twice, and a call with
// false simply removes it.
void setVerified(WGPUDevice device, bool verified) {
  std::lock_guard lock(verifiedMutex);
  std::erase(verifiedDevices, device);
  if (verified) verifiedDevices.push_back(device);
}

}  // namespace

// Linear search under the same mutex as setVerified; the list holds only a few entries.
bool rg11b10RenderableVerified(WGPUDevice device) {
  std::lock_guard lock(verifiedMutex);
  return std::find(verifiedDevices.begin(), verifiedDevices.end(), device) != verifiedDevices.end();
}

// A null data pointer gives an empty string. WGPU_STRLEN marks a null-terminated string; any other
// length is used as given, because the text need not be terminated.
std::string toString(WGPUStringView view) {
  if (!view.data) return {};
  if (view.length == WGPU_STRLEN) return std::string(view.data);
  return std::string(view.data, view.length);
}

// Each failure (runtime load, adapter discovery, device creation) returns null and copies its
// one-line message into *error only when error is non-null.
std::unique_ptr<GpuContext> GpuContext::create(const DeviceRequest& request, std::string* error) {
  std::string message;
  if (!loadRuntime(&message)) {
    if (error) *error = message;
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<GpuContext> context(new GpuContext());
  if (!context->findAdapter(&message) || !context->makeDevice(request, &message)) {
    if (error) *error = message;
    return nullptr;
  }
  return context;
}

// The copied shared_ptr keeps the instance and adapter alive for both contexts; previous is only
// read. refuseAdapterReuse lets tests take the refusal path without asking the runtime.
std::unique_ptr<GpuContext> GpuContext::createOnAdapterOf(const GpuContext& previous,
                                                          const DeviceRequest& request,
                                                          std::string* error) {
  std::unique_ptr<GpuContext> context(new GpuContext());
  context->adapter_ = previous.adapter_;
  std::string message;
  if (request.refuseAdapterReuse) {
    message = "the adapter gives no further device (refused on request)";
  } else if (context->makeDevice(request, &message)) {
    return context;
  }
  if (error) *error = message;
  return nullptr;
}

// The device leaves the verified list before the wait. Members then go in reverse declaration
// order, queue_, device_, adapter_ and last onDeviceLost_, so the lost callback is still in place
// when the device's last release reports Destroyed.
GpuContext::~GpuContext() {
  // Let the device finish before its handles go, so nothing in flight outlives them.
  if (device_) {
    setVerified(device(), false);
    waitForQueue();
  }
}

bool GpuContext::findAdapter(std::string* error) {
  auto found = std::make_shared<Adapter>();
  WGPUInstanceDescriptor instanceDesc = {};
  // wait() calls wgpuInstanceWaitAny with a UINT64_MAX timeout, and a non-zero timeout requires
  // this capability.
  instanceDesc.capabilities.timedWaitAnyEnable = 1;
  found->instance.reset(wgpuCreateInstance(&instanceDesc));
  // Stored before any check because instance() and adapter() read through adapter_, and the
  // request below calls instance().
  adapter_ = found;
  if (!found->instance) {
    *error = "cannot create a WebGPU instance";
    return false;
  }

  WGPURequestAdapterOptions options = {};
  options.featureLevel = WGPUFeatureLevel_Core;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  options.backendType = WGPUBackendType_Vulkan;
  // The callback writes into this stack object through userdata1; wait() blocks until the callback
  // has run, before the frame ends.
  struct AdapterResult {
    WGPUAdapter adapter = nullptr;
    std::string message;
  } adapterResult;
  WGPURequestAdapterCallbackInfo adapterCallback = {};
  adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
  adapterCallback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                WGPUStringView message, void* userdata, void*) {
    auto* result = static_cast<AdapterResult*>(userdata);
    // The adapter is kept only on success. The message is stored either way, but the failure path
    // reports kDriverHint instead.
    if (status == WGPURequestAdapterStatus_Success) result->adapter = adapter;
    result->message = toString(message);
  };
  adapterCallback.userdata1 = &adapterResult;
  bool adapterFound;
  {
    // The block ends the redirection before any error is reported, so the capture holds only
    // discovery output.
    QuietStderr quiet;
    adapterFound = wait(wgpuInstanceRequestAdapter(instance(), &options, adapterCallback)) &&
                   adapterResult.adapter;
  }
  if (!adapterFound) {
    *error = kDriverHint;
    return false;
  }
  // Ownership moves into the shared record only once an adapter has actually been returned.
  found->adapter.reset(adapterResult.adapter);

  WGPUAdapterInfo info = {};
  AdapterSummary& summary = found->summary;
  // If the info query fails, summary.backend stays Undefined, so the backend check below refuses
  // the adapter.
  if (wgpuAdapterGetInfo(adapter(), &info) == WGPUStatus_Success) {
    summary.vendor = toString(info.vendor);
    summary.architecture = toString(info.architecture);
    summary.device = toString(info.device);
    summary.description = toString(info.description);
    summary.backend = info.backendType;
    summary.type = info.adapterType;
    wgpuAdapterInfoFreeMembers(info);
  }
  // Any backend other than Vulkan, including the Undefined left by a failed info query, is refused
  // with the same hint.
  if (summary.backend != WGPUBackendType_Vulkan) {
    *error = kDriverHint;
    return false;
  }
  return true;
}

// A feature is requested only when it is both asked for and offered by the adapter, so an absent
// feature never makes the device request fail. At most two are requested, which matches the size
// of features.
bool GpuContext::makeDevice(const DeviceRequest& request, std::string* error) {
  const bool wantRg11b10 =
      request.rg11b10Renderable &&
      wgpuAdapterHasFeature(adapter(), WGPUFeatureName_RG11B10UfloatRenderable);
  const bool wantTimestamps =
      request.timestampQuery && wgpuAdapterHasFeature(adapter(), WGPUFeatureName_TimestampQuery);
  WGPUFeatureName features[2] = {};
  size_t featureCount = 0;
  if (wantRg11b10) features[featureCount++] = WGPUFeatureName_RG11B10UfloatRenderable;
  if (wantTimestamps) features[featureCount++] = WGPUFeatureName_TimestampQuery;

  WGPUDeviceDescriptor deviceDesc = {};
  deviceDesc.label = toStringView("quillmere.device");
  deviceDesc.requiredFeatureCount = featureCount;
  deviceDesc.requiredFeatures = features;
  deviceDesc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  deviceDesc.deviceLostCallbackInfo.callback = onDeviceLost;
  // Copied into a member before its address is taken, because the runtime keeps that pointer for
  // as long as the device lives.
  onDeviceLost_ = request.onDeviceLost;
  deviceDesc.deviceLostCallbackInfo.userdata1 = &onDeviceLost_;
  deviceDesc.uncapturedErrorCallbackInfo.callback = onUncapturedError;
  // The toggle array and descriptor are stack objects chained only when ownAllocations is set; the
  // device request completes before this function returns.
  const char* const ownAllocationsToggle[] = {"disable_resource_suballocation"};
  WGPUDawnTogglesDescriptor toggles = {};
  toggles.chain.sType = WGPUSType_DawnTogglesDescriptor;
  toggles.enabledToggleCount = 1;
  toggles.enabledToggles = ownAllocationsToggle;
  if (request.ownAllocations) deviceDesc.nextInChain = &toggles.chain;

  struct DeviceResult {
    WGPUDevice device = nullptr;
    std::string message;
  } deviceResult;
  WGPURequestDeviceCallbackInfo deviceCallback = {};
  deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
  deviceCallback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device,
                               WGPUStringView message, void* userdata, void*) {
    auto* result = static_cast<DeviceResult*>(userdata);
    if (status == WGPURequestDeviceStatus_Success) result->device = device;
    result->message = toString(message);
  };
  deviceCallback.userdata1 = &deviceResult;
  // On failure, the runtime's message follows the prefix and may be empty when the callback
  // supplied none.
  if (!wait(wgpuAdapterRequestDevice(adapter(), &deviceDesc, deviceCallback)) ||
      !deviceResult.device) {
    *error = "cannot create a WebGPU device: " + deviceResult.message;
    return false;
  }
  device_.reset(deviceResult.device);
  queue_.reset(wgpuDeviceGetQueue(device()));
  // All three conditions must hold: requested and offered, the probe passes, and the test flag is
  // clear. Example: an adapter that offers the feature but whose probe catches a validation error
  // yields false.
  rg11b10Renderable_ =
      wantRg11b10 && probeRenderable(WGPUTextureFormat_RG11B10Ufloat) && !request.failRg11b10Probe;
  // Called with false as well, which clears any stale entry for this handle.
  setVerified(device(), rg11b10Renderable_);
  timestampQuery_ =
      wantTimestamps && wgpuDeviceHasFeature(device(), WGPUFeatureName_TimestampQuery);
  return true;
}

// Creates a 1×1 render-attachment texture inside a validation error scope; the scope catches the
// error, which would otherwise reach onUncapturedError and abort. The texture is released at the
// end of the function, after the scope has been popped.
bool GpuContext::probeRenderable(WGPUTextureFormat format) {
  pushErrorScope(WGPUErrorFilter_Validation);
  WGPUTextureDescriptor desc = {};
  desc.label = toStringView("quillmere.format_probe");
  desc.usage = WGPUTextureUsage_RenderAttachment;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {1, 1, 1};
  desc.format = format;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  Handle<WGPUTexture> texture(wgpuDeviceCreateTexture(device(), &desc));
  return !popErrorScope().has_value();
}

// Example: device "A" and description "B" give "A [B] (Vulkan, integrated GPU)". An empty device,
// or a description equal to the device, drops the brackets, as in "llvmpipe (Vulkan, CPU)".
std::string GpuContext::adapterDescription() const {
  const AdapterSummary& summary = adapter_->summary;
  std::string name = summary.device.empty() ? summary.description : summary.device;
  if (!summary.description.empty() && summary.description != name) {
    name += " [" + summary.description + "]";
  }
  return name + " (Vulkan, " + adapterTypeName(summary.type) + ")";
}

// Waits with no time limit on one future; returns false when the wait status is not Success or the
// future did not complete.
bool GpuContext::wait(WGPUFuture future) {
  WGPUFutureWaitInfo waitInfo = {};
  waitInfo.future = future;
  const WGPUWaitStatus status = wgpuInstanceWaitAny(instance(), 1, &waitInfo, UINT64_MAX);
  return status == WGPUWaitStatus_Success && waitInfo.completed;
}

// The callback is empty because only completion matters; the result of wait is ignored.
void GpuContext::waitForQueue() {
  WGPUQueueWorkDoneCallbackInfo callback = {};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
  wait(wgpuQueueOnSubmittedWorkDone(queue(), callback));
}

void GpuContext::pushErrorScope(WGPUErrorFilter filter) {
  wgpuDevicePushErrorScope(device(), filter);
}

// A failed pop or type NoError both read as no error. A caught error whose message is empty still
// returns an engaged optional holding "".
std::optional<std::string> GpuContext::popErrorScope() {
  struct ScopeResult {
    bool error = false;
    std::string message;
  } result;
  WGPUPopErrorScopeCallbackInfo callback = {};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                         void* userdata, void*) {
    auto* scope = static_cast<ScopeResult*>(userdata);
    if (status == WGPUPopErrorScopeStatus_Success && type != WGPUErrorType_NoError) {
      scope->error = true;
      scope->message = toString(message);
    }
  };
  callback.userdata1 = &result;
  wait(wgpuDevicePopErrorScope(device(), callback));
  if (!result.error) return std::nullopt;
  return result.message;
}

}  // namespace qd::gpu
