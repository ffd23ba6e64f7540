#pragma once
// The status menu as plain data: which lines it has, their labels and which are enabled, built
// from the values the menu effect read; and the effect that rebuilds it on every change. The
// status item itself is reached through a publish function, so the menu is tested without a bus.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/reactive.h"
#include "lib/process_metrics.h"

namespace qd {

inline constexpr char kStatusTitle[] = "Quillmere Dedad";
inline constexpr char kQuitKeyEquivalent[] = "mod+q";

// The values the menu shows, as the menu effect read them.
struct MenuState {
  bool paused = false;
  bool powerPaused = false;  // on battery or power-saver with --on-battery pause
  bool audioEnabled = false;
  uint32_t audioStatus = 0;  // a failed start's code, as audio::audioFailureKind reads it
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

// Nine lines when audio failed for want of permission (the ninth is the hint to check it), else
// eight: any audio failure shows in the status line and turns the audio item into the retry item.
std::vector<MenuLine> buildMenuLines(const MenuState& state);

struct AppSignals;

// Rebuilds the menu whenever a value it shows changes and hands it to `publish`, but only once
// `launched` is true: a run before that publishes nothing (and the launch itself re-runs it).
class StatusMenuEffect {
 public:
  using Publish = std::function<void(const std::vector<MenuLine>&)>;
  StatusMenuEffect(const AppSignals& signals, const framework::Signal<bool>& launched,
                   Publish publish);

 private:
  framework::Effect effect_;
};

}  // namespace qd
