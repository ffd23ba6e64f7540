/*
 * Parses the program's own command line into RunOptions and checks that arguments are valid UTF-8.
 * A single table of mode names serves both directions of the on-battery lookup. isValidUtf8
 * decodes each multi-byte sequence, then rejects overlong forms, surrogates and values past
 * U+10FFFF. checkArgumentsUtf8 runs it over every argument after the program name.
 */
#include "lib/run_options.h"

#include <cstdint>
#include <string_view>

namespace qd {

namespace {

struct ModeName {
  OnBatteryMode mode;
  const char* name;
};
// The only source for both name lookups, so a mode added here can be spelled on the command line
// and printed.
constexpr ModeName kModeNames[] = {
    {OnBatteryMode::Full, "full"},
    {OnBatteryMode::Slow, "slow"},
    {OnBatteryMode::Pause, "pause"},
};

}  // namespace

std::optional<OnBatteryMode> onBatteryModeNamed(std::string_view name) {
  for (const ModeName& entry : kModeNames)
    if (name == entry.name) return entry.mode;
  return std::nullopt;
}

const char* onBatteryModeName(OnBatteryMode mode) {
  for (const ModeName& entry : kModeNames)
    if (mode == entry.mode) return entry.name;
  // Reached only for a value not listed in the table.
  return "slow";
}

RunOptions parseRunOptions(int argc, char** argv, std::string* error) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--no-audio") {
      options.noAudio = true;
    } else if (argument == "--smoke-dir" && i + 1 < argc) {
      options.smokeDir = argv[++i];
    } else if (argument == "--on-battery") {
      // The value is taken only when one follows, so "--on-battery" as the last argument gives
      // nullptr.
      const char* value = i + 1 < argc ? argv[++i] : nullptr;
      const std::optional<OnBatteryMode> mode =
          value != nullptr ? onBatteryModeNamed(value) : std::nullopt;
      // The error->empty() test keeps the first mistake only, while a later valid "--on-battery"
      // still sets the mode.
      if (mode) {
        options.onBattery = *mode;
      } else if (error != nullptr && error->empty()) {
        *error = value == nullptr
                     ? std::string("--on-battery needs a value: full, slow or pause")
                     : "--on-battery takes full, slow or pause, not \"" + std::string(value) + "\"";
      }
    } else if (argument == "--layer" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      // Any other value leaves the layer as it was: Automatic or an earlier valid choice.
      if (value == "background") options.layer = framework::WallpaperLayer::Background;
      if (value == "bottom") options.layer = framework::WallpaperLayer::Bottom;
    }
  }
  return options;
}

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    uint32_t codePoint = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For C3 A9, 0x03<<6 | 0x29 gives 0xE9.
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
    constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length. For example, C0 80 decodes to 0, which is below 0x80, so it is an
    // overlong form.
    if (codePoint < kSmallest[length]) return false;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
    if (codePoint > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> checkArgumentsUtf8(int argc, char** argv) {
  // Starts at 1, so the program name is never checked, and messages count arguments from 1.
  for (int i = 1; i < argc; ++i) {
    if (!isValidUtf8(argv[i])) {
      return "quillmere-dedad: argument " + std::to_string(i) + " is not valid UTF-8";
    }
  }
  return std::nullopt;
}

}  // namespace qd
