#pragma once
// WGSL compilation with the compiler's messages captured instead of treated as fatal.

#include <string>
#include <string_view>

#include "gpu/gpu_context.h"

namespace qd::gpu {

struct ShaderCompileResult {
  Handle<WGPUShaderModule> module;
  bool ok = false;
  // Errors and warnings, one per line as "error 3:7: message".
  std::string messages;
  int errorCount = 0;
  int warningCount = 0;
};

// Compiles inside a validation error scope, so a bad program is reported, not fatal. Once per
// program at prepare; never per frame.
ShaderCompileResult compileWgsl(GpuContext& context, std::string_view source,
                                std::string_view label);

}  // namespace qd::gpu
