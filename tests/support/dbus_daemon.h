#pragma once
// A private D-Bus daemon for a test, standing in for the session bus or, with its address in
// DBUS_SYSTEM_BUS_ADDRESS, for the system bus. Stopped by its process id when the fixture goes
// away.

#include <string>

#include "support/child_process.h"

namespace qd::test {

class DBusDaemon {
 public:
  // Desktop: a session bus that starts the installed services it is asked for (D-Bus
  // activation), as a desktop session's does; it runs in a session of its own, so stop() ends
  // every service it started with it.
  enum class Kind { Session, System, Desktop };

  DBusDaemon() = default;
  ~DBusDaemon() { stop(); }
  DBusDaemon(const DBusDaemon&) = delete;
  DBusDaemon& operator=(const DBusDaemon&) = delete;

  // Starts the daemon on a socket in a scratch folder and waits for its address. False with the
  // reason in *why when it does not come up.
  bool start(std::string* why, Kind kind = Kind::Session);
  void stop();

  // "unix:path=..."; set it as DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  pid_t pid() const { return daemon_.pid(); }

 private:
  ScratchDir scratch_;
  std::string address_;
  ChildProcess daemon_;
  pid_t session_ = -1;  // the Desktop kind's session
};

}  // namespace qd::test
