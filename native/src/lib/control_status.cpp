/*
 * Takes a snapshot of the signals as a ControlStatus and renders it for scripts: one reason word
 * for why nothing is drawn, the menu's first three lines as text, and a single-line JSON object.
 * Everything except readControlStatus works on the snapshot alone.
 */
#include "lib/control_status.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "audio/audio_failure.h"
#include "lib/app_state.h"

namespace qd {

namespace {

// The audio word of the menu, as one word for scripts.
const char* audioState(const MenuState& menu) {
  // A failed audio start reports its kind even while audio is turned off; only None falls through
  // to the enabled and awake checks.
  switch (audio::audioFailureKind(static_cast<int32_t>(menu.audioStatus))) {
    case audio::AudioFailureKind::Permission:
      return "no-permission";
    case audio::AudioFailureKind::NoServer:
      return "no-server";
    case audio::AudioFailureKind::Other:
      return "failed";
    case audio::AudioFailureKind::None:
      break;
  }
  if (!menu.audioEnabled) return "off";
  // For example, audio enabled while paused or locked gives "standby".
  return menu.awake ? "responding" : "standby";
}

// The menu's frame, memory and status lines, joined by newlines.
std::string figureLines(const MenuState& menu) {
  const std::vector<MenuLine> lines = buildMenuLines(menu);
  // This relies on buildMenuLines returning at least three lines.
  return lines[0].label + "\n" + lines[1].label + "\n" + lines[2].label;
}

}  // namespace

ControlStatus readControlStatus(const AppSignals& signals, uint32_t frameCapHz) {
  ControlStatus status;
  status.menu = signals.menuState();
  status.switchPause = signals.switchPause.peek();
  status.onBattery = signals.onBattery.peek();
  status.powerSaver = signals.powerSaver.peek();
  status.frameCapHz = frameCapHz;
  return status;
}

const char* sleepReason(const ControlStatus& status) {
  const MenuState& menu = status.menu;
  if (menu.paused) return "paused";
  // A power pause is put down to the battery while on battery, and to the power saver otherwise.
  if (menu.powerPaused) return status.onBattery ? "on-battery" : "power-saver";
  if (menu.systemAsleep) return "system-asleep";
  if (menu.screenLocked) return "screen-locked";
  if (!menu.wallpaperVisible) return "covered";
  if (status.switchPause) return "switching";
  return nullptr;
}

std::string statusText(const ControlStatus& status) {
  return figureLines(status.menu) + "\n";
}

std::string statusJson(const ControlStatus& status) {
  const MenuState& menu = status.menu;
  const ProcessMetrics& m = menu.metrics;
  const char* reason = sleepReason(status);
  nlohmann::ordered_json json;
  json["fps"] = m.fps;
  json["width"] = m.pixelWidth;
  json["height"] = m.pixelHeight;
  json["memoryMb"] = m.memoryMb;
  // Per mille becomes percent: 125 becomes 12.5.
  json["memoryPercent"] = m.memoryPerMille / 10.0;
  json["cpuPercent"] = m.cpuPerMille / 10.0;
  json["paused"] = menu.paused;
  json["audio"] = audioState(menu);
  json["asleep"] = reason != nullptr;
  json["asleepReason"] = reason != nullptr ? nlohmann::ordered_json(reason) : nullptr;
  json["onBattery"] = status.onBattery;
  json["powerSaver"] = status.powerSaver;
  // A cap of 0 (no cap) is written as JSON null.
  json["frameCap"] = status.frameCapHz != 0 ? nlohmann::ordered_json(status.frameCapHz) : nullptr;
  // While asleep the text is the reason word; otherwise it is, for example, "60 FPS".
  json["text"] = reason != nullptr ? std::string(reason) : std::to_string(m.fps) + " FPS";
  json["tooltip"] = figureLines(menu);
  // Paused wins over every other reason: a paused, locked wallpaper gives "paused", and a locked
  // one alone gives "asleep".
  json["class"] = menu.paused ? "paused" : reason != nullptr ? "asleep" : "running";
  return json.dump();
}

}  // namespace qd
