/*
 * Holds the help text and the version line as compile-time constants and answers the two
 * informational flags before anything else runs. answerInfoRequest acts only on a single argument
 * that exactly matches one flag; it writes to the given stream and returns 0. Any other argument
 * list returns std::nullopt, so the caller carries on with its normal start.
 */
#include "lib/usage.h"

#include <cstring>

#include "lib/version.h"

namespace qd {

namespace {

// Built by joining adjacent literals, so QD_VERSION must expand to a string literal.
constexpr char kVersionLine[] = "quillmere-dedad " QD_VERSION;

// Ends in a newline, so it is written as is, without one being added.
constexpr char kUsage[] =
    "usage: quillmere-dedad [--no-audio] [--on-battery full|slow|pause]\n"
    "                       [--layer background|bottom] [--smoke-dir DIR]\n"
    "       quillmere-dedad pause | resume | toggle | audio on|off | quit | status [--json]\n"
    "       quillmere-dedad render --out DIR [options]\n"
    "       quillmere-dedad analyse FILE.wav\n"
    "       quillmere-dedad --help | --version\n"
    "\n"
    "A live desktop wallpaper for Wayland (layer-shell) and X11: a glass prism splitting a\n"
    "white beam into a spectral fan on every display, following the pointer and, when\n"
    "allowed, the music the computer plays. It is controlled from its status icon and from\n"
    "the commands below.\n"
    "\n"
    "  (no argument)    run the wallpaper, responding to system audio\n"
    "  --no-audio       run the wallpaper with the system-audio response off\n"
    "  --on-battery M   on battery or in the power-saver profile: full draws as on mains,\n"
    "                   slow (the default) at most 20 frames a second, pause stops drawing\n"
    "                   and listening until mains power or another profile returns\n"
    "  --smoke-dir DIR  run the scripted smoke test on the real desktop, write the PNG\n"
    "                   captures and report.json into DIR, then quit\n"
    "  --layer LAYER    on Wayland, the layer-shell layer of the wallpaper: background\n"
    "                   (below everything; the default, except on KWin) or bottom (below\n"
    "                   every window, above the desktop's own window, taking no clicks;\n"
    "                   the default on KWin, where the pointer cannot steer the beam)\n"
    "  pause, resume, toggle\n"
    "                   pause or resume the running wallpaper, as its menu does\n"
    "  audio on|off     turn the running wallpaper's system-audio response on or off\n"
    "  quit             quit the running wallpaper\n"
    "  status [--json]  print the running wallpaper's figures and state (--json: one JSON\n"
    "                   object, for panel modules)\n"
    "  render           render frames offline with a simulated clock, no window needed\n"
    "                   (quillmere-dedad render --help lists its options)\n"
    "  analyse          run the audio analyser over a WAV file, one JSON line per frame\n"
    "  --help           print this text\n"
    "  --version        print the version\n"
    "\n"
    "Other arguments are ignored. Exit status: 0 success; 1 error, another instance already\n"
    "running, no running wallpaper or no session bus for a command, a lost compositor or a\n"
    "failed smoke run; 2 a bad --on-battery or audio value, or no display to run on (no\n"
    "Wayland compositor with layer-shell and no X display). See quillmere-dedad(1).\n";

}  // namespace

// Views into static arrays, valid for the program's whole run.
std::string_view usageText() {
  return kUsage;
}

std::string_view versionLine() {
  return kVersionLine;
}

std::optional<int> answerInfoRequest(int argc, const char* const* argv, std::FILE* out) {
  // Only exactly one argument qualifies: no argument, or "--help --version", returns nullopt and
  // prints nothing.
  if (argc != 2) return std::nullopt;
  // Exact comparison: "-h" or "--help=x" are not matched and fall through to the program.
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, out);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    // The constant has no newline of its own, so the format adds one.
    std::fprintf(out, "%s\n", kVersionLine);
    return 0;
  }
  return std::nullopt;
}

}  // namespace qd
