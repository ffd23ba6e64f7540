#pragma once
// The pointer thread: feeds the renderer's pointer from the host, relative to the first display
// of the display list. Every 20 ms while the wallpaper renders (renderActive or forceActive),
// every 80 ms otherwise without touching the pointer; ends at the top of the round after stopFlag
// is raised.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "state/display_bounds_list.h"
#include "state/shared_state.h"

namespace qd {

// The host's pointer relative to a rectangle in points (the platform's pointerNormalized); called
// on the pointer thread.
using PointerReader = std::function<bool(double* outX, double* outY, double x, double y,
                                         double width, double height)>;

// `readPointer` defaults to the X11 desktop host's.
std::thread startPointerThread(std::shared_ptr<SharedState> state,
                               std::shared_ptr<DisplayBoundsList> bounds,
                               std::shared_ptr<std::atomic<bool>> stopFlag,
                               PointerReader readPointer = nullptr);

}  // namespace qd
