// The smoke script against a fake application: a renderer thread that counts frames, honours
// forceActive and renderActive, runs the switch pause of the activity loop and writes a small file
// for each capture request, all on a virtual clock that moves only while the script sleeps, so a
// 20-second script runs in moments and every count is the same on every run.

#include "lib/smoke_run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "lib/hover_points.h"
#include "support/child_process.h"
#include "support/text_file.h"

namespace qd {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct WorldOptions {
  milliseconds firstFrameAt{300};
  milliseconds framePeriod{5};
  // How long the first frame keeps the renderer busy (a software driver compiling its shaders on
  // a cold cache takes seconds); later frames come every framePeriod.
  milliseconds firstFrameTakes{5};
  bool windowAppears = true;
  bool windowVanishesAfterPin = false;
  bool pausesOnSwitch = true;
  // How late the activity loop starts the switch pause (a busy machine runs its ticks late).
  milliseconds switchNoticedAfter{0};
  bool resumesAfterSwitch = true;
  int capturesToWrite = 1000;
  uint32_t pixelWidth = 1440;
  uint32_t pixelHeight = 900;
  float scale = 1;
  std::optional<DisplayRect> display = DisplayRect{0, 0, 1440, 900};
  DisplayRect window{0, 0, 1440, 900};
};

class FakeWorld;
FakeWorld* gWorld = nullptr;  // the host's calls are plain function pointers

class FakeWorld {
 public:
  explicit FakeWorld(WorldOptions options)
      : options_(options), state_(std::make_shared<SharedState>(true)) {
    gWorld = this;
    if (options.display) bounds_->replace({*options.display});
    renderer_ = std::thread([this] { renderLoop(); });
  }
  ~FakeWorld() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    renderer_.join();
    gWorld = nullptr;
  }

  SmokeContext context(fs::path dir) {
    return {std::move(dir),  state_,         bounds_,
            simulateSwitch_, quitRequested_, SmokeHost{&pin, &level, &windowBounds}};
  }
  SmokeTiming timing() {
    return {[this] { return now(); }, [this](milliseconds d) { sleep(d); }};
  }

  SharedState& state() { return *state_; }
  bool quitRequested() const { return quitRequested_.load(); }
  int pins() const { return pins_.load(); }
  // What the renderer saw when it took each capture request, by file name.
  struct TakenCapture {
    milliseconds at;
    std::optional<PointerPosition> pointer;
  };
  std::map<std::string, TakenCapture> capturesTaken() {
    std::lock_guard lock(mutex_);
    return capturesTaken_;
  }

 private:
  static constexpr milliseconds kTick{1};
  static constexpr milliseconds kActivityTick{50};
  static constexpr milliseconds kSwitchPause{180};

  Instant now() {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void sleep(milliseconds duration) {
    std::unique_lock lock(mutex_);
    target_ = now_ + duration;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= target_; });
  }

  void renderLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || target_ > now_; });
      if (stopping_) return;
      while (now_ < target_) {
        now_ += kTick;
        tick();
      }
      changed_.notify_all();
    }
  }

  // One virtual millisecond of the application: the activity loop and the renderer.
  void tick() {
    const milliseconds elapsed = std::chrono::duration_cast<milliseconds>(now_ - start_);
    if (elapsed % kActivityTick == milliseconds(0) && simulateSwitch_.exchange(false) &&
        options_.pausesOnSwitch)
      pauseStarts_ = now_ + options_.switchNoticedAfter;
    if (pauseStarts_ && now_ >= *pauseStarts_) {
      pauseStarts_.reset();
      state_->renderActive.store(false);
      pauseEnds_ = options_.resumesAfterSwitch ? std::optional(now_ + kSwitchPause) : std::nullopt;
    }
    if (pauseEnds_ && now_ >= *pauseEnds_) {
      state_->renderActive.store(true);
      pauseEnds_.reset();
    }
    const bool wanted = state_->forceActive.load() || state_->renderActive.load() ||
                        state_->captureRequested.load();
    const milliseconds period =
        state_->framesRendered.load() == 1 ? options_.firstFrameTakes : options_.framePeriod;
    if (elapsed < options_.firstFrameAt || now_ - lastFrame_ < period || !wanted) return;
    lastFrame_ = now_;
    renderFrame(elapsed);
  }

  void renderFrame(milliseconds elapsed) {
    if (pendingCapture_) {
      std::ofstream(*pendingCapture_) << "frame " << state_->framesRendered.load();
      state_->capturesWritten.fetch_add(1);
      pendingCapture_.reset();
    }
    if (auto path = state_->takeCaptureRequest()) {
      capturesTaken_[fs::path(*path).filename().string()] = {elapsed, state_->pointer()};
      if (int(capturesTaken_.size()) <= options_.capturesToWrite) pendingCapture_ = *path;
    }
    state_->pixelWidth.store(options_.pixelWidth);
    state_->pixelHeight.store(options_.pixelHeight);
    state_->scaleFactor.store(options_.scale);
    state_->framesRendered.fetch_add(1);
    if (state_->recordCadence.load()) state_->appendCadenceStamp(double(elapsed.count()));
  }

  static int32_t pin() {
    gWorld->pins_.fetch_add(1);
    return 0;
  }
  static int32_t level() { return -1; }
  static bool windowBounds(double* x, double* y, double* width, double* height) {
    const WorldOptions& o = gWorld->options_;
    if (!o.windowAppears || gWorld->state_->framesRendered.load() == 0) return false;
    if (o.windowVanishesAfterPin && gWorld->pins_.load() > 0) return false;
    *x = o.window.x;
    *y = o.window.y;
    *width = o.window.width;
    *height = o.window.height;
    return true;
  }

  const WorldOptions options_;
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<DisplayBoundsList> bounds_ = std::make_shared<DisplayBoundsList>();
  std::atomic<bool> simulateSwitch_{false};
  std::atomic<bool> quitRequested_{false};
  std::atomic<int> pins_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;            // guarded by mutex_
  const Instant start_ = Instant{};  // the virtual clock starts at zero
  Instant now_ = start_;             // guarded by mutex_
  Instant target_ = start_;          // guarded by mutex_
  // Renderer thread only (it runs only while the script sleeps):
  Instant lastFrame_ = start_ - std::chrono::hours(1);
  std::optional<Instant> pauseStarts_;
  std::optional<Instant> pauseEnds_;
  std::optional<std::string> pendingCapture_;
  std::map<std::string, TakenCapture> capturesTaken_;
  std::thread renderer_;
};

const std::vector<std::string> kCaptureNames = {
    "idle-silent.png", "hover-far.png", "hover-left.png", "hover-right.png",
    "hover-exit.png",  "orbit-0.png",   "orbit-1.png",    "orbit-2.png",
    "orbit-3.png",     "orbit-4.png",   "orbit-5.png"};

TEST(SmokeRun, MainPathWritesElevenCapturesAndTheReportThenRequestsQuit) {
  test::ScratchDir scratch;
  const fs::path dir = fs::path(scratch.path()) / "nested" / "smoke-out";
  FakeWorld world({});
  const auto failure = runSmokeScript(world.context(dir), world.timing());
  ASSERT_FALSE(failure.has_value()) << *failure;

  for (const auto& name : kCaptureNames)
    EXPECT_TRUE(test::readTextFile(dir / name).starts_with("frame ")) << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 12);
  EXPECT_TRUE(world.quitRequested());
  EXPECT_TRUE(world.state().forceActive.load());
  EXPECT_FALSE(world.state().recordCadence.load());
  EXPECT_EQ(world.pins(), 1);

  const auto report = nlohmann::json::parse(test::readTextFile(dir / "report.json"));
  EXPECT_EQ(report["duringTransition"], report["beforeResume"]);
  EXPECT_LT(report["beforeResume"].get<uint64_t>(), report["afterResume"].get<uint64_t>());
  // One frame every 5 virtual ms over the 1.2 s window.
  EXPECT_EQ(report["cadenceFrames"], 240);
  EXPECT_DOUBLE_EQ(report["animationCallbacksHz"].get<double>(), 200.0);
  EXPECT_EQ(report["pixelSize"], nlohmann::json::array({1440, 900}));
  EXPECT_EQ(report["scale"], 1.0);
  EXPECT_EQ(report["desktopLevel"], -1);
  const nlohmann::json rect = {{"height", 900.0}, {"width", 1440.0}, {"x", 0.0}, {"y", 0.0}};
  EXPECT_EQ(report["bounds"], rect);
  EXPECT_EQ(report["displayBounds"], rect);

  // Each capture was asked for after its hold, with its pointer in place. A capture takes the
  // fake renderer one to two frames and the script one poll to notice, hence the slack.
  const HoverPoints points = hoverPoints(1440.0f, 900.0f);
  auto taken = world.capturesTaken();
  const struct {
    const char* name;
    const char* previous;
    int holdMs;
    std::optional<std::array<float, 2>> pointer;
  } holds[] = {
      {"hover-far.png", "idle-silent.png", 1100, std::array{0.1f, 0.5f}},
      {"hover-left.png", "hover-far.png", 1400, points.left},
      {"hover-right.png", "hover-left.png", 1400, points.right},
      {"hover-exit.png", "hover-right.png", 1200, std::nullopt},
      {"orbit-1.png", "orbit-0.png", 750, std::nullopt},
      {"orbit-2.png", "orbit-1.png", 750, std::nullopt},
      {"orbit-3.png", "orbit-2.png", 750, std::nullopt},
      {"orbit-4.png", "orbit-3.png", 750, std::nullopt},
      {"orbit-5.png", "orbit-4.png", 750, std::nullopt},
  };
  EXPECT_FALSE(taken["idle-silent.png"].pointer.has_value());
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.name);
    const auto gap = taken[hold.name].at - taken[hold.previous].at;
    EXPECT_GE(gap, milliseconds(hold.holdMs));
    EXPECT_LE(gap, milliseconds(hold.holdMs + 25));
    if (std::string_view(hold.name).starts_with("orbit")) continue;
    const auto& pointer = taken[hold.name].pointer;
    ASSERT_EQ(pointer.has_value(), hold.pointer.has_value());
    if (pointer) {
      EXPECT_EQ(pointer->x, (*hold.pointer)[0]);
      EXPECT_EQ(pointer->y, (*hold.pointer)[1]);
    }
  }
  // The cadence window (1.2 s) lies between the last hover capture and the first orbit capture.
  EXPECT_GE(taken["orbit-0.png"].at - taken["hover-exit.png"].at, milliseconds(1200));
  EXPECT_LE(taken["orbit-0.png"].at - taken["hover-exit.png"].at, milliseconds(1225));
}

// The switch test measures the activity policy, so it must not start while the first frame is
// still being compiled: with the start-up wait satisfied by that frame alone, this run would fail
// with "failed to resume".
TEST(SmokeRun, ASlowFirstFrameDoesNotFailTheSwitchTest) {
  test::ScratchDir scratch;
  WorldOptions options;
  options.firstFrameTakes = milliseconds(4000);
  FakeWorld world(options);
  EXPECT_EQ(runSmokeScript(world.context(scratch.path() + "/out"), world.timing()), std::nullopt);
  EXPECT_TRUE(world.quitRequested());
}

// A loaded two-core machine: the activity loop starts the switch pause late and the software
// driver gives a frame every 700 ms. The switch test reads its counts on what the policy shows,
// so the pause still shows no frame and the first frame after it counts as the resume.
TEST(SmokeRun, ALateSwitchPauseAndSlowFramesStillPassTheSwitchTest) {
  test::ScratchDir scratch;
  WorldOptions options;
  options.switchNoticedAfter = milliseconds(400);
  options.framePeriod = milliseconds(700);
  FakeWorld world(options);
  const auto failure = runSmokeScript(world.context(scratch.path() + "/out"), world.timing());
  ASSERT_FALSE(failure.has_value()) << *failure;
  const auto report =
      nlohmann::json::parse(test::readTextFile(fs::path(scratch.path()) / "out/report.json"));
  EXPECT_EQ(report["duringTransition"], report["beforeResume"]);
  EXPECT_EQ(report["afterResume"].get<uint64_t>(), report["beforeResume"].get<uint64_t>() + 1);
}

TEST(SmokeRun, ExistingDirectoryIsReusedAndOldFilesAreOverwritten) {
  test::ScratchDir scratch;
  const fs::path dir = scratch.path();
  std::ofstream(dir / "idle-silent.png") << "an old capture that is much longer than the new one";
  std::ofstream(dir / "report.json") << "old";
  FakeWorld world({});
  const auto failure = runSmokeScript(world.context(dir), world.timing());
  ASSERT_FALSE(failure.has_value()) << *failure;
  EXPECT_TRUE(test::readTextFile(dir / "idle-silent.png").starts_with("frame "));
  EXPECT_FALSE(test::readTextFile(dir / "idle-silent.png").ends_with("new one"));
  EXPECT_TRUE(test::readTextFile(dir / "report.json").starts_with("{\n  \"afterResume\": "));
}

TEST(SmokeRun, EachFailedCheckStopsTheRunWithItsMessage) {
  test::ScratchDir scratch;
  const std::string dir = scratch.path() + "/out";
  struct Case {
    const char* what;
    WorldOptions options;
    std::string message;  // a regular expression for the whole message
  };
  const auto with = [](auto change) {
    WorldOptions options;
    change(options);
    return options;
  };
  const Case cases[] = {
      {"no frame ever", with([](auto& o) { o.firstFrameAt = std::chrono::hours(1); }),
       "Smoke initialisation timed out after 120 s: no frame rendered"},
      {"no window ever", with([](auto& o) { o.windowAppears = false; }),
       "Smoke initialisation timed out after 120 s: no wallpaper window found"},
      {"no display", with([](auto& o) { o.display.reset(); }), "missing display bounds"},
      {"scale 2 drawn at scale 1", with([](auto& o) { o.scale = 2; }),
       R"(Dedad surface did not render at native pixel density: \[1440, 900\] vs \[2880, 1800\])"},
      {"window gone", with([](auto& o) { o.windowVanishesAfterPin = true; }),
       "missing NSWindow bounds"},
      {"window under a panel", with([](auto& o) {
         o.window = {0, 28, 1440, 872};
       }),
       R"(Wallpaper does not fill display: win=\[0\.0, 28\.0, 1440\.0, 872\.0\], )"
       R"(display=\[0\.0, 0\.0, 1440\.0, 900\.0\])"},
      {"no switch pause", with([](auto& o) { o.pausesOnSwitch = false; }),
       R"(Wallpaper submitted during switch pause: during=\d+, before_resume=\d+)"},
      {"no resume", with([](auto& o) { o.resumesAfterSwitch = false; }),
       R"(Wallpaper failed to resume after switch: before=(\d+), after=\1)"},
      {"renderer writes no capture", with([](auto& o) { o.capturesToWrite = 0; }),
       "Timed out waiting for smoke capture " + dir + "/idle-silent.png"},
      {"capture fails while the feeder runs", with([](auto& o) { o.capturesToWrite = 5; }),
       "Timed out waiting for smoke capture " + dir + "/orbit-0.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    FakeWorld world(c.options);
    const auto failure = runSmokeScript(world.context(dir), world.timing());
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(std::regex_match(*failure, std::regex(c.message))) << *failure;
    EXPECT_FALSE(fs::exists(fs::path(dir) / "report.json"));
    EXPECT_FALSE(world.quitRequested());
  }
}

TEST(SmokeRun, UncreatableDirectoryFailsBeforeAnythingElse) {
  test::ScratchDir scratch;
  const fs::path file = fs::path(scratch.path()) / "a-file";
  std::ofstream(file) << "not a directory";
  for (const fs::path& dir : {file / "smoke-out", file}) {
    FakeWorld world({});
    EXPECT_EQ(runSmokeScript(world.context(dir), world.timing()), "create smoke_dir") << dir;
    EXPECT_EQ(world.pins(), 0);
    EXPECT_FALSE(world.quitRequested());
  }
}

TEST(SmokeRun, SyntheticMusicBeatsEvery480Milliseconds) {
  const AudioSample start = syntheticAudioSample(0.0f);
  EXPECT_EQ(start, (AudioSample{1, 0.9f, 0.48f, 0.65f, 0.45f, 0.5f}));
  EXPECT_EQ(syntheticAudioSample(0.96f).beatCount, 3u);
  EXPECT_FLOAT_EQ(syntheticAudioSample(2.0f).brightness, 0.5f + 0.35f * std::sin(1.4f));
}

TEST(SmokeRun, AudioFeederStoresTheSyntheticSampleUntilStopped) {
  auto state = std::make_shared<SharedState>(true);
  AudioFeeder feeder(state, milliseconds(2));
  ASSERT_TRUE(test::waitUntil([&] { return state->audio().beatStrength == 0.9f; },
                              std::chrono::seconds(10)));
  feeder.stop();
  Instant storedAt;
  const AudioSample stored = state->audio(&storedAt);
  EXPECT_GE(stored.beatCount, 1u);
  EXPECT_EQ(stored.beatPeriod, 0.48f);
  EXPECT_EQ(stored.level, 0.65f);
  EXPECT_EQ(stored.flux, 0.45f);
  EXPECT_GE(stored.brightness, 0.15f);
  EXPECT_LE(stored.brightness, 0.85f);
  EXPECT_GT(storedAt, state->startedAt);
  // Stopped means stopped: nothing is stored afterwards.
  state->resetAudio();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(state->audio().beatStrength, 0.0f);
}

}  // namespace
}  // namespace qd
