#pragma once
// The command line of the program itself (not of its developer subcommands).

#include <optional>
#include <string>
#include <string_view>

#include "framework/wallpaper_layer.h"

namespace qd {

// What the wallpaper does while the machine runs on battery or in the power-saver profile.
enum class OnBatteryMode {
  Full,   // draw as on mains power
  Slow,   // draw at most kLowPowerFrameCap frames a second (the default)
  Pause,  // stop drawing and listening, as if paused
};

// Names as the command line spells them, or nullopt for any other text.
std::optional<OnBatteryMode> onBatteryModeNamed(std::string_view name);
const char* onBatteryModeName(OnBatteryMode mode);

struct RunOptions {
  std::optional<std::string> smokeDir;  // present: a smoke run writing into this directory
  bool noAudio = false;
  OnBatteryMode onBattery = OnBatteryMode::Slow;
  // From "--layer background|bottom"; any other value leaves the choice to the compositor.
  framework::WallpaperLayer layer = framework::WallpaperLayer::Automatic;

  bool smokeMode() const { return smokeDir.has_value(); }
  // System-audio response starts on only in normal mode without --no-audio.
  bool audioEnabledAtStart() const { return !smokeMode() && !noAudio; }
};

// Reads the arguments after the program name in order. Matching is exact; "--smoke-dir" and
// "--layer" take the next argument (a later one replaces an earlier one) and are ignored when they
// come last; a "--layer" value other than "background" or "bottom" is ignored, and so is anything
// else, without a message. "--on-battery" takes the next argument, which must name a mode (a
// later one replaces an earlier one); a missing or unknown mode is the one mistake the parser
// reports, as a line in *error (the options then keep the default mode).
RunOptions parseRunOptions(int argc, char** argv, std::string* error = nullptr);

bool isValidUtf8(std::string_view text);

// The one error line for the first argument that is not valid UTF-8, or nothing when all are.
std::optional<std::string> checkArgumentsUtf8(int argc, char** argv);

}  // namespace qd
