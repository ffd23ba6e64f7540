// The shell's side of the commands and of the power policy, without a bus: the --on-battery and
// command words, what each power source does under each mode, how a power pause closes the
// render gate and stops audio, the status a command prints, and the status as it crosses the bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/scheduler.h"
#include "lib/activity.h"
#include "lib/control_bus.h"
#include "lib/control_command.h"
#include "lib/control_status.h"
#include "lib/run_options.h"
#include "lib/usage.h"

namespace qd {
namespace {

// Points each char* at its own string's buffer, so storage must outlive the result and must not be
// resized, nor its strings changed, while argv is in use.
std::vector<char*> argvOf(std::vector<std::string>& storage) {
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  return argv;
}

TEST(OnBatteryOption, ParsesTheModeTable) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    OnBatteryMode mode;
    bool error;
    bool noAudio;
  };
  // The rows pin the rules. Slow is the default and stays the mode on any error. The last
  // --on-battery wins. The value must be an exact lowercase word, and an option word is not taken
  // as a value. A missing value is an error that still keeps an earlier --no-audio. The joined
  // form is not recognised and raises no error. After --smoke-dir, the word --on-battery is
  // consumed as that option's value.
  const Case cases[] = {
      {"default", {}, OnBatteryMode::Slow, false, false},
      {"full", {"--on-battery", "full"}, OnBatteryMode::Full, false, false},
      {"slow", {"--on-battery", "slow"}, OnBatteryMode::Slow, false, false},
      {"pause", {"--on-battery", "pause"}, OnBatteryMode::Pause, false, false},
      {"later wins",
       {"--on-battery", "pause", "--on-battery", "full"},
       OnBatteryMode::Full,
       false,
       false},
      {"with others",
       {"--no-audio", "--on-battery", "pause", "x"},
       OnBatteryMode::Pause,
       false,
       true},
      {"unknown value", {"--on-battery", "fast"}, OnBatteryMode::Slow, true, false},
      {"case matters", {"--on-battery", "Full"}, OnBatteryMode::Slow, true, false},
      {"option as value", {"--on-battery", "--no-audio"}, OnBatteryMode::Slow, true, false},
      {"missing value", {"--no-audio", "--on-battery"}, OnBatteryMode::Slow, true, true},
      {"joined is ignored", {"--on-battery=pause"}, OnBatteryMode::Slow, false, false},
      {"as a smoke dir", {"--smoke-dir", "--on-battery"}, OnBatteryMode::Slow, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // argv[0] is the program name, as on a real command line.
    std::vector<std::string> storage = {"quillmere-dedad"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv = argvOf(storage);
    std::string error;
    const RunOptions options = parseRunOptions(int(argv.size()), argv.data(), &error);
    EXPECT_EQ(options.onBattery, c.mode);
    EXPECT_EQ(!error.empty(), c.error) << error;
    // Whatever the error says, it must fit on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(options.noAudio, c.noAudio);
  }
  // Name and lookup round-trip for all three modes.
  for (OnBatteryMode mode : {OnBatteryMode::Full, OnBatteryMode::Slow, OnBatteryMode::Pause})
    EXPECT_EQ(onBatteryModeNamed(onBatteryModeName(mode)), mode);
}

TEST(OnBatteryOption, UsageNamesTheModesAndTheCommands) {
  // The usage text must carry these exact phrases, including the pipe-separated lists.
  const std::string usage(usageText());
  for (const char* words : {"--on-battery full|slow|pause", "slow (the default) at most 20 frames",
                            "pause | resume | toggle | audio on|off | quit | status [--json]"})
    EXPECT_NE(usage.find(words), std::string::npos) << words;
}

TEST(ControlCommandWords, ParsesTheCommandTable) {
  struct Case {
    std::vector<const char*> arguments;  // from the command word on
    std::optional<ControlCommand> command;
  };
  // Words are case-sensitive, and trailing words after a complete command are ignored. audio needs
  // on or off as its very next word. A --json anywhere after status selects the JSON form.
  const Case cases[] = {
      {{"pause"}, ControlCommand::Pause},
      {{"resume"}, ControlCommand::Resume},
      {{"toggle"}, ControlCommand::Toggle},
      {{"toggle", "now", "--json"}, ControlCommand::Toggle},
      {{"audio", "on"}, ControlCommand::AudioOn},
      {{"audio", "off", "extra"}, ControlCommand::AudioOff},
      {{"audio"}, std::nullopt},
      {{"audio", "ON"}, std::nullopt},
      {{"audio", "--json"}, std::nullopt},
      {{"quit"}, ControlCommand::Quit},
      {{"status"}, ControlCommand::Status},
      {{"status", "--json"}, ControlCommand::StatusJson},
      {{"status", "x", "--json"}, ControlCommand::StatusJson},
      {{"status", "--JSON"}, ControlCommand::Status},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const char* a : c.arguments) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    std::string error;
    const auto command = parseControlCommand(int(c.arguments.size()), c.arguments.data(), &error);
    EXPECT_EQ(command, c.command);
    // An error is reported exactly when no command comes back.
    EXPECT_EQ(error.empty(), c.command.has_value()) << error;
  }
}

TEST(PowerDecision, FollowsTheModeOnlyOnBatteryOrInPowerSaver) {
  struct Case {
    OnBatteryMode mode;
    bool onBattery;
    bool powerSaver;
    uint32_t cap;
    bool pause;
  };
  // Full never caps or pauses. Slow caps at 20 Hz when on battery, in power saver or both, and has
  // a cap of 0 on mains. Pause pauses under the same conditions and leaves the cap at 0.
  const Case cases[] = {
      {OnBatteryMode::Slow, false, false, 0, false},  {OnBatteryMode::Slow, true, false, 20, false},
      {OnBatteryMode::Slow, false, true, 20, false},  {OnBatteryMode::Slow, true, true, 20, false},
      {OnBatteryMode::Pause, false, false, 0, false}, {OnBatteryMode::Pause, true, false, 0, true},
      {OnBatteryMode::Pause, false, true, 0, true},   {OnBatteryMode::Full, true, true, 0, false},
      {OnBatteryMode::Full, false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(onBatteryModeName(c.mode)) + (c.onBattery ? " battery" : " mains") +
                 (c.powerSaver ? " power-saver" : ""));
    const PowerDecision decision = decidePower(c.mode, c.onBattery, c.powerSaver);
    EXPECT_EQ(decision.frameCapHz, c.cap);
    EXPECT_EQ(decision.pause, c.pause);
  }
}

// Audio as the policy sees it: counts starts and stops.
struct CountingAudio {
  int starts = 0;
  int stops = 0;
  // The first callable counts a start and returns 0, the second counts a stop and the third
  // returns 0. All of them capture this, so the object must outlive the control.
  AudioControl control() {
    return {[this] { return ++starts, 0; }, [this] { ++stops; }, [] { return 0; }};
  }
};

TEST(PowerPolicy, BatteryCapsTheFramesAndPauseModeSleepsLikeAPause) {
  for (OnBatteryMode mode : {OnBatteryMode::Slow, OnBatteryMode::Pause}) {
    SCOPED_TRACE(onBatteryModeName(mode));
    // Wires signals, state, render gate, audio policy and power policy together. Building them on
    // mains leaves the cap at 0 and starts audio once.
    framework::ManualScheduler scheduler;
    AppSignals signals(true);
    SharedState state;
    CountingAudio audio;
    RenderGate gate(signals, state);
    AudioPolicy audioPolicy(scheduler, signals, state, audio.control(), false);
    PowerPolicy power(signals, state, mode);
    EXPECT_EQ(state.frameCapHz.load(), 0u);
    EXPECT_EQ(audio.starts, 1);

    // On battery, Slow sets the cap to kLowPowerFrameCap and keeps drawing. Pause closes the
    // render gate, clears awake and stops audio once.
    signals.onBattery.set(true);
    const bool pauses = mode == OnBatteryMode::Pause;
    EXPECT_EQ(state.frameCapHz.load(), pauses ? 0u : kLowPowerFrameCap);
    EXPECT_EQ(state.renderActive.load(), !pauses);
    EXPECT_EQ(signals.awake.get(), !pauses);
    EXPECT_EQ(audio.stops, pauses ? 1 : 0);
    const ControlStatus status = readControlStatus(signals, state.frameCapHz.load());
    // Menu entry 2 is the status line, and sleepReason gives a reason exactly when Pause mode has
    // paused.
    EXPECT_EQ(buildMenuLines(status.menu)[2].label,
              pauses ? "状态：省电暂停 · 音频待机" : "状态：运行中 · 音频响应中");
    EXPECT_EQ(sleepReason(status) == nullptr, !pauses);

    // The user's own pause wins over the power pause in what the menu says.
    signals.paused.set(true);
    EXPECT_EQ(buildMenuLines(signals.menuState())[2].label, "状态：已暂停 · 音频待机");
    signals.paused.set(false);

    // Read before mains power returns, so the epoch step can be measured.
    const uint64_t epoch = signals.resumeEpoch.peek();
    // On mains, both modes drop the cap to 0 and reopen the gate.
    signals.onBattery.set(false);
    EXPECT_EQ(state.frameCapHz.load(), 0u);
    EXPECT_TRUE(state.renderActive.load());
    // Slow mode: restarted by the user's resume; pause mode: by mains power.
    EXPECT_EQ(audio.starts, 2);
    // Back from a power pause the renderer restarts its clocks, as after any pause.
    EXPECT_EQ(signals.resumeEpoch.peek(), pauses ? epoch + 1 : epoch);
  }
}

TEST(ControlStatus, SleepReasonsInOrder) {
  struct Case {
    const char* expected;  // null: drawing
    void (*set)(ControlStatus&);
  };
  // Each row sets its own reason plus lower-ranked flags, which fixes the order: paused, then a
  // power pause (named on-battery or power-saver by which of those flags is set), then
  // system-asleep, screen-locked, covered and switching.
  const Case cases[] = {
      {nullptr, [](ControlStatus&) {}},
      {"paused",
       [](ControlStatus& s) { s.menu.paused = s.menu.powerPaused = s.menu.screenLocked = true; }},
      {"on-battery",
       [](ControlStatus& s) { s.menu.powerPaused = s.onBattery = s.menu.systemAsleep = true; }},
      {"power-saver", [](ControlStatus& s) { s.menu.powerPaused = s.powerSaver = true; }},
      {"system-asleep", [](ControlStatus& s) { s.menu.systemAsleep = s.menu.screenLocked = true; }},
      {"screen-locked", [](ControlStatus& s) { s.menu.screenLocked = s.switchPause = true; }},
      {"covered",
       [](ControlStatus& s) {
         s.menu.wallpaperVisible = false;
         s.switchPause = true;
       }},
      {"switching", [](ControlStatus& s) { s.switchPause = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected ? c.expected : "drawing");
    // A default status counts as drawing, so its wallpaper counts as visible.
    ControlStatus status;
    c.set(status);
    const char* reason = sleepReason(status);
    EXPECT_EQ(reason ? std::string(reason) : "", c.expected ? c.expected : "");
    // The JSON mirrors the reason: asleep is true exactly when there is one, and asleepReason is
    // null otherwise.
    const nlohmann::json json = nlohmann::json::parse(statusJson(status));
    EXPECT_EQ(json["asleep"], c.expected != nullptr);
    if (c.expected) {
      EXPECT_EQ(json["asleepReason"], c.expected);
    } else {
      EXPECT_TRUE(json["asleepReason"].is_null());
    }
  }
}

TEST(ControlStatus, TextIsTheMenusFiguresAndJsonCarriesEveryField) {
  ControlStatus status;
  status.menu.audioEnabled = true;
  // The fields run fps, memory MB, memory per mille, CPU per mille, width, height, so 12 prints as
  // 1.2% and 57 as 5.7%.
  status.menu.metrics = {24, 150, 12, 57, 1920, 1080};
  status.onBattery = true;
  // Battery power and a 20 Hz cap still leave the status line at running.
  status.frameCapHz = 20;
  EXPECT_EQ(
      statusText(status),
      "帧率：24 FPS · 1920×1080\n内存：1.2% (150 MB) · CPU：5.7%\n状态：运行中 · 音频响应中\n");
  const nlohmann::json json = nlohmann::json::parse(statusJson(status));
  EXPECT_EQ(json["fps"], 24);
  EXPECT_EQ(json["width"], 1920);
  EXPECT_EQ(json["height"], 1080);
  EXPECT_EQ(json["memoryMb"], 150);
  EXPECT_DOUBLE_EQ(json["memoryPercent"].get<double>(), 1.2);
  EXPECT_DOUBLE_EQ(json["cpuPercent"].get<double>(), 5.7);
  EXPECT_EQ(json["paused"], false);
  EXPECT_EQ(json["audio"], "responding");
  EXPECT_EQ(json["onBattery"], true);
  EXPECT_EQ(json["powerSaver"], false);
  EXPECT_EQ(json["frameCap"], 20);
  // text holds only the frame rate, and tooltip is the status text without its final newline.
  EXPECT_EQ(json["text"], "24 FPS");
  EXPECT_EQ(json["class"], "running");
  EXPECT_EQ(json["tooltip"], statusText(status).substr(0, statusText(status).size() - 1));
  // The JSON is emitted on a single line.
  EXPECT_EQ(statusJson(status).find('\n'), std::string::npos);
}

TEST(ControlStatus, CrossesTheBusUnchanged) {
  ControlStatus status;
  // Non-default values throughout, so a dropped or swapped field would change the output.
  status.menu = {true, true, false, 7u, false, true, true, false, {1, 2, 3, 4, 5, 6}};
  status.switchPause = true;
  status.onBattery = true;
  status.powerSaver = true;
  status.frameCapHz = 20;
  // g_variant_ref_sink takes ownership of the floating variant, so it can be unreffed once it has
  // been read.
  GVariant* wire = g_variant_ref_sink(controlStatusToVariant(status));
  const std::optional<ControlStatus> back = controlStatusFromVariant(wire);
  g_variant_unref(wire);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(statusJson(*back), statusJson(status));
  // These are also checked directly, beside the JSON comparison.
  EXPECT_EQ(back->menu.audioStatus, 7u);
  EXPECT_EQ(back->menu.awake, false);
  EXPECT_EQ(back->switchPause, true);
  GVariant* other = g_variant_ref_sink(g_variant_new_string("x"));
  // A variant of another type yields no status.
  EXPECT_FALSE(controlStatusFromVariant(other).has_value());
  g_variant_unref(other);
}

}  // namespace
}  // namespace qd
