#pragma once
// Turns the mono stream of everything the computer plays into the scene's beat and melody values:
// one windowed 2048-point real transform every 512 samples feeds the kick and melody trackers, and
// each analysis publishes one AudioFrame for the render side.
//
// Threads: construction and destruction on the thread that starts and stops capture; process() on
// the audio thread only; snapshot() and latestFrame() from any thread.

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/trackers.h"

namespace qd::audio {

struct AudioFrame {
  std::uint32_t sequence = 0;
  float strength = 0;
  float period = 0;  // seconds
  float melodyEnergy = 0;
  float melodyFlux = 0;
  float melodyPitch = 0.5f;
  double timestamp = 0;  // monotonic seconds when the frame was published
};
static_assert(sizeof(AudioFrame) == 32, "the published frame is copied whole under its lock");

// Half-open range of transform bins.
struct BinRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end > begin ? end - begin : 0; }
};

// The three analysis bands for a sample rate: kick 35-145 Hz, body 145-1400 Hz, melody 120-4200 Hz.
struct AnalysisBands {
  BinRange low;
  BinRange body;
  BinRange melody;
};
AnalysisBands analysisBandsFor(double sampleRate);

// Where timestamps come from: the monotonic clock in the program, a scripted clock offline.
struct AnalyzerClock {
  double (*now)(const void* context) = nullptr;
  const void* context = nullptr;
};
// Seconds of CLOCK_MONOTONIC, which stands still while the machine sleeps.
double monotonicSeconds();
AnalyzerClock monotonicClock();

class AudioAnalyzer {
 public:
  static constexpr std::size_t kWindowLength = 2048;
  static constexpr std::size_t kHop = 512;
  static constexpr std::size_t kBinCount = kWindowLength / 2;
  static constexpr float kMagnitudeScale = 1.0f / kWindowLength;
  // A frame at least this old reads as silence: the stream has stopped delivering.
  static constexpr double kStaleAfterSeconds = 0.25;

  // Returns nullptr when the sample rate is not positive and finite or the transform cannot be
  // planned. Planning happens here, never on the audio thread.
  static std::unique_ptr<AudioAnalyzer> create(double sampleRate,
                                               AnalyzerClock clock = monotonicClock());
  ~AudioAnalyzer();
  AudioAnalyzer(const AudioAnalyzer&) = delete;
  AudioAnalyzer& operator=(const AudioAnalyzer&) = delete;

  // Audio thread, every buffer. Allocates nothing and never waits. Non-finite samples count as 0.
  void process(const float* samples, std::size_t count);

  // The newest frame, or silence (idle values, timestamp 0) when it is kStaleAfterSeconds old.
  AudioFrame snapshot() const;
  // The newest published frame as it is, without the staleness rule.
  AudioFrame latestFrame() const;

  // The band values behind the newest analysis, for inspection offline.
  struct Levels {
    float rms = 0;
    float low = 0;   // kick band magnitude
    float body = 0;  // body band magnitude
  };
  // Audio thread only: analyses run so far, and the newest analysis's levels.
  const Levels& lastLevels() const { return lastLevels_; }
  std::uint64_t framesAnalysed() const { return framesAnalysed_; }
  double sampleRate() const { return sampleRate_; }
  const AnalysisBands& bands() const { return bands_; }
  const BeatTracker& beatTracker() const { return beatTracker_; }

 private:
  AudioAnalyzer(double sampleRate, AnalyzerClock clock);
  void analyse();
  float bandMagnitude(BinRange range) const;

  const double sampleRate_;
  const double frameStep_;  // seconds between analyses
  const AnalysisBands bands_;
  const AnalyzerClock clock_;

  // Audio thread only. Buffers come from fftwf_malloc so the transform may use aligned loads.
  float* samples_ = nullptr;              // kWindowLength, input history filled from index 0
  float* window_ = nullptr;               // kWindowLength, the analysis window
  float* windowed_ = nullptr;             // kWindowLength, transform input
  fftwf_complex* transformed_ = nullptr;  // kBinCount + 1, transform output
  float* spectrumReal_ = nullptr;         // kBinCount; [0] holds DC
  float* spectrumImaginary_ = nullptr;    // kBinCount; [0] holds Nyquist
  fftwf_plan plan_ = nullptr;
  std::size_t offset_ = 0;  // valid samples in samples_
  double timeline_ = 0;     // audio seconds analysed
  std::uint64_t framesAnalysed_ = 0;
  Levels lastLevels_;
  OnsetFlux onsetFlux_;
  BeatTracker beatTracker_;
  MelodyTracker melodyTracker_;

  // The one value shared with readers. The audio thread only ever tries the lock.
  mutable std::mutex latestMutex_;
  AudioFrame latest_;  // guarded by latestMutex_
};

}  // namespace qd::audio
