#pragma once
// The pointer thread: feeds the renderer's pointer from the host, relative to the first display
// of the display list. Every 20 ms while the wallpaper renders (renderActive or forceActive),
// every 80 ms otherwise without touching the pointer; ends at the top of the round after stopFlag
// is raised.

#include <atomic>
#include <memory>
#include <thread>

#include "state/display_bounds_list.h"
#include "state/shared_state.h"

namespace qd {

std::thread startPointerThread(std::shared_ptr<SharedState> state,
                               std::shared_ptr<DisplayBoundsList> bounds,
                               std::shared_ptr<std::atomic<bool>> stopFlag);

}  // namespace qd
