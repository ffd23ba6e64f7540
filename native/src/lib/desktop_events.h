#pragma once
// The desktop-event handler: a process-wide slot, guarded by its mutex, that maps the host's event
// codes to activity flags. Installing, calling and emptying the slot each take the mutex; the
// handler only stores into atomics.

#include <cstdint>

#include "lib/activity_flags.h"

namespace qd {

// The flags must outlive the installation (until removeDesktopEventHandler returns).
void installDesktopEventHandler(ActivityFlags* flags);
void removeDesktopEventHandler();

}  // namespace qd

// The function handed to quillmere_watch_desktop_activity. Codes outside 1..7 are ignored; with
// the slot empty it does nothing.
extern "C" void qd_desktop_event_callback(int32_t code);
