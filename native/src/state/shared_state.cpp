/*
 * Each of audio, cadence and capture takes its own mutex only long enough to copy a value in or
 * out, and the pointer is packed into one atomic 64-bit word. Capture is a handshake: the path is
 * stored under its mutex before the flag is raised, and the taker checks the flag, takes the path,
 * then clears the flag.
 */
#include "state/shared_state.h"

#include <cmath>
#include <cstring>

namespace qd {

SharedState::SharedState(bool smokeMode, LiveAudioSource liveAudio)
    : startedAt(MonotonicClock::now()), forceActive(smokeMode), liveAudio_(liveAudio) {
  audioStoredAt_ = startedAt;
  // Room for far more stamps than a cadence window records, so the renderer never grows it.
  cadenceStamps_.reserve(4096);
}

void SharedState::storeAudio(const AudioSample& sample, Instant stampedAt) {
  AudioSample stored = sample;
  // Clamped before the lock is taken: NaN gives 0 and 1.3 gives 1, while the other fields are
  // stored as given.
  stored.brightness =
      std::isnan(sample.brightness) ? 0.0f : std::fmin(std::fmax(sample.brightness, 0.0f), 1.0f);
  std::lock_guard lock(audioMutex_);
  audio_ = stored;
  audioStoredAt_ = stampedAt;
}

void SharedState::resetAudio() {
  std::lock_guard lock(audioMutex_);
  audio_ = AudioSample{};
  audioStoredAt_ = startedAt;
}

AudioSample SharedState::audio(Instant* storedAt) const {
  std::lock_guard lock(audioMutex_);
  if (storedAt) *storedAt = audioStoredAt_;
  return audio_;
}

bool SharedState::liveAudio(AudioSample* out) const {
  // With no source, or with audio reactivity off, the source is not called; the caller then falls
  // back to the snapshot.
  if (liveAudio_ == nullptr || !audioReactive.load(std::memory_order_acquire)) return false;
  float live[AudioSample::kFloats];
  liveAudio_(live);
  *out = AudioSample::fromFloats(live);
  return true;
}

void SharedState::setPointer(std::optional<PointerPosition> position) {
  uint64_t word = kPointerAbsent;
  if (position) {
    uint32_t x, y;
    std::memcpy(&x, &position->x, 4);
    std::memcpy(&y, &position->y, 4);
    // x's bit pattern goes in the high half and y's in the low, so one release store publishes
    // both coordinates together.
    word = (uint64_t(x) << 32) | y;
  }
  pointer_.store(word, std::memory_order_release);
}

std::optional<PointerPosition> SharedState::pointer() const {
  const uint64_t word = pointer_.load(std::memory_order_acquire);
  if (word == kPointerAbsent) return std::nullopt;
  const uint32_t x = uint32_t(word >> 32), y = uint32_t(word);
  PointerPosition position;
  std::memcpy(&position.x, &x, 4);
  std::memcpy(&position.y, &y, 4);
  return position;
}

void SharedState::appendCadenceStamp(double milliseconds) {
  std::lock_guard lock(cadenceMutex_);
  cadenceStamps_.push_back(milliseconds);
}

std::vector<double> SharedState::cadenceStamps() const {
  std::lock_guard lock(cadenceMutex_);
  return cadenceStamps_;
}

void SharedState::clearCadenceStamps() {
  std::lock_guard lock(cadenceMutex_);
  cadenceStamps_.clear();
}

void SharedState::requestCapture(std::string path) {
  {
    std::lock_guard lock(captureMutex_);
    captureRequest_ = std::move(path);
  }
  // The flag is raised only after the path is stored, so a renderer that sees it set finds the
  // path ready.
  captureRequested.store(true);
  wakeRenderer();
}

std::optional<std::string> SharedState::takeCaptureRequest() {
  if (!captureRequested.load(std::memory_order_acquire)) return std::nullopt;
  std::optional<std::string> path;
  {
    std::lock_guard lock(captureMutex_);
    path = std::move(captureRequest_);
    captureRequest_.reset();
  }
  captureRequested.store(false);
  return path;
}

}  // namespace qd
