/*
 * Probes whether openbox maps windows yet. Each round maps a 1 × 1 window on the root, gives it up
 * to 300 ms to become viewable and then destroys it, until one round succeeds or the timeout runs
 * out.
 */
#include "support/window_manager_ready.h"

#include "support/child_process.h"

namespace qd::test {

using namespace std::chrono_literals;

bool waitUntilWindowManagerMaps(Display* display, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const Window probe =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(display, probe);
    XSync(display, False);
    const bool mapped = waitUntil(
        [&] {
          XWindowAttributes attributes;
          return XGetWindowAttributes(display, probe, &attributes) &&
                 attributes.map_state == IsViewable;
        },
        300ms);
    XDestroyWindow(display, probe);
    XSync(display, False);
    if (mapped) return true;
  }
  return false;
}

}  // namespace qd::test
