// Entry point: parses the subcommand and runs it.

#include <cstdio>
#include <cstring>
#include <string>

#include "gpu/gpu_context.h"

namespace {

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

int main(int, char**) {
  return printAdapter();
}
