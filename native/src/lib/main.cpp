// Entry point: a developer subcommand or a command to the running wallpaper when the first
// argument names one, else the program itself.

#include <cstdio>
#include <cstring>

#include "audio/analyse_command.h"
#include "lib/app.h"
#include "lib/control_command.h"
#include "lib/render_command.h"
#include "lib/usage.h"

namespace {

struct Subcommand {
  const char* name;
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
};

constexpr Subcommand kSubcommands[] = {
    {"analyse", qd::audio::runAnalyseCommand},
    {"render", qd::runRenderCommand},
    // Commands to the running wallpaper; none starts one.
    {"pause", qd::runControlCommand},
    {"resume", qd::runControlCommand},
    {"toggle", qd::runControlCommand},
    {"audio", qd::runControlCommand},
    {"quit", qd::runControlCommand},
    {"status", qd::runControlCommand},
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = qd::answerInfoRequest(argc, argv)) return *status;
  if (argc > 1) {
    for (const auto& command : kSubcommands) {
      if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
    }
  }
  return qd::runApp(argc, argv);
}
