/*
 * Runs a loop on its own thread that asks the host for the pointer while the renderer is active
 * and stores it in the shared state. The lambda keeps shared ownership of the state, the display
 * list and the stop flag, so they stay alive as long as the thread runs. The returned std::thread
 * must be joined or detached once stopFlag is raised, as for any std::thread.
 */
#include "lib/pointer_thread.h"

#include <chrono>
#include <cmath>

#include "desktop/quillmere_desktop.h"

namespace qd {
namespace {

using namespace std::chrono_literals;

constexpr auto kActivePeriod = 20ms;
constexpr auto kIdlePeriod = 80ms;

void samplePointer(SharedState& state, const DisplayBoundsList& bounds,
                   const PointerReader& readPointer) {
  // The list's mutex is taken only to copy the first entry; the host call runs without it.
  const std::optional<DisplayRect> first = bounds.first();
  // Display bounds are read fresh each round, so the pointer follows the first display if the list
  // changes.
  if (!first) return;  // no display yet: the pointer is left as it is
  double x = 0;
  double y = 0;
  // A failed read or a non-finite value clears the pointer rather than keeping the previous one,
  // so no stale position stays in the state.
  if (readPointer(&x, &y, first->x, first->y, first->width, first->height)) {
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    if (std::isfinite(fx) && std::isfinite(fy)) {
      state.setPointer(PointerPosition{fx, fy});
      return;
    }
  }
  state.setPointer(std::nullopt);
}

}  // namespace

std::thread startPointerThread(std::shared_ptr<SharedState> state,
                               std::shared_ptr<DisplayBoundsList> bounds,
                               std::shared_ptr<std::atomic<bool>> stopFlag,
                               PointerReader readPointer) {
  // An empty function means the host's reader, whether the argument was left out or nullptr was
  // passed.
  if (!readPointer) readPointer = quillmere_cursor_normalized;
  return std::thread([state = std::move(state), bounds = std::move(bounds),
                      stopFlag = std::move(stopFlag), readPointer = std::move(readPointer)] {
    while (!stopFlag->load()) {
      // While idle the host is not asked at all, so the pointer keeps its last value until
      // rendering resumes.
      if (!state->forceActive.load() && !state->renderActive.load()) {
        std::this_thread::sleep_for(kIdlePeriod);
        continue;
      }
      samplePointer(*state, *bounds, readPointer);
      std::this_thread::sleep_for(kActivePeriod);
    }
  });
}

}  // namespace qd
