#pragma once
// openbox announces itself (_NET_SUPPORTING_WM_CHECK) before it has finished starting, and a
// window mapped in between waits about ten seconds for it. This maps short-lived probe windows
// until one is really mapped, so a test's own windows are handled at once.

#include <X11/Xlib.h>

#include <chrono>

namespace qd::test {

bool waitUntilWindowManagerMaps(Display* display,
                                std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace qd::test
