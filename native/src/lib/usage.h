#pragma once
// `quillmere-dedad --help` and `--version`: answered before anything else starts, so they work
// without a display, a session bus, a sound server or a GPU (packaging tools and users at a
// console call them).

#include <cstdio>
#include <optional>
#include <string_view>

namespace qd {

// The text `--help` prints.
std::string_view usageText();

// The line `--version` prints, without its newline: "quillmere-dedad 1.0.1".
std::string_view versionLine();

// When the arguments after the program name are exactly "--help" or exactly "--version", prints
// the answer to `out` and returns the exit status (0). Any other argument list belongs to the
// program: std::nullopt, nothing printed.
std::optional<int> answerInfoRequest(int argc, const char* const* argv, std::FILE* out = stdout);

}  // namespace qd
