// `--help` and `--version` are answered only when they are the whole argument list; every other
// list is left to the program untouched.

#include "lib/usage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qd {
namespace {

// Result of one call: `status` stays empty when the argument list is left to the program, and
// `printed` holds everything written to the output stream, so an untouched list shows as no status
// and no text.
struct Answer {
  std::optional<int> status;
  std::string printed;
};

// Puts the program name in front as argv[0], so each case lists only the user's arguments, then
// reads back whatever answerInfoRequest wrote to its stream.
Answer ask(std::vector<const char*> args) {
  args.insert(args.begin(), "quillmere-dedad");
  // A temporary file takes the output so it can be compared byte for byte with the expected text;
  // tmpfile's file is deleted when it is closed.
  std::FILE* out = std::tmpfile();
  Answer answer;
  // argc counts the inserted name, so ask({"--version"}) passes argc 2 with "--version" at index
  // 1.
  answer.status = answerInfoRequest(int(args.size()), args.data(), out);
  // After the call the file position sits at the end of what was written; without rewinding, fread
  // would read nothing.
  std::rewind(out);
  // Reads in 4096-byte chunks until fread returns 0, so output longer than the buffer, such as the
  // help text, is gathered whole.
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) answer.printed.append(buffer, n);
  std::fclose(out);
  return answer;
}

TEST(Usage, VersionPrintsTheNameAndVersionLine) {
  const auto answer = ask({"--version"});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.printed, "quillmere-dedad 1.0.1\n");
}

// The whole text, as users, packagers and the manual page rely on it.
constexpr char kExpectedHelp[] =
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

// The printed help and usageText() are both compared with the same constant, so the text answered
// on the command line and the text returned in code cannot drift apart.
TEST(Usage, HelpPrintsEveryRunModeAndCommand) {
  const auto answer = ask({"--help"});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.printed, kExpectedHelp);
  EXPECT_EQ(usageText(), kExpectedHelp);
}

// Each case is close to a trigger without being one: an empty list, `--help` as another option's
// value or followed by more arguments, `--version` twice, a wrong case, a prefix, `-h`,
// `--help=1`, and `render --help`, which belongs to the render subcommand.
TEST(Usage, EveryOtherArgumentListBelongsToTheProgram) {
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"--no-audio"},
      {"--smoke-dir", "--help"},
      {"--help", "--no-audio"},
      {"--version", "--version"},
      {"render", "--help"},
      {"--help=1"},
      {"--HELP"},
      {"-h"},
      {"--versio"},
  };
  for (const auto& args : cases) {
    const auto answer = ask(args);
    // The first argument names the failing case in the message, or "(none)" for the empty list.
    EXPECT_FALSE(answer.status.has_value()) << (args.empty() ? "(none)" : args[0]);
    EXPECT_TRUE(answer.printed.empty());
  }
}

}  // namespace
}  // namespace qd
