#pragma once
// What `quillmere-dedad status` reports: the status menu's values, why the wallpaper sleeps, and
// the power source with its frame cap, as plain data; and its two printed forms, the menu's own
// lines as text and one JSON object for panel modules. Pure.

#include <cstdint>
#include <string>

#include "lib/status_menu.h"

namespace qd {

struct AppSignals;

struct ControlStatus {
  MenuState menu;
  bool switchPause = false;
  bool onBattery = false;
  bool powerSaver = false;
  uint32_t frameCapHz = 0;  // 0: no cap
};

// Read on the UI thread from the signals and the cap the power policy stored.
ControlStatus readControlStatus(const AppSignals& signals, uint32_t frameCapHz);

// Why no frame is drawn, as one word for scripts ("paused", "on-battery", "power-saver",
// "system-asleep", "screen-locked", "covered", "switching"), or null while the wallpaper draws.
// The first that applies, in that order.
const char* sleepReason(const ControlStatus& status);

// The status menu's frame, memory and status lines, one per line.
std::string statusText(const ControlStatus& status);

// One JSON object on one line (no newline): the figures, the state and, for a panel module such
// as waybar's custom module with "return-type": "json", "text", "tooltip" and "class".
std::string statusJson(const ControlStatus& status);

}  // namespace qd
