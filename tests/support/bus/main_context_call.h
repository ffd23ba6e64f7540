#pragma once
// The other side of the bus for tests of bus objects that live in the test's own process (the
// status item): a connection of our own to the private daemon, and calls whose replies arrive
// while the default main context (the object's UI thread, here the test's thread) keeps turning.
// The owners are the framework's, as the code under test hands them out.

#include <gio/gio.h>

#include <string>

#include "framework/session_bus.h"
#include "support/bus_connection.h"
#include "support/main_context.h"

namespace qd::test {

inline framework::GObjectPtr<GDBusConnection> connectTo(const std::string& address) {
  return framework::GObjectPtr<GDBusConnection>(connectToBus(address));
}

struct CallResult {
  framework::GVariantPtr reply;  // null on error
  std::string error;
};

// A method call whose reply arrives while the default context turns (a blocking call would stall
// the very object it asks). `arguments` is consumed if floating.
inline CallResult callOn(GDBusConnection* connection, const std::string& destination,
                         const char* path, const char* interface, const char* method,
                         GVariant* arguments) {
  struct Pending {
    CallResult result;
    bool done = false;
  } pending;
  g_dbus_connection_call(
      connection, destination.c_str(), path, interface, method, arguments, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& out = *static_cast<Pending*>(data);
        GError* error = nullptr;
        out.result.reply.reset(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (error != nullptr) {
          out.result.error = error->message;
          g_error_free(error);
        }
        out.done = true;
      },
      &pending);
  pumpMainContextUntil([&] { return pending.done; });
  return std::move(pending.result);
}

}  // namespace qd::test
