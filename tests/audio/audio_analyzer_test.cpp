#include "audio/audio_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/pulse_capture.h"
#include "audio/signals.h"

namespace qd::audio {
namespace {

struct ManualClock {
  double seconds = 100;
  static double now(const void* self) { return static_cast<const ManualClock*>(self)->seconds; }
  AnalyzerClock clock() const { return {&ManualClock::now, this}; }
};

// The frame published after each analysis, with the analysis timeline.
struct Published {
  double time;  // audio seconds fed when the frame completed
  AudioFrame frame;
};

std::vector<Published> analyseAll(AudioAnalyzer& analyzer, const std::vector<float>& samples) {
  std::vector<Published> out;
  const double rate = analyzer.sampleRate();
  for (std::size_t fed = 0; fed < samples.size(); fed += AudioAnalyzer::kHop) {
    const std::size_t count = std::min(AudioAnalyzer::kHop, samples.size() - fed);
    const auto before = analyzer.framesAnalysed();
    analyzer.process(samples.data() + fed, count);
    if (analyzer.framesAnalysed() != before) {
      out.push_back({static_cast<double>(fed + count) / rate, analyzer.latestFrame()});
    }
  }
  return out;
}

// The published frame at the first analysis at or after t.
const AudioFrame& frameAt(const std::vector<Published>& frames, double t) {
  for (const auto& p : frames) {
    if (p.time >= t) return p.frame;
  }
  return frames.back().frame;
}

TEST(AnalysisBands, BinRangesFollowTheSampleRate) {
  struct Case {
    double rate;
    BinRange low, body, melody;
  };
  const Case cases[] = {
      {48000, {2, 7}, {7, 60}, {6, 180}},
      {44100, {2, 7}, {7, 66}, {6, 196}},
      // At a low rate the melody band's top edge lies past Nyquist and is capped.
      {8000, {9, 38}, {38, 359}, {31, 1024}},
  };
  for (const auto& c : cases) {
    const AnalysisBands bands = analysisBandsFor(c.rate);
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(bands.low.begin, c.low.begin);
    EXPECT_EQ(bands.low.end, c.low.end);
    EXPECT_EQ(bands.body.begin, c.body.begin);
    EXPECT_EQ(bands.body.end, c.body.end);
    EXPECT_EQ(bands.melody.begin, c.melody.begin);
    EXPECT_EQ(bands.melody.end, c.melody.end);
  }
}

TEST(AudioAnalyzer, RefusesRatesItCannotAnalyse) {
  EXPECT_EQ(AudioAnalyzer::create(0), nullptr);
  EXPECT_EQ(AudioAnalyzer::create(-48000), nullptr);
  EXPECT_EQ(AudioAnalyzer::create(std::numeric_limits<double>::quiet_NaN()), nullptr);
  EXPECT_NE(AudioAnalyzer::create(48000), nullptr);
}

TEST(PulseCapture, TakesAnyRateTheServerCanRun) {
  EXPECT_TRUE(captureRateSupported(48000));
  EXPECT_TRUE(captureRateSupported(44100));
  EXPECT_TRUE(captureRateSupported(8000));
  EXPECT_FALSE(captureRateSupported(0));
  EXPECT_FALSE(captureRateSupported(PA_RATE_MAX * 2));
}

// Band magnitudes against a plain DFT written out with the conventions the thresholds were tuned
// on: periodic Hann window scaled by 0.8165, transform output twice the textbook DFT, 1/2048.
TEST(AudioAnalyzer, BandLevelsMatchAPlainDft) {
  const double rate = 48000;
  ManualClock clock;
  auto analyzer = AudioAnalyzer::create(rate, clock.clock());
  std::vector<float> samples(AudioAnalyzer::kWindowLength);
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const double t = static_cast<double>(n) / rate;
    samples[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 70 * t) +
                                    0.2 * std::sin(2 * std::numbers::pi * 500 * t + 1) + 0.05);
  }
  analyzer->process(samples.data(), samples.size());
  ASSERT_EQ(analyzer->framesAnalysed(), 1u);

  const std::size_t N = AudioAnalyzer::kWindowLength;
  auto band = [&](BinRange range) {
    double power = 0;
    for (std::size_t k = range.begin; k < range.end; ++k) {
      double re = 0, im = 0;
      for (std::size_t n = 0; n < N; ++n) {
        const double w = 0.8165 * (1 - std::cos(2 * std::numbers::pi * n / N));
        const double angle = -2 * std::numbers::pi * static_cast<double>(k * n) / N;
        re += samples[n] * w * std::cos(angle);
        im += samples[n] * w * std::sin(angle);
      }
      power += 4 * (re * re + im * im);
    }
    return std::sqrt(power) / N;
  };
  double squares = 0;
  for (float s : samples) squares += static_cast<double>(s) * s;

  const auto& levels = analyzer->lastLevels();
  EXPECT_NEAR(levels.low, band(analyzer->bands().low), 1e-4 * band(analyzer->bands().low));
  EXPECT_NEAR(levels.body, band(analyzer->bands().body), 1e-4 * band(analyzer->bands().body));
  EXPECT_NEAR(levels.rms, std::sqrt(squares / N), 1e-5);
}

TEST(AudioAnalyzer, SteadyKicksEveryHalfSecondCountFromTheThirdKick) {
  const double rate = 48000;
  ManualClock clock;
  auto analyzer = AudioAnalyzer::create(rate, clock.clock());
  const double first = 0.25;
  const auto frames = analyseAll(*analyzer, qd::test::kickTrain(rate, 6.0, first, 0.5));

  // Just after kick k (0-based) the counter reads k - 1: the second kick sets the period, the
  // third counts the first beat, every later kick one more.
  for (int k = 0; k < 11; ++k) {
    const AudioFrame& after = frameAt(frames, first + 0.5 * k + 0.1);
    SCOPED_TRACE(k);
    EXPECT_EQ(after.sequence, static_cast<std::uint32_t>(std::max(k - 1, 0)));
    if (k >= 2) {
      EXPECT_GE(after.strength, 0.45f);
      EXPECT_NEAR(after.period, 0.5, 0.03);
    } else {
      EXPECT_EQ(after.period, 0.0f);
    }
  }
  EXPECT_NEAR(frames.back().frame.period, 0.5, 0.012);
}

TEST(AudioAnalyzer, KicksEveryQuarterSecondNeverGiveATempo) {
  const double rate = 48000;
  ManualClock clock;
  auto analyzer = AudioAnalyzer::create(rate, clock.clock());
  const auto frames = analyseAll(*analyzer, qd::test::kickTrain(rate, 5.0, 0.25, 0.25));
  for (const auto& p : frames) {
    ASSERT_EQ(p.frame.sequence, 0u) << p.time;
    ASSERT_EQ(p.frame.period, 0.0f) << p.time;
  }
}

TEST(AudioAnalyzer, DigitalSilenceZeroesEnergyAndFluxAndHoldsPitch) {
  const double rate = 48000;
  ManualClock clock;
  auto analyzer = AudioAnalyzer::create(rate, clock.clock());
  auto samples = qd::test::chord(rate, 1.5);
  const auto music = analyseAll(*analyzer, samples);
  const AudioFrame loud = music.back().frame;
  EXPECT_GT(loud.melodyEnergy, 0.3f);
  EXPECT_NE(loud.melodyPitch, 0.5f);

  // The first analysis whose whole window is silent stops the pitch; from then on it holds.
  analyzer->process(std::vector<float>(AudioAnalyzer::kWindowLength, 0.0f).data(),
                    AudioAnalyzer::kWindowLength);
  const float heldPitch = analyzer->latestFrame().melodyPitch;
  // Energy releases with a 0.22 s time constant: two seconds reach the cut-off.
  const auto silence = analyseAll(*analyzer, std::vector<float>(96000, 0.0f));
  const AudioFrame quiet = silence.back().frame;
  EXPECT_EQ(quiet.melodyEnergy, 0.0f);
  EXPECT_EQ(quiet.melodyFlux, 0.0f);
  EXPECT_EQ(quiet.melodyPitch, heldPitch);
  EXPECT_NE(quiet.melodyPitch, 0.5f);
}

TEST(AudioAnalyzer, TwentyOneBuffersOfHundredSamplesCompleteTheFirstFrame) {
  ManualClock clock;
  auto analyzer = AudioAnalyzer::create(48000, clock.clock());
  const std::vector<float> buffer(100, 0.25f);
  for (int i = 0; i < 20; ++i) analyzer->process(buffer.data(), buffer.size());
  EXPECT_EQ(analyzer->framesAnalysed(), 0u);
  EXPECT_EQ(analyzer->latestFrame().timestamp, 0.0);

  clock.seconds = 123.5;
  analyzer->process(buffer.data(), buffer.size());
  EXPECT_EQ(analyzer->framesAnalysed(), 1u);
  EXPECT_EQ(analyzer->latestFrame().timestamp, 123.5);
  // The next frame needs a full hop more.
  for (int i = 0; i < 4; ++i) analyzer->process(buffer.data(), buffer.size());
  EXPECT_EQ(analyzer->framesAnalysed(), 1u);
  analyzer->process(buffer.data(), buffer.size());
  EXPECT_EQ(analyzer->framesAnalysed(), 2u);
}

TEST(AudioAnalyzer, NullOrEmptyBuffersDoNothing) {
  ManualClock clock;
  auto analyzer = AudioAnalyzer::create(48000, clock.clock());
  const std::vector<float> almost(AudioAnalyzer::kWindowLength - 1, 0.1f);
  analyzer->process(almost.data(), almost.size());
  analyzer->process(nullptr, 4096);
  analyzer->process(almost.data(), 0);
  EXPECT_EQ(analyzer->framesAnalysed(), 0u);
  analyzer->process(almost.data(), 1);
  EXPECT_EQ(analyzer->framesAnalysed(), 1u);
}

TEST(AudioAnalyzer, SnapshotReadsSilenceOnceTheFrameIsAQuarterSecondOld) {
  ManualClock clock;
  auto analyzer = AudioAnalyzer::create(48000, clock.clock());
  // Before any analysis the initial frame (timestamp 0) is stale.
  AudioFrame idle = analyzer->snapshot();
  EXPECT_EQ(idle.timestamp, 0.0);
  EXPECT_EQ(idle.melodyPitch, 0.5f);

  auto samples = qd::test::chord(48000, 0.5);
  analyzer->process(samples.data(), samples.size());
  const AudioFrame published = analyzer->latestFrame();
  ASSERT_EQ(published.timestamp, clock.seconds);
  ASSERT_GT(published.melodyEnergy, 0.0f);

  clock.seconds += 0.2499;
  EXPECT_EQ(analyzer->snapshot().melodyEnergy, published.melodyEnergy);
  clock.seconds = published.timestamp + 0.25;
  const AudioFrame stale = analyzer->snapshot();
  EXPECT_EQ(stale.sequence, 0u);
  EXPECT_EQ(stale.strength, 0.0f);
  EXPECT_EQ(stale.period, 0.0f);
  EXPECT_EQ(stale.melodyEnergy, 0.0f);
  EXPECT_EQ(stale.melodyFlux, 0.0f);
  EXPECT_EQ(stale.melodyPitch, 0.5f);
  EXPECT_EQ(stale.timestamp, 0.0);
}

// What the beat did after the first `settle` seconds of a signal.
struct BeatSummary {
  double lockedShare = 0;   // of the frames, a tempo shown
  double medianPeriod = 0;  // of the frames with a tempo
  std::uint32_t beats = 0;  // counter advances
  double longestLock = 0;   // seconds, over the whole signal
};

BeatSummary summariseBeat(const std::vector<Published>& frames, double settle) {
  BeatSummary summary;
  std::vector<double> periods;
  std::size_t settled = 0;
  double lockStart = -1;
  std::uint32_t previous = 0;
  for (const auto& p : frames) {
    const bool locked = p.frame.period > 0;
    if (locked && lockStart < 0) lockStart = p.time;
    if (lockStart >= 0) summary.longestLock = std::max(summary.longestLock, p.time - lockStart);
    if (!locked) lockStart = -1;
    if (p.time >= settle) {
      ++settled;
      if (locked) periods.push_back(p.frame.period);
      if (p.frame.sequence != previous) ++summary.beats;
    }
    previous = p.frame.sequence;
  }
  summary.lockedShare = settled ? static_cast<double>(periods.size()) / settled : 0;
  if (!periods.empty()) {
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    summary.medianPeriod = periods[periods.size() / 2];
  }
  return summary;
}

// Patterns the kick tracker alone cannot hold: kick intervals outside 0.29-0.83 s, or kicks
// hidden in a busy low band. The beat must hold at the musical period.
TEST(AudioAnalyzer, HoldsTheBeatWhereKickIntervalsAloneDoNot) {
  struct Case {
    const char* name;
    double rate;
    double kickEvery;    // seconds
    double snareOffset;  // after each kick, 0 for none
    double bassEvery;    // seconds between bass notes, 0 for none
    double period;       // expected beat period
  };
  const Case cases[] = {
      {"kicks on 1 and 3, snare on 2 and 4", 48000, 1.0, 0.5, 0, 0.5},
      {"kicks on 1 and 3, snare on 2 and 4, at 44.1 kHz", 44100, 1.2, 0.6, 0, 0.6},
      {"kicks alone every 1.1 s", 48000, 1.1, 0, 0, 0.55},
      {"kicks on every beat under 8th-note bass", 48000, 0.5, 0, 0.25, 0.5},
      {"kicks on 1 and 3 under 8th-note bass", 48000, 0.9, 0.45, 0.225, 0.45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double seconds = 24;
    std::vector<float> samples(static_cast<std::size_t>(seconds * c.rate), 0.0f);
    for (double at = 0.3; at < seconds; at += c.kickEvery) {
      qd::test::addKick(samples, at, c.rate);
      if (c.snareOffset > 0) qd::test::addSnare(samples, at + c.snareOffset, c.rate);
    }
    if (c.bassEvery > 0) {
      int note = 0;
      for (double at = 0.3; at < seconds; at += c.bassEvery, ++note) {
        qd::test::addBassNote(samples, at, c.bassEvery * 0.8, note % 4 < 2 ? 55 : 73, c.rate);
      }
    }
    ManualClock clock;
    auto analyzer = AudioAnalyzer::create(c.rate, clock.clock());
    const BeatSummary beat = summariseBeat(analyseAll(*analyzer, samples), 10);
    EXPECT_GE(beat.lockedShare, 0.9);
    EXPECT_NEAR(beat.medianPeriod, c.period, 0.02 * c.period);
    // About one count per beat over the 14 settled seconds: the kick tracker, where it holds,
    // lets a kick that the bass masks go uncounted now and then.
    const double expectedBeats = (seconds - 10) / c.period;
    EXPECT_GE(beat.beats, static_cast<std::uint32_t>(0.85 * expectedBeats));
    EXPECT_LE(beat.beats, static_cast<std::uint32_t>(expectedBeats + 2));
  }
}

// Signals without a beat keep the beat unlocked however long they play: an unaccented
// quarter-second click train (a pulse faster than any beat), a held chord with hiss, clicks at
// irregular times, and notes that repeat at a beat period with no drum under them (a bass line
// and an arpeggio, as in a synth piece without drums).
TEST(AudioAnalyzer, NoBeatIsShownWhereThereIsNone) {
  const double rate = 48000;
  const double seconds = 30;
  // Legato notes over a held chord with hiss, as a room keeps every band sounding between notes.
  std::vector<float> notes = qd::test::chord(rate, seconds);
  for (float& sample : notes) sample *= 0.3f;
  const double arpeggio[] = {440, 554, 659, 880};
  int note = 0;
  for (double at = 0.2; at < seconds; at += 0.25, ++note) {
    if (note % 2 == 0) qd::test::addBassNote(notes, at, 0.48, note % 8 < 4 ? 55 : 73, rate);
    qd::test::addBassNote(notes, at, 0.23, arpeggio[note % 4], rate, 0.2f);
  }
  std::vector<float> irregular(static_cast<std::size_t>(seconds * rate), 0.0f);
  std::uint32_t state = 2024;
  for (double at = 0.2; at < seconds;) {
    qd::test::addKick(irregular, at, rate);
    state = state * 1664525u + 1013904223u;
    at += 0.3 + 0.9 * static_cast<double>(state >> 8) / (1 << 24);
  }
  const struct {
    const char* name;
    std::vector<float> samples;
    double longestLock;  // seconds allowed
  } cases[] = {
      {"quarter-second kick train", qd::test::kickTrain(rate, seconds, 0.25, 0.25), 0},
      {"held chord with hiss", qd::test::chord(rate, seconds), 0},
      // The kick tracker may meet two chance intervals that agree before there is enough
      // history to judge; it must not last.
      {"kicks at irregular times", irregular, 0.5},
      {"bass line and arpeggio without drums", notes, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    auto analyzer = AudioAnalyzer::create(rate, clock.clock());
    const BeatSummary beat = summariseBeat(analyseAll(*analyzer, c.samples), 0);
    EXPECT_LE(beat.longestLock, c.longestLock);
    if (c.longestLock == 0) {
      EXPECT_EQ(beat.beats, 0u);
    }
  }
}

// Non-finite samples are taken as 0: the results are those of the same signal with zeros there.
TEST(AudioAnalyzer, NonFiniteSamplesCountAsZero) {
  const double rate = 48000;
  auto clean = qd::test::kickTrain(rate, 3.0, 0.25, 0.5);
  auto mixed = clean;
  for (std::size_t i = 0; i < mixed.size(); i += 997) {
    mixed[i] = (i / 997) % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
               : (i / 997) % 3 == 1 ? std::numeric_limits<float>::infinity()
                                    : -std::numeric_limits<float>::infinity();
    clean[i] = 0;
  }
  ManualClock clock;
  auto a = AudioAnalyzer::create(rate, clock.clock());
  auto b = AudioAnalyzer::create(rate, clock.clock());
  const auto expected = analyseAll(*a, clean);
  const auto actual = analyseAll(*b, mixed);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].frame.sequence, expected[i].frame.sequence) << i;
    ASSERT_EQ(actual[i].frame.melodyEnergy, expected[i].frame.melodyEnergy) << i;
    ASSERT_EQ(actual[i].frame.melodyPitch, expected[i].frame.melodyPitch) << i;
  }
  EXPECT_GE(actual.back().frame.sequence, 3u);
}

}  // namespace
}  // namespace qd::audio
