#include "lib/smoke_run.h"

#include <array>
#include <cmath>
#include <fstream>
#include <system_error>
#include <vector>

#include "lib/hover_points.h"
#include "lib/smoke_report.h"

namespace qd {
namespace {

using std::chrono::milliseconds;
using Failure = std::optional<std::string>;

// Every wait for something the program must do has a deadline far beyond what a loaded two-core
// machine on the software driver needs (a cold first frame there takes seconds, a capture about
// two frames of up to a second each), so only a fault runs into one.
constexpr auto kStartupLimit = std::chrono::seconds(120);
constexpr milliseconds kStartupPoll{50};
constexpr milliseconds kPinSettle{2500};
constexpr auto kPlacementLimit = std::chrono::seconds(30);
constexpr milliseconds kPlacementPoll{50};
// The switch test: rendering follows the activity policy alone for a moment before the switch.
// The counts are read on what the policy shows, not at fixed times: the 180 ms switch pause
// starts on the activity loop's next tick and a busy machine may run that late.
constexpr milliseconds kPolicySettle{180};
constexpr milliseconds kSwitchPoll{2};
// Not seen by then (a pause can pass unseen while this thread waits for a processor), the
// switch is simulated again.
constexpr milliseconds kSwitchNotice{1000};
constexpr auto kSwitchLimit = std::chrono::seconds(10);
// Once the pause is seen, the frame the renderer was encoding as it began may still be counted.
constexpr milliseconds kInFlightSettle{55};
constexpr auto kResumeLimit = std::chrono::seconds(30);
constexpr milliseconds kCadenceWindow{1200};
constexpr milliseconds kOrbitInterval{750};
constexpr int kOrbitCaptures = 6;
constexpr milliseconds kCapturePoll{10};
constexpr auto kCaptureLimit = std::chrono::seconds(30);

enum class HoverPointer { None, Far, Left, Right };

struct HoverState {
  const char* name;
  HoverPointer pointer;
  milliseconds hold;
};

constexpr std::array<HoverState, 5> kHoverStates = {{
    {"idle-silent", HoverPointer::None, milliseconds(600)},
    {"hover-far", HoverPointer::Far, milliseconds(1100)},
    {"hover-left", HoverPointer::Left, milliseconds(1400)},
    {"hover-right", HoverPointer::Right, milliseconds(1400)},
    {"hover-exit", HoverPointer::None, milliseconds(1200)},
}};

std::string number(double value) {
  return formatReportNumber(value);
}

// Whole numbers without the ".0", for the pixel sizes in messages.
std::string whole(double value) {
  std::string text = formatReportNumber(value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string rectText(const DisplayRect& rect) {
  return "[" + number(rect.x) + ", " + number(rect.y) + ", " + number(rect.width) + ", " +
         number(rect.height) + "]";
}

std::optional<DisplayRect> wallpaperBounds(const SmokeHost& host) {
  DisplayRect rect;
  if (!host.wallpaperBounds(&rect.x, &rect.y, &rect.width, &rect.height)) return std::nullopt;
  return rect;
}

std::optional<PointerPosition> hoverPointer(HoverPointer which, const HoverPoints& points) {
  if (which == HoverPointer::None) return std::nullopt;
  const std::array<float, 2> at = which == HoverPointer::Far    ? std::array{0.1f, 0.5f}
                                  : which == HoverPointer::Left ? points.left
                                                                : points.right;
  if (!std::isfinite(at[0]) || !std::isfinite(at[1])) return std::nullopt;
  return PointerPosition{at[0], at[1]};
}

class Script {
 public:
  Script(const SmokeContext& context, const SmokeTiming& timing)
      : context_(context), state_(*context.state), timing_(timing) {}

  Failure run() {
    std::error_code error;
    std::filesystem::create_directories(context_.dir, error);
    if (error) return "create smoke_dir";

    if (auto failure = awaitFirstFrame()) return failure;
    context_.host.pinWallpapers();
    timing_.sleep(kPinSettle);

    const auto display = context_.bounds->first();
    if (!display) return "missing display bounds";
    report_.displayBounds = *display;
    if (auto failure = awaitPlacement(*display)) return failure;
    report_.desktopLevel = context_.host.wallpaperLevel();
    if (auto failure = switchTest()) return failure;

    const HoverPoints points = hoverPoints(float(display->width), float(display->height));
    for (const HoverState& hover : kHoverStates) {
      state_.setPointer(hoverPointer(hover.pointer, points));
      timing_.sleep(hover.hold);
      if (auto failure = capture(std::string(hover.name) + ".png")) return failure;
    }

    std::optional<AudioFeeder> feeder;
    try {
      feeder.emplace(context_.state);
    } catch (const std::system_error&) {
      return "failed to spawn thread";
    }
    measureCadence();
    for (int index = 0; index < kOrbitCaptures; ++index) {
      if (index > 0) timing_.sleep(kOrbitInterval);
      if (auto failure = capture("orbit-" + std::to_string(index) + ".png")) return failure;
    }
    timing_.sleep(kOrbitInterval);
    feeder->stop();

    std::ofstream file(context_.dir / "report.json", std::ios::binary | std::ios::trunc);
    file << formatSmokeReport(report_);
    file.close();
    if (!file) return "write smoke report.json";
    context_.quitRequested.store(true);
    return std::nullopt;
  }

 private:
  Failure awaitFirstFrame() {
    const Instant start = timing_.now();
    for (;;) {
      // A second frame, not the first: the first is counted when it is encoded, and on a software
      // driver with a cold shader cache it then takes seconds to finish; the next one starts only
      // after it did, so from then on frames flow and the switch test measures the policy, not
      // the compiler.
      const bool rendered = state_.framesRendered.load(std::memory_order_relaxed) > 1;
      const bool window = rendered && wallpaperBounds(context_.host).has_value();
      if (window) return std::nullopt;
      if (timing_.now() - start >= kStartupLimit)
        return std::string("Smoke initialisation timed out after 120 s: ") +
               (rendered ? "no wallpaper window found" : "no frame rendered");
      timing_.sleep(kStartupPoll);
    }
  }

  // The window manager may still be placing the pinned window: the checks are repeated until
  // both hold, and only the last failure counts.
  Failure awaitPlacement(const DisplayRect& display) {
    const Instant start = timing_.now();
    for (;;) {
      Failure failure = checkPixelDensity(display);
      if (!failure) failure = checkCover(display);
      if (!failure || timing_.now() - start >= kPlacementLimit) return failure;
      timing_.sleep(kPlacementPoll);
    }
  }

  Failure checkPixelDensity(const DisplayRect& display) {
    const double scale = state_.scaleFactor.load();
    report_.scale = float(scale);
    report_.pixelWidth = state_.pixelWidth.load();
    report_.pixelHeight = state_.pixelHeight.load();
    const double expectedWidth = std::round(display.width * scale);
    const double expectedHeight = std::round(display.height * scale);
    if (double(report_.pixelWidth) != expectedWidth ||
        double(report_.pixelHeight) != expectedHeight)
      return "Dedad surface did not render at native pixel density: [" +
             std::to_string(report_.pixelWidth) + ", " + std::to_string(report_.pixelHeight) +
             "] vs [" + whole(expectedWidth) + ", " + whole(expectedHeight) + "]";
    return std::nullopt;
  }

  Failure checkCover(const DisplayRect& display) {
    const auto window = wallpaperBounds(context_.host);
    if (!window) return "missing NSWindow bounds";
    report_.bounds = *window;
    const auto near = [](double a, double b) { return std::fabs(a - b) < 1.0; };
    if (!(near(window->x, display.x) && near(window->y, display.y) &&
          near(window->width, display.width) && near(window->height, display.height)))
      return "Wallpaper does not fill display: win=" + rectText(*window) +
             ", display=" + rectText(display);
    return std::nullopt;
  }

  // With forceActive clear, rendering follows the activity policy, whose switch pause must stop
  // frames and then let them come again. duringTransition is counted once the pause has held a
  // moment, beforeResume at its last sight, afterResume at the first frame after it.
  Failure switchTest() {
    setForceActive(false);
    timing_.sleep(kPolicySettle);
    const uint64_t atSwitch = frames();
    const Instant start = timing_.now();
    for (;;) {
      if (timing_.now() - start >= kSwitchLimit) {
        report_.duringTransition = atSwitch;
        report_.beforeResume = frames();
        return submittedDuringPause();
      }
      context_.simulateSwitch.store(true);
      const std::optional<Instant> seen = awaitPause();
      if (!seen) continue;
      timing_.sleep(kInFlightSettle);
      report_.duringTransition = frames();
      // Each count is read before the flag, so a count followed by a clear flag lies inside
      // the pause.
      if (state_.renderActive.load()) continue;  // over before it could be counted: again
      report_.beforeResume = report_.duringTransition;
      for (;;) {
        const uint64_t count = frames();
        if (state_.renderActive.load()) break;
        report_.beforeResume = count;
        if (timing_.now() - *seen >= kResumeLimit) {
          report_.afterResume = frames();
          return failedToResume();
        }
        timing_.sleep(kSwitchPoll);
      }
      break;
    }
    if (report_.duringTransition != report_.beforeResume) return submittedDuringPause();
    const Instant resumed = timing_.now();
    for (;;) {
      report_.afterResume = frames();
      if (report_.afterResume > report_.beforeResume) break;
      if (timing_.now() - resumed >= kResumeLimit) return failedToResume();
      timing_.sleep(kSwitchPoll);
    }
    setForceActive(true);
    return std::nullopt;
  }

  // When the policy was first seen to stop rendering, or nothing if it was not within a while.
  std::optional<Instant> awaitPause() {
    const Instant raised = timing_.now();
    for (;;) {
      const Instant now = timing_.now();
      if (!state_.renderActive.load()) return now;
      if (now - raised >= kSwitchNotice) return std::nullopt;
      timing_.sleep(kSwitchPoll);
    }
  }

  std::string submittedDuringPause() const {
    return "Wallpaper submitted during switch pause: during=" +
           std::to_string(report_.duringTransition) +
           ", before_resume=" + std::to_string(report_.beforeResume);
  }

  std::string failedToResume() const {
    return "Wallpaper failed to resume after switch: before=" +
           std::to_string(report_.beforeResume) + ", after=" + std::to_string(report_.afterResume);
  }

  void measureCadence() {
    state_.clearCadenceStamps();
    state_.recordCadence.store(true);
    timing_.sleep(kCadenceWindow);
    state_.recordCadence.store(false);
    const std::vector<double> stamps = state_.cadenceStamps();
    const size_t n = stamps.size();
    report_.cadenceFrames = n;
    const double span = n >= 2 ? stamps.back() - stamps.front() : 0.0;
    report_.animationCallbacksHz = span > 0.0 ? double(n - 1) * 1000.0 / span : 0.0;
  }

  Failure capture(const std::string& name) {
    const std::string path = (context_.dir / name).string();
    const uint64_t before = state_.capturesWritten.load();
    state_.requestCapture(path);
    const Instant start = timing_.now();
    for (;;) {
      timing_.sleep(kCapturePoll);
      if (state_.capturesWritten.load() != before) return std::nullopt;
      if (timing_.now() - start >= kCaptureLimit)
        return "Timed out waiting for smoke capture " + path;
    }
  }

  void setForceActive(bool value) {
    state_.forceActive.store(value);
    state_.wakeRenderer();
  }

  uint64_t frames() const { return state_.framesRendered.load(); }

  const SmokeContext& context_;
  SharedState& state_;
  const SmokeTiming& timing_;
  SmokeReport report_;
};

}  // namespace

AudioSample syntheticAudioSample(float t) {
  return AudioSample::fromFloats(
      {1.0f + t * 1000.0f / 480.0f, 0.9f, 0.48f, 0.65f, 0.45f, 0.5f + 0.35f * std::sin(0.7f * t)});
}

AudioFeeder::AudioFeeder(std::shared_ptr<SharedState> state, std::chrono::milliseconds period)
    : thread_([this, state = std::move(state), period] {
        const Instant start = MonotonicClock::now();
        while (!stop_.load()) {
          const std::chrono::duration<float> t = MonotonicClock::now() - start;
          state->storeAudio(syntheticAudioSample(t.count()));
          std::this_thread::sleep_for(period);
        }
      }) {}

AudioFeeder::~AudioFeeder() {
  stop();
}

void AudioFeeder::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> runSmokeScript(const SmokeContext& context, const SmokeTiming& timing) {
  return Script(context, timing).run();
}

}  // namespace qd
