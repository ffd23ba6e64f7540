#pragma once
// The other side of the bus for status item tests: connections of our own to the private daemon,
// calls answered while the default main context (the item's UI thread, here the test's thread)
// keeps turning, and the environment that points the code under test at the daemon.

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "framework/session_bus.h"

namespace qd::test {

// Sets an environment variable for the owner's life; the old value comes back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Turns the default main context until the predicate holds; false after the timeout.
template <typename Predicate>
bool pumpUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

inline framework::GObjectPtr<GDBusConnection> connectTo(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return framework::GObjectPtr<GDBusConnection>(connection);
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
  pumpUntil([&] { return pending.done; });
  return std::move(pending.result);
}

}  // namespace qd::test
