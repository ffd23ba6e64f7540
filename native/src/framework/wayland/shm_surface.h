#pragma once
// A layer surface's frames through shared memory. This runtime makes no Wayland surfaces, so the
// renderer draws into an offscreen texture as it does for `render`; the frame is copied into a
// mappable buffer, read back asynchronously, and copied into one of three reused wl_shm buffers
// that the compositor hands back with wl_buffer.release. A frame is drawn only once the
// compositor has asked for one (the frame callback of the previous commit).
//
// SurfaceLink is what the UI thread's layer surface and the render thread's ShmSurface share.
// The layer surface owns it and outlives the ShmSurface (RenderThread::detach waits), so the
// event handlers, which run on the UI thread, always find it alive.

#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/present_surface.h"
#include "gpu/readback.h"

namespace qd::framework {

struct SurfaceLink {
  static constexpr int kBuffers = 3;

  struct BufferSlot {
    SurfaceLink* link = nullptr;
    wl_buffer* buffer = nullptr;    // guarded by the link's mutex
    std::atomic<bool> busy{false};  // attached and not yet released
  };

  // `wake` wakes the render thread; what it wakes outlives the link.
  SurfaceLink(wl_display* display, wl_surface* surface, wl_shm* shm, std::function<void()> wake);

  // Any thread, `mutex` held: asks the compositor for a frame callback on the next commit.
  void requestFrameLocked();
  // Any thread: whether a frame callback has been asked for and not yet received, and for how
  // long.
  bool framePending() const { return frameAskedAt.load(std::memory_order_acquire) != 0; }
  std::chrono::steady_clock::duration framePendingFor() const;
  // Any thread.
  void wakeRenderer() const { wake(); }

  wl_display* const display;
  wl_surface* const surface;
  wl_shm* const shm;
  // Set once before any event can arrive and never changed, so the event handlers call it without
  // a lock or a copy.
  const std::function<void()> wake;

  // Serialises the surface's requests between the UI and render threads (a commit must not take
  // half of another thread's state) and guards the fields below it.
  std::mutex mutex;
  wl_callback* frameCallback = nullptr;  // the pending frame callback
  BufferSlot buffers[kBuffers];

  std::atomic<bool> configured{false};  // the first configure has been acknowledged
  std::atomic<int32_t> scale{1};        // the buffer scale for the next configure
  // Steady-clock nanoseconds when the pending frame callback was asked for; 0 when none is.
  std::atomic<int64_t> frameAskedAt{0};
  std::atomic<uint64_t> framesCommitted{0};
};

class ShmSurface final : public PresentSurface {
 public:
  ShmSurface(gpu::GpuContext& context, SurfaceLink& link, uint32_t pixelWidth,
             uint32_t pixelHeight);
  ~ShmSurface() override;
  ShmSurface(const ShmSurface&) = delete;
  ShmSurface& operator=(const ShmSurface&) = delete;

  void configure(uint32_t pixelWidth, uint32_t pixelHeight) override;
  // Lends the kept offscreen texture and its view: nothing is made per frame.
  bool acquire(Frame* frame) override;
  // The copy into the readback buffer, in the frame's own commands.
  void record(WGPUCommandEncoder encoder) override;
  // Asks for the readback, now that the copy has been submitted.
  void present() override;
  // The texture is read back in the renderer's own byte order, BGRA, which is XRGB8888 in
  // memory on this little-endian machine.
  WGPUTextureFormat format() const override { return WGPUTextureFormat_BGRA8UnormSrgb; }
  bool takesCopies() const override { return true; }
  bool readyForFrame() const override;
  bool service() override;

 private:
  enum class Readback { Idle, Mapping, Mapped, Failed };

  void allocate(uint32_t pixelWidth, uint32_t pixelHeight);
  void releaseShm();
  SurfaceLink::BufferSlot* freeBuffer() const;
  void commit(SurfaceLink::BufferSlot& slot);

  gpu::GpuContext& context_;
  SurfaceLink& link_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  int32_t scale_ = 1;
  uint32_t pitch_ = 0;  // of the readback rows
  std::unique_ptr<gpu::HeadlessTarget> target_;
  gpu::Handle<WGPUBuffer> staging_;
  std::atomic<Readback> readback_{Readback::Idle};
  void* shmMemory_ = nullptr;
  size_t shmBufferBytes_ = 0;
};

}  // namespace qd::framework
