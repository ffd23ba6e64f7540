#pragma once
// The desktop-event watcher: the registered callback and the observers (X events on the main
// connection, lock and sleep signals on D-Bus). Main thread unless noted.

#include <cstdint>

#include "desktop/x_connection.h"

namespace qd::desktop {

// Whether the observers are installed.
bool watching();
// Whether a Wayland desktop's own sources are installed (no X side then).
bool watchingWaylandDesktop();

// Does the native work of an event (visibility check for 2, pin for 4, 6 and 7), then calls the
// registered callback, if any, with the code.
void deliverEvent(int32_t code);

// X side (x_events.cpp): asks for or drops the root window's events the watcher reads.
void selectDesktopEvents(XConnection& x, bool on);
void forgetWatchedWindows();

// D-Bus side (session_bus_watch.cpp): subscribes to lock and sleep signals on the session and
// system buses, or drops the subscriptions.
void startBusWatch();
void stopBusWatch();

}  // namespace qd::desktop
