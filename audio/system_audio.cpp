#include "audio/system_audio.h"

#include <syslog.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "audio/audio_analyzer.h"
#include "audio/pulse_capture.h"

namespace qd::audio {
namespace {

void writeToSyslog(const std::string& line) {
  syslog(LOG_ERR, "%s", line.c_str());
}

struct SystemAudio {
  std::mutex lifecycleMutex;              // held by start, stop and status for their whole run
  std::unique_ptr<PulseCapture> capture;  // guarded by lifecycleMutex
  // The last failure line written since capture last ran or was stopped; guarded by
  // lifecycleMutex.
  std::string lastFailure;
  // Read by sample on the render thread: it takes its own reference, so a stop clearing the slot
  // cannot free the analyser under a reader.
  std::atomic<std::shared_ptr<AudioAnalyzer>> analyzer;
  std::atomic<FailureLogWriter> logWriter{&writeToSyslog};
};

SystemAudio& systemAudio() {
  // Never destroyed: a capture still running at exit must not be torn down by static destructors
  // racing the audio thread.
  static SystemAudio* const instance = new SystemAudio();
  return *instance;
}

void writeFailureLocked(SystemAudio& audio, const AudioFailure& failure) {
  std::string line = "Quillmere Dedad audio: " + failure.description();
  if (line == audio.lastFailure) return;
  audio.logWriter.load()(line);
  audio.lastFailure = std::move(line);
}

// A lost server shows as a failure of the connection stage, the one a start would fail at.
void reportLossLocked(SystemAudio& audio) {
  if (audio.capture && !audio.capture->connected()) {
    writeFailureLocked(audio, AudioFailure{kStageConnectServer, audio.capture->lostStatus()});
  }
}

void releaseLocked(SystemAudio& audio) {
  reportLossLocked(audio);
  audio.analyzer.store(nullptr);
  audio.capture.reset();
}

}  // namespace

FailureLogWriter setFailureLogWriter(FailureLogWriter writer) {
  return systemAudio().logWriter.exchange(writer != nullptr ? writer : &writeToSyslog);
}

}  // namespace qd::audio

using qd::audio::AudioAnalyzer;
using qd::audio::AudioFailure;

extern "C" int32_t quillmere_audio_start(void) {
  auto& audio = qd::audio::systemAudio();
  std::lock_guard lock(audio.lifecycleMutex);
  if (audio.capture) {
    if (audio.capture->connected()) return 0;
    qd::audio::releaseLocked(audio);  // the server went away: begin again from the connection
  }
  AudioFailure failure;
  std::shared_ptr<AudioAnalyzer> analyzer;
  audio.capture = qd::audio::PulseCapture::start(&analyzer, &failure);
  if (!audio.capture) {
    qd::audio::writeFailureLocked(audio, failure);
    return failure.status;
  }
  audio.lastFailure.clear();
  audio.analyzer.store(std::move(analyzer));
  return 0;
}

extern "C" void quillmere_audio_stop(void) {
  auto& audio = qd::audio::systemAudio();
  std::lock_guard lock(audio.lifecycleMutex);
  qd::audio::releaseLocked(audio);
  audio.lastFailure.clear();
}

extern "C" int32_t quillmere_audio_status(void) {
  auto& audio = qd::audio::systemAudio();
  std::unique_lock lock(audio.lifecycleMutex, std::try_to_lock);
  if (!lock.owns_lock() || !audio.capture) return 0;
  qd::audio::reportLossLocked(audio);
  return audio.capture->lostStatus();
}

extern "C" void quillmere_audio_sample(float* out) {
  if (out == nullptr) return;
  const std::shared_ptr<AudioAnalyzer> analyzer = qd::audio::systemAudio().analyzer.load();
  const qd::audio::AudioFrame frame = analyzer ? analyzer->snapshot() : qd::audio::AudioFrame{};
  out[0] = static_cast<float>(frame.sequence);
  out[1] = frame.strength;
  out[2] = frame.period;
  out[3] = frame.melodyEnergy;
  out[4] = frame.melodyFlux;
  out[5] = frame.melodyPitch;
}
