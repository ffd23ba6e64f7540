#pragma once
// Records everything the computer plays: a PulseAudio client on its own threaded main loop that
// captures the monitor source of the default sink as mono float32 at the sink's rate and hands
// every fragment to an AudioAnalyzer. The stream follows the default sink when the user switches
// output. Recording a monitor does not change what the user hears.
//
// Threads: start() and the destructor on the caller's thread (they take the main loop's lock and
// wait at most about a second); every callback runs on PulseAudio's main-loop thread, which is the
// analyser's audio thread; connected() and lostStatus() from any thread.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_analyzer.h"
#include "audio/audio_failure.h"

namespace qd::audio {

// Whether the analyser can take a capture at this rate (mono float32 at any rate PulseAudio
// allows).
bool captureRateSupported(std::uint32_t rate);

class PulseCapture {
 public:
  // Connects to the server, finds the default sink's monitor and starts recording it into a new
  // analyser, returned through analyzer. On failure returns nullptr, fills failure and leaves
  // nothing behind.
  static std::unique_ptr<PulseCapture> start(std::shared_ptr<AudioAnalyzer>* analyzer,
                                             AudioFailure* failure);
  ~PulseCapture();
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // 0 while connected; once the connection to the server is gone (the server exited or
  // crashed), the negated PulseAudio error that ended it. Never waits.
  std::int32_t lostStatus() const { return lostStatus_.load(std::memory_order_acquire); }
  bool connected() const { return lostStatus() == 0; }

 private:
  friend struct StartLookup;
  PulseCapture() = default;
  void finishLookup();
  bool waitFor(const std::atomic<bool>& done);
  bool createStream(const char* monitorSource);
  void releaseStream();
  void followDefaultSink();

  static void onContextState(pa_context* context, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onStreamRead(pa_stream* stream, std::size_t bytes, void* self);
  static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                      void* self);
  static void onDeadline(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                         void* self);
  static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                             std::uint32_t index, void* self);
  static void onFollowServerInfo(pa_context* context, const pa_server_info* info, void* self);
  static void onFollowSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_sample_spec spec_{};
  std::shared_ptr<AudioAnalyzer> analyzer_;  // the read callback's own reference

  // Main-loop thread, or the caller's thread while it holds the main loop's lock.
  pa_stream* stream_ = nullptr;
  pa_time_event* deadline_ = nullptr;
  pa_time_event* retry_ = nullptr;
  bool running_ = false;      // start() has finished; the stream is kept alive from here on
  std::string followedSink_;  // the sink whose monitor the stream records
  std::string startSink_, startMonitor_;
  std::uint32_t startRate_ = 0;
  int startLookupError_ = 0;

  // Set on the main-loop thread, read by the waiting caller and by connected().
  std::atomic<bool> contextSettled_{false};
  std::atomic<bool> streamSettled_{false};
  std::atomic<bool> lookupDone_{false};
  std::atomic<bool> deadlinePassed_{false};
  std::atomic<std::int32_t> lostStatus_{0};
};

}  // namespace qd::audio
