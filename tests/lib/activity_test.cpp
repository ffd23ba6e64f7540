#include "lib/activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "framework/scheduler.h"

namespace qd {
namespace {

using std::chrono::milliseconds;

// System audio as the policy sees it: counts calls and answers with scripted codes.
struct FakeAudio {
  std::vector<int32_t> codes;  // answers in turn; 0 once they run out
  int starts = 0;
  int stops = 0;
  bool capturing = false;
  int32_t lost = 0;  // what status reports while capturing: set it to lose the server
  AudioControl control() {
    return {[this] {
              const int32_t code = starts < static_cast<int>(codes.size()) ? codes[starts] : 0;
              ++starts;
              capturing = code == 0;
              if (capturing) lost = 0;
              return code;
            },
            [this] {
              ++stops;
              capturing = false;
            },
            [this] { return capturing ? lost : 0; }};
  }
};

class ActivityTest : public ::testing::Test {
 protected:
  explicit ActivityTest(bool audioEnabled = true) : signals(audioEnabled) {}

  // Moves the manual clock to `ms` after the start, running what falls due on the way.
  void at(int ms) {
    const auto target = start + milliseconds(ms);
    scheduler.advance(std::chrono::duration_cast<milliseconds>(target - scheduler.clock().now()));
  }

  framework::ManualScheduler scheduler;
  const Instant start = scheduler.clock().now();
  AppSignals signals;
  SharedState state;
  ActivityFlags flags;
  bool anyVisible = true;
  int quitRequests = 0;
  FakeAudio audio;
  RenderGate gate{signals, state};
  ActivityLoop loop{scheduler, signals, flags, [this] { return anyVisible; },
                    [this] { ++quitRequests; }};
};

TEST_F(ActivityTest, TwoSwitchesHundredMillisecondsApartExtendThePause) {
  flags.activityChanged = true;
  at(50);
  EXPECT_TRUE(signals.switchPause.peek());
  EXPECT_FALSE(state.renderActive.load());
  at(140);
  flags.activityChanged = true;
  at(150);  // the second switch is consumed here
  EXPECT_EQ(loop.switchGeneration(), 2u);
  at(320);  // past the first pause's end: still paused
  EXPECT_TRUE(signals.switchPause.peek());
  at(329);
  EXPECT_TRUE(signals.switchPause.peek());
  at(330);  // 180 ms after the second switch
  EXPECT_FALSE(signals.switchPause.peek());
  EXPECT_TRUE(state.renderActive.load());
  EXPECT_EQ(signals.resumeEpoch.peek(), 2u);
}

TEST_F(ActivityTest, SwitchWhilePausedIsConsumedWithoutAPause) {
  signals.paused.set(true);
  flags.activityChanged = true;
  flags.simulateSwitch = true;
  at(50);  // the real switch is consumed, the simulated one waits a tick
  EXPECT_FALSE(signals.switchPause.peek());
  at(100);
  EXPECT_FALSE(signals.switchPause.peek());
  EXPECT_FALSE(flags.activityChanged.load());
  EXPECT_FALSE(flags.simulateSwitch.load());
  signals.paused.set(false);
  at(400);
  EXPECT_FALSE(signals.switchPause.peek());
  EXPECT_EQ(loop.switchGeneration(), 0u);
}

TEST_F(ActivityTest, SimulatedSwitchWaitsOneTickBehindARealOne) {
  flags.activityChanged = true;
  flags.simulateSwitch = true;
  at(50);
  EXPECT_EQ(loop.switchGeneration(), 1u);
  EXPECT_TRUE(flags.simulateSwitch.load());
  at(100);
  EXPECT_EQ(loop.switchGeneration(), 2u);
  at(279);
  EXPECT_TRUE(signals.switchPause.peek());
  at(280);
  EXPECT_FALSE(signals.switchPause.peek());
}

TEST_F(ActivityTest, LockAndUnlockWithinOneTickIsNeverSeen) {
  int awakeRuns = 0;
  framework::Effect watch([&] {
    signals.awake.get();
    ++awakeRuns;
  });
  flags.lockEvent = 1;
  flags.lockEvent = 0;
  at(50);
  EXPECT_FALSE(signals.screenLocked.peek());
  EXPECT_EQ(awakeRuns, 1);
  EXPECT_EQ(flags.lockEvent.load(), 255);

  flags.sleepEvent = 1;
  at(100);
  EXPECT_TRUE(signals.systemAsleep.peek());
  EXPECT_FALSE(state.renderActive.load());
  flags.sleepEvent = 0;
  at(150);
  EXPECT_FALSE(signals.systemAsleep.peek());
  EXPECT_EQ(awakeRuns, 3);
  EXPECT_EQ(signals.resumeEpoch.peek(), 2u);
}

TEST_F(ActivityTest, OcclusionRecomputesVisibility) {
  anyVisible = false;
  at(50);  // no occlusion event: nobody asked
  EXPECT_TRUE(signals.wallpaperVisible.peek());
  flags.occlusionChanged = true;
  at(100);
  EXPECT_FALSE(signals.wallpaperVisible.peek());
  EXPECT_FALSE(state.renderActive.load());
  EXPECT_TRUE(signals.awake.get());
}

TEST_F(ActivityTest, LateTickRunsOnceAndTheNextFiftyMillisecondsLater) {
  flags.quitRequested = true;  // every tick posts a quit request: a tick counter
  at(50);
  EXPECT_EQ(quitRequests, 1);
  scheduler.stall(milliseconds(300));
  scheduler.runDue();
  EXPECT_EQ(quitRequests, 2);
  scheduler.advance(milliseconds(49));
  EXPECT_EQ(quitRequests, 2);
  scheduler.advance(milliseconds(1));
  EXPECT_EQ(quitRequests, 3);
}

TEST_F(ActivityTest, QuitRequestEndsTheTickBeforeAnythingElse) {
  flags.quitRequested = true;
  flags.activityChanged = true;
  flags.lockEvent = 1;
  at(50);
  EXPECT_EQ(quitRequests, 1);
  EXPECT_TRUE(flags.activityChanged.load());
  EXPECT_FALSE(signals.screenLocked.peek());
  EXPECT_TRUE(flags.quitRequested.load());  // never cleared
}

TEST_F(ActivityTest, RenderGateMirrorsShouldRenderAndWakesTheRenderer) {
  EXPECT_TRUE(state.renderActive.load());
  EXPECT_EQ(signals.resumeEpoch.peek(), 1u);
  const uint32_t wakes = state.renderWake.load();
  signals.paused.set(true);
  EXPECT_FALSE(state.renderActive.load());
  EXPECT_GT(state.renderWake.load(), wakes);
  signals.paused.set(false);
  signals.paused.set(true);
  signals.paused.set(false);
  EXPECT_TRUE(state.renderActive.load());
  EXPECT_EQ(signals.resumeEpoch.peek(), 3u);
}

class AudioPolicyTest : public ActivityTest {
 protected:
  AudioPolicyTest() : ActivityTest(false) {}
};

TEST_F(AudioPolicyTest, EnabledWhilePausedStartsOnlyOnResume) {
  AudioPolicy policy(scheduler, signals, state, audio.control(), false);
  signals.paused.set(true);
  signals.audioEnabled.set(true);
  EXPECT_EQ(audio.starts, 0);
  signals.paused.set(false);
  EXPECT_EQ(audio.starts, 1);
  EXPECT_TRUE(policy.running());
  EXPECT_TRUE(state.audioReactive.load());

  state.storeAudio({7, 1, 1, 1, 1, 1});
  signals.screenLocked.set(true);
  EXPECT_EQ(audio.stops, 1);
  EXPECT_FALSE(state.audioReactive.load());
  const AudioSample snapshot = state.audio();
  EXPECT_EQ(snapshot.beatCount, 0u);
  EXPECT_EQ(snapshot.level, 0.0f);
  EXPECT_EQ(snapshot.brightness, 0.0f);

  // A switch pause and a hidden wallpaper stop rendering only.
  signals.screenLocked.set(false);
  signals.switchPause.set(true);
  signals.wallpaperVisible.set(false);
  EXPECT_EQ(audio.starts, 2);
  EXPECT_EQ(audio.stops, 1);
}

TEST_F(AudioPolicyTest, FailedStartWaitsForAChangeOrTheRetryItem) {
  audio.codes = {-6, -6, -6, 0};
  AudioPolicy policy(scheduler, signals, state, audio.control(), false);
  signals.audioEnabled.set(true);
  EXPECT_EQ(audio.starts, 1);
  EXPECT_EQ(signals.audioStatus.peek(), static_cast<uint32_t>(-6));
  EXPECT_FALSE(policy.running());
  EXPECT_FALSE(state.audioReactive.load());

  signals.switchPause.set(true);  // not one of the policy's inputs
  at(10000);                      // no attempts by the clock either
  EXPECT_EQ(audio.starts, 1);

  signals.paused.set(true);
  signals.paused.set(false);  // awake changed: a new attempt
  EXPECT_EQ(audio.starts, 2);

  // The retry item while paused clears the error and waits for awake.
  signals.paused.set(true);
  chooseAudioItem(signals, policy);
  EXPECT_EQ(signals.audioStatus.peek(), 0u);
  EXPECT_TRUE(signals.audioEnabled.peek());
  EXPECT_EQ(audio.starts, 2);
  EXPECT_EQ(buildMenuLines(signals.menuState())[2].label, "状态：已暂停 · 音频待机");
  signals.paused.set(false);
  EXPECT_EQ(audio.starts, 3);

  chooseAudioItem(signals, policy);  // the retry item again, now awake: a start at once
  EXPECT_EQ(audio.starts, 4);
  EXPECT_TRUE(policy.running());
  EXPECT_EQ(signals.audioStatus.peek(), 0u);

  chooseAudioItem(signals, policy);  // no error: the item turns audio off
  EXPECT_FALSE(signals.audioEnabled.peek());
  EXPECT_EQ(audio.stops, 1);
}

constexpr int32_t kTerminated = -11;  // the server died mid-capture
constexpr int32_t kRefused = -6;      // no server to connect to

TEST_F(AudioPolicyTest, LostServerStopsCaptureAndShowsTheErrorWithoutAClick) {
  AudioPolicy policy(scheduler, signals, state, audio.control(), false);
  signals.audioEnabled.set(true);
  ASSERT_TRUE(policy.running());
  state.storeAudio({7, 1, 1, 1, 1, 1});
  at(1000);
  EXPECT_EQ(audio.stops, 0);

  audio.lost = kTerminated;
  at(1050);  // the next watch
  EXPECT_EQ(audio.stops, 1);
  EXPECT_FALSE(audio.capturing);
  EXPECT_FALSE(policy.running());
  EXPECT_TRUE(policy.reconnecting());
  EXPECT_FALSE(state.audioReactive.load());
  EXPECT_EQ(state.audio().beatCount, 0u);
  EXPECT_EQ(signals.audioStatus.peek(), static_cast<uint32_t>(kTerminated));
  // The error and the retry item, without the permission hint: nothing was refused.
  const std::vector<MenuLine> menu = buildMenuLines(signals.menuState());
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[2].label, "状态：运行中 · 音频服务未连接");
  EXPECT_EQ(menu[4].label, "重试系统音频");
  EXPECT_TRUE(menu[6].separator);
}

TEST_F(AudioPolicyTest, AfterALossStartsAreTriedEveryThreeSecondsWhileAwakeAndEnabled) {
  audio.codes = {0, kRefused, kRefused, 0};
  AudioPolicy policy(scheduler, signals, state, audio.control(), false);
  signals.audioEnabled.set(true);
  audio.lost = kTerminated;
  at(50);  // noticed
  ASSERT_EQ(audio.stops, 1);

  at(3049);
  EXPECT_EQ(audio.starts, 1);
  at(3050);  // still no server: the error changes to the start's
  EXPECT_EQ(audio.starts, 2);
  EXPECT_EQ(signals.audioStatus.peek(), static_cast<uint32_t>(kRefused));
  EXPECT_TRUE(policy.reconnecting());

  signals.paused.set(true);
  at(6500);  // not while asleep
  EXPECT_EQ(audio.starts, 2);
  signals.paused.set(false);  // awake changed: an attempt at once, which fails
  EXPECT_EQ(audio.starts, 3);
  EXPECT_TRUE(policy.reconnecting());

  at(9050);  // the server is back
  EXPECT_EQ(audio.starts, 4);
  EXPECT_TRUE(policy.running());
  EXPECT_FALSE(policy.reconnecting());
  EXPECT_TRUE(state.audioReactive.load());
  EXPECT_EQ(signals.audioStatus.peek(), 0u);
  EXPECT_EQ(buildMenuLines(signals.menuState())[2].label, "状态：运行中 · 音频响应中");
  at(20000);
  EXPECT_EQ(audio.starts, 4);
  EXPECT_EQ(audio.stops, 1);
}

// The retry item during a loss is one more attempt: when it fails too, the 3 s attempts go on and
// bring capture back once the server is there.
TEST_F(AudioPolicyTest, AFailedRetryDuringALossKeepsTheAttemptsGoing) {
  audio.codes = {0, kRefused, kRefused, 0};
  AudioPolicy policy(scheduler, signals, state, audio.control(), false);
  signals.audioEnabled.set(true);
  audio.lost = kTerminated;
  at(50);
  ASSERT_TRUE(policy.reconnecting());

  at(1000);
  chooseAudioItem(signals, policy);
  EXPECT_EQ(audio.starts, 2);
  EXPECT_EQ(signals.audioStatus.peek(), static_cast<uint32_t>(kRefused));
  EXPECT_TRUE(policy.reconnecting());
  EXPECT_EQ(buildMenuLines(signals.menuState())[4].label, "重试系统音频");

  at(3050);  // the next attempt on the clock: still nobody there
  EXPECT_EQ(audio.starts, 3);
  EXPECT_TRUE(policy.reconnecting());
  at(6050);  // the server is back
  EXPECT_EQ(audio.starts, 4);
  EXPECT_TRUE(policy.running());
  EXPECT_FALSE(policy.reconnecting());
  EXPECT_TRUE(state.audioReactive.load());
  EXPECT_EQ(signals.audioStatus.peek(), 0u);
  at(20000);
  EXPECT_EQ(audio.starts, 4);
}

// The attempts end when audio is turned off, and when the server refuses this program: trying
// again cannot grant a permission, so the menu's hint and retry item are left to the user.
TEST_F(AudioPolicyTest, TurningAudioOffOrARefusalEndsTheAttempts) {
  constexpr int32_t kAccessRefused = -1;
  audio.codes = {0, kAccessRefused, 0};
  AudioPolicy policy(scheduler, signals, state, audio.control(), false);
  signals.audioEnabled.set(true);
  audio.lost = kTerminated;
  at(50);
  ASSERT_TRUE(policy.reconnecting());
  at(3050);
  EXPECT_EQ(audio.starts, 2);
  EXPECT_EQ(signals.audioStatus.peek(), static_cast<uint32_t>(kAccessRefused));
  EXPECT_FALSE(policy.reconnecting());
  const std::vector<MenuLine> menu = buildMenuLines(signals.menuState());
  ASSERT_EQ(menu.size(), 9u);
  EXPECT_EQ(menu[2].label, "状态：运行中 · 音频权限异常");
  EXPECT_EQ(menu[6].label, "检查系统音频录制权限后重试");
  at(10000);
  EXPECT_EQ(audio.starts, 2);

  chooseAudioItem(signals, policy);  // the user fixed the permission
  ASSERT_TRUE(policy.running());
  audio.lost = kTerminated;
  at(10050);
  ASSERT_TRUE(policy.reconnecting());
  signals.audioEnabled.set(false);
  EXPECT_FALSE(policy.reconnecting());
  at(20000);
  EXPECT_EQ(audio.starts, 3);
}

TEST_F(AudioPolicyTest, SmokeModeNeverSetsAudioReactive) {
  AudioPolicy policy(scheduler, signals, state, audio.control(), true);
  at(1000);
  EXPECT_EQ(audio.starts, 0);
  signals.audioEnabled.set(true);  // the user turns it on from the menu
  EXPECT_EQ(audio.starts, 1);
  EXPECT_TRUE(policy.running());
  EXPECT_FALSE(state.audioReactive.load());
}

TEST_F(ActivityTest, RePinsTwiceAfterDisplayChangesWhileAwake) {
  framework::Signal<int> displays{0};  // stands in for the display list
  std::vector<int> pinnedAt;
  RePinEffect repin(
      scheduler, [&] { displays.get(); }, signals.awake,
      [&] {
        pinnedAt.push_back(static_cast<int>(
            std::chrono::duration_cast<milliseconds>(scheduler.clock().now() - start).count()));
      });
  at(300);
  EXPECT_EQ(pinnedAt, (std::vector<int>{40, 220}));

  displays.set(1);
  at(600);
  EXPECT_EQ(pinnedAt, (std::vector<int>{40, 220, 340, 520}));

  signals.paused.set(true);
  displays.set(2);  // not awake: no pins
  at(1000);
  EXPECT_EQ(pinnedAt.size(), 4u);
  signals.paused.set(false);  // awake again: pinned again
  at(1300);
  EXPECT_EQ(pinnedAt, (std::vector<int>{40, 220, 340, 520, 1040, 1220}));
}

TEST_F(ActivityTest, MetricsSamplerAt350MillisecondsThenEveryTwoSeconds) {
  int reads = 0;
  ProcessReading reading{true, 150 * 1048576ull, 16ull << 30, 2.0, 8};
  MetricsSampler sampler(scheduler, signals, state, [&] {
    ++reads;
    return reading;
  });
  EXPECT_EQ(reads, 1);  // the baseline
  state.framesRendered = 21;
  state.pixelWidth = 1440;
  state.pixelHeight = 900;
  reading.cpuSeconds = 2.14;  // 0.14 s over 0.35 s x 8 cores = 50 per mille
  at(350);
  EXPECT_EQ(signals.metrics.peek(), (ProcessMetrics{60, 150, 9, 50, 1440, 900}));

  state.framesRendered = 21 + 99;     // 99 frames in 1.65 s = 60
  reading.cpuSeconds = 2.14 + 0.066;  // 0.066 s over 13.2 s = 5 per mille
  at(1999);
  EXPECT_EQ(reads, 2);
  at(2000);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(signals.metrics.peek(), (ProcessMetrics{60, 150, 9, 5, 1440, 900}));
  at(4000);
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(signals.metrics.peek(), (ProcessMetrics{0, 150, 9, 0, 1440, 900}));
}

}  // namespace
}  // namespace qd
