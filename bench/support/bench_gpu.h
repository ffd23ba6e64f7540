#pragma once
// The one WebGPU device a benchmark executable shares between its cases.

#include <cstdio>
#include <memory>
#include <string>

#include "gpu/gpu_context.h"

namespace qd::bench {

// Null (with the reason on stderr) when the runtime or an adapter is missing.
inline gpu::GpuContext* sharedGpu() {
  static std::unique_ptr<gpu::GpuContext> shared = [] {
    std::string error;
    auto created = gpu::GpuContext::create({}, &error);
    if (!created) std::fprintf(stderr, "no WebGPU device: %s\n", error.c_str());
    return created;
  }();
  return shared.get();
}

}  // namespace qd::bench
