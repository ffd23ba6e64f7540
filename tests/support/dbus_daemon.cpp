#include "support/dbus_daemon.h"

#include <chrono>
#include <filesystem>
#include <fstream>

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
      << (kind == Kind::Session ? "session" : "system") << "</type>\n  <listen>unix:path=" << socket
      << "</listen>\n  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
         "  </policy>\n</busconfig>\n";
  daemon_ = ChildProcess::start({"dbus-daemon", "--nofork", "--config-file=" + config}, {},
                                scratch_.path() + "/daemon.log");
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
  address_.clear();
}

}  // namespace qd::test
