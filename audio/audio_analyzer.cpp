#include "audio/audio_analyzer.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qd::audio {
namespace {

// FFTW's planner keeps global state and is not safe to enter from two threads at once.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::size_t binFor(double hz, double sampleRate) {
  const double bin = std::ceil(hz / (sampleRate / AudioAnalyzer::kWindowLength));
  return static_cast<std::size_t>(
      std::clamp(bin, 1.0, static_cast<double>(AudioAnalyzer::kBinCount)));
}

double monotonicNow(const void*) {
  return monotonicSeconds();
}

}  // namespace

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

AnalyzerClock monotonicClock() {
  return AnalyzerClock{&monotonicNow, nullptr};
}

AnalysisBands analysisBandsFor(double sampleRate) {
  return AnalysisBands{
      BinRange{binFor(35, sampleRate), binFor(145, sampleRate)},
      BinRange{binFor(145, sampleRate), binFor(1400, sampleRate)},
      BinRange{binFor(120, sampleRate), binFor(4200, sampleRate)},
  };
}

std::unique_ptr<AudioAnalyzer> AudioAnalyzer::create(double sampleRate, AnalyzerClock clock) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate) || clock.now == nullptr) return nullptr;
  std::unique_ptr<AudioAnalyzer> analyzer(new AudioAnalyzer(sampleRate, clock));
  if (analyzer->plan_ == nullptr) return nullptr;
  return analyzer;
}

AudioAnalyzer::AudioAnalyzer(double sampleRate, AnalyzerClock clock)
    : sampleRate_(sampleRate),
      frameStep_(kHop / sampleRate),
      bands_(analysisBandsFor(sampleRate)),
      clock_(clock),
      onsetFlux_(bands_.low.begin, bands_.low.end, std::max(bands_.body.end, bands_.low.end),
                 std::max({bands_.melody.end, bands_.body.end, bands_.low.end})),
      beatTracker_(frameStep_),
      melodyTracker_(bands_.melody.size()) {
  auto floats = [](std::size_t n) {
    auto* p = static_cast<float*>(fftwf_malloc(n * sizeof(float)));
    if (p) std::fill_n(p, n, 0.0f);
    return p;
  };
  samples_ = floats(kWindowLength);
  window_ = floats(kWindowLength);
  windowed_ = floats(kWindowLength);
  spectrumReal_ = floats(kBinCount);
  spectrumImaginary_ = floats(kBinCount);
  transformed_ = static_cast<fftwf_complex*>(fftwf_malloc((kBinCount + 1) * sizeof(fftwf_complex)));
  if (!samples_ || !window_ || !windowed_ || !spectrumReal_ || !spectrumImaginary_ ||
      !transformed_) {
    return;  // plan_ stays null and create() refuses the analyser
  }
  std::memset(transformed_, 0, (kBinCount + 1) * sizeof(fftwf_complex));

  // The trackers' thresholds were tuned against a "normalised" Hann window: periodic (denominator
  // N) and scaled by 0.8165 instead of 0.5.
  for (std::size_t n = 0; n < kWindowLength; ++n) {
    const double phase = 2 * std::numbers::pi * static_cast<double>(n) / kWindowLength;
    window_[n] = static_cast<float>(0.8165 * (1 - std::cos(phase)));
  }

  std::lock_guard lock(plannerMutex());
  // FFTW_ESTIMATE: deterministic plans, so the tuned thresholds see the same numbers every run.
  plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(kWindowLength), windowed_, transformed_,
                                FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

AudioAnalyzer::~AudioAnalyzer() {
  if (plan_) {
    std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(plan_);
  }
  fftwf_free(transformed_);
  fftwf_free(spectrumImaginary_);
  fftwf_free(spectrumReal_);
  fftwf_free(windowed_);
  fftwf_free(window_);
  fftwf_free(samples_);
}

void AudioAnalyzer::process(const float* samples, std::size_t count) {
  if (samples == nullptr) return;
  for (std::size_t i = 0; i < count; ++i) {
    // A non-finite sample would stay in the trackers' floors and peaks for good.
    const float sample = samples[i];
    samples_[offset_++] = std::isfinite(sample) ? sample : 0.0f;
    if (offset_ == kWindowLength) {
      analyse();
      std::memmove(samples_, samples_ + kHop, (kWindowLength - kHop) * sizeof(float));
      offset_ = kWindowLength - kHop;
    }
  }
}

float AudioAnalyzer::bandMagnitude(BinRange range) const {
  float sum = 0;
  for (std::size_t k = range.begin; k < range.end; ++k) {
    sum += spectrumReal_[k] * spectrumReal_[k] + spectrumImaginary_[k] * spectrumImaginary_[k];
  }
  return std::sqrt(sum) * kMagnitudeScale;
}

void AudioAnalyzer::analyse() {
  // Eight running sums rather than one: a single chain of 2048 dependent additions takes a good
  // part of the hop's budget, while eight independent ones run side by side.
  const float* __restrict input = samples_;
  constexpr std::size_t kLanes = 8;
  float lanes[kLanes] = {};
  for (std::size_t n = 0; n < kWindowLength; n += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane)
      lanes[lane] += input[n + lane] * input[n + lane];
  }
  float sumOfSquares = 0;
  for (float lane : lanes) sumOfSquares += lane;
  const float rms = std::sqrt(sumOfSquares / kWindowLength);

  float* __restrict windowed = windowed_;
  const float* __restrict window = window_;
  for (std::size_t n = 0; n < kWindowLength; ++n) windowed[n] = input[n] * window[n];
  fftwf_execute(plan_);
  // The tuned thresholds expect the packed real transform whose output is twice the standard DFT
  // (DC and Nyquist included), with the Nyquist term packed beside DC.
  spectrumReal_[0] = 2 * transformed_[0][0];
  spectrumImaginary_[0] = 2 * transformed_[kBinCount][0];
  for (std::size_t k = 1; k < kBinCount; ++k) {
    spectrumReal_[k] = 2 * transformed_[k][0];
    spectrumImaginary_[k] = 2 * transformed_[k][1];
  }

  timeline_ += frameStep_;
  ++framesAnalysed_;
  const float low = bandMagnitude(bands_.low);
  const float body = bandMagnitude(bands_.body);
  lastLevels_ = Levels{rms, low, body};
  const Onsets onsets = onsetFlux_.update(spectrumReal_, spectrumImaginary_, kMagnitudeScale);
  const BeatReading beat = beatTracker_.update(low, body, onsets, timeline_, frameStep_);
  const MelodyReading melody = melodyTracker_.update(spectrumReal_ + bands_.melody.begin,
                                                     spectrumImaginary_ + bands_.melody.begin, rms,
                                                     kMagnitudeScale, frameStep_);

  const AudioFrame frame{beat.sequence,
                         beat.strength,
                         beat.period,
                         melody.energy,
                         melody.flux,
                         melody.pitch,
                         clock_.now(clock_.context)};
  // Never wait on the audio thread: a reader holding the lock costs this one frame.
  if (latestMutex_.try_lock()) {
    latest_ = frame;
    latestMutex_.unlock();
  }
}

AudioFrame AudioAnalyzer::latestFrame() const {
  std::lock_guard lock(latestMutex_);
  return latest_;
}

AudioFrame AudioAnalyzer::snapshot() const {
  const AudioFrame frame = latestFrame();
  if (clock_.now(clock_.context) - frame.timestamp >= kStaleAfterSeconds) return AudioFrame{};
  return frame;
}

}  // namespace qd::audio
