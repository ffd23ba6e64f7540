#include "support/dbus_daemon.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qd::test {

using namespace std::chrono_literals;

bool DBusDaemon::start(std::string* why, Kind kind) {
  const std::string socket = scratch_.path() + "/bus";
  const std::string config = scratch_.path() + "/bus.conf";
  // A minimal configuration: the system bus's own policy files would refuse a test that owns
  // org.freedesktop.login1, so both kinds get the permissive session policy on a private socket.
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>"
      << (kind == Kind::System ? "system" : "session") << "</type>\n  <listen>unix:path=" << socket
      << "</listen>\n  <auth>EXTERNAL</auth>\n"
      << (kind == Kind::Desktop ? "  <standard_session_servicedirs/>\n" : "")
      << "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
         "  </policy>\n</busconfig>\n";
  std::vector<std::string> argv = {"dbus-daemon", "--nofork", "--config-file=" + config};
  // setsid execs in place, so the daemon keeps this process id, which names its session.
  if (kind == Kind::Desktop) argv.insert(argv.begin(), "setsid");
  daemon_ = ChildProcess::start(argv, {}, scratch_.path() + "/daemon.log");
  if (kind == Kind::Desktop) session_ = daemon_.pid();
  if (!waitUntil([&] { return std::filesystem::exists(socket); }, 10s)) {
    if (why) *why = "dbus-daemon did not create its socket";
    stop();
    return false;
  }
  address_ = "unix:path=" + socket;
  return true;
}

void DBusDaemon::stop() {
  daemon_.stop();
  if (session_ > 0) endSession(session_);
  session_ = -1;
  address_.clear();
}

}  // namespace qd::test
