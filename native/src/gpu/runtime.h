#pragma once
// The WebGPU library is loaded at start-up rather than linked, so a missing or mismatched runtime
// ends in one clear message instead of a loader error before main.

#include <string>

#include "gpu/webgpu.h"

namespace qd::gpu {

// The package the program is built and tested against.
inline constexpr const char* kRuntimePackage = "bun-webgpu-linux-x64";
inline constexpr const char* kRuntimeVersion = "0.1.7";

// Loads the library and resolves every entry point the program calls. Idempotent and thread-safe;
// must have succeeded before any wgpu* call. On failure *error says what is missing and which
// package and version are expected.
bool loadRuntime(std::string* error);

// Path of the loaded library file, empty before a successful load.
std::string runtimePath();

// Hands the device's pooled but unused memory back to the driver, where the runtime offers that
// (Dawn keeps freed heaps for reuse until told otherwise; the standard API has no such call).
// Returns false, doing nothing, where it does not. Call on the thread that owns the device.
bool reduceMemoryUsage(WGPUDevice device);

}  // namespace qd::gpu
