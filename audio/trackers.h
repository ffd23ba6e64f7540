#pragma once
// The two trackers that turn one analysis frame's band values into the scene's control values.
// Both are plain state updated once per analysis frame on the audio thread; nothing here allocates
// after construction.

#include <array>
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

// One analysis frame's onsets, each the mean positive step of log-compressed bin magnitudes.
struct Onsets {
  float broad = 0;  // the kick band's mean step plus the whole band's: what the beat is timed by
  float kick = 0;   // the kick band's alone
  // How evenly the step spreads over the upper band's bins, 0 to 1: about a half where every bin
  // rises at random, as under the noise of a snare, a hat or a kick's click, and less where a few
  // partials of a note rise alone.
  float noise = 0;
};

// How sharply each frame's spectrum rose against the previous frame's: the positive steps of
// log-compressed bin magnitudes over the kick band, the upper band and the whole band up to the
// melody's top. Log compression makes a quiet track's kicks count like a loud one's, and per-bin
// steps see a kick's attack under a bass line that keeps the band's total level up.
class OnsetFlux {
 public:
  // Bins [begin, kickEnd) form the kick band, [upperBegin, end) the upper band and [begin, end)
  // the whole band; begin <= kickEnd <= upperBegin <= end.
  OnsetFlux(std::size_t begin, std::size_t kickEnd, std::size_t upperBegin, std::size_t end);

  // real/imaginary hold the whole spectrum; magnitudeScale as for MelodyTracker.
  Onsets update(const float* real, const float* imaginary, float magnitudeScale);

 private:
  std::size_t begin_;
  std::size_t kickEnd_;
  std::size_t upperBegin_;
  std::size_t end_;
  std::vector<float> previousLog_;  // sized once at construction
};

// Finds a beat in the onset strength by its periodicity rather than by single kick intervals, so
// it holds where the kick tracker cannot: kicks on beats 1 and 3 only (the half-time kick period
// gives the beat as its half), kicks under a busy bass, backbeats carried by the snare. A leaky
// autocorrelation of the onsets picks the period; a comb over the recent onsets gives the phase,
// which steers a beat oscillator. It locks only while the chosen period stands clearly above the
// other candidates, the onsets repeat after two and four periods, and the beats carry clearly more
// onset than the off-beats; so speech, sparse chance onsets and an unaccented quarter-second click
// train stay unlocked. Notes alone repeat at a beat period too (arpeggios, sequenced synth lines,
// a plucked accompaniment, the slow swells of a pad), so a lock also needs a drum's two marks to
// repeat at the chosen period: rises in the kick band, and noise-like rises spread over the upper
// band.
class PulseTracker {
 public:
  // Frames of onset history, a power of two: four of the longest periods at up to about 300 kHz.
  static constexpr std::size_t kHistory = 2048;
  static constexpr std::size_t kSpanFrames = 5;
  // Multiples of a beat period whose repeats count as evidence for it: up to the bar.
  static constexpr std::size_t kMultiples = 4;
  // Beat periods accepted, seconds: the kick tracker's interval range.
  static constexpr double kShortestPeriod = 0.29;
  static constexpr double kLongestPeriod = 0.83;

  explicit PulseTracker(double frameStep);

  // One analysis frame's onsets; returns true when a beat falls in this frame. Beats are only
  // reported while locked().
  bool update(const Onsets& onsets);

  bool locked() const { return locked_; }
  double period() const { return period_; }         // seconds, while locked
  float confidence() const { return confidence_; }  // periodicity contrast; 0.3 locks
  // The same contrast at the chosen period in the kick band's onsets (0.3 locks) and in the upper
  // band's noise-like onsets (0.2 locks).
  float kickConfidence() const { return kick_.confidence; }
  float noiseConfidence() const { return noise_.confidence; }
  float strength() const;  // 0.45 to 1, from the confidence
  // Enough onsets have been seen (1.5 s, with a stricter test until 3 s) to say that no drum
  // beat is there: the onsets, or either drum mark, do not repeat at the chosen period.
  bool showsNoBeat() const;

 private:
  // One onset signal less its running mean, and its leaky autocorrelation.
  struct Channel {
    std::array<float, kHistory> history{};
    std::array<float, kHistory> acf{};
    float mean = 0;
    float confidence = 0;  // the periodicity contrast at the chosen period
    float supportSum = 0;  // over all beat lags, to measure the contrast against
  };

  float onsetAt(std::size_t framesAgo) const;
  // Sum of the onsets from framesAgo to framesAgo + kSpanFrames - 1: one transient's whole rise
  // through the window, so a click counts fully however it falls against the hops.
  float spanAt(std::size_t framesAgo) const;
  // Where between lag - 0.5 and lag + 0.5 the autocorrelation peaks, by a parabola.
  float peakOffset(std::size_t lag) const;
  // Where the lag and its multiples up to the bar fall, each multiple of the lag as the broad
  // band's autocorrelation interpolates it; [0] is unused.
  using Multiples = std::array<std::size_t, kMultiples + 1>;
  Multiples multiplesOf(std::size_t lag) const;
  // The autocorrelation at the lag and near each of its multiples: the evidence for a period.
  static float support(const std::array<float, kHistory>& acf, const Multiples& at);
  // The largest value of acf within a frame of `at`.
  static float peakAt(const std::array<float, kHistory>& acf, std::size_t at);
  // Takes the newest onset into a channel's history; correlate() then updates every
  // autocorrelation with it.
  void push(Channel& channel, float onset);
  void correlate();
  void choosePeriod();
  void fitComb();

  double frameStep_;
  bool enabled_ = false;
  std::size_t shortestLag_;  // frames
  std::size_t longestLag_;
  std::size_t acfLags_;  // autocorrelation kept for lags 0 .. acfLags_ - 1
  float acfDecay_;
  float meanDecay_;

  Channel broad_;  // chooses the period and the phase
  Channel kick_;   // the checks for a drum at that period
  Channel noise_;
  std::array<float, kHistory> spans_{};  // spanAt(0) as it was at each frame
  std::size_t newest_ = 0;
  std::uint64_t frames_ = 0;
  std::array<float, kHistory> prior_{};  // weight of each beat lag, fixed at construction

  double lagFrames_ = 0;  // chosen period in frames, interpolated
  float confidence_ = 0;
  float repetition_ = 0;    // the weaker autocorrelation at two and four periods, normalised
  double combPhase_ = 0;    // beats since the best-fitting beat position, 0 to 1
  float offBeatShare_ = 1;  // smoothed onset on the off-beats against the beats
  bool periodic_ = false;   // this frame's evidence, before the hysteresis
  int evidenceFrames_ = 0;  // consecutive frames with (locked_ ? none : some) evidence
  bool locked_ = false;
  double period_ = 0;
  double phase_ = 0;  // of the beat oscillator, 0 to 1
  double sinceBeat_ = 0;
};

// The beat as the analyser reports it: the kick tracker's beats and tempo wherever it holds one,
// unless the pulse tracker has seen enough to say that no drum beat is there (chance kick
// intervals, or bass notes, in music without one); the pulse tracker's only while the kick tracker
// shows none. One counter, advanced by
// whichever tracker is reporting, with the kick tracker's wrap from its last value to 1.
struct BeatTracker {
  explicit BeatTracker(double frameStep) : pulse(frameStep) {}
  BeatReading update(float low, float body, const Onsets& onsets, double t, double dt);

  KickTracker kick;
  PulseTracker pulse;
  std::uint32_t sequence = 0;

 private:
  void countBeat();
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
