#include "framework/render_thread.h"

#include <malloc.h>

#include <future>

#include "common/log.h"
#include "gpu/runtime.h"

namespace qd::framework {
namespace {

// How soon to try again when no device can be made (a driver still resetting).
constexpr auto kDeviceRetry = std::chrono::seconds(2);
// How soon to look again at a surface whose readback the GPU has not finished yet.
constexpr auto kServiceRetry = std::chrono::milliseconds(1);

// Released GPU objects are freed only once the frames that used them have finished, and a
// renderer rebuilds its targets at a new size on its next frame; a few frames cover both.
constexpr int kFramesToReturnMemory = 3;
// How often a drawing wallpaper hands its freed heap back (see returnFreedHeap).
constexpr auto kHeapReturnInterval = std::chrono::seconds(60);

double millisecondsBetween(PaceClock::time_point from, PaceClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

struct RenderThread::Slot {
  SurfaceId id = 0;
  PresentSurfaceMaker maker;
  uint32_t pixelWidth = 0;
  uint32_t pixelHeight = 0;
  float scale = 1.0f;
  PaceClock::duration interval{};
  std::unique_ptr<SurfaceRenderer> renderer;
  std::unique_ptr<PresentSurface> surface;  // absent while there is no device
  PaceClock::time_point due{};
  bool inTick = false;  // asked for a frame in the current tick
};

RenderThread::RenderThread(std::atomic<uint32_t>* wakeWord, Options options)
    : wake_(wakeWord), options_(options) {
  thread_ = std::thread([this] { run(); });
}

RenderThread::~RenderThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wakeThread();
  thread_.join();
}

void RenderThread::wakeThread() {
  {
    // Taken so a sleeper between its check and its wait cannot miss the notification.
    std::lock_guard lock(mutex_);
  }
  commandsPending_.notify_all();
  wake_->fetch_add(1, std::memory_order_release);
  wake_->notify_all();
}

void RenderThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(work));
  }
  wakeThread();
}

RenderThread::SurfaceId RenderThread::attach(PresentSurfaceMaker maker, uint32_t pixelWidth,
                                             uint32_t pixelHeight, float scale, double refreshHz,
                                             std::unique_ptr<SurfaceRenderer> renderer) {
  const SurfaceId id = nextId_.fetch_add(1, std::memory_order_relaxed);
  auto slot = std::make_shared<Slot>();
  slot->id = id;
  slot->maker = std::move(maker);
  slot->pixelWidth = pixelWidth;
  slot->pixelHeight = pixelHeight;
  slot->scale = scale;
  slot->interval = refreshInterval(refreshHz);
  slot->renderer = std::move(renderer);
  {
    std::lock_guard lock(statsMutex_);
    stats_[id] = {};
  }
  post([this, slot] {
    slots_.push_back(std::make_unique<Slot>(std::move(*slot)));
    Slot& added = *slots_.back();
    if (context_) {
      onShortLivedThread([&] {
        makeSurface(added);
        added.renderer->expectSurfaceFormat(added.surface->format());
        added.renderer->prepare(context_->device(), context_->queue());
      });
    }
  });
  return id;
}

void RenderThread::detach(SurfaceId id) {
  std::promise<void> dropped;
  auto done = dropped.get_future();
  post([this, id, &dropped] {
    std::erase_if(slots_, [&](const std::unique_ptr<Slot>& slot) {
      if (slot->id != id) return false;
      slot->renderer->release();
      return true;
    });
    returnUnusedMemory();
    dropped.set_value();
  });
  done.wait();
  std::lock_guard lock(statsMutex_);
  stats_.erase(id);
}

void RenderThread::resize(SurfaceId id, uint32_t pixelWidth, uint32_t pixelHeight, float scale) {
  post([this, id, pixelWidth, pixelHeight, scale] {
    for (auto& slot : slots_) {
      if (slot->id != id) continue;
      slot->pixelWidth = pixelWidth;
      slot->pixelHeight = pixelHeight;
      slot->scale = scale;
      if (slot->surface) slot->surface->configure(pixelWidth, pixelHeight);
    }
    returnUnusedMemory();
  });
}

void RenderThread::setProperty(SurfaceId id, std::string key, int64_t value) {
  post([this, id, key = std::move(key), value] {
    for (auto& slot : slots_)
      if (slot->id == id) slot->renderer->propertyChanged(key, value);
  });
}

void RenderThread::forceDeviceLoss() {
  post([this] {
    if (!context_) return;
    markLoss();
    // The surfaces go while their device still works (see X11WindowSurface::abandon).
    for (auto& slot : slots_) {
      slot->renderer->release();
      slot->surface.reset();
    }
    wgpuDeviceDestroy(context_->device());
    deviceLost_.store(true);
  });
}

std::optional<RecoveryTimings> RenderThread::lastRecovery() const {
  std::lock_guard lock(statsMutex_);
  return lastRecovery_;
}

void RenderThread::markLoss() {
  lossAt_.store(PaceClock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

std::optional<SurfaceStats> RenderThread::stats(SurfaceId id) const {
  std::lock_guard lock(statsMutex_);
  const auto found = stats_.find(id);
  if (found == stats_.end()) return std::nullopt;
  return found->second;
}

void RenderThread::runCommands() {
  {
    std::lock_guard lock(mutex_);
    running_.swap(commands_);
  }
  for (auto& command : running_) command();
  running_.clear();
}

bool RenderThread::ensureDevice() {
  if (context_) return true;
  if (PaceClock::now() < retryDeviceAt_) return false;
  bool made = false;
  onShortLivedThread([&] { made = makeDevice(); });
  return made;
}

bool RenderThread::makeDevice() {
  gpu::DeviceRequest request;
  request.ownAllocations = true;
  request.refuseAdapterReuse = options_.refuseAdapterReuse;
  // Our own release and shutdown report Destroyed; anything else is a loss to recover from.
  request.onDeviceLost = [this](WGPUDeviceLostReason reason) {
    if (reason == WGPUDeviceLostReason_Destroyed ||
        reason == WGPUDeviceLostReason_CallbackCancelled)
      return;
    markLoss();
    deviceLost_.store(true);
    wakeThread();
  };
  const auto start = PaceClock::now();
  std::string error;
  bool keptAdapter = false;
  if (retired_) {
    // Adapter discovery is the slowest part of a new device, and the lost device's adapter
    // still serves.
    context_ = gpu::GpuContext::createOnAdapterOf(*retired_, request, &error);
    keptAdapter = context_ != nullptr;
    if (!context_)
      log::target(log::kGpuTarget)
          ->warn("no device on the kept adapter ({}); looking again", error);
  }
  if (!context_) {
    context_ = gpu::GpuContext::create(request, &error);
    if (context_) instancesCreated_.fetch_add(1, std::memory_order_relaxed);
  }
  if (!context_) {
    log::target(log::kGpuTarget)->error("no GPU device for the wallpaper: {}", error);
    retryDeviceAt_ = PaceClock::now() + kDeviceRetry;
    return false;
  }
  devicesCreated_.fetch_add(1, std::memory_order_relaxed);
  const auto deviceMade = PaceClock::now();
  for (auto& slot : slots_) makeSurface(*slot);
  const auto surfacesMade = PaceClock::now();
  for (auto& slot : slots_) {
    slot->renderer->expectSurfaceFormat(slot->surface->format());
    slot->renderer->prepare(context_->device(), context_->queue());
  }
  if (recovering_) {
    recovering_->keptAdapter = keptAdapter;
    recovering_->newDevice = millisecondsBetween(start, deviceMade);
    recovering_->surfaces = millisecondsBetween(deviceMade, surfacesMade);
    recovering_->prepare = millisecondsBetween(surfacesMade, PaceClock::now());
  }
  return true;
}

void RenderThread::recoverDevice() {
  log::target(log::kGpuTarget)->warn("GPU device lost; making a new one");
  const auto start = PaceClock::now();
  recovering_.emplace();
  const PaceClock::time_point lossAt{PaceClock::duration(lossAt_.load(std::memory_order_relaxed))};
  recovering_->lossToRecovery = millisecondsBetween(std::min(lossAt, start), start);
  for (auto& slot : slots_) {
    slot->renderer->release();
    if (slot->surface) slot->surface->abandon();
    slot->surface.reset();
  }
  // A loss during a recovery: the device lost first is the one whose adapter is kept.
  if (!retired_) retired_ = std::move(context_);
  context_.reset();
  recovering_->releaseOld = millisecondsBetween(start, PaceClock::now());
  retryDeviceAt_ = {};
  if (ensureDevice()) returnMemoryFrames_ = kFramesToReturnMemory;
}

// After the first frame on the new device: the recovery's figures are published and the lost
// device goes, on a short-lived thread like everything that frees a device's heaps.
void RenderThread::finishRecovery(PaceClock::time_point tickStart, PaceClock::time_point done) {
  const PaceClock::time_point lossAt{PaceClock::duration(lossAt_.load(std::memory_order_relaxed))};
  if (recovering_) {
    recovering_->firstFrameCpu = frameCpuMs_;
    recovering_->firstFrameGpu = millisecondsBetween(tickStart, done) - frameCpuMs_;
    recovering_->total = millisecondsBetween(std::min(lossAt, done), done);
  }
  const auto retireStart = PaceClock::now();
  if (retired_) onShortLivedThread([&] { retired_.reset(); });
  if (!recovering_) return;
  recovering_->retireOld = millisecondsBetween(retireStart, PaceClock::now());
  std::lock_guard lock(statsMutex_);
  lastRecovery_ = recovering_;
  recovering_.reset();
}

// The runtime keeps the heaps of freed textures for reuse. A window that goes away or changes size
// leaves heaps no other window will ask for again, and without this they stay resident for the
// device's life: some 20 MB per monitor plugged in and out.
void RenderThread::returnUnusedMemory() {
  if (!context_) return;
  context_->waitForQueue();
  gpu::reduceMemoryUsage(context_->device());
  returnMemoryFrames_ = kFramesToReturnMemory;
}

// glibc keeps what a thread frees in that thread's arena and returns it to the system only from
// the arena's top. A device and its renderers allocate and free tens of megabytes from the threads
// that made them, the driver's workers included, and the runtime and the driver keep allocating
// and freeing on their workers every frame; without this, every new device or window would leave
// a few megabytes resident for good, and hours of drawing would slowly add more. It takes a few
// milliseconds, so it runs after a frame: after a device or window change, and once a minute.
void RenderThread::returnFreedHeap() {
  malloc_trim(0);
  heapReturnedAt_ = PaceClock::now();
}

// A device and the renderers' pipelines are made away from the render thread, which waits. The
// driver compiles shaders on the calling thread and leaves long-lived pieces among its freed
// scratch; in a thread that lives as long as the program, that heap arena would keep the
// fragmentation resident and grow with every new device. A thread that ends right after hands
// its arena back whole for the next thread to use.
void RenderThread::onShortLivedThread(const std::function<void()>& work) {
  std::thread worker(work);
  worker.join();
}

void RenderThread::makeSurface(Slot& slot) {
  slot.surface = slot.maker(*context_, slot.pixelWidth, slot.pixelHeight);
}

bool RenderThread::renderSlot(Slot& slot) {
  PresentSurface::Frame target;
  if (!slot.surface->acquire(&target)) return false;
  gpu::Handle<WGPUCommandEncoder> encoder(
      wgpuDeviceCreateCommandEncoder(context_->device(), nullptr));
  gpu::FrameContext frame;
  frame.pixelWidth = target.width;
  frame.pixelHeight = target.height;
  frame.scaleFactor = slot.scale;
  frame.format = slot.surface->format();
  frame.surfaceView = target.getView();
  if (slot.surface->takesCopies()) frame.surfaceTexture = target.get();
  frame.encoder = encoder.get();
  frame.instance = context_->instance();
  frame.device = context_->device();
  frame.queue = context_->queue();
  const auto renderStart = PaceClock::now();
  slot.renderer->render(frame);
  frameCpuMs_ += millisecondsBetween(renderStart, PaceClock::now());
  slot.surface->record(encoder.get());
  gpu::Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(context_->queue(), 1, list);
  slot.surface->present();
  framesPresented_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(statsMutex_);
  SurfaceStats& stats = stats_[slot.id];
  ++stats.framesPresented;
  stats.textureWidth = target.width;
  stats.textureHeight = target.height;
  stats.format = frame.format;
  return true;
}

void RenderThread::sleepUntil(PaceClock::time_point until) {
  std::unique_lock lock(mutex_);
  commandsPending_.wait_until(lock, until, [&] {
    return stop_ || !commands_.empty() || deviceLost_.load(std::memory_order_relaxed);
  });
}

void RenderThread::run() {
  // The device is made before the first window asks, so a window's first frame waits only for
  // its own surface and renderer.
  ensureDevice();
  while (true) {
    // Read before anything is checked: a bump after this point ends the sleep below at once.
    const uint32_t seen = wake_->load(std::memory_order_acquire);
    loopPasses_.fetch_add(1, std::memory_order_relaxed);
    runCommands();
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    if (deviceLost_.exchange(false)) recoverDevice();
    // Without a device, retry only while some window waits for one.
    if (!context_ && !slots_.empty() && !ensureDevice()) {
      sleepUntil(retryDeviceAt_);
      continue;
    }

    // Surfaces that hand frames on after the GPU is done (shared memory) carry on here; one still
    // waiting on the GPU has the thread look again soon rather than sleep until woken.
    bool servicePending = false;
    for (auto& slot : slots_)
      if (slot->surface && slot->surface->service()) servicePending = true;

    const auto now = PaceClock::now();
    bool wanted = false;
    auto earliest = PaceClock::time_point::max();
    for (auto& slot : slots_) {
      if (!slot->surface || !slot->surface->readyForFrame() || !slot->renderer->needsFrame())
        continue;
      wanted = true;
      earliest = std::min(earliest, std::max(slot->due, busyGate_));
    }
    if (!wanted && servicePending) {
      sleepUntil(now + kServiceRetry);
      continue;
    }
    if (!wanted) {
      // No frame will come to end a recovery on; the lost device need not wait for one.
      if (retired_) onShortLivedThread([&] { retired_.reset(); });
      // Nor to count down the memory return on: a settled wallpaper draws one frame per device.
      // The last frame has finished on the GPU, so what it released can go now.
      if (returnMemoryFrames_ > 0 && context_) {
        returnMemoryFrames_ = 0;
        gpu::reduceMemoryUsage(context_->device());
        returnFreedHeap();
      }
      wake_->wait(seen, std::memory_order_acquire);
      continue;
    }
    if (earliest > now) {
      sleepUntil(earliest);
      continue;
    }

    const auto start = now;
    frameCpuMs_ = 0;
    for (auto& slot : slots_) {
      slot->inTick = slot->surface && slot->due <= now && slot->surface->readyForFrame() &&
                     slot->renderer->needsFrame();
      // A surface that gave no texture waits its interval too, rather than being asked again
      // at once.
      if (slot->inTick) renderSlot(*slot);
    }
    // The busy share counts until the GPU has finished this frame's work.
    context_->waitForQueue();
    for (auto& slot : slots_)
      if (slot->inTick) slot->surface->service();
    const auto done = PaceClock::now();
    if (retired_ || recovering_) finishRecovery(start, done);
    busyGate_ = nextFrameStart(start, done, PaceClock::duration::zero());
    const uint32_t capHz =
        options_.frameCapHz != nullptr ? options_.frameCapHz->load(std::memory_order_relaxed) : 0;
    for (auto& slot : slots_)
      if (slot->inTick)
        slot->due = nextFrameStart(start, done, cappedInterval(slot->interval, capHz));
    if (returnMemoryFrames_ > 0) {
      --returnMemoryFrames_;
      gpu::reduceMemoryUsage(context_->device());
      if (returnMemoryFrames_ == 0) returnFreedHeap();
    } else if (done - heapReturnedAt_ >= kHeapReturnInterval) {
      returnFreedHeap();
    }
  }

  for (auto& slot : slots_) slot->renderer->release();
  slots_.clear();
  context_.reset();
  retired_.reset();
}

}  // namespace qd::framework
