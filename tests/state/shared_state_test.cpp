/*
 * Checks SharedState from the outside: its starting values, how stored audio samples are converted
 * and clamped, when live audio is read from an analyser callback, the round trip of the pointer
 * position and the one-shot capture request. Each test builds its own SharedState, so nothing
 * carries over between tests.
 */
#include "state/shared_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace qd {
namespace {

TEST(SharedState, StartsWithTheDocumentedValues) {
  SharedState normal(false);
  EXPECT_FALSE(normal.forceActive.load());
  EXPECT_TRUE(normal.renderActive.load());
  EXPECT_FALSE(normal.pointer().has_value());
  Instant storedAt;
  const AudioSample audio = normal.audio(&storedAt);
  EXPECT_EQ(audio.beatCount, 0u);
  EXPECT_EQ(audio.brightness, 0.5f);
  // With nothing stored yet, the audio's timestamp reads back as the state's start time.
  EXPECT_EQ(storedAt, normal.startedAt);
  EXPECT_TRUE(SharedState(true).forceActive.load());
}

TEST(SharedState, AudioStorageConvertsBeatCountAndClampsBrightness) {
  struct Case {
    float beats;
    float brightness;
    uint32_t expectedBeats;
    float expectedBrightness;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Expected results: 3.9 beats truncates to 3, negative and NaN beats give 0, and 1e12 saturates
  // at UINT32_MAX; brightness 1.5 clamps to 1.0, while -0.5 and NaN both give 0.0.
  const Case cases[] = {
      {3.9f, 0.7f, 3, 0.7f},           {-2.0f, 1.5f, 0, 1.0f}, {nan, -0.5f, 0, 0.0f},
      {1e12f, 0.5f, UINT32_MAX, 0.5f}, {0.0f, nan, 0, 0.0f},
  };
  SharedState state;
  for (const Case& c : cases) {
    state.storeAudio(AudioSample::fromFloats({c.beats, 0.9f, 0.48f, 0.65f, 0.45f, c.brightness}));
    const AudioSample audio = state.audio();
    EXPECT_EQ(audio.beatCount, c.expectedBeats) << c.beats;
    EXPECT_EQ(audio.brightness, c.expectedBrightness) << c.brightness;
    EXPECT_EQ(audio.beatPeriod, 0.48f);
  }
  // After resetAudio the beat count is 0 again and the timestamp is back at the start time.
  state.resetAudio();
  EXPECT_EQ(state.audio().beatCount, 0u);
  Instant storedAt;
  state.audio(&storedAt);
  EXPECT_EQ(storedAt, state.startedAt);
}

void fakeAnalyser(float* out) {
  const float sample[] = {4.7f, 0.8f, 0.5f, 0.6f, 0.3f, 0.4f};
  std::copy(std::begin(sample), std::end(sample), out);
}

TEST(SharedState, LiveAudioComesFromItsSourceOnlyWhileReactive) {
  AudioSample live;
  SharedState withSource(false, &fakeAnalyser);
  EXPECT_FALSE(withSource.liveAudio(&live));
  withSource.audioReactive.store(true);
  ASSERT_TRUE(withSource.liveAudio(&live));
  // The analyser's 4.7 beats arrive as a beat count of 4, and the other five floats come through
  // unchanged.
  EXPECT_EQ(live, (AudioSample{4, 0.8f, 0.5f, 0.6f, 0.3f, 0.4f}));

  SharedState withoutSource;
  withoutSource.audioReactive.store(true);
  EXPECT_FALSE(withoutSource.liveAudio(&live));
}

TEST(SharedState, PointerIsOneWordThatRoundTrips) {
  SharedState state;
  state.setPointer(PointerPosition{0.25f, -0.75f});
  ASSERT_TRUE(state.pointer().has_value());
  EXPECT_EQ(state.pointer()->x, 0.25f);
  EXPECT_EQ(state.pointer()->y, -0.75f);
  state.setPointer(std::nullopt);
  EXPECT_FALSE(state.pointer().has_value());
}

TEST(SharedState, CaptureRequestIsTakenOnce) {
  SharedState state;
  EXPECT_FALSE(state.takeCaptureRequest().has_value());
  state.requestCapture("/tmp/a.png");
  EXPECT_TRUE(state.captureRequested.load());
  EXPECT_EQ(state.takeCaptureRequest(), "/tmp/a.png");
  // Taking the request also clears the flag, so a second take finds nothing.
  EXPECT_FALSE(state.captureRequested.load());
  EXPECT_FALSE(state.takeCaptureRequest().has_value());
}

}  // namespace
}  // namespace qd
