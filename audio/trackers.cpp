#include "audio/trackers.h"

#include <algorithm>
#include <cmath>

namespace qd::audio {
namespace {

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
