#pragma once
// The one render thread of the process. It owns the GPU device and serves every window surface:
// for each it asks needs-a-frame, renders through the surface's renderer, submits and presents,
// paced by the display's refresh rate and by its own busy share (framework/frame_pacing.h). When
// no surface needs a frame it sleeps on a wake word that other threads bump (SharedState's
// renderWake): no polling. On a lost device it releases every renderer, makes a new device on the
// instance and adapter it already has (a new instance only where the runtime refuses that),
// recreates the surfaces and prepares the renderers again; drawing goes on. The lost device
// itself is let go only after the first frame on the new one.
//
// Public calls come from any thread and never wait for a frame to render, except detach, which
// waits until the render thread has dropped the surface.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/frame_pacing.h"
#include "framework/present_surface.h"

namespace qd::framework {

struct SurfaceStats {
  uint64_t framesPresented = 0;
  uint32_t textureWidth = 0;  // of the last presented surface texture
  uint32_t textureHeight = 0;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
};

// One recovery from a lost device, stage by stage, in milliseconds.
struct RecoveryTimings {
  double lossToRecovery = 0;  // from the loss (a forced one: its start) to the recovery starting
  double releaseOld = 0;      // the renderers and surfaces of the lost device let go
  double newDevice = 0;       // the device, with a new instance and adapter on the fallback
  double surfaces = 0;
  double prepare = 0;        // the renderers' prepare: bake, buffers, modules, pipelines
  double firstFrameCpu = 0;  // the renderers recording the first frame
  double firstFrameGpu = 0;  // the rest of the first frame: submit, present, the GPU's work
  double total = 0;          // from the loss to the first frame done
  double retireOld = 0;      // the lost device released, after that frame
  bool keptAdapter = false;
};

class RenderThread {
 public:
  using SurfaceId = uint64_t;

  struct Options {
    // Tests: the runtime is taken to refuse a further device on the adapter after a loss.
    bool refuseAdapterReuse = false;
    // Most frames a second per surface, read before each frame is paced (0 = no cap); it must
    // outlive this object. Null: no cap.
    const std::atomic<uint32_t>* frameCapHz = nullptr;
  };

  // `wakeWord`: a word other threads bump and notify (SharedState::renderWake) to wake the
  // thread; it must outlive this object.
  explicit RenderThread(std::atomic<uint32_t>* wakeWord) : RenderThread(wakeWord, Options{}) {}
  RenderThread(std::atomic<uint32_t>* wakeWord, Options options);
  ~RenderThread();  // stops and joins; releases every renderer
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;

  // The surface is made on the render thread by `maker`, once per device.
  SurfaceId attach(PresentSurfaceMaker maker, uint32_t pixelWidth, uint32_t pixelHeight,
                   float scale, double refreshHz, std::unique_ptr<SurfaceRenderer> renderer);
  void detach(SurfaceId id);  // waits until the render thread has dropped it
  void resize(SurfaceId id, uint32_t pixelWidth, uint32_t pixelHeight, float scale);
  void setProperty(SurfaceId id, std::string key, int64_t value);
  // Tests: destroys the device; frames resume on a new one.
  void forceDeviceLoss();
  // Makes the thread look at its surfaces again: for a surface that has become ready for a frame.
  void wake() { wakeThread(); }

  uint64_t framesPresented() const { return framesPresented_.load(std::memory_order_relaxed); }
  // How many devices the thread has made (1 after start, +1 per recovery).
  uint64_t devicesCreated() const { return devicesCreated_.load(std::memory_order_relaxed); }
  // How many WebGPU instances (each with its adapter discovery) it has made for them.
  uint64_t instancesCreated() const { return instancesCreated_.load(std::memory_order_relaxed); }
  // The latest recovery whose first frame has been presented.
  std::optional<RecoveryTimings> lastRecovery() const;
  std::optional<SurfaceStats> stats(SurfaceId id) const;
  // Tests: how many times the loop has woken and looked at its surfaces.
  uint64_t loopPasses() const { return loopPasses_.load(std::memory_order_relaxed); }

 private:
  struct Slot;

  void post(std::function<void()> work);
  void wakeThread();
  void run();
  void runCommands();
  bool ensureDevice();
  bool makeDevice();
  static void onShortLivedThread(const std::function<void()>& work);
  void recoverDevice();
  void finishRecovery(PaceClock::time_point tickStart, PaceClock::time_point done);
  void markLoss();
  void makeSurface(Slot& slot);
  bool renderSlot(Slot& slot);
  void sleepUntil(PaceClock::time_point until);
  void returnUnusedMemory();
  void returnFreedHeap();

  std::atomic<uint32_t>* wake_;
  std::atomic<uint64_t> nextId_{1};
  std::atomic<uint64_t> framesPresented_{0};
  std::atomic<uint64_t> devicesCreated_{0};
  std::atomic<uint64_t> instancesCreated_{0};
  // When the latest loss was seen or forced, on PaceClock, in its ticks.
  std::atomic<PaceClock::rep> lossAt_{0};
  std::atomic<uint64_t> loopPasses_{0};
  // Set by the device-lost callback (any thread) and by forceDeviceLoss's command.
  std::atomic<bool> deviceLost_{false};

  std::mutex mutex_;
  std::condition_variable commandsPending_;
  std::vector<std::function<void()>> commands_;  // guarded by mutex_
  bool stop_ = false;                            // guarded by mutex_

  mutable std::mutex statsMutex_;
  std::map<SurfaceId, SurfaceStats> stats_;      // guarded by statsMutex_
  std::optional<RecoveryTimings> lastRecovery_;  // guarded by statsMutex_

  const Options options_;

  // Render thread only.
  std::unique_ptr<gpu::GpuContext> context_;
  // The lost device's context from a recovery until the new device's first frame: its adapter is
  // the one the new device is asked of, and its release stays off the way to that frame.
  std::unique_ptr<gpu::GpuContext> retired_;
  std::optional<RecoveryTimings> recovering_;  // filled while a recovery is under way
  double frameCpuMs_ = 0;                      // the renderers' share of the current tick
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::function<void()>> running_;  // the commands being run, swapped out whole
  PaceClock::time_point busyGate_{};            // no frame starts before this
  PaceClock::time_point retryDeviceAt_{};
  // Frames after which the device's unused memory is handed back (see returnUnusedMemory), and
  // then the heap's (returnFreedHeap).
  int returnMemoryFrames_ = 0;
  PaceClock::time_point heapReturnedAt_{};  // when returnFreedHeap last ran

  std::thread thread_;
};

}  // namespace qd::framework
