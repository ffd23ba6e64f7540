#pragma once
// The status menu as plain data: which lines it has, their labels and which are enabled, built
// from the values the menu effect read. No framework types here, so the labels are tested alone.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/process_metrics.h"

namespace qd {

inline constexpr char kStatusTitle[] = "Quillmere Dedad";
inline constexpr char kQuitKeyEquivalent[] = "mod+q";

// The values the menu shows, as the menu effect read them.
struct MenuState {
  bool paused = false;
  bool audioEnabled = false;
  uint32_t audioStatus = 0;
  bool awake = true;
  bool screenLocked = false;
  bool systemAsleep = false;
  bool wallpaperVisible = true;
  ProcessMetrics metrics;
};

enum class MenuAction { None, Audio, Pause, Quit };

struct MenuLine {
  std::string label;  // empty for a separator
  bool enabled = false;
  bool separator = false;
  MenuAction action = MenuAction::None;
  const char* keyEquivalent = "";
};

// "5.7%" for 57: tens, a full stop, units, the percent sign.
std::string formatPerMille(uint32_t perMille);

// Nine lines, or eight when there is no audio error to explain.
std::vector<MenuLine> buildMenuLines(const MenuState& state);

}  // namespace qd
