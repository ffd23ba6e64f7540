/*
 * Builds the status menu's lines from one MenuState and republishes them through a reactive
 * effect. buildMenuLines stacks three info lines (frame rate and size, memory and CPU, a state
 * word with an audio word), a separator, the audio and pause items, the permission hint when it
 * applies, a separator and the quit item. The small helpers each pick a label from the state by a
 * fixed priority. StatusMenuEffect reads the signals on every run, but only calls publish once
 * launched is true.
 */
#include "lib/status_menu.h"

#include <string>

#include "audio/audio_failure.h"
#include "lib/app_state.h"

namespace qd {

namespace {

using std::to_string;

// The first matching flag wins, so a user pause hides a power pause, and both hide sleep or a
// locked screen; with none set, the visible flag picks running or background.
const char* stateWord(const MenuState& s) {
  if (s.paused) return "已暂停";
  if (s.powerPaused) return "省电暂停";
  if (s.systemAsleep || s.screenLocked) return "休眠中";
  if (s.wallpaperVisible) return "运行中";
  return "后台休眠";
}

using audio::AudioFailureKind;

// The unsigned status is passed as the signed code audio::audioFailureKind takes.
AudioFailureKind failureKind(const MenuState& s) {
  return audio::audioFailureKind(static_cast<int32_t>(s.audioStatus));
}

// Only a refusal by the server blames permissions; a server that is gone or never ran says so.
const char* audioWord(const MenuState& s) {
  switch (failureKind(s)) {
    case AudioFailureKind::Permission:
      return "音频权限异常";
    case AudioFailureKind::NoServer:
      return "音频服务未连接";
    case AudioFailureKind::Other:
      return "音频启动失败";
    case AudioFailureKind::None:
      break;
  }
  // Reached only when no failure was classified: the off switch comes before the awake-or-standby
  // choice.
  if (!s.audioEnabled) return "音频已关闭";
  if (s.awake) return "音频响应中";
  return "音频待机";
}

const char* audioItemLabel(const MenuState& s) {
  // Any nonzero raw code offers the retry label, whatever kind it is classified as.
  if (s.audioStatus != 0) return "重试系统音频";
  if (s.audioEnabled) return "关闭系统音频响应";
  return "开启系统音频响应";
}

std::string frameLine(const ProcessMetrics& m) {
  std::string line = "帧率：" + to_string(m.fps) + " FPS";
  // The size is shown only when both sides are known: 60 fps at 2560 by 1440 gives the frame rate,
  // a dot, then "2560×1440".
  if (m.pixelWidth != 0 && m.pixelHeight != 0) {
    line += " · " + to_string(m.pixelWidth) + "×" + to_string(m.pixelHeight);
  }
  return line;
}

std::string memoryLine(const ProcessMetrics& m) {
  return "内存：" + formatPerMille(m.memoryPerMille) + " (" + to_string(m.memoryMb) +
         " MB) · CPU：" + formatPerMille(m.cpuPerMille);
}

MenuLine info(std::string label) {
  return {std::move(label), false, false, MenuAction::None, ""};
}
MenuLine separator() {
  return {"", false, true, MenuAction::None, ""};
}
MenuLine item(std::string label, MenuAction action, const char* key = "") {
  return {std::move(label), true, false, action, key};
}

}  // namespace

// Integer tenths: 1000 gives "100.0%", 5 gives "0.5%".
std::string formatPerMille(uint32_t perMille) {
  return to_string(perMille / 10) + "." + to_string(perMille % 10) + "%";
}

std::vector<MenuLine> buildMenuLines(const MenuState& state) {
  std::vector<MenuLine> lines;
  // Nine is the longest menu, the one with the permission hint.
  lines.reserve(9);
  lines.push_back(info(frameLine(state.metrics)));
  lines.push_back(info(memoryLine(state.metrics)));
  lines.push_back(info(std::string("状态：") + stateWord(state) + " · " + audioWord(state)));
  lines.push_back(separator());
  lines.push_back(item(audioItemLabel(state), MenuAction::Audio));
  lines.push_back(item(state.paused ? "恢复壁纸" : "暂停壁纸", MenuAction::Pause));
  if (failureKind(state) == AudioFailureKind::Permission) {
    lines.push_back(info("检查系统音频录制权限后重试"));
  }
  lines.push_back(separator());
  lines.push_back(item("退出 Quillmere Dedad v1.0.1", MenuAction::Quit, kQuitKeyEquivalent));
  return lines;
}

// signals and launched are captured by reference and must outlive this object; publish receives a
// fresh vector on each run.
StatusMenuEffect::StatusMenuEffect(const AppSignals& signals,
                                   const framework::Signal<bool>& launched, Publish publish)
    : effect_([&signals, &launched, publish = std::move(publish)] {
        // Read before the launch check, so that every value the menu shows is a dependency.
        const MenuState state = signals.menuState();
        if (launched.get()) publish(buildMenuLines(state));
      }) {}

}  // namespace qd
