#include "audio/pulse_capture.h"

#include <utility>

namespace qd::audio {
namespace {

// start() gives the server this long in all, so a hung server never holds the caller longer than a
// second.
constexpr pa_usec_t kStartBudget = 800 * PA_USEC_PER_MSEC;
// After the stream fails while the server is still there (its source vanished), wait this long
// before recording the default sink's monitor again, so a source that keeps failing costs little.
constexpr pa_usec_t kStreamRetryDelay = 200 * PA_USEC_PER_MSEC;
// Tuned: two hops (about 21 ms at 48 kHz), the usual desktop quantum. A monitor's latency request
// applies to its sink, so asking for less would make the sink wake more often for the user's own
// playback; asking for more would show beats late.
constexpr std::uint32_t kFragmentBytes = 2 * AudioAnalyzer::kHop * sizeof(float);

constexpr const char* kApplicationName = "Quillmere Dedad";
constexpr const char* kStreamName = "Quillmere System Audio";

PulseCapture* from(void* self) {
  return static_cast<PulseCapture*>(self);
}

}  // namespace

bool captureRateSupported(std::uint32_t rate) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 1};
  return pa_sample_spec_valid(&spec) != 0;
}

// Lookups made once during start(), chained on the main-loop thread.
struct StartLookup {
  static void onServerInfo(pa_context* context, const pa_server_info* info, void* self) {
    auto* capture = from(self);
    if (info == nullptr || info->default_sink_name == nullptr || *info->default_sink_name == 0) {
      capture->startLookupError_ = info == nullptr ? pa_context_errno(context) : PA_ERR_NOENTITY;
      capture->finishLookup();
      return;
    }
    capture->startSink_ = info->default_sink_name;
    pa_operation* op = pa_context_get_sink_info_by_name(context, info->default_sink_name,
                                                        &StartLookup::onSinkInfo, self);
    if (op == nullptr) {
      capture->startLookupError_ = pa_context_errno(context);
      capture->finishLookup();
      return;
    }
    pa_operation_unref(op);
  }

  static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self) {
    auto* capture = from(self);
    if (capture->lookupDone_.load()) return;
    if (eol < 0) {
      capture->startLookupError_ = pa_context_errno(context);
    } else if (info != nullptr) {
      capture->startMonitor_ = info->monitor_source_name ? info->monitor_source_name : "";
      capture->startRate_ = info->sample_spec.rate;
      if (capture->startMonitor_.empty()) capture->startLookupError_ = PA_ERR_NOENTITY;
    } else if (capture->startMonitor_.empty() && capture->startLookupError_ == 0) {
      capture->startLookupError_ = PA_ERR_NOENTITY;
    }
    if (eol != 0 || info != nullptr) capture->finishLookup();
  }
};

void PulseCapture::finishLookup() {
  lookupDone_.store(true);
  pa_threaded_mainloop_signal(mainloop_, 0);
}

std::unique_ptr<PulseCapture> PulseCapture::start(std::shared_ptr<AudioAnalyzer>* analyzer,
                                                  AudioFailure* failure) {
  std::unique_ptr<PulseCapture> capture(new PulseCapture());
  auto fail = [&](const char* operation, int pulseError) {
    failure->operation = operation;
    failure->status = pulseError > 0 ? -pulseError : -PA_ERR_UNKNOWN;
    capture.reset();  // the destructor takes the lock itself
    return nullptr;
  };

  capture->mainloop_ = pa_threaded_mainloop_new();
  if (capture->mainloop_ == nullptr) return fail(kStageConnectServer, PA_ERR_INTERNAL);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(capture->mainloop_);
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kApplicationName);
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "sh.quillmere.dezaz");
  capture->context_ = pa_context_new_with_proplist(api, kApplicationName, properties);
  pa_proplist_free(properties);
  if (capture->context_ == nullptr) return fail(kStageConnectServer, PA_ERR_INTERNAL);
  pa_context_set_state_callback(capture->context_, &PulseCapture::onContextState, capture.get());
  // No autospawn: without a running server the start fails and the menu says so.
  if (pa_context_connect(capture->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(kStageConnectServer, pa_context_errno(capture->context_));
  }

  pa_threaded_mainloop_lock(capture->mainloop_);
  capture->deadline_ = pa_context_rttime_new(capture->context_, pa_rtclock_now() + kStartBudget,
                                             &PulseCapture::onDeadline, capture.get());
  if (pa_threaded_mainloop_start(capture->mainloop_) < 0) {
    pa_threaded_mainloop_unlock(capture->mainloop_);
    return fail(kStageConnectServer, PA_ERR_INTERNAL);
  }
  // Everything below runs under the main loop's lock; waits release it while they sleep.
  struct Unlock {
    pa_threaded_mainloop* mainloop;
    ~Unlock() {
      if (mainloop) pa_threaded_mainloop_unlock(mainloop);
    }
  } unlock{capture->mainloop_};
  auto failLocked = [&](const char* operation, int pulseError) {
    pa_threaded_mainloop_unlock(std::exchange(unlock.mainloop, nullptr));
    return fail(operation, pulseError);
  };
  auto errorOr = [&](int fallback) {
    const int error = pa_context_errno(capture->context_);
    if (capture->deadlinePassed_.load() && error == PA_OK) return static_cast<int>(PA_ERR_TIMEOUT);
    return error != PA_OK ? error : fallback;
  };

  if (!capture->waitFor(capture->contextSettled_) || !capture->connected()) {
    return failLocked(kStageConnectServer, errorOr(PA_ERR_CONNECTIONREFUSED));
  }

  pa_operation* op =
      pa_context_get_server_info(capture->context_, &StartLookup::onServerInfo, capture.get());
  if (op == nullptr) return failLocked(kStageReadFormat, errorOr(PA_ERR_UNKNOWN));
  pa_operation_unref(op);
  if (!capture->waitFor(capture->lookupDone_) || capture->startLookupError_ != 0) {
    return failLocked(kStageReadFormat, capture->startLookupError_ != 0 ? capture->startLookupError_
                                                                        : errorOr(PA_ERR_UNKNOWN));
  }

  if (!captureRateSupported(capture->startRate_)) {
    return failLocked(kStageUnsupportedFormat, PA_ERR_NOTSUPPORTED);
  }
  capture->spec_ = pa_sample_spec{PA_SAMPLE_FLOAT32NE, capture->startRate_, 1};
  capture->analyzer_ = AudioAnalyzer::create(capture->startRate_);
  if (!capture->analyzer_) return failLocked(kStageCreateStream, PA_ERR_INTERNAL);

  if (!capture->createStream(capture->startMonitor_.c_str())) {
    const bool created = capture->stream_ != nullptr;
    return failLocked(created ? kStageConnectStream : kStageCreateStream, errorOr(PA_ERR_UNKNOWN));
  }
  if (!capture->waitFor(capture->streamSettled_) ||
      pa_stream_get_state(capture->stream_) != PA_STREAM_READY) {
    return failLocked(kStageStartReading, errorOr(PA_ERR_UNKNOWN));
  }
  capture->followedSink_ = capture->startSink_;

  api->time_free(capture->deadline_);
  capture->deadline_ = nullptr;
  // Default-sink changes arrive as server events; the stream then moves to the new monitor.
  pa_context_set_subscribe_callback(capture->context_, &PulseCapture::onSubscription,
                                    capture.get());
  op = pa_context_subscribe(capture->context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
  if (op != nullptr) pa_operation_unref(op);
  // The default may have changed between the lookup and the subscription.
  capture->followDefaultSink();
  capture->running_ = true;

  *analyzer = capture->analyzer_;
  return capture;
}

PulseCapture::~PulseCapture() {
  if (mainloop_ == nullptr) return;
  pa_threaded_mainloop_lock(mainloop_);
  running_ = false;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
  if (deadline_) api->time_free(deadline_);
  if (retry_) api->time_free(retry_);
  deadline_ = retry_ = nullptr;
  releaseStream();
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_unlock(mainloop_);
  pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);
}

bool PulseCapture::waitFor(const std::atomic<bool>& done) {
  while (!done.load() && !deadlinePassed_.load() && connected()) {
    pa_threaded_mainloop_wait(mainloop_);
  }
  return done.load();
}

bool PulseCapture::createStream(const char* monitorSource) {
  stream_ = pa_stream_new(context_, kStreamName, &spec_, nullptr);
  if (stream_ == nullptr) return false;
  streamSettled_.store(false);
  pa_stream_set_state_callback(stream_, &PulseCapture::onStreamState, this);
  pa_stream_set_read_callback(stream_, &PulseCapture::onStreamRead, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = kFragmentBytes;
  // Not inhibiting auto-suspend: listening must not keep an idle sound card awake.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
  return pa_stream_connect_record(stream_, monitorSource, &attributes, flags) == 0;
}

void PulseCapture::releaseStream() {
  if (stream_ == nullptr) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  const pa_stream_state_t state = pa_stream_get_state(stream_);
  if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

void PulseCapture::followDefaultSink() {
  pa_operation* op = pa_context_get_server_info(context_, &PulseCapture::onFollowServerInfo, this);
  if (op != nullptr) pa_operation_unref(op);
}

void PulseCapture::onContextState(pa_context* context, void* self) {
  auto* capture = from(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      capture->contextSettled_.store(true);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      // A server that dies mid-capture usually leaves "connection terminated"; anything else the
      // context names is passed on as it is.
      const int error = pa_context_errno(context);
      capture->lostStatus_.store(-(error != PA_OK ? error : PA_ERR_CONNECTIONTERMINATED),
                                 std::memory_order_release);
      capture->contextSettled_.store(true);
      break;
    }
    default:
      return;
  }
  pa_threaded_mainloop_signal(capture->mainloop_, 0);
}

void PulseCapture::onStreamState(pa_stream* stream, void* self) {
  auto* capture = from(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    capture->streamSettled_.store(true);
    pa_threaded_mainloop_signal(capture->mainloop_, 0);
  }
  if (state != PA_STREAM_FAILED || !capture->running_ || capture->retry_ != nullptr) return;
  if (pa_context_get_state(capture->context_) != PA_CONTEXT_READY) return;
  // The recorded source went away under a live server: record the default monitor again soon.
  capture->retry_ = pa_context_rttime_new(capture->context_, pa_rtclock_now() + kStreamRetryDelay,
                                          &PulseCapture::onRetry, self);
}

void PulseCapture::onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                           void* self) {
  auto* capture = from(self);
  api->time_free(event);
  capture->retry_ = nullptr;
  capture->releaseStream();
  capture->followedSink_.clear();
  capture->followDefaultSink();
}

void PulseCapture::onStreamRead(pa_stream* stream, std::size_t, void* self) {
  AudioAnalyzer& analyzer = *from(self)->analyzer_;
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0) {
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // A null pointer with a size is a hole in the stream: nothing to analyse, but it must be
    // dropped.
    if (data != nullptr) analyzer.process(static_cast<const float*>(data), bytes / sizeof(float));
    pa_stream_drop(stream);
  }
}

void PulseCapture::onDeadline(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                              void* self) {
  auto* capture = from(self);
  api->time_free(event);
  capture->deadline_ = nullptr;
  capture->deadlinePassed_.store(true);
  pa_threaded_mainloop_signal(capture->mainloop_, 0);
}

void PulseCapture::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                                  void* self) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
    from(self)->followDefaultSink();
  }
}

void PulseCapture::onFollowServerInfo(pa_context* context, const pa_server_info* info, void* self) {
  auto* capture = from(self);
  if (info == nullptr || info->default_sink_name == nullptr) return;
  if (capture->stream_ != nullptr && capture->followedSink_ == info->default_sink_name) return;
  pa_operation* op = pa_context_get_sink_info_by_name(context, info->default_sink_name,
                                                      &PulseCapture::onFollowSinkInfo, self);
  if (op != nullptr) pa_operation_unref(op);
}

void PulseCapture::onFollowSinkInfo(pa_context* context, const pa_sink_info* info, int eol,
                                    void* self) {
  auto* capture = from(self);
  if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr || !capture->running_) {
    return;
  }
  if (capture->stream_ == nullptr) {
    // The old stream failed: a new one on the new monitor, feeding the same analyser.
    if (!capture->createStream(info->monitor_source_name)) {
      capture->releaseStream();
      return;
    }
  } else if (capture->followedSink_ != info->name) {
    // Moving keeps the stream's own format; the server resamples if the new sink runs at another
    // rate, so the analyser's rate stays right.
    pa_operation* op =
        pa_context_move_source_output_by_name(context, pa_stream_get_index(capture->stream_),
                                              info->monitor_source_name, nullptr, nullptr);
    if (op == nullptr) return;
    pa_operation_unref(op);
  }
  capture->followedSink_ = info->name;
}

}  // namespace qd::audio
