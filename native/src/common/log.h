#pragma once
// Named loggers: a log "target" is a logger name, so records can be filtered per subsystem.

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace qd::log {

// Targets used across the program.
inline constexpr std::string_view kGpuTarget = "quillmere_dezaz_native::gpu";

// Returns the logger for a target, creating it (writing to stderr) on first use. Thread-safe.
std::shared_ptr<spdlog::logger> target(std::string_view name);

}  // namespace qd::log
