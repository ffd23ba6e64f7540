#include "support/main_context.h"

#include <glib.h>

#include <thread>

namespace qd::test {

bool pumpMainContextUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The other side (a daemon, a server, a thread) gets the processor; checks that start a
    // tool (xprop) are not run back to back.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qd::test
