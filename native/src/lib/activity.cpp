/*
 * Runs the UI-thread policies: a 50 ms loop drains the atomic activity flags into signals, effects
 * mirror render and power state into SharedState, an audio policy starts, stops, watches and
 * reconnects capture, a re-pin effect schedules window pins and a sampler publishes process
 * figures. Constructors register scheduler tasks or reactive effects. Effects re-run when a signal
 * they read with get() changes, while peek() reads subscribe nothing. The classes that keep task
 * ids cancel them in their destructors, so no task capturing `this` runs after its object is gone.
 */
#include "lib/activity.h"

#include <atomic>
#include <utility>

#include "audio/audio_failure.h"

namespace qd {

namespace {
// Same value as ActivityFlags::kNoEvent: swapping it in marks an event as consumed, and only 0 or
// 1 is acted on.
constexpr uint8_t kNoEvent = 255;
}

ActivityLoop::ActivityLoop(framework::Scheduler& scheduler, AppSignals& signals,
                           ActivityFlags& flags, std::function<bool()> anyWallpaperVisible,
                           std::function<void()> requestQuit)
    : scheduler_(scheduler),
      signals_(signals),
      flags_(flags),
      anyWallpaperVisible_(std::move(anyWallpaperVisible)),
      requestQuit_(std::move(requestQuit)) {
  // Runs until the destructor cancels it.
  tickTask_ = scheduler_.every(kActivityTick, [this] { tick(); });
}

ActivityLoop::~ActivityLoop() {
  scheduler_.cancel(tickTask_);
  scheduler_.cancel(pauseTimer_);
}

void ActivityLoop::tick() {
  constexpr auto kOrder = std::memory_order_acq_rel;
  // Checked first; once quit is requested, the other flags are left unconsumed.
  if (flags_.quitRequested.load(std::memory_order_acquire)) {
    requestQuit_();
    return;
  }

  // A simulated switch waits for the next tick when a real one is consumed in this tick.
  bool switched = flags_.activityChanged.exchange(false, kOrder);
  if (!switched) switched = flags_.simulateSwitch.exchange(false, kOrder);
  // The flag is consumed even while asleep, so a switch during sleep starts no pause.
  if (switched && signals_.awake.get()) startSwitchPause();

  if (flags_.occlusionChanged.exchange(false, kOrder)) {
    // Visibility is asked of the platform only after an occlusion event, not on every tick.
    signals_.wallpaperVisible.set(anyWallpaperVisible_());
  }

  const uint8_t lock = flags_.lockEvent.exchange(kNoEvent, kOrder);
  // kNoEvent leaves screenLocked as it was; 1 sets it true, 0 sets it false.
  if (lock == 1 || lock == 0) signals_.screenLocked.set(lock == 1);

  const uint8_t sleep = flags_.sleepEvent.exchange(kNoEvent, kOrder);
  if (sleep == 1 || sleep == 0) signals_.systemAsleep.set(sleep == 1);
}

void ActivityLoop::startSwitchPause() {
  signals_.switchPause.set(true);
  // Example: a switch at 0 ms takes generation 1 and one at 100 ms takes 2. Timer 1 is cancelled,
  // and timer 2 clears the pause at 280 ms. A late timer 1 would fail the generation check.
  const uint64_t generation = ++switchGeneration_;
  scheduler_.cancel(pauseTimer_);
  pauseTimer_ = scheduler_.after(kSwitchPause, [this, generation] {
    if (switchGeneration_ == generation) signals_.switchPause.set(false);
  });
}

// previous_ starts true, so a first run with shouldRender true raises no epoch; only a
// false-to-true change does. peek() keeps the effect from subscribing to the epoch it writes.
RenderGate::RenderGate(AppSignals& signals, SharedState& state)
    : effect_([this, &signals, &state] {
        const bool shouldRender = signals.shouldRender.get();
        state.renderActive.store(shouldRender, std::memory_order_seq_cst);
        state.wakeRenderer();
        if (shouldRender && !previous_) signals.resumeEpoch.set(signals.resumeEpoch.peek() + 1);
        previous_ = shouldRender;
      }) {}

// effect_ is declared last, so it first runs with every member it uses already built; its get()
// reads re-run the policy when awake or audioEnabled changes.
AudioPolicy::AudioPolicy(framework::Scheduler& scheduler, AppSignals& signals, SharedState& state,
                         AudioControl audio, bool smokeMode)
    : scheduler_(scheduler),
      signals_(signals),
      state_(state),
      audio_(std::move(audio)),
      smokeMode_(smokeMode),
      effect_([this] { run(signals_.awake.get(), signals_.audioEnabled.get()); }) {}

AudioPolicy::~AudioPolicy() {
  scheduler_.cancel(watchTask_);
  scheduler_.cancel(reconnectTask_);
}

void AudioPolicy::runAgain() {
  // Menu actions run outside any effect, so these reads subscribe nothing.
  run(signals_.awake.get(), signals_.audioEnabled.peek());
}

void AudioPolicy::run(bool awake, bool enabled) {
  // Turning audio off ends the 3 s reconnect attempts whether or not capture is running.
  if (!enabled) endReconnecting();
  if (awake && enabled) {
    if (!running_) start();
  } else if (running_) {
    stop();
  }
}

void AudioPolicy::start() {
  const int32_t code = audio_.start();
  signals_.audioStatus.set(static_cast<uint32_t>(code));
  // On failure, running_ stays false and no watch task starts; reconnect attempts go on unless the
  // failure is a permission one.
  if (code != 0) {
    if (audio::audioFailureKind(code) == audio::AudioFailureKind::Permission) endReconnecting();
    return;
  }
  running_ = true;
  endReconnecting();
  // In a smoke run the renderer keeps to the scripted snapshot even when capture runs.
  state_.audioReactive.store(!smokeMode_, std::memory_order_seq_cst);
  watchTask_ = scheduler_.every(kAudioWatchPeriod, [this] { watch(); });
}

void AudioPolicy::stop() {
  // Zeroing the id lets a later cancel of watchTask_ do nothing.
  scheduler_.cancel(std::exchange(watchTask_, 0));
  // Cleared before the stop so the renderer stops sampling live audio first.
  state_.audioReactive.store(false, std::memory_order_seq_cst);
  audio_.stop();
  running_ = false;
  // Leaves the renderer a silent sample instead of the last live one.
  state_.storeAudio(AudioSample{0, 0, 0, 0, 0, 0});
}

void AudioPolicy::watch() {
  const int32_t lost = audio_.status();
  // Zero means the connection still holds; polled every 50 ms while running.
  if (lost == 0) return;
  stop();
  signals_.audioStatus.set(static_cast<uint32_t>(lost));
  reconnectTask_ = scheduler_.every(kAudioReconnectPeriod, [this] {
    // Tasks run outside any effect, so these reads subscribe nothing.
    if (!running_ && signals_.awake.get() && signals_.audioEnabled.peek()) start();
  });
}

void AudioPolicy::endReconnecting() {
  scheduler_.cancel(std::exchange(reconnectTask_, 0));
}

void chooseAudioItem(AppSignals& signals, AudioPolicy& policy) {
  // A nonzero status means a failed start or a lost server. The error is cleared, audio is forced
  // on and runAgain makes the attempt even if audioEnabled was already true.
  if (signals.audioStatus.peek() != 0) {
    signals.audioStatus.set(0);
    signals.audioEnabled.set(true);
    policy.runAgain();
  } else {
    signals.audioEnabled.set(!signals.audioEnabled.peek());
  }
}

void setAudioEnabled(AppSignals& signals, AudioPolicy& policy, bool enabled) {
  const bool failed = signals.audioStatus.peek() != 0;
  if (enabled && failed) {
    chooseAudioItem(signals, policy);
    return;
  }
  // Turning audio off also clears the shown failure.
  if (!enabled) signals.audioStatus.set(0);
  signals.audioEnabled.set(enabled);
}

PowerDecision decidePower(OnBatteryMode mode, bool onBattery, bool powerSaver) {
  // On mains power without power saver, every mode draws at full rate.
  if (!onBattery && !powerSaver) return {};
  switch (mode) {
    case OnBatteryMode::Full:
      return {};
    case OnBatteryMode::Slow:
      return {kLowPowerFrameCap, false};
    case OnBatteryMode::Pause:
      return {0, true};
  }
  // Reached only for a value outside the enum's cases.
  return {};
}

PowerPolicy::PowerPolicy(AppSignals& signals, SharedState& state, OnBatteryMode mode)
    : effect_([&signals, &state, mode] {
        const PowerDecision decision =
            decidePower(mode, signals.onBattery.get(), signals.powerSaver.get());
        // Read at the next frame's pacing: a changed cap applies from the frame after it.
        state.frameCapHz.store(decision.frameCapHz, std::memory_order_relaxed);
        signals.powerPause.set(decision.pause);
      }) {}

RePinEffect::RePinEffect(framework::Scheduler& scheduler, std::function<void()> readDisplays,
                         const framework::Derived<bool>& awake, std::function<void()> pin)
    : effect_([&scheduler, &awake, readDisplays = std::move(readDisplays), pin = std::move(pin)] {
        readDisplays();  // only so that a display change re-runs this effect
        if (!awake.get()) return;
        // The tasks hold their own copy of the pin call, so none outlives what it calls.
        for (const auto delay : kPinDelays) scheduler.after(delay, pin);
      }) {}

MetricsSampler::MetricsSampler(framework::Scheduler& scheduler, AppSignals& signals,
                               const SharedState& state, ProcessReader read)
    : scheduler_(scheduler), signals_(signals), state_(state), read_(std::move(read)) {
  // A failed first reading counts as 0 CPU seconds in the baseline.
  const ProcessReading first = read_();
  baseline_ = {scheduler_.clock().now(), state_.framesRendered.load(std::memory_order_relaxed),
               first.ok ? first.cpuSeconds : 0.0};
  firstTask_ = scheduler_.after(kFirstMetricsSample, [this] { sample(); });
  periodicTask_ = scheduler_.every(kMetricsPeriod, [this] { sample(); });
}

MetricsSampler::~MetricsSampler() {
  scheduler_.cancel(firstTask_);
  scheduler_.cancel(periodicTask_);
}

void MetricsSampler::sample() {
  const auto metrics = takeMetricsSample(baseline_, scheduler_.clock().now(),
                                         state_.framesRendered.load(std::memory_order_relaxed),
                                         read_(), state_.pixelWidth.load(std::memory_order_relaxed),
                                         state_.pixelHeight.load(std::memory_order_relaxed));
  // An empty result leaves the published metrics as they were.
  if (metrics) signals_.metrics.set(*metrics);
}

}  // namespace qd
