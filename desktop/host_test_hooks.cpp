/*
 * Thin wrappers over the host's error counter, connection count and teardown; the reset also
 * restores pinnedLevel to 0 and anyVisible to true.
 */
#include "desktop/host_test_hooks.h"

#include "desktop/host_state.h"
#include "desktop/x_connection.h"

namespace qd::desktop::test {

uint64_t ignoredXErrorCount() {
  return desktop::ignoredXErrorCount();
}

uint32_t openXConnections() {
  return desktop::openXDisplayCount();
}

void resetHost() {
  desktop::closeConnections();
  pinnedLevel.store(0);
  anyVisible.store(true);
}

}  // namespace qd::desktop::test
