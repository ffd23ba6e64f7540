#pragma once
// `quillmere-dedad pause | resume | toggle | audio on|off | quit | status [--json]`: one call to
// the running wallpaper's control interface (control_bus.h) on the session bus, never a start of
// one. No running wallpaper, or no session bus: one line on stderr, status 1. A missing or wrong
// word after `audio`: the line and the usage text on stderr, status 2. Other arguments after the
// command are ignored.

#include <optional>
#include <string>

namespace qd {

enum class ControlCommand { Pause, Resume, Toggle, AudioOn, AudioOff, Quit, Status, StatusJson };

// argv[0] is the command word. Nullopt with the reason in *error for `audio` without on or off.
std::optional<ControlCommand> parseControlCommand(int argc, const char* const* argv,
                                                  std::string* error);

// Runs the command (argv[0] is its word) and returns the exit status.
int runControlCommand(int argc, char** argv);

}  // namespace qd
