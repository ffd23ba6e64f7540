/*
 * Carries rendered frames from a GPU texture to the compositor through shared memory. ShmSurface
 * allocates an offscreen target, a mappable staging buffer and one memfd pool split into
 * SurfaceLink::kBuffers wl_shm buffers. record copies the texture into staging, and present starts
 * an asynchronous map. service then copies the mapped rows into a free buffer and commits it. The
 * frame-done and buffer-release handlers clear the link's pending state under its mutex and wake
 * the renderer, which is how readyForFrame opens again. readback_ moves from Idle to Mapping, then
 * to Mapped or Failed, and back to Idle.
 */
#include "framework/wayland/shm_surface.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/log.h"

namespace qd::framework {
namespace {

// The unit of frameAskedAt, where 0 is kept to mean no callback pending.
int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void onFrameDone(void* data, wl_callback* callback, uint32_t) {
  auto* link = static_cast<SurfaceLink*>(data);
  {
    std::lock_guard lock(link->mutex);
    // Clears frameCallback only if it still names this callback; the one that fired is destroyed
    // either way.
    if (link->frameCallback == callback) link->frameCallback = nullptr;
    wl_callback_destroy(callback);
    // Zero marks no callback pending, which readyForFrame, probeVisibility and framePendingFor all
    // test.
    link->frameAskedAt.store(0, std::memory_order_release);
  }
  link->wakeRenderer();
}

const wl_callback_listener kFrameListener = {&onFrameDone};

void onBufferRelease(void* data, wl_buffer* buffer) {
  auto* slot = static_cast<SurfaceLink::BufferSlot*>(data);
  {
    std::lock_guard lock(slot->link->mutex);
    // A buffer of an earlier size, already destroyed on the render thread, frees nothing.
    if (slot->buffer != buffer) return;
    // The slot becomes reusable and freeBuffer can hand it out again.
    slot->busy.store(false, std::memory_order_release);
  }
  // The wake happens after the lock is dropped, so the woken thread can take the mutex at once.
  slot->link->wakeRenderer();
}

const wl_buffer_listener kBufferListener = {&onBufferRelease};

}  // namespace

SurfaceLink::SurfaceLink(wl_display* display, wl_surface* surface, wl_shm* shm,
                         std::function<void()> wake)
    : display(display), surface(surface), shm(shm), wake(std::move(wake)) {
  // Each slot points back at its link so the release handler, given only the slot, reaches the
  // mutex and the wake.
  for (BufferSlot& slot : buffers) slot.link = this;
}

void SurfaceLink::requestFrameLocked() {
  // At most one frame callback at a time: asking again while one is pending does nothing.
  if (frameCallback != nullptr) return;
  frameCallback = wl_surface_frame(surface);
  wl_callback_add_listener(frameCallback, &kFrameListener, this);
  frameAskedAt.store(steadyNanoseconds(), std::memory_order_release);
}

std::chrono::steady_clock::duration SurfaceLink::framePendingFor() const {
  const int64_t askedAt = frameAskedAt.load(std::memory_order_acquire);
  if (askedAt == 0) return {};
  return std::chrono::nanoseconds(steadyNanoseconds() - askedAt);
}

ShmSurface::ShmSurface(gpu::GpuContext& context, SurfaceLink& link, uint32_t pixelWidth,
                       uint32_t pixelHeight)
    : context_(context), link_(link) {
  allocate(pixelWidth, pixelHeight);
}

ShmSurface::~ShmSurface() {
  if (readback_.load() == Readback::Mapped) wgpuBufferUnmap(staging_.get());
  releaseShm();
}

void ShmSurface::configure(uint32_t pixelWidth, uint32_t pixelHeight) {
  // Any readback in flight is dropped, so the first frame at the new size starts a fresh one
  // against the new staging buffer.
  if (readback_.load() == Readback::Mapped) wgpuBufferUnmap(staging_.get());
  readback_.store(Readback::Idle);
  releaseShm();
  allocate(pixelWidth, pixelHeight);
}

void ShmSurface::allocate(uint32_t pixelWidth, uint32_t pixelHeight) {
  // Sides are raised to at least 1, so a 0x0 request still yields valid texture and buffer sizes.
  width_ = std::max<uint32_t>(pixelWidth, 1);
  height_ = std::max<uint32_t>(pixelHeight, 1);
  scale_ = std::max(link_.scale.load(), 1);
  target_ = std::make_unique<gpu::HeadlessTarget>(context_, width_, height_, format());
  // The readback rows are padded by gpu::paddedBytesPerRow and can be wider than width*4; service
  // strips the padding.
  pitch_ = gpu::paddedBytesPerRow(width_, format());
  WGPUBufferDescriptor desc = {};
  desc.label = gpu::toStringView("quillmere.shm_readback");
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  desc.size = uint64_t(pitch_) * height_;
  staging_.reset(wgpuDeviceCreateBuffer(context_.device(), &desc));

  // The shm buffers are tightly packed at 4 bytes per pixel: 1920x1080 gives stride 7680, 8294400
  // bytes per buffer, and three times that for the pool.
  const int32_t stride = int32_t(width_ * 4);
  shmBufferBytes_ = size_t(stride) * height_;
  const size_t poolBytes = shmBufferBytes_ * SurfaceLink::kBuffers;
  const int fd = memfd_create("quillmere-wallpaper", MFD_CLOEXEC);
  // On failure shmMemory_ stays null, so readyForFrame and acquire refuse and nothing is drawn at
  // this size.
  if (fd < 0 || ftruncate(fd, off_t(poolBytes)) != 0) {
    log::target(log::kGpuTarget)->error("no shared memory for the wallpaper: {}", strerror(errno));
    if (fd >= 0) close(fd);
    return;
  }
  void* memory = mmap(nullptr, poolBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    log::target(log::kGpuTarget)->error("cannot map the wallpaper's shared memory");
    close(fd);
    return;
  }
  shmMemory_ = memory;
  // The lock covers the slots' buffer pointers, which onBufferRelease compares against.
  std::lock_guard lock(link_.mutex);
  wl_shm_pool* pool = wl_shm_create_pool(link_.shm, fd, int32_t(poolBytes));
  for (int i = 0; i < SurfaceLink::kBuffers; ++i) {
    SurfaceLink::BufferSlot& slot = link_.buffers[i];
    // Slot i starts i buffer lengths into the pool.
    slot.buffer = wl_shm_pool_create_buffer(pool, int32_t(shmBufferBytes_ * i), int32_t(width_),
                                            int32_t(height_), stride, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(slot.buffer, &kBufferListener, &slot);
    slot.busy.store(false);
  }
  // The buffers keep the pool's memory; the pool object and the descriptor are not needed.
  wl_shm_pool_destroy(pool);
  close(fd);
}

void ShmSurface::releaseShm() {
  {
    std::lock_guard lock(link_.mutex);
    for (SurfaceLink::BufferSlot& slot : link_.buffers) {
      // Under the mutex so onBufferRelease never sees a half-replaced slot.
      if (slot.buffer) wl_buffer_destroy(slot.buffer);
      slot.buffer = nullptr;
      slot.busy.store(false);
    }
  }
  // Unmapped with the same length it was mapped with; shmBufferBytes_ changes only in allocate,
  // after this.
  if (shmMemory_) munmap(shmMemory_, shmBufferBytes_ * SurfaceLink::kBuffers);
  shmMemory_ = nullptr;
}

// Returns the first slot the compositor has released, or null when all three are attached.
SurfaceLink::BufferSlot* ShmSurface::freeBuffer() const {
  for (SurfaceLink::BufferSlot& slot : link_.buffers)
    if (!slot.busy.load(std::memory_order_acquire)) return &slot;
  return nullptr;
}

bool ShmSurface::readyForFrame() const {
  // Each condition service needs to finish a frame: shared memory, a configure, no outstanding
  // frame callback, no readback in progress, and a buffer to copy into.
  return shmMemory_ != nullptr && link_.configured.load(std::memory_order_acquire) &&
         !link_.framePending() && readback_.load() == Readback::Idle && freeBuffer() != nullptr;
}

bool ShmSurface::acquire(Frame* frame) {
  if (!shmMemory_) return false;
  frame->kept = target_->texture();
  frame->keptView = target_->view();
  frame->width = width_;
  frame->height = height_;
  return true;
}

void ShmSurface::record(WGPUCommandEncoder encoder) {
  WGPUTexelCopyTextureInfo source = {};
  source.texture = target_->texture();
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination = {};
  destination.buffer = staging_.get();
  // The padded pitch matches the staging buffer, whose size is pitch_ times height_.
  destination.layout.bytesPerRow = pitch_;
  destination.layout.rowsPerImage = height_;
  const WGPUExtent3D extent = {width_, height_, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
}

void ShmSurface::present() {
  // Stored before the map is requested, so the callback's Mapped or Failed is never overwritten by
  // this store.
  readback_.store(Readback::Mapping);
  WGPUBufferMapCallbackInfo callback = {};
  // In this mode the callback runs only inside wgpuInstanceProcessEvents, which service calls.
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* self, void*) {
    static_cast<ShmSurface*>(self)->readback_.store(
        status == WGPUMapAsyncStatus_Success ? Readback::Mapped : Readback::Failed);
  };
  callback.userdata1 = this;
  wgpuBufferMapAsync(staging_.get(), WGPUMapMode_Read, 0, size_t(pitch_) * height_, callback);
}

bool ShmSurface::service() {
  // Polls the GPU once and returns true only while the map is still pending.
  if (readback_.load() == Readback::Mapping) {
    wgpuInstanceProcessEvents(context_.instance());
    if (readback_.load() == Readback::Mapping) return true;
  }
  // A failed map drops this frame and returns to Idle so the next frame can start.
  if (readback_.load() == Readback::Failed) {
    readback_.store(Readback::Idle);
    return false;
  }
  if (readback_.load() != Readback::Mapped) return false;
  // Every buffer still with the compositor: its release wakes the thread to try again.
  SurfaceLink::BufferSlot* slot = freeBuffer();
  if (slot == nullptr || shmMemory_ == nullptr) return false;
  const auto* rows = static_cast<const uint8_t*>(
      wgpuBufferGetConstMappedRange(staging_.get(), 0, size_t(pitch_) * height_));
  // The slot's index picks its region in the pool: slot 2 starts at 2 * shmBufferBytes_.
  auto* pixels = static_cast<uint8_t*>(shmMemory_) + shmBufferBytes_ * size_t(slot - link_.buffers);
  const size_t rowBytes = size_t(width_) * 4;
  // Unpadded rows copy in one block; otherwise each row is copied alone and its padding tail left
  // behind.
  if (rowBytes == pitch_) {
    std::memcpy(pixels, rows, rowBytes * height_);
  } else {
    for (uint32_t y = 0; y < height_; ++y)
      std::memcpy(pixels + rowBytes * y, rows + size_t(pitch_) * y, rowBytes);
  }
  // Unmapped before Idle so the next copy into staging finds the buffer unmapped.
  wgpuBufferUnmap(staging_.get());
  readback_.store(Readback::Idle);
  commit(*slot);
  return false;
}

void ShmSurface::commit(SurfaceLink::BufferSlot& slot) {
  {
    std::lock_guard lock(link_.mutex);
    // The slot stays busy until the compositor's release event clears it.
    slot.busy.store(true, std::memory_order_release);
    wl_surface_attach(link_.surface, slot.buffer, 0, 0);
    // The compositor divides the buffer by this scale: 2560x1440 pixels at scale 2 cover 1280x720
    // points.
    wl_surface_set_buffer_scale(link_.surface, scale_);
    wl_surface_damage_buffer(link_.surface, 0, 0, int32_t(width_), int32_t(height_));
    // The callback asked for in this same commit is what readyForFrame waits for before the next
    // frame.
    link_.requestFrameLocked();
    wl_surface_commit(link_.surface);
  }
  // probeVisibility reads this count to know a buffer is attached before it commits a damage-only
  // probe.
  link_.framesCommitted.fetch_add(1, std::memory_order_relaxed);
  wl_display_flush(link_.display);
}

}  // namespace qd::framework
