/*
 * Opens the WebGPU library once at run time, checks it against the expected package and fills a
 * table of function pointers. The exported C functions of the same names forward every call
 * through that table. load runs under std::call_once and applies its checks in order: library
 * found, package.json agreeing, no symbol marking a differing ABI, then each listed entry present.
 * The first failure records loadError and returns with `loaded` still false. The memory-reduction
 * entry is optional and never fails the load.
 */
#include "gpu/runtime.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "gpu/webgpu.h"

#ifndef QD_WEBGPU_LIBRARY_NAME
#error "QD_WEBGPU_LIBRARY_NAME must name the WebGPU library file"
#endif

namespace qd::gpu {
namespace {

// One pointer per function in webgpu_functions.inc, all null until load resolves them.
struct EntryPoints {
#define QD_WGPU_FUNCTION(ret, name, params, args) ret(*name) params = nullptr;
#include "gpu/webgpu_functions.inc"
#undef QD_WGPU_FUNCTION
};

EntryPoints entry;
// Dawn's own entry point, C++ linkage: `bool dawn::native::ReduceMemoryUsage(WGPUDevice)`.
constexpr const char* kReduceMemoryUsageSymbol =
    "_ZN4dawn6native17ReduceMemoryUsageEP14WGPUDeviceImpl";
// Stays null when the library does not export the symbol, and reduceMemoryUsage then returns
// false.
bool (*reduceMemoryUsageEntry)(WGPUDevice) = nullptr;
std::once_flag loadOnce;
bool loaded = false;
std::string loadError;
std::string loadedPath;

std::string expected() {
  return std::string("expected ") + kRuntimePackage + " " + kRuntimeVersion;
}

// A package.json beside the library names the package it came from; a packager's own build has
// none, and then the entry points alone decide.
bool packageMatches(const std::filesystem::path& library, std::string* error) {
  // Looked for in the directory of the resolved library file. A missing or unparsable manifest
  // counts as a match.
  const auto manifest = library.parent_path() / "package.json";
  std::ifstream in(manifest);
  if (!in) return true;
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded()) return true;
  const auto name = json.value("name", std::string());
  const auto version = json.value("version", std::string());
  if (name == kRuntimePackage && version == kRuntimeVersion) return true;
  *error = "WebGPU runtime at " + library.string() + " is " + name + " " + version + ", " +
           expected() + " (run tools/setup)";
  return false;
}

void load() {
  // RTLD_NOW binds all of the library's symbols at open, so a broken library fails here, not at a
  // later call. RTLD_LOCAL keeps its symbols out of the global scope, so they are reached only
  // through dlsym.
  void* library = dlopen(QD_WEBGPU_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    loadError = std::string("WebGPU runtime not found (") + QD_WEBGPU_LIBRARY_NAME +
                "): " + expected() + "; run tools/setup or configure QD_WEBGPU_LIBRARY";
    return;
  }
  link_map* map = nullptr;
  // The link map gives the path the loader actually opened, which the package check and every
  // error message use.
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) loadedPath = map->l_name;
  if (!packageMatches(loadedPath, &loadError)) return;
  // Later builds renamed parts of the ABI this program declares; their presence means a mismatch.
  if (dlsym(library, "wgpuGetInstanceFeatures")) {
    loadError = "WebGPU runtime at " + loadedPath + " has a newer ABI than declared: " + expected();
    return;
  }
// Each entry must resolve. The first missing one stops the load, leaving the earlier pointers
// filled but `loaded` false.
#define QD_WGPU_FUNCTION(ret, name, params, args)                                      \
  entry.name = reinterpret_cast<ret(*) params>(dlsym(library, #name));                 \
  if (!entry.name) {                                                                   \
    loadError = "WebGPU runtime at " + loadedPath + " lacks " #name ": " + expected(); \
    return;                                                                            \
  }
#include "gpu/webgpu_functions.inc"
#undef QD_WGPU_FUNCTION
  reduceMemoryUsageEntry =
      reinterpret_cast<bool (*)(WGPUDevice)>(dlsym(library, kReduceMemoryUsageSymbol));
  // Set only after every required entry resolved, so `loaded` true means the whole table is
  // filled.
  loaded = true;
}

}  // namespace

// Concurrent callers wait for the single run of load. A failed load is not retried, and later
// calls report the same stored message.
bool loadRuntime(std::string* error) {
  std::call_once(loadOnce, load);
  if (!loaded && error) *error = loadError;
  return loaded;
}

std::string runtimePath() {
  return loaded ? loadedPath : std::string();
}

// Nothing is called unless the load succeeded, the symbol exists and the device is set. The
// entry's own result is ignored, so true only means the call was made.
bool reduceMemoryUsage(WGPUDevice device) {
  if (!loaded || reduceMemoryUsageEntry == nullptr || device == nullptr) return false;
  reduceMemoryUsageEntry(device);
  return true;
}

}  // namespace qd::gpu

// The standard entry points, forwarding to the loaded library.
extern "C" {
// Each stub calls through the table without checking `loaded`. Every wgpu* call therefore depends
// on loadRuntime having succeeded first.
#define QD_WGPU_FUNCTION(ret, name, params, args) \
  ret name params {                               \
    return qd::gpu::entry.name args;              \
  }
#include "gpu/webgpu_functions.inc"
#undef QD_WGPU_FUNCTION
}
