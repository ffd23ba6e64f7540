/*
 * Opens a new, unshared message-bus connection to an address with client authentication; on
 * failure it returns null and, when asked, copies GLib's error text into *why.
 */
#include "support/bus_connection.h"

#include <gio/gio.h>

namespace qd::test {

GDBusConnection* connectToBus(const std::string& address, std::string* why) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) {
    if (why) *why = error->message;
    g_error_free(error);
  }
  return connection;
}

}  // namespace qd::test
