#pragma once
// The address of an existing bus. For the session bus only the environment and the per-user
// socket count: GLib's own lookup would otherwise start a new bus daemon (dbus-launch) for a
// program run outside a desktop session, where nothing it looks for can be. The system bus is
// GLib's lookup (DBUS_SYSTEM_BUS_ADDRESS, else the well-known socket).

#include <gio/gio.h>

namespace qd::desktop {

// A newly allocated address (g_free it), or null with the reason in *error.
gchar* busAddress(GBusType type, GError** error);

}  // namespace qd::desktop
