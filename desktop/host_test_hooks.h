#pragma once
// Test hooks of the X11 host (C++ only; not part of the C interface).

#include <cstdint>

namespace qd::desktop::test {

// X errors the host ignored so far (a window destroyed while it was being pinned, ...).
uint64_t ignoredXErrorCount();

// X connections the program holds open now (every one is opened through the host).
uint32_t openXConnections();

// Closes the host's X connections, so the next call opens them again from DISPLAY, and forgets
// the stored level and visibility: for a test that starts another X server in the same process.
// Call it on the main thread, after stopping the watcher, with no other thread inside the host.
void resetHost();

}  // namespace qd::desktop::test
