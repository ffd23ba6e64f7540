#pragma once
// The two trackers that turn one analysis frame's band values into the scene's control values.
// Both are plain state updated once per analysis frame on the audio thread; nothing here allocates
// after construction.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qd::audio {

// The beat as the scene sees it: a counter that changes on every beat, and the strength and period
// of the current tempo (both 0 while no tempo holds).
struct BeatReading {
  std::uint32_t sequence = 0;
  float strength = 0;
  float period = 0;  // seconds
};

// Follows the kick drum's low band: onsets well above an adaptive floor become beats once two
// consistent intervals establish a tempo.
struct KickTracker {
  // Tuned thresholds: they assume band magnitudes on the scale the analyser produces (see
  // AudioAnalyzer), so they change together with it.
  static constexpr double kRefractorySeconds = 0.24;
  static constexpr double kShortestInterval = 0.29;
  static constexpr double kLongestInterval = 0.83;
  static constexpr double kFloorTimeConstant = 0.44;
  static constexpr double kHoldPeriods = 2.15;
  static constexpr std::uint32_t kLastSequence = 1000000;
  static constexpr int kMaxIntervals = 8;

  float floor = 0;             // adaptive level of the low band
  float previousLow = 0;       // low band of the previous frame
  double lastHit = -10;        // timeline of the last accepted onset
  double period = 0;           // tracked beat interval, seconds
  int intervals = 0;           // consistent intervals seen, 0 to kMaxIntervals
  std::uint32_t sequence = 0;  // 1 to kLastSequence once the first beat is counted
  float strength = 0;          // of the last counted beat, 0.45 to 1

  // low and body are band magnitudes, t the analysis timeline and dt the time between frames.
  BeatReading update(float low, float body, double t, double dt);

 private:
  void countBeat(float beatStrength);
};

struct MelodyReading {
  float energy = 0;   // 0 to 1
  float flux = 0;     // 0 to 1
  float pitch = 0.5;  // 0 to 1, the brightness of the melody band
};

// Loudness, spectral flux and centroid of the melodic band, each eased towards its target.
class MelodyTracker {
 public:
  // Tuned constants; rms below kSilenceRms counts as digital silence.
  static constexpr float kSilenceRms = 0.00008f;
  static constexpr float kInitialPeak = 0.0012f;
  static constexpr float kInitialFluxPeak = 0.0004f;

  // binCount is the width of the melody band; the previous magnitudes are kept for at least one
  // bin.
  explicit MelodyTracker(std::size_t binCount);

  // real/imaginary point at the band's first bin and hold binCount values each; magnitudeScale
  // turns the root of a bin's power into the analyser's magnitude.
  MelodyReading update(const float* real, const float* imaginary, float rms, float magnitudeScale,
                       double dt);

  float peak = kInitialPeak;  // decaying maximum of the band energy
  float fluxPeak = kInitialFluxPeak;
  float smoothedEnergy = 0;
  float smoothedFlux = 0;
  float smoothedPitch = 0.5f;

 private:
  std::size_t binCount_;
  std::vector<float> previousMagnitudes_;  // sized once at construction
};

}  // namespace qd::audio
