#pragma once
// A connection of the test's own to a private bus daemon (a DBusDaemon's address): for playing a
// service on it, or for asking it questions as a panel or another program would.

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace qd::test {

// A new message-bus connection to `address`, not GLib's shared one; the caller owns the
// reference. Null with the reason in *why when the daemon cannot be reached.
GDBusConnection* connectToBus(const std::string& address, std::string* why = nullptr);

}  // namespace qd::test
