/*
 * Hands out one shared spdlog logger per target name, made on first request.
 */
#include "common/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <mutex>
#include <string>

namespace qd::log {

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  static std::mutex creation;
  const std::string key(name);
  if (auto existing = spdlog::get(key)) return existing;
  // Checked again under the lock so two racing first calls register the name only once.
  std::lock_guard lock(creation);
  if (auto existing = spdlog::get(key)) return existing;
  auto logger = spdlog::stderr_color_mt(key);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
  return logger;
}

}  // namespace qd::log
