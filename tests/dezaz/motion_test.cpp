/*
 * Drives updateMotion frame by frame through a Driver that advances a fixed 60 Hz clock and stamps
 * each audio sample with an age, so a test can make a sample fresh, stale or in the future. Each
 * test feeds a sequence of samples and pointer positions, then checks MotionState fields and the
 * returned MotionOutputs: when music is detected and how long it holds, how the beat pulse decays,
 * when hover engages and times out, the turn-rate limit, when the spin reverses, output bounds,
 * time-step clamping and parallax. Expected hover angles come from hoverQuery with the 1440 x 900
 * point layout that kSurface gives (2880 x 1800 pixels at scale 2).
 */
#include "dezaz/motion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qd::dezaz {
namespace {

constexpr double kFrame = 1.0 / 60.0;
constexpr SurfaceSize kSurface{2880, 1800, 2.0f};
// The smoke run's hover points on a 1440 x 900 point display: both lie on the prism.
constexpr PointerPosition kLeftPoint{0.5f, 0.6172f};
constexpr PointerPosition kRightPoint{0.68f, 0.5128f};
constexpr PointerPosition kFarPoint{0.1f, 0.5f};

// Default-constructed sample, used throughout as the no-music input.
const AudioSample kNeutral{};

// Drives one motion state frame by frame with a fixed frame time.
struct Driver {
  MotionState state;
  MotionOutputs out;
  double now = 100.0;
  bool first = true;

  // A sample stamped `age` seconds ago.
  void step(const AudioSample& sample, std::optional<PointerPosition> pointer = std::nullopt,
            double age = 0.0) {
    // The first step keeps the start time, so frame one is at 100.0 and each later frame is 1/60 s
    // on.
    if (!first) now += kFrame;
    first = false;
    // A positive age makes the sample old; a negative age places its stamp in the future.
    out = updateMotion(state, now, sample, now - age, pointer, kSurface);
  }
  void run(double seconds, const AudioSample& sample,
           std::optional<PointerPosition> pointer = std::nullopt, double age = 0.0) {
    // lround keeps whole frame counts exact despite floating division: 0.5 s gives 30 frames and
    // 1.5 s gives 90.
    const int frames = static_cast<int>(std::lround(seconds / kFrame));
    for (int i = 0; i < frames; ++i) step(sample, pointer, age);
  }
};

// Only the beat count and strength vary; the other four fields are fixed values that the tests
// treat as playing music.
AudioSample music(uint32_t beatCount = 0, float strength = 0.0f) {
  return {beatCount, strength, 0.5f, 0.5f, 0.3f, 0.5f};
}

TEST(Motion, SilenceKeepsTheLightHidden) {
  Driver d;
  d.run(5.0, kNeutral);
  EXPECT_EQ(d.state.reveal, 0.0);
  EXPECT_FALSE(d.out.beamVisible);
  EXPECT_EQ(d.out.beamRotation, 0.0f);
  EXPECT_EQ(d.out.lightOpacity, 0.0f);
  EXPECT_FLOAT_EQ(d.out.lightEdgeFalloff, 36.0f);
  EXPECT_FLOAT_EQ(d.out.rainbowFalloffRate, 21.8f);
  EXPECT_FLOAT_EQ(d.out.beamWidth, 0.038f);
  EXPECT_EQ(d.out.incidenceDeg, 60.0f);
  EXPECT_EQ(d.out.entryPosition, 0.5f);
}

TEST(Motion, MusicStartsOnTheSecondFrameAndHoldsForOnePointEightSeconds) {
  Driver d;
  d.step(music());
  EXPECT_FALSE(d.state.musicActive) << "no previous frame yet";
  d.step(music());
  EXPECT_TRUE(d.state.musicActive);
  d.run(3.0, music());
  EXPECT_TRUE(d.out.beamVisible);

  // The samples stop (go stale); music holds 1.8 s more.
  const double stoppedAt = d.now;
  double lastActive = stoppedAt;
  double previousReveal = d.state.reveal;
  bool revealFell = true;
  // 240 frames is 4 s, well past the 1.8 s hold.
  for (int i = 0; i < 240; ++i) {
    d.step(music(), std::nullopt, 10.0);
    if (d.state.musicActive) {
      lastActive = d.now;
    } else {
      // Once music is no longer active, reveal may only stay level or fall on each frame.
      revealFell &= d.state.reveal <= previousReveal;
    }
    previousReveal = d.state.reveal;
  }
  // The 1.5-frame tolerance (0.025 s) lets the hold end on either neighbouring frame.
  EXPECT_NEAR(lastActive - stoppedAt, 1.8, 1.5 * kFrame);
  EXPECT_TRUE(revealFell);
  EXPECT_LT(d.state.reveal, 0.9);
}

TEST(Motion, StaleSampleIsIgnoredHoweverLoud) {
  Driver d;
  const AudioSample loud{5, 1.0f, 0.4f, 1.0f, 1.0f, 1.0f};
  for (int i = 0; i < 120; ++i) {
    AudioSample s = loud;
    // A new beat every frame, but every sample is stamped 0.221 s old, so none of them should
    // count.
    s.beatCount = uint32_t(i + 1);  // a new beat every frame
    d.step(s, std::nullopt, 0.221);
  }
  EXPECT_FALSE(d.state.musicActive);
  EXPECT_EQ(d.state.beatPulse, 0.0);
  EXPECT_EQ(d.state.smoothedLevel, 0.0);
  EXPECT_EQ(d.state.smoothedFlux, 0.0);
  EXPECT_EQ(d.state.reveal, 0.0);
  // A sample stamped in the future counts as fresh.
  d.step(loud, std::nullopt, -0.5);
  d.step(loud, std::nullopt, -0.5);
  EXPECT_TRUE(d.state.musicActive);
}

TEST(Motion, BeatPulseRisesOnlyWhenTheCountChanges) {
  Driver d;
  d.step(music(0, 0.9f));
  d.step(music(1, 0.9f));
  EXPECT_EQ(d.state.beatPulse, 0.9f);
  d.run(0.5, music(1, 0.9f));
  // 30 frames of decay at 4.8 per second: 0.9 * exp(-2.4) is about 0.0817.
  EXPECT_NEAR(d.state.beatPulse, 0.9f * std::exp(-4.8 * 0.5), 1e-12);
  d.step(music(2, 0.6f));
  EXPECT_EQ(d.state.beatPulse, 0.6f) << "a new beat lifts the pulse to its strength";
  const double before = d.state.beatPulse;
  // Stamped 1 s old, so beat 3 is ignored and the pulse keeps decaying.
  d.step(music(3, 0.6f), std::nullopt, 1.0);
  EXPECT_LT(d.state.beatPulse, before) << "a stale beat is not taken";
  // A count of zero resets the last count, so the next beat 1 is new again.
  d.step(music(0, 0.9f));
  d.run(1.0, music(0, 0.9f));
  d.step(music(1, 0.8f));
  EXPECT_EQ(d.state.beatPulse, 0.8f);
}

TEST(Motion, HoverWithHiddenBeamJumpsThenFadesIn) {
  Driver d;
  d.run(0.5, kNeutral);
  const auto hover = hoverQuery(kLeftPoint.x, kLeftPoint.y, 1440, 900, beamRestAngle());
  ASSERT_TRUE(hover && hover->hasAngle);
  d.step(kNeutral, kLeftPoint);
  EXPECT_TRUE(d.state.hovering);
  // The state keeps rotation wrapped into [0, 2π), so the hover angle is wrapped the same way
  // before comparing.
  double expected = std::fmod(hover->angle, 2 * M_PI);
  if (expected < 0) expected += 2 * M_PI;
  EXPECT_NEAR(d.state.beamRotation, expected, 1e-9);
  EXPECT_EQ(d.state.angularVelocity, 0.0);
  d.run(1.5, kNeutral, kLeftPoint);
  EXPECT_TRUE(d.out.beamVisible);
  EXPECT_GT(d.state.reveal, 0.3);
}

TEST(Motion, VisibleBeamTurnsToThePointerAtMostOnePointZeroFiveRadPerSecond) {
  Driver d;
  d.step(kNeutral);
  d.step(kNeutral, kLeftPoint);  // newly present: jump and engage
  d.run(1.5, kNeutral, kLeftPoint);
  ASSERT_TRUE(d.out.beamVisible);
  const auto target = hoverQuery(kRightPoint.x, kRightPoint.y, 1440, 900, beamRestAngle());
  ASSERT_TRUE(target);
  double previous = d.state.beamRotation;
  // remainder gives the shortest signed angular difference, so the wrap at 2π does not inflate the
  // error.
  const double initialError = std::abs(std::remainder(previous - target->angle, 2 * M_PI));
  ASSERT_GT(initialError, 0.5);
  double largestStep = 0.0;
  for (int i = 0; i < 240; ++i) {
    d.step(kNeutral, kRightPoint);
    const double step = std::remainder(d.state.beamRotation - previous, 2 * M_PI);
    largestStep = std::max(largestStep, std::abs(step));
    previous = d.state.beamRotation;
  }
  // 1.05 rad/s at 1/60 s per frame allows at most 0.0175 rad per step.
  EXPECT_LE(largestStep, 1.05 * kFrame + 1e-12);
  EXPECT_GT(largestStep, 0.0);
  // Turned most of the way before the hover hold ran out.
  EXPECT_LT(std::abs(std::remainder(d.state.beamRotation - target->angle, 2 * M_PI)),
            0.1 * initialError);
}

TEST(Motion, StillPointerReleasesTheBeamAfterThreePointEightSeconds) {
  Driver d;
  d.step(kNeutral);
  d.step(kNeutral, kLeftPoint);
  ASSERT_TRUE(d.state.hovering);
  const double engagedAt = d.now;
  double lastHovering = 0.0;
  // 400 frames is about 6.7 s, long enough for the 3.8 s hold to expire while the pointer stays
  // still.
  for (int i = 0; i < 400; ++i) {
    d.step(kNeutral, kLeftPoint);
    if (d.state.hovering) lastHovering = d.now;
  }
  EXPECT_NEAR(lastHovering - engagedAt, 3.8, 1.5 * kFrame);
  EXPECT_LT(d.state.reveal, 0.6) << "the light fades once the hold runs out";
  // Moving again re-engages.
  d.step(kNeutral, kRightPoint);
  EXPECT_TRUE(d.state.hovering);
  // Moving the pointer restores the full 3.8 s hold.
  EXPECT_DOUBLE_EQ(d.state.hoverHold, 3.8);
  // Music takes precedence: engaged, but not hovering.
  d.step(music(), kLeftPoint);
  EXPECT_TRUE(d.state.musicActive);
  EXPECT_FALSE(d.state.hovering);
}

TEST(Motion, FarPointerNeverEngages) {
  Driver d;
  d.run(2.0, kNeutral, kFarPoint);
  EXPECT_FALSE(d.state.hovering);
  EXPECT_EQ(d.state.reveal, 0.0);
  EXPECT_EQ(d.state.beamRotation, 0.0);
}

struct ReversalCase {
  const char* name;
  AudioSample sample;
  double expectedSeconds;
};

TEST(Motion, SpinReversesAfterEighteenOrTenSeconds) {
  const ReversalCase cases[] = {
      // Energetic music: flux keeps the energy above 0.28.
      {"energetic", {0, 0.0f, 0.5f, 0.6f, 0.8f, 0.5f}, 18.0},
      // Quiet music: level only, energy 0.
      {"quiet", {0, 0.0f, 0.5f, 0.5f, 0.0f, 0.5f}, 10.0},
  };
  for (const ReversalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    d.step(c.sample);
    const double start = d.now;
    double flippedAt = 0.0;
    // The search stops after 1500 frames (25 s); if the spin never reverses, flippedAt stays 0 and
    // the check fails.
    for (int i = 0; i < 60 * 25 && flippedAt == 0.0; ++i) {
      d.step(c.sample);
      if (d.state.spinSign < 0) flippedAt = d.now;
    }
    EXPECT_NEAR(flippedAt - start, c.expectedSeconds, 1.5 * kFrame);
  }
}

TEST(Motion, IncidenceAndPositionStayInBounds) {
  Driver d;
  uint32_t beat = 0;
  // One minute of varied input: a new beat every 7th frame, the third field switching between 2.0
  // and 0.25 every 10 s, the fourth following |sin|, the fifth zero on every third frame, the
  // sixth toggling every 5 s, and the pointer present on alternate 15 s spans.
  for (int i = 0; i < 60 * 60; ++i) {
    const float phase = static_cast<float>(i) * 0.37f;
    const AudioSample s{(i % 7 == 0) ? ++beat : beat, 1.0f,
                        (i / 600) % 2 ? 0.25f : 2.0f, std::abs(std::sin(phase)),
                        (i % 3) ? 1.0f : 0.0f,        (i / 300) % 2 ? 1.0f : 0.0f};
    d.step(s, (i / 900) % 2 ? std::optional<PointerPosition>(kRightPoint) : std::nullopt);
    ASSERT_GE(d.out.incidenceDeg, 44.0f);
    ASSERT_LE(d.out.incidenceDeg, 72.0f);
    ASSERT_GE(d.out.entryPosition, 0.36f);
    ASSERT_LE(d.out.entryPosition, 0.64f);
    ASSERT_GE(d.out.beamRotation, 0.0f);
    // The float tolerance allows a value rounded up to 2π when the double rotation is converted.
    ASSERT_LT(d.out.beamRotation, static_cast<float>(2 * M_PI) + 1e-6f);
    ASSERT_GE(d.out.beamWidth, 0.038f);
    ASSERT_LE(d.out.beamWidth, 0.05f + 1e-7f);
  }
  // After a long song the light is fully open.
  EXPECT_FLOAT_EQ(d.out.lightEdgeFalloff, 16.0f);
  EXPECT_NEAR(d.out.rainbowFalloffRate, 3.8f, 1e-5);
  EXPECT_NEAR(d.out.lightOpacity, 1.0f, 1e-6);
}

TEST(Motion, TimeStepIsClampedAndNeverNegative) {
  Driver d;
  d.run(1.0, music());
  const double phase = d.state.phaseTime;
  d.now += 5.0;  // a long stall
  d.step(music());
  // The stall makes the step 5 s plus one frame, and the phase advances by only 0.1 s.
  EXPECT_NEAR(d.state.phaseTime - phase, 0.1, 1e-12);
  const double after = d.state.phaseTime;
  d.now -= 1.0;  // the clock went backwards
  d.step(music());
  // This step comes out negative (minus 1 s plus one frame), so the phase must not move.
  EXPECT_EQ(d.state.phaseTime, after);
}

TEST(Motion, ParallaxFollowsThePointerAndReturns) {
  Driver d;
  d.step(kNeutral);
  d.run(2.0, kNeutral, kRightPoint);
  const auto hover = hoverQuery(kRightPoint.x, kRightPoint.y, 1440, 900, beamRestAngle());
  ASSERT_TRUE(hover);
  // Parallax gain scales from 0.3 at zero proximity up to 1.0 at full proximity.
  const double gain = 0.3 + 0.7 * hover->proximity;
  EXPECT_FLOAT_EQ(d.out.parallaxX, static_cast<float>(hover->nx * gain));
  EXPECT_FLOAT_EQ(d.out.parallaxY, static_cast<float>(hover->ny * gain));
  EXPECT_FLOAT_EQ(d.out.pointerProximity, static_cast<float>(hover->proximity));
  EXPECT_GT(d.out.parallaxX, 0.0f);
  // Two seconds with no pointer must bring parallax and proximity back to exactly zero.
  d.run(2.0, kNeutral);
  EXPECT_EQ(d.out.parallaxX, 0.0f);
  EXPECT_EQ(d.out.parallaxY, 0.0f);
  EXPECT_EQ(d.out.pointerProximity, 0.0f);
}

TEST(HoverQueryTest, NonFiniteInputGivesNone) {
  const double nan = std::nan("");
  EXPECT_FALSE(hoverQuery(nan, 0.5, 1440, 900, 0.0));
  EXPECT_FALSE(hoverQuery(0.5, INFINITY, 1440, 900, 0.0));
  // A zero-sized surface has no layout, so hoverQuery returns nothing even for a centred point.
  EXPECT_FALSE(hoverQuery(0.5, 0.5, 0.0, 0.0, 0.0)) << "an empty surface has no layout";
  EXPECT_TRUE(hoverQuery(0.5, 0.5, 1440, 900, 0.0));
}

TEST(MotionState, RestAngle) {
  // This matches the atan2 of the rest entry beam's start point in the light mesh tests, -0.20505
  // rad.
  EXPECT_NEAR(beamRestAngle(), -0.20505, 1e-5);
}

}  // namespace
}  // namespace qd::dezaz
