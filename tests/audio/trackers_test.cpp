#include "audio/trackers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qd::audio {
namespace {

constexpr double kDt = 512.0 / 48000;

// Drives a KickTracker frame by frame: the first frame at or after a hit time carries a strong
// low band, every other frame silence. Returns the reading at `until`.
struct KickRun {
  KickTracker tracker;
  double t = 0;

  BeatReading runUntil(const std::vector<double>& hits, double until) {
    BeatReading reading{tracker.sequence, 0, 0};
    while (t + kDt <= until + 1e-9) {
      const double previous = t;
      t += kDt;
      bool hit = false;
      for (double h : hits) hit |= h > previous && h <= t;
      reading = tracker.update(hit ? 0.05f : 0.0f, 0.0f, t, kDt);
    }
    return reading;
  }
};

std::vector<double> every(double interval, double first, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(first + interval * i);
  return out;
}

TEST(KickTracker, RegularHitsInTheTempoRangeCountBeatsFromTheThirdAndHoldTheTempoAWhile) {
  struct Case {
    const char* name;
    std::vector<double> hits;
    double readAt;
    std::uint32_t sequence;
    bool tempoShown;  // strength and period non-zero
    double period;    // when shown
  };
  const Case cases[] = {
      {"second hit sets the period, no beat yet", every(0.5, 0.1, 2), 0.7, 0, false, 0},
      {"third hit counts the first beat", every(0.5, 0.1, 3), 1.2, 1, true, 0.5},
      {"every later hit counts", every(0.5, 0.1, 8), 3.7, 6, true, 0.5},
      {"quarter-second hits never make a tempo", every(0.25, 0.1, 16), 4.1, 0, false, 0},
      {"hits slower than 0.83 s never make a tempo", every(0.9, 0.1, 6), 4.7, 0, false, 0},
      {"held for 2.15 periods after the last beat", every(0.5, 0.1, 4), 1.6 + 1.05, 2, true, 0.5},
      {"a gap past 2.15 periods hides the tempo, keeps the count", every(0.5, 0.1, 4), 1.6 + 1.1, 2,
       false, 0},
      {"a hit between beats is ignored", {0.1, 0.6, 1.1, 1.35, 1.6}, 1.7, 2, true, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KickRun run;
    const BeatReading reading = run.runUntil(c.hits, c.readAt);
    EXPECT_EQ(reading.sequence, c.sequence);
    if (c.tempoShown) {
      EXPECT_NEAR(reading.period, c.period, 0.012);
      EXPECT_GE(reading.strength, 0.45f);
      EXPECT_LE(reading.strength, 1.0f);
    } else {
      EXPECT_EQ(reading.period, 0.0f);
      EXPECT_EQ(reading.strength, 0.0f);
    }
  }
}

TEST(KickTracker, SkippedBeatCountsWithoutChangingThePeriod) {
  KickRun run;
  run.runUntil(every(0.5, 0.1, 4), 1.7);
  const double period = run.tracker.period;
  const int intervals = run.tracker.intervals;
  ASSERT_EQ(run.tracker.sequence, 2u);
  // The next kick is missing; the one after arrives two periods after the last.
  const BeatReading reading = run.runUntil({2.6}, 2.7);
  EXPECT_EQ(reading.sequence, 3u);
  EXPECT_EQ(run.tracker.period, period);
  EXPECT_EQ(run.tracker.intervals, intervals);
  EXPECT_NEAR(reading.period, 0.5, 0.012);
}

TEST(KickTracker, SequenceWrapsFromTheLastValueToOne) {
  KickRun run;
  run.runUntil(every(0.5, 0.1, 3), 1.2);
  ASSERT_EQ(run.tracker.sequence, 1u);
  run.tracker.sequence = KickTracker::kLastSequence;
  EXPECT_EQ(run.runUntil({1.6}, 1.7).sequence, 1u);
}

TEST(KickTracker, QuietLowBandUnderALoudBodyIsNoOnset) {
  KickTracker tracker;
  double t = 0;
  for (double hit : every(0.5, 0.1, 6)) {
    while (t + kDt < hit) tracker.update(0, 0, t += kDt, kDt);
    // The body band dominates: a snare or a voice, not a kick.
    tracker.update(0.05f, 0.2f, t += kDt, kDt);
  }
  EXPECT_EQ(tracker.intervals, 0);
  EXPECT_EQ(tracker.sequence, 0u);
}

// Onset pulses every half second with a weaker one between (a beat with off-beats), fed straight to
// the pulse tracker at the frame rates of several sample rates. Beyond the rates its history
// covers it stays silent rather than guess.
TEST(PulseTracker, LocksOnAnAccentedPulseWhereItsHistoryReaches) {
  struct Case {
    double rate;
    bool locks;
  };
  const Case cases[] = {
      {8000, true}, {44100, true}, {48000, true}, {192000, true}, {384000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const double step = 512 / c.rate;
    PulseTracker tracker(step);
    int beats = 0;
    double lastBeat = 0;
    for (double t = step; t < 20; t += step) {
      const double intoBeat = std::fmod(t, 0.5);
      const float onset = intoBeat < step ? 1.0f : std::abs(intoBeat - 0.25) < step / 2 ? 0.4f : 0;
      if (tracker.update({onset, onset, onset}) && t > 10) {
        ++beats;
        if (lastBeat > 0) {
          EXPECT_NEAR(t - lastBeat, 0.5, 0.5 * 0.1 + step);
        }
        lastBeat = t;
      }
    }
    EXPECT_EQ(tracker.locked(), c.locks);
    if (c.locks) {
      EXPECT_NEAR(tracker.period(), 0.5, 0.01);
      EXPECT_NEAR(beats, 20, 2);
    } else {
      EXPECT_EQ(beats, 0);
    }
  }
}

// The same accented pulse in the broad band locks only where both drum marks, the kick band's
// onsets and the upper band's noise, repeat with it: notes repeat at a beat period too.
TEST(PulseTracker, LocksOnlyWhereTheKickBandAndTheNoiseRepeatTheBeat) {
  struct Case {
    const char* name;
    bool kickRepeats, noiseRepeats;
    bool locks;
  };
  const Case cases[] = {
      {"a drum: both repeat", true, true, true},
      {"bass notes: the kick band repeats, the noise does not", true, false, false},
      {"notes over hiss: the noise does not repeat, nor the kick band", false, false, false},
      {"hats without kicks: the noise repeats, the kick band does not", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PulseTracker tracker(kDt);
    std::uint32_t state = 99;
    const auto chance = [&state] {
      state = state * 1664525u + 1013904223u;
      return static_cast<float>(state >> 8) / (1 << 24);
    };
    bool everLocked = false;
    for (double t = kDt; t < 20; t += kDt) {
      const double intoBeat = std::fmod(t, 0.5);
      const float pulse = intoBeat < kDt ? 1.0f : std::abs(intoBeat - 0.25) < kDt / 2 ? 0.4f : 0;
      // Where a mark does not repeat, its band still rises by chance amounts all the time.
      const float kick = c.kickRepeats ? pulse : 0.6f * chance() * chance();
      const float noise = 0.2f + 0.6f * (c.noiseRepeats ? pulse : chance() * chance());
      tracker.update({pulse, kick, noise});
      everLocked = everLocked || tracker.locked();
    }
    EXPECT_EQ(everLocked, c.locks);
  }
}

// The upper band's noise measure: every bin rising alike reads 1, one bin rising alone 1/n, and a
// frame where nothing rises 0; the kick band's part is its own.
TEST(OnsetFlux, NoiseMeasuresHowEvenlyTheUpperBandRises) {
  // Bins 2-3 are the kick band, 4-7 the middle, 8-15 the upper band.
  constexpr std::size_t kBins = 16;
  struct Case {
    const char* name;
    std::size_t firstRising, lastRising;  // bins that jump from silence this frame
    float noise;
  };
  const Case cases[] = {
      {"all upper bins", 8, 15, 1.0f},
      {"one upper bin", 12, 12, 1.0f / 8},
      {"kick and middle bins only", 2, 7, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnsetFlux flux(2, 4, 8, kBins);
    std::vector<float> re(kBins, 0.0f), im(kBins, 0.0f);
    flux.update(re.data(), im.data(), 1.0f / 2048);
    const Onsets quiet = flux.update(re.data(), im.data(), 1.0f / 2048);
    EXPECT_EQ(quiet.broad, 0.0f);
    EXPECT_EQ(quiet.noise, 0.0f);
    for (std::size_t k = c.firstRising; k <= c.lastRising; ++k) re[k] = 500;
    const Onsets onsets = flux.update(re.data(), im.data(), 1.0f / 2048);
    EXPECT_NEAR(onsets.noise, c.noise, 1e-5f);
    EXPECT_GT(onsets.broad, 0.0f);
    EXPECT_EQ(onsets.kick > 0, c.firstRising < 4);
  }
}

TEST(MelodyTracker, SilenceDecaysToExactZeroAndEmptyBandIsSafe) {
  const std::size_t bins = 8;
  MelodyTracker tracker(bins);
  std::vector<float> re(bins, 0.0f), im(bins, 0.0f);
  re[6] = 40;  // a bright band
  MelodyReading loud{};
  for (int i = 0; i < 50; ++i) loud = tracker.update(re.data(), im.data(), 0.1f, 1.0f / 2048, kDt);
  EXPECT_GT(loud.energy, 0.16f);
  EXPECT_GT(loud.pitch, 0.5f);

  std::fill(re.begin(), re.end(), 0.0f);
  MelodyReading quiet{};
  for (int i = 0; i < 200; ++i)
    quiet = tracker.update(re.data(), im.data(), 0.0f, 1.0f / 2048, kDt);
  EXPECT_EQ(quiet.energy, 0.0f);
  EXPECT_EQ(quiet.flux, 0.0f);
  EXPECT_EQ(quiet.pitch, loud.pitch);

  MelodyTracker empty(0);
  const MelodyReading none = empty.update(nullptr, nullptr, 0.1f, 1.0f / 2048, kDt);
  EXPECT_TRUE(std::isfinite(none.energy));
  EXPECT_EQ(none.flux, 0.0f);
  EXPECT_EQ(none.pitch, 0.5f);
}

}  // namespace
}  // namespace qd::audio
