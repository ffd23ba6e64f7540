// Entry point: a developer subcommand when the first argument names one, else the program itself.

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/analyse_command.h"
#include "gpu/gpu_context.h"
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
};

int printAdapter() {
  std::string error;
  auto context = qd::gpu::GpuContext::create({}, &error);
  if (!context) {
    std::fprintf(stderr, "quillmere-dedad: %s\n", error.c_str());
    return 1;
  }
  std::printf("GPU adapter: %s\n", context->adapterDescription().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = qd::answerInfoRequest(argc, argv)) return *status;
  if (argc > 1) {
    for (const auto& command : kSubcommands) {
      if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
    }
  }
  return printAdapter();
}
