#pragma once
// The one record that crosses threads: the UI thread, the renderer, the pointer thread or smoke
// driver, and the audio feeder each hold a reference. Flags are atomics; every other field has
// its own mutex, held only while one value is copied in or out, so no code holds two locks.
// Every field says who writes it; the renderer is the render thread's DezazPipeline.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/scene_inputs.h"

namespace qd {

// The monotonic clock: it does not advance while the machine sleeps.
using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

// Where live audio comes from: a function with quillmere_audio_sample's contract (six floats into
// `out`, never waiting on the audio thread). The shell hands it over; the renderer only calls it.
using LiveAudioSource = void (*)(float* out);

class SharedState {
 public:
  // `liveAudio` (may be null: the snapshot is then the only audio) is fixed for the record's life.
  explicit SharedState(bool smokeMode = false, LiveAudioSource liveAudio = nullptr);

  const Instant startedAt;

  std::atomic<uint64_t> framesRendered{0};   // renderer: +1 per frame (relaxed)
  std::atomic<uint64_t> capturesWritten{0};  // renderer: +1 per PNG written

  // Audio snapshot, guarded by its own mutex; written by the audio policy (UI thread: the idle
  // sample when capture stops), the smoke run's audio feeder and the offline renderer's scenario.
  // Storing clamps brightness to 0..1 (NaN gives 0) and stamps now.
  void storeAudio(const AudioSample& sample) { storeAudio(sample, MonotonicClock::now()); }
  // Stamped with a given instant (the offline renderer's simulated clock).
  void storeAudio(const AudioSample& sample, Instant stampedAt);
  void resetAudio();  // back to the initial value, stamped startedAt
  // The snapshot and, when asked, the instant it was stored, copied together.
  AudioSample audio(Instant* storedAt = nullptr) const;
  // The renderer: while audioReactive is set and a live source was given, the analyser's sample
  // of this moment; otherwise false, and the snapshot is the sample.
  bool liveAudio(AudioSample* out) const;

  // Pointer as one 64-bit word, written and read whole without a lock: all bits set = absent.
  // Written by the pointer thread, or the smoke driver and the offline renderer's scenario.
  void setPointer(std::optional<PointerPosition> position);
  std::optional<PointerPosition> pointer() const;

  // Cadence timestamps (ms since startedAt), appended by the renderer while recordCadence is set.
  void appendCadenceStamp(double milliseconds);
  std::vector<double> cadenceStamps() const;
  void clearCadenceStamps();

  // Capture handshake: the smoke run stores the path, then raises captureRequested; the renderer
  // reads the flag (acquire), takes the path and clears the flag.
  void requestCapture(std::string path);
  std::optional<std::string> takeCaptureRequest();

  // The last rendered surface's size and scale, stored by the renderer after every frame (each
  // on its own, relaxed: readers want a recent size, not the three of one frame); read by the
  // metrics sampler and the smoke run's report.
  std::atomic<uint32_t> pixelWidth{0};
  std::atomic<uint32_t> pixelHeight{0};
  std::atomic<float> scaleFactor{1.0f};

  // The render thread sleeps on this word while no surface needs a frame. Whoever changes what
  // needs-a-frame answers (the render gate, the smoke run's forceActive, a capture request, a
  // property change) calls wakeRenderer() after the change.
  void wakeRenderer() {
    renderWake.fetch_add(1, std::memory_order_release);
    renderWake.notify_all();
  }
  std::atomic<uint32_t> renderWake{0};

  // Most frames a second each wallpaper may draw; 0 = as many as the display takes. Written by
  // the power policy (UI thread), read by the render thread's pacing.
  std::atomic<uint32_t> frameCapHz{0};

  // Written by the render gate (UI thread) from shouldRender, then wakeRenderer(); read by the
  // renderer's needs-a-frame and the pointer thread.
  std::atomic<bool> renderActive{true};
  // Render whatever the gate says: set at construction in a smoke run; written by the smoke
  // driver around its checks and by the offline renderer before its frames, then wakeRenderer().
  std::atomic<bool> forceActive;
  // Written by the audio policy (UI thread): set after capture has started, cleared before it
  // stops, so the renderer never samples a stopped capture. Never set in a smoke run.
  std::atomic<bool> audioReactive{false};
  // Written by the smoke driver around its cadence window; the renderer appends a stamp per
  // frame while it is set.
  std::atomic<bool> recordCadence{false};
  // See the capture handshake above.
  std::atomic<bool> captureRequested{false};

 private:
  static constexpr uint64_t kPointerAbsent = ~uint64_t(0);

  const LiveAudioSource liveAudio_;
  mutable std::mutex audioMutex_;
  AudioSample audio_;      // guarded by audioMutex_
  Instant audioStoredAt_;  // guarded by audioMutex_
  std::atomic<uint64_t> pointer_{kPointerAbsent};
  mutable std::mutex cadenceMutex_;
  std::vector<double> cadenceStamps_;  // guarded by cadenceMutex_
  std::mutex captureMutex_;
  std::optional<std::string> captureRequest_;  // guarded by captureMutex_
};

}  // namespace qd
