/*
 * Buses other than the session bus go straight to GLib's lookup. For the session bus, a non-empty
 * DBUS_SESSION_BUS_ADDRESS wins, then an existing $XDG_RUNTIME_DIR/bus socket, else a
 * G_IO_ERROR_NOT_FOUND error.
 */
#include "desktop/bus_address.h"

#include <cstdlib>

namespace qd::desktop {

gchar* busAddress(GBusType type, GError** error) {
  if (type != G_BUS_TYPE_SESSION) return g_dbus_address_get_for_bus_sync(type, nullptr, error);
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return g_strdup(address);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    gchar* socket = g_build_filename(runtime, "bus", nullptr);
    gchar* address = g_file_test(socket, G_FILE_TEST_EXISTS)
                         ? g_strconcat("unix:path=", socket, nullptr)
                         : nullptr;
    // The socket path is freed whether or not it exists; a returned address is the caller's to
    // free.
    g_free(socket);
    if (address != nullptr) return address;
  }
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                      "DBUS_SESSION_BUS_ADDRESS is unset and XDG_RUNTIME_DIR has no bus");
  return nullptr;
}

}  // namespace qd::desktop
