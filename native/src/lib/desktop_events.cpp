/*
 * Routes desktop event codes from the C callback to whichever ActivityFlags is installed, as
 * atomic stores. The mutex ties installation to delivery: once removeDesktopEventHandler returns,
 * no callback can still be writing to the old flags.
 */
#include "lib/desktop_events.h"

#include <mutex>

#include "desktop/quillmere_desktop.h"

namespace qd {
namespace {

std::mutex slotMutex;
ActivityFlags* slot = nullptr;  // guarded by slotMutex

void handle(ActivityFlags& flags, int32_t code) {
  switch (code) {
    case QUILLMERE_EVENT_ACTIVITY:
      flags.activityChanged.store(true);
      break;
    // Occlusion and screen changes share one flag.
    case QUILLMERE_EVENT_OCCLUSION:
    case QUILLMERE_EVENT_SCREENS:
      flags.occlusionChanged.store(true);
      break;
    case QUILLMERE_EVENT_LOCKED:
      // Lock and sleep events store the latest state as 1 or 0, so a later event overwrites an
      // earlier one not yet read.
      flags.lockEvent.store(1);
      break;
    case QUILLMERE_EVENT_UNLOCKED:
      flags.lockEvent.store(0);
      break;
    case QUILLMERE_EVENT_WILL_SLEEP:
      flags.sleepEvent.store(1);
      break;
    case QUILLMERE_EVENT_DID_WAKE:
      flags.sleepEvent.store(0);
      break;
    default:
      break;
  }
}

}  // namespace

void installDesktopEventHandler(ActivityFlags* flags) {
  std::lock_guard lock(slotMutex);
  slot = flags;
}

void removeDesktopEventHandler() {
  std::lock_guard lock(slotMutex);
  slot = nullptr;
}

}  // namespace qd

extern "C" void qd_desktop_event_callback(int32_t code) {
  // Codes outside the range from ACTIVITY to SCREENS are dropped before the lock is taken.
  if (code < QUILLMERE_EVENT_ACTIVITY || code > QUILLMERE_EVENT_SCREENS) return;
  std::lock_guard lock(qd::slotMutex);
  if (qd::slot != nullptr) qd::handle(*qd::slot, code);
}
