// Stands in for a desktop service in the live bench: takes a well-known name on the session bus
// or on the bus in DBUS_SYSTEM_BUS_ADDRESS, emits one signal from it, and keeps the name until
// its standard input closes, so watchers that follow the name's owner see a real service.
//
// usage: bus-signal session|system NAME PATH INTERFACE SIGNAL [true|false]

#include <gio/gio.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: bus-signal session|system NAME PATH INTERFACE SIGNAL [true|false]\n");
    return 2;
  }
  const GBusType type =
      std::strcmp(argv[1], "system") == 0 ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "bus-signal: %s\n", error->message);
    return 1;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", argv[2], 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "bus-signal: %s\n", error->message);
    return 1;
  }
  g_variant_unref(reply);
  GVariant* body = argc == 7 ? g_variant_new("(b)", std::strcmp(argv[6], "true") == 0) : nullptr;
  if (!g_dbus_connection_emit_signal(bus, nullptr, argv[3], argv[4], argv[5], body, &error) ||
      !g_dbus_connection_flush_sync(bus, nullptr, &error)) {
    std::fprintf(stderr, "bus-signal: %s\n", error->message);
    return 1;
  }
  std::puts("emitted");
  std::fflush(stdout);
  char buffer[64];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  g_object_unref(bus);
  return 0;
}
