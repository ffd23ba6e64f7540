#pragma once
// The command line of the program itself (not of its developer subcommands).

#include <optional>
#include <string>
#include <string_view>

#include "framework/wallpaper_layer.h"

namespace qd {

struct RunOptions {
  std::optional<std::string> smokeDir;  // present: a smoke run writing into this directory
  bool noAudio = false;
  // From "--layer background|bottom"; any other value leaves the choice to the compositor.
  framework::WallpaperLayer layer = framework::WallpaperLayer::Automatic;

  bool smokeMode() const { return smokeDir.has_value(); }
  // System-audio response starts on only in normal mode without --no-audio.
  bool audioEnabledAtStart() const { return !smokeMode() && !noAudio; }
};

// Reads the arguments after the program name in order. Matching is exact; "--smoke-dir" and
// "--layer" take the next argument (a later one replaces an earlier one) and are ignored when they
// come last; a "--layer" value other than "background" or "bottom" is ignored, and so is anything
// else, without a message.
RunOptions parseRunOptions(int argc, char** argv);

bool isValidUtf8(std::string_view text);

// The one error line for the first argument that is not valid UTF-8, or nothing when all are.
std::optional<std::string> checkArgumentsUtf8(int argc, char** argv);

}  // namespace qd
