#include "audio/trackers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qd::audio {
namespace {

// log2(x) for x >= 1 to within 0.01: the exponent plus a quadratic in the mantissa. The onset flux
// takes a logarithm of every bin every hop, where std::log would cost a large share of the hop.
float approximateLog2(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const auto exponent = static_cast<float>(static_cast<int>((bits >> 23) & 255) - 127);
  bits = (bits & 0x7fffff) | 0x3f800000;
  float mantissa;
  std::memcpy(&mantissa, &bits, sizeof mantissa);
  return exponent + (-0.34484843f * mantissa + 2.02466578f) * mantissa - 0.67487759f;
}

// 1 - exp(-dt / tau), computed in double and applied to single-precision state.
float approachFactor(double dt, double tau) {
  return static_cast<float>(1.0 - std::exp(-dt / tau));
}

}  // namespace

void KickTracker::countBeat(float beatStrength) {
  sequence = sequence >= kLastSequence ? 1 : sequence + 1;
  strength = beatStrength;
}

BeatReading KickTracker::update(float low, float body, double t, double dt) {
  const double since = t - lastHit;
  // Tuned: how far the low band must stand above its floor and above the previous frame.
  const bool above = low > floor * 1.75f + 0.0006f;
  const bool rising = above && low > previousLow * 1.23f + 0.00045f;
  const bool dominant = body * 0.72f < low;
  const float beatStrength = std::clamp((low - floor) / std::max(2 * floor, 0.012f), 0.45f, 1.0f);

  bool checkInterval = false;
  if (intervals < 2) {
    checkInterval = above && rising && dominant && since >= kRefractorySeconds;
  } else {
    const double earliest = std::max(period * 0.72, kRefractorySeconds);
    if (rising && dominant && since >= earliest) {
      if (std::abs(since - 2 * period) < 0.14) {
        // One beat went missing: count this one without disturbing the tempo.
        lastHit = t;
        countBeat(beatStrength);
      } else {
        checkInterval = true;
      }
    }
  }

  if (checkInterval) {
    if (since < kShortestInterval || since > kLongestInterval) {
      period = 0;
      intervals = 0;
    } else if (intervals == 0) {
      intervals = 1;
      period = since;
    } else if (std::abs(since - period) <= std::max(0.17 * period, 0.06)) {
      period += (since - period) * 0.26;
      intervals = std::min(intervals + 1, kMaxIntervals);
      countBeat(beatStrength);
    } else {
      intervals = 1;
      period = since;
    }
    lastHit = t;
  }

  previousLow = low;
  floor += (low - floor) * approachFactor(dt, kFloorTimeConstant);

  if (intervals < 2 || t - lastHit > kHoldPeriods * period) return {sequence, 0, 0};
  return {sequence, strength, static_cast<float>(period)};
}

OnsetFlux::OnsetFlux(std::size_t begin, std::size_t kickEnd, std::size_t upperBegin,
                     std::size_t end)
    : begin_(begin),
      kickEnd_(kickEnd),
      upperBegin_(upperBegin),
      end_(end),
      previousLog_(end > begin ? end - begin : 1, 0.0f) {}

Onsets OnsetFlux::update(const float* real, const float* imaginary, float magnitudeScale) {
  // Tuned: magnitudes far below this knee (about -60 dB of a full-scale bin) barely move the flux,
  // so hiss and codec noise between notes do not read as onsets. Working on the power (half the
  // log of 1 + (knee * magnitude) squared) saves a square root per bin.
  constexpr float kKnee = 1000.0f;
  const float powerScale = kKnee * kKnee * magnitudeScale * magnitudeScale;
  float* previous = previousLog_.data();
  const auto rise = [&](std::size_t k) {
    const float power = real[k] * real[k] + imaginary[k] * imaginary[k];
    const float level = 0.5f * approximateLog2(1 + powerScale * power);
    const float step = std::max(level - previous[k - begin_], 0.0f);
    previous[k - begin_] = level;
    return step;
  };
  float kickRise = 0;
  for (std::size_t k = begin_; k < kickEnd_; ++k) kickRise += rise(k);
  float broadRise = kickRise;
  for (std::size_t k = kickEnd_; k < upperBegin_; ++k) broadRise += rise(k);
  float upperRise = 0;
  float upperSquares = 0;
  for (std::size_t k = upperBegin_; k < end_; ++k) {
    const float step = rise(k);
    upperRise += step;
    upperSquares += step * step;
  }
  broadRise += upperRise;
  const auto bins = [](std::size_t n) { return static_cast<float>(std::max<std::size_t>(n, 1)); };
  Onsets onsets;
  onsets.kick = kickRise / bins(kickEnd_ - begin_);
  onsets.broad = onsets.kick + broadRise / bins(end_ - begin_);
  // The participation ratio of the steps: 1 when all bins rise alike, 1/n when one bin does.
  if (upperSquares > 0) {
    onsets.noise = upperRise * upperRise / (bins(end_ - upperBegin_) * upperSquares);
  }
  return onsets;
}

namespace {

// Tuned lock thresholds on the periodicity contrast (support over the mean support, in units of
// the onsets' energy); the gap between them is the hysteresis.
constexpr float kLockContrast = 0.30f;
constexpr float kKeepContrast = 0.20f;
// Tuned: the same contrast needed in the kick band's onsets and in the upper band's noise.
constexpr float kLockKickContrast = 0.30f;
constexpr float kKeepKickContrast = 0.20f;
constexpr float kLockNoiseContrast = 0.20f;
constexpr float kKeepNoiseContrast = 0.10f;
// Tuned: the normalised autocorrelation needed at both two and four periods.
constexpr float kLockRepetition = 0.10f;
constexpr float kKeepRepetition = 0.06f;
// Off-beats carrying this share of the beats' onset leave the beat unaccented.
constexpr float kOffBeatShare = 0.92f;
constexpr double kWarmUpSeconds = 3.0;  // onsets needed before any lock
// Onsets needed before the periodicity may overrule the kick tracker: a steady kick counts from
// its third hit (at 1 s for 120 bpm), and the contrasts need a few beats behind them.
constexpr double kVetoAfterSeconds = 1.5;
constexpr double kLockAfterSeconds = 1.0;    // evidence held this long locks
constexpr double kUnlockAfterSeconds = 0.5;  // and missing this long unlocks
constexpr double kCorrelationTime = 8.0;     // seconds the autocorrelation remembers
constexpr double kMeanTime = 2.0;
// Phase correction per frame towards the comb's phase.
constexpr double kPhaseGain = 0.15;
constexpr std::size_t kCombBeats = 6;

std::size_t framesFor(double seconds, double frameStep) {
  return static_cast<std::size_t>(std::lround(seconds / frameStep));
}

}  // namespace

PulseTracker::PulseTracker(double frameStep) : frameStep_(frameStep) {
  // The autocorrelation must reach four times the longest period: the bar-level check, and the
  // kick period of a half-time pattern.
  shortestLag_ = std::max<std::size_t>(framesFor(kShortestPeriod, frameStep), 2);
  longestLag_ = std::max(framesFor(kLongestPeriod, frameStep), shortestLag_);
  acfLags_ = kMultiples * longestLag_ + kMultiples + 2;
  // Beyond the sample rates the history covers (about 300 kHz) the tracker stays silent.
  enabled_ = acfLags_ <= kHistory;
  if (!enabled_) return;
  acfDecay_ = static_cast<float>(std::exp(-frameStep / kCorrelationTime));
  meanDecay_ = static_cast<float>(std::exp(-frameStep / kMeanTime));
  // A broad prior, one octave wide, around 120 bpm: where the onsets fit two octaves equally,
  // the beat is the one nearer the common tempo.
  for (std::size_t lag = shortestLag_; lag <= longestLag_; ++lag) {
    const double octaves = std::log2(static_cast<double>(lag) * frameStep / 0.5);
    prior_[lag] = static_cast<float>(std::exp(-0.5 * octaves * octaves));
  }
}

float PulseTracker::onsetAt(std::size_t framesAgo) const {
  return broad_.history[(newest_ - framesAgo) & (kHistory - 1)];
}

float PulseTracker::spanAt(std::size_t framesAgo) const {
  return spans_[(newest_ - framesAgo) & (kHistory - 1)];
}

float PulseTracker::peakOffset(std::size_t lag) const {
  const auto& acf = broad_.acf;
  const float y0 = acf[lag - 1], y1 = acf[lag], y2 = acf[lag + 1];
  const float curve = y0 - 2 * y1 + y2;
  return curve < 0 ? std::clamp(0.5f * (y0 - y2) / curve, -0.5f, 0.5f) : 0.0f;
}

PulseTracker::Multiples PulseTracker::multiplesOf(std::size_t lag) const {
  // The multiples of the interpolated lag, not of the integer one: at high frame rates the
  // difference grows past a frame.
  const double exact = static_cast<double>(lag) + peakOffset(lag);
  Multiples at{};
  at[1] = lag;
  for (std::size_t k = 2; k <= kMultiples; ++k) {
    at[k] = static_cast<std::size_t>(static_cast<double>(k) * exact + 0.5);  // exact is positive
  }
  return at;
}

float PulseTracker::peakAt(const std::array<float, kHistory>& acf, std::size_t at) {
  return std::max({acf[at - 1], acf[at], acf[at + 1]});
}

float PulseTracker::support(const std::array<float, kHistory>& acf, const Multiples& at) {
  float sum = acf[at[1]];
  for (std::size_t k = 2; k <= kMultiples; ++k) sum += peakAt(acf, at[k]);
  return sum;
}

float PulseTracker::strength() const {
  return std::clamp(confidence_ / (2 * kLockContrast), 0.45f, 1.0f);
}

void PulseTracker::choosePeriod() {
  confidence_ = 0;
  kick_.confidence = 0;
  noise_.confidence = 0;
  periodic_ = false;
  const auto& acf = broad_.acf;
  if (!(acf[0] > 0)) return;
  // Evidence for a beat period: the onsets repeat after one period and, as much, after each of its
  // multiples up to the bar, which also carry a half-time kick. A period whose multiples fall off
  // the grid of the music (three quarters of the beat, say, under syncopated kicks) loses here.
  std::size_t best = shortestLag_;
  float bestWeighted = -1e30f;
  float supportSum = 0;
  kick_.supportSum = 0;
  noise_.supportSum = 0;
  for (std::size_t lag = shortestLag_; lag <= longestLag_; ++lag) {
    const Multiples at = multiplesOf(lag);
    const float value = support(acf, at);
    supportSum += value;
    kick_.supportSum += support(kick_.acf, at);
    noise_.supportSum += support(noise_.acf, at);
    const float weighted = value * prior_[lag];
    if (weighted > bestWeighted) {
      bestWeighted = weighted;
      best = lag;
    }
  }
  const float count = static_cast<float>(longestLag_ - shortestLag_ + 1);
  const Multiples atBest = multiplesOf(best);
  confidence_ = (support(acf, atBest) - supportSum / count) / acf[0];
  // A drum marks its beats twice: with a rise in the kick band, and with a burst of noise (a
  // snare, a hat, the kick's own click) that lifts every bin of the upper band at once. Notes
  // rise in their partials only, and a bass line's rises follow the harmony; so both drum marks
  // must repeat at the chosen period as the broad band does, measured the same way.
  for (Channel* channel : {&kick_, &noise_}) {
    if (channel->acf[0] > 0) {
      channel->confidence =
          (support(channel->acf, atBest) - channel->supportSum / count) / channel->acf[0];
    }
  }
  // A beat repeats: the onsets line up again after two periods and after four. Sparse chance
  // onsets can pile up at one lag, but rarely at both of its multiples.
  repetition_ = std::min(peakAt(acf, atBest[2]), peakAt(acf, atBest[4])) / acf[0];

  // Interpolate the peak at the period and at twice the period; the latter halves the error.
  std::size_t twice = 2 * best;
  if (acf[twice - 1] > acf[twice]) --twice;
  if (acf[twice + 1] > acf[twice] && twice + 2 < acfLags_) ++twice;
  const double single = static_cast<double>(best) + peakOffset(best);
  const double fromTwice = (static_cast<double>(twice) + peakOffset(twice)) / 2;
  lagFrames_ = std::abs(fromTwice - single) < 1.0 ? (single + fromTwice) / 2 : single;

  fitComb();
  const float needed = locked_ ? kKeepContrast : kLockContrast;
  const float repeats = locked_ ? kKeepRepetition : kLockRepetition;
  const float kickNeeded = locked_ ? kKeepKickContrast : kLockKickContrast;
  const float noiseNeeded = locked_ ? kKeepNoiseContrast : kLockNoiseContrast;
  periodic_ = confidence_ > needed && repetition_ > repeats && offBeatShare_ < kOffBeatShare &&
              kick_.confidence > kickNeeded && noise_.confidence > noiseNeeded;
}

void PulseTracker::fitComb() {
  // The offset whose comb of past beat positions collects the most onset, recent beats counting
  // more, says how far into the current beat the present frame lies.
  const auto span = static_cast<std::size_t>(std::ceil(lagFrames_));
  std::array<std::size_t, kCombBeats> beatsAgo{};
  std::size_t beats = 0;
  for (; beats < kCombBeats; ++beats) {
    beatsAgo[beats] = static_cast<std::size_t>(std::lround(beats * lagFrames_));
    // The furthest comb below starts two beats back and reads five frames past its last tooth.
    if (static_cast<double>(beatsAgo[beats]) + 2 * lagFrames_ + 8 >= kHistory) break;
  }
  const auto combSum = [&](std::size_t offset) {
    float sum = 0;
    float weight = 1;
    for (std::size_t k = 0; k < beats; ++k) {
      const std::size_t at = offset + beatsAgo[k];
      sum += weight * spanAt(at > 2 ? at - 2 : 0);
      weight *= 0.85f;
    }
    return sum;
  };
  std::size_t bestOffset = 0;
  float bestSum = -1e30f;
  for (std::size_t offset = 0; offset < span; ++offset) {
    const float sum = combSum(offset);
    if (sum > bestSum) {
      bestSum = sum;
      bestOffset = offset;
    }
  }
  combPhase_ = static_cast<double>(bestOffset) / lagFrames_;
  // The comb half a beat later measures the off-beats: a beat has accents, while a pulse as strong
  // between the beats as on them (an unaccented click train) is a faster pulse, not this beat.
  // Both combs are the best of five neighbouring offsets, so neither gains from the choice; the
  // on-beat one starts a beat further back, where it can move both ways.
  float onBeat = -1e30f;
  float offBeat = -1e30f;
  const auto between = static_cast<std::size_t>(std::lround(bestOffset + lagFrames_ / 2));
  const std::size_t firstOn = bestOffset + span - 2;  // span is at least 2
  const std::size_t firstOff = between > 2 ? between - 2 : 0;
  for (std::size_t shift = 0; shift <= 4; ++shift) {
    onBeat = std::max(onBeat, combSum(firstOn + shift));
    offBeat = std::max(offBeat, combSum(firstOff + shift));
  }
  const float share = onBeat > 0 ? std::clamp(offBeat / onBeat, -1.0f, 1.0f) : 1.0f;
  offBeatShare_ += (share - offBeatShare_) * (1 - meanDecay_);
}

void PulseTracker::push(Channel& channel, float onset) {
  channel.mean = channel.mean * meanDecay_ + (1 - meanDecay_) * onset;
  channel.history[newest_] = onset - channel.mean;
}

void PulseTracker::correlate() {
  // All three channels in one pass, in two runs of contiguous history (before and after the ring
  // wraps) so the loops vectorise.
  const float decay = acfDecay_;
  const float newBroad = broad_.history[newest_];
  const float newKick = kick_.history[newest_];
  const float newNoise = noise_.history[newest_];
  const auto run = [&](std::size_t firstLag, std::size_t endLag, std::size_t from) {
    for (std::size_t lag = firstLag; lag < endLag; ++lag) {
      const std::size_t at = from - (lag - firstLag);
      broad_.acf[lag] = broad_.acf[lag] * decay + newBroad * broad_.history[at];
      kick_.acf[lag] = kick_.acf[lag] * decay + newKick * kick_.history[at];
      noise_.acf[lag] = noise_.acf[lag] * decay + newNoise * noise_.history[at];
    }
  };
  const std::size_t unwrapped = std::min(acfLags_, newest_ + 1);  // lags 0..newest_ need no wrap
  run(0, unwrapped, newest_);
  if (unwrapped < acfLags_) run(unwrapped, acfLags_, kHistory - 1);
}

bool PulseTracker::update(const Onsets& onsets) {
  if (!enabled_) return false;
  newest_ = (newest_ + 1) & (kHistory - 1);
  ++frames_;
  push(broad_, onsets.broad);
  push(kick_, onsets.kick);
  push(noise_, onsets.noise);
  correlate();
  float span = 0;
  for (std::size_t ago = 0; ago < kSpanFrames; ++ago) span += onsetAt(ago);
  spans_[newest_] = span;
  choosePeriod();

  // The beat oscillator runs at the estimated period all the time, steered towards the comb's
  // phase, so it is in step at the moment a lock begins.
  sinceBeat_ += frameStep_;
  if (!(lagFrames_ > 0)) return false;  // no onsets yet: nothing to keep time with
  const double estimate = lagFrames_ * frameStep_;
  phase_ += frameStep_ / estimate;
  double error = combPhase_ - phase_;
  error -= std::floor(error + 0.5);
  phase_ += kPhaseGain * error;
  if (phase_ < 0) phase_ += 1;
  const bool onBeat = phase_ >= 1;
  if (onBeat) phase_ -= 1;

  const bool warm = static_cast<double>(frames_) * frameStep_ >= kWarmUpSeconds;
  const bool evidence = warm && periodic_;
  // Count frames that argue for a change of state.
  evidenceFrames_ = evidence != locked_ ? evidenceFrames_ + 1 : 0;
  const bool wasLocked = locked_;
  if (!locked_ && static_cast<double>(evidenceFrames_) * frameStep_ >= kLockAfterSeconds) {
    locked_ = true;
    evidenceFrames_ = 0;
  } else if (locked_ && static_cast<double>(evidenceFrames_) * frameStep_ >= kUnlockAfterSeconds) {
    locked_ = false;
    evidenceFrames_ = 0;
  }
  if (!locked_) {
    period_ = 0;
    return false;
  }
  if (periodic_ || !wasLocked) period_ = estimate;
  // The correction may pull the phase back over a beat just counted; count it once.
  if (!onBeat || sinceBeat_ < 0.5 * period_) return false;
  sinceBeat_ = 0;
  return true;
}

bool PulseTracker::showsNoBeat() const {
  const double seen = static_cast<double>(frames_) * frameStep_;
  if (seen < kVetoAfterSeconds) return false;
  // Chance alone lifts the contrasts of a short history, roughly as one over the root of its
  // length; until the warm-up has passed, the evidence must stand that much higher.
  const auto scale = static_cast<float>(std::sqrt(std::max(kWarmUpSeconds / seen, 1.0)));
  return confidence_ < kLockContrast * scale || kick_.confidence < kLockKickContrast * scale ||
         noise_.confidence < kLockNoiseContrast * scale;
}

void BeatTracker::countBeat() {
  sequence = sequence >= KickTracker::kLastSequence ? 1 : sequence + 1;
}

BeatReading BeatTracker::update(float low, float body, const Onsets& onsets, double t, double dt) {
  const std::uint32_t kickSequence = kick.sequence;
  const BeatReading kickReading = kick.update(low, body, t, dt);
  const bool pulseBeat = pulse.update(onsets);
  if (kickReading.period > 0 && !pulse.showsNoBeat()) {
    if (kick.sequence != kickSequence) countBeat();
    return {sequence, kickReading.strength, kickReading.period};
  }
  if (!pulse.locked()) return {sequence, 0, 0};
  if (pulseBeat) countBeat();
  return {sequence, pulse.strength(), static_cast<float>(pulse.period())};
}

MelodyTracker::MelodyTracker(std::size_t binCount)
    : binCount_(binCount), previousMagnitudes_(std::max<std::size_t>(binCount, 1), 0.0f) {}

MelodyReading MelodyTracker::update(const float* real, const float* imaginary, float rms,
                                    float magnitudeScale, double dt) {
  float fluxSum = 0;
  float totalPower = 0;
  float magnitudeSum = 0;
  float weightedSum = 0;
  for (std::size_t i = 0; i < binCount_; ++i) {
    const float power = real[i] * real[i] + imaginary[i] * imaginary[i];
    const float magnitude = std::sqrt(power) * magnitudeScale;
    fluxSum += std::max(magnitude - previousMagnitudes_[i], 0.0f);
    previousMagnitudes_[i] = magnitude;
    totalPower += power;
    magnitudeSum += magnitude;
    weightedSum += magnitude * static_cast<float>(i);
  }
  const float energy = std::sqrt(totalPower) * magnitudeScale;
  const float flux = binCount_ == 0 ? 0.0f : fluxSum / std::sqrt(static_cast<float>(binCount_));

  peak = std::max({peak * static_cast<float>(std::exp(-dt / 3)), kInitialPeak, energy});
  fluxPeak = std::max({fluxPeak * static_cast<float>(std::exp(-dt / 2)), kInitialFluxPeak, flux});

  float energyTarget = 0;
  float fluxTarget = 0;
  if (rms >= kSilenceRms) {
    // Tuned: maps -68 dBFS .. -18 dBFS onto 0 .. 1.
    const float loudness =
        std::clamp((20 * std::log10(std::max(rms, 0.000001f)) + 68) / 50, 0.14f, 1.0f);
    const float relative = std::clamp(energy / peak, 0.0f, 1.0f);
    energyTarget = std::clamp(0.65f * relative + 0.45f * loudness, 0.16f, 1.0f);
    fluxTarget = std::clamp((flux - 0.00005f) / std::max(0.48f * fluxPeak, 0.0003f), 0.0f, 1.0f);
    if (magnitudeSum > 0.000001f) {
      const float span = static_cast<float>(binCount_ > 1 ? binCount_ - 1 : 1);
      const float centroid = weightedSum / magnitudeSum / span;
      const float pitchTarget = std::min(std::sqrt(centroid), 1.0f);
      smoothedPitch += (pitchTarget - smoothedPitch) * approachFactor(dt, 0.25);
    }
  }

  // Fast attack, slow release.
  smoothedEnergy += (energyTarget - smoothedEnergy) *
                    approachFactor(dt, smoothedEnergy < energyTarget ? 0.03 : 0.22);
  smoothedFlux +=
      (fluxTarget - smoothedFlux) * approachFactor(dt, smoothedFlux < fluxTarget ? 0.018 : 0.15);

  MelodyReading reading;
  reading.energy = energyTarget == 0 && smoothedEnergy < 0.005f ? 0.0f : smoothedEnergy;
  reading.flux = smoothedFlux < 0.005f && fluxTarget == 0 ? 0.0f : smoothedFlux;
  reading.pitch = smoothedPitch;
  return reading;
}

}  // namespace qd::audio
