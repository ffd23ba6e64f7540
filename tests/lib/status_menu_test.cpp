/*
 * Tests how buildMenuLines turns a MenuState into status-menu lines, and how StatusMenuEffect
 * republishes them. Each line carries a label, an enabled flag, an action, a key equivalent and a
 * stable key. The figures come first, then the status line, the audio and pause items, an optional
 * permission hint, and quit. Audio failures are given as negated PulseAudio error codes stored in
 * an unsigned field. Separators are compared as "---" through the labels helper.
 */
#include "lib/status_menu.h"

#include <gtest/gtest.h>
#include <pulse/def.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/app_state.h"

namespace qd {
namespace {

// Flattens lines to strings so a whole menu compares in one expectation; a separator maps to "---"
// whatever its label holds.
std::vector<std::string> labels(const std::vector<MenuLine>& lines) {
  std::vector<std::string> out;
  for (const MenuLine& line : lines) out.push_back(line.separator ? "---" : line.label);
  return out;
}

// The argument is in tenths of a percent and prints with one decimal, so 57 gives "5.7%" and 1000
// gives "100.0%".
TEST(StatusMenu, PerMilleFormatting) {
  EXPECT_EQ(formatPerMille(0), "0.0%");
  EXPECT_EQ(formatPerMille(7), "0.7%");
  EXPECT_EQ(formatPerMille(57), "5.7%");
  EXPECT_EQ(formatPerMille(1000), "100.0%");
}

TEST(StatusMenu, RunningWithAudioHasEightLinesAndTheirRoles) {
  MenuState state;
  state.audioEnabled = true;
  // The labels show the field order: frames per second, megabytes, memory per mille, CPU per
  // mille, pixel width, pixel height.
  state.metrics = {60, 142, 7, 57, 2880, 1800};
  const std::vector<MenuLine> lines = buildMenuLines(state);
  EXPECT_EQ(labels(lines), (std::vector<std::string>{
                               "帧率：60 FPS · 2880×1800",
                               "内存：0.7% (142 MB) · CPU：5.7%",
                               "状态：运行中 · 音频响应中",
                               "---",
                               "关闭系统音频响应",
                               "暂停壁纸",
                               "---",
                               "退出 Quillmere Dedad v1.0.1",
                           }));
  // Only the audio, pause and quit items can be chosen; the figure lines and separators are inert.
  const bool enabled[] = {false, false, false, false, true, true, false, true};
  const MenuAction actions[] = {MenuAction::None, MenuAction::None,  MenuAction::None,
                                MenuAction::None, MenuAction::Audio, MenuAction::Pause,
                                MenuAction::None, MenuAction::Quit};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].enabled, enabled[i]) << i;
    EXPECT_EQ(lines[i].action, actions[i]) << i;
  }
  // Only quit has a shortcut; the pause item's key equivalent is the empty string.
  EXPECT_STREQ(lines.back().keyEquivalent, "mod+q");
  EXPECT_STREQ(lines[5].keyEquivalent, "");
}

// Every failure offers the retry item and names itself in the status line; only a refusal by the
// server points the user at the recording permission.
TEST(StatusMenu, EachKindOfAudioFailureShowsItsOwnError) {
  // One failure kind: its error code, the word expected in the status line, and whether the
  // permission hint follows.
  struct Case {
    const char* name;
    int32_t status;
    const char* audioWord;
    bool permissionHint;
  };
  const Case cases[] = {
      {"access refused", -PA_ERR_ACCESS, "音频权限异常", true},
      {"authentication key refused", -PA_ERR_AUTHKEY, "音频权限异常", true},
      {"server lost mid-capture", -PA_ERR_CONNECTIONTERMINATED, "音频服务未连接", false},
      {"no server running", -PA_ERR_CONNECTIONREFUSED, "音频服务未连接", false},
      {"server killed", -PA_ERR_KILLED, "音频服务未连接", false},
      {"no server named", -PA_ERR_INVALIDSERVER, "音频服务未连接", false},
      {"server hangs", -PA_ERR_TIMEOUT, "音频服务未连接", false},
      {"no output to record", -PA_ERR_NOENTITY, "音频启动失败", false},
      {"format not supported", -PA_ERR_NOTSUPPORTED, "音频启动失败", false},
      {"unknown error", -PA_ERR_UNKNOWN, "音频启动失败", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState state;
    state.audioEnabled = true;
    // The negated code converts to the unsigned field modulo 2^32, as buildMenuLines expects to
    // read it.
    state.audioStatus = static_cast<uint32_t>(c.status);
    const std::vector<MenuLine> lines = buildMenuLines(state);
    std::vector<std::string> expected{"帧率：0 FPS",
                                      "内存：0.0% (0 MB) · CPU：0.0%",
                                      std::string("状态：运行中 · ") + c.audioWord,
                                      "---",
                                      "重试系统音频",
                                      "暂停壁纸"};
    // The hint goes between the pause item and the second separator, and only for access or
    // authentication-key refusals.
    if (c.permissionHint) expected.push_back("检查系统音频录制权限后重试");
    expected.insert(expected.end(), {"---", "退出 Quillmere Dedad v1.0.1"});
    EXPECT_EQ(labels(lines), expected);
    EXPECT_TRUE(lines[4].enabled);
    EXPECT_EQ(lines[4].action, MenuAction::Audio);
    if (c.permissionHint) {
      // The hint is text only: it is disabled and has no action.
      EXPECT_FALSE(lines[6].enabled);
      EXPECT_EQ(lines[6].action, MenuAction::None);
    }
  }
}

// Keys identify items across rebuilds, so they are compared apart from the labels.
std::vector<std::string> keys(const std::vector<MenuLine>& lines) {
  std::vector<std::string> out;
  for (const MenuLine& line : lines) out.emplace_back(line.key);
  return out;
}

// The keys tell panels which lines are the same items as before: new figures, a pause, audio
// turned off or a lock keep every key; only an audio failure swaps the audio item for the retry
// item (and a refusal adds the hint).
TEST(StatusMenu, LineKeysChangeOnlyWhenTheLinesAreOtherItems) {
  const std::vector<std::string> running{
      "frame",        "memory", "status",         "separator-figures",
      "audio-toggle", "pause",  "separator-quit", "quit"};
  struct Case {
    const char* name;
    std::function<void(MenuState&)> change;
    std::vector<std::string> expected;
  };
  std::vector<std::string> retry = running;
  retry[4] = "audio-retry";
  std::vector<std::string> retryWithHint = retry;
  // The hint's key lands at index 6, after the pause item and before the quit separator.
  retryWithHint.insert(retryWithHint.begin() + 6, "permission-hint");
  const Case cases[] = {
      {"running", [](MenuState&) {}, running},
      {"new figures", [](MenuState& s) { s.metrics = {58, 242, 15, 120, 1440, 900}; }, running},
      {"paused and locked",
       [](MenuState& s) {
         s.paused = true;
         s.screenLocked = true;
         s.awake = false;
       },
       running},
      {"audio off", [](MenuState& s) { s.audioEnabled = false; }, running},
      {"no audio server",
       [](MenuState& s) { s.audioStatus = static_cast<uint32_t>(-PA_ERR_CONNECTIONREFUSED); },
       retry},
      {"permission refused",
       [](MenuState& s) { s.audioStatus = static_cast<uint32_t>(-PA_ERR_ACCESS); }, retryWithHint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState state;
    state.audioEnabled = true;
    c.change(state);
    EXPECT_EQ(keys(buildMenuLines(state)), c.expected);
  }
}

// A paused menu with a refused permission has nine lines. Pause changes only the status word and
// the pause item's label; the error word, the retry item and the hint stay.
TEST(StatusMenu, PausedWithAPermissionFailureShowsPauseAndTheError) {
  MenuState state;
  state.audioEnabled = true;
  state.audioStatus = static_cast<uint32_t>(-PA_ERR_ACCESS);
  state.paused = true;
  state.awake = false;
  const std::vector<MenuLine> lines = buildMenuLines(state);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2].label, "状态：已暂停 · 音频权限异常");
  EXPECT_EQ(lines[4].label, "重试系统音频");
  EXPECT_EQ(lines[5].label, "恢复壁纸");
  EXPECT_EQ(lines[6].label, "检查系统音频录制权限后重试");
}

// Pause outranks a screen lock; a lock and a sleeping system share one status word. An awake but
// invisible wallpaper gets its own word. With audio on and not awake, the audio word becomes the
// standby one.
TEST(StatusMenu, StatusLineAndAudioItemForStateCombinations) {
  struct Case {
    const char* name;
    bool paused, audioEnabled, awake, locked, asleep, visible;
    const char* statusLine;
    const char* audioItem;
  };
  const Case cases[] = {
      {"pause wins over lock", true, true, false, true, false, true, "状态：已暂停 · 音频待机",
       "关闭系统音频响应"},
      {"locked", false, true, false, true, false, true, "状态：休眠中 · 音频待机",
       "关闭系统音频响应"},
      {"asleep, audio off", false, false, false, false, true, true, "状态：休眠中 · 音频已关闭",
       "开启系统音频响应"},
      {"nothing visible", false, true, true, false, false, false, "状态：后台休眠 · 音频响应中",
       "关闭系统音频响应"},
      {"audio off", false, false, true, false, false, true, "状态：运行中 · 音频已关闭",
       "开启系统音频响应"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState state;
    state.paused = c.paused;
    state.audioEnabled = c.audioEnabled;
    state.awake = c.awake;
    state.screenLocked = c.locked;
    state.systemAsleep = c.asleep;
    state.wallpaperVisible = c.visible;
    const std::vector<MenuLine> lines = buildMenuLines(state);
    // No row has an audio failure, so every row keeps the eight-line layout.
    EXPECT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2].label, c.statusLine);
    EXPECT_EQ(lines[4].label, c.audioItem);
  }
}

// With zero figures, the frame line drops the resolution part.
TEST(StatusMenu, AllZeroMetricsGiveTheShortFrameLine) {
  const std::vector<MenuLine> lines = buildMenuLines(MenuState{});
  EXPECT_EQ(lines[0].label, "帧率：0 FPS");
  EXPECT_EQ(lines[1].label, "内存：0.0% (0 MB) · CPU：0.0%");
  MenuState oneSide;
  // A width without a height still gives the short form.
  oneSide.metrics.pixelWidth = 1440;  // height still 0: short form
  EXPECT_EQ(buildMenuLines(oneSide)[0].label, "帧率：0 FPS");
}

// Nothing is published until launched turns true. After that, each change to a value the menu
// shows publishes the full line list once.
TEST(StatusMenu, EffectPublishesOnceLaunchedAndOnEveryShownChange) {
  AppSignals signals(true);
  framework::Signal<bool> launched{false};
  std::vector<std::vector<std::string>> published;
  StatusMenuEffect menu(signals, launched, [&](const std::vector<MenuLine>& lines) {
    published.push_back(labels(lines));
  });
  // This change only reaches the menu later, through the launch.
  signals.paused.set(true);
  EXPECT_TRUE(published.empty());  // not launched yet
  // Launching publishes the current state at once, including the earlier pause.
  launched.set(true);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0][2], "状态：已暂停 · 音频待机");
  EXPECT_EQ(published[0][5], "恢复壁纸");

  signals.switchPause.set(true);          // not shown in the menu
  signals.metrics.set(ProcessMetrics{});  // equal: nobody is notified
  EXPECT_EQ(published.size(), 1u);

  // Unpausing changes the status line, so it publishes a second list.
  signals.paused.set(false);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1][2], "状态：运行中 · 音频响应中");
  // Different metrics publish again, and the nonzero size brings in the long frame line.
  signals.metrics.set(ProcessMetrics{60, 1, 2, 3, 4, 5});
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[2][0], "帧率：60 FPS · 4×5");
}

}  // namespace
}  // namespace qd
