#include "state/shared_state.h"

#include <cmath>
#include <cstring>

namespace qd {
namespace {

uint32_t saturatingBeatCount(float value) {
  if (!(value > 0.0f)) return 0;  // negative and NaN
  if (value >= 4294967296.0f) return UINT32_MAX;
  return uint32_t(value);
}

}  // namespace

SharedState::SharedState(bool smokeMode)
    : startedAt(MonotonicClock::now()), forceActive(smokeMode) {
  audio_.storedAt = startedAt;
  // Room for far more stamps than a cadence window records, so the renderer never grows it.
  cadenceStamps_.reserve(4096);
}

void SharedState::storeAudio(const AudioSample& sample, Instant stampedAt) {
  AudioSnapshot snapshot;
  snapshot.beatCount = saturatingBeatCount(sample[0]);
  snapshot.beatStrength = sample[1];
  snapshot.beatPeriod = sample[2];
  snapshot.level = sample[3];
  snapshot.flux = sample[4];
  snapshot.brightness = std::isnan(sample[5]) ? 0.0f : std::fmin(std::fmax(sample[5], 0.0f), 1.0f);
  snapshot.storedAt = stampedAt;
  std::lock_guard lock(audioMutex_);
  audio_ = snapshot;
}

void SharedState::resetAudio() {
  AudioSnapshot snapshot;
  snapshot.storedAt = startedAt;
  std::lock_guard lock(audioMutex_);
  audio_ = snapshot;
}

AudioSnapshot SharedState::audio() const {
  std::lock_guard lock(audioMutex_);
  return audio_;
}

void SharedState::setPointer(std::optional<PointerPosition> position) {
  uint64_t word = kPointerAbsent;
  if (position) {
    uint32_t x, y;
    std::memcpy(&x, &position->x, 4);
    std::memcpy(&y, &position->y, 4);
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
