#include "support/plasma_shell.h"

#include <vector>

#include "support/kwin_server.h"

namespace qd::test {

bool PlasmaShell::start(const KwinServer& kwin, const std::string& systemBus, std::string* why) {
  logPath_ = home_.path() + "/plasmashell.log";
  std::vector<std::string> environment = kwin.clientEnvironment();
  environment.insert(
      environment.end(),
      {"HOME=" + home_.path(), "DBUS_SESSION_BUS_ADDRESS=" + kwin.busAddress(),
       "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus, "QT_QPA_PLATFORM=wayland",
       "QT_QUICK_BACKEND=software", "XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_TYPE=wayland",
       "KDE_FULL_SESSION=true", "KDE_SESSION_VERSION=5"});
  // The services the bus starts for plasmashell (kactivitymanagerd first) take the bus's
  // activation environment, not plasmashell's: without this they would look for no compositor
  // and the test's home, as before a Plasma login's startplasma hands them its own.
  std::vector<std::string> update = {"env",
                                     "-u",
                                     "DISPLAY",
                                     "-u",
                                     "XDG_CONFIG_HOME",
                                     "-u",
                                     "XDG_DATA_HOME",
                                     "dbus-update-activation-environment"};
  for (const std::string& entry : environment) update.push_back(entry.substr(0, entry.find('=')));
  std::string errors;
  if (runCommand(update, nullptr, environment, &errors) != 0) {
    *why = "dbus-update-activation-environment failed: " + errors;
    return false;
  }
  std::vector<std::string> argv = {
      "env",           "-u", "DISPLAY",        "-u",     "XDG_CONFIG_HOME", "-u",
      "XDG_DATA_HOME", "-u", "XDG_CACHE_HOME", "setsid", "plasmashell",     "--no-respawn"};
  shell_ = ChildProcess::start(argv, environment, logPath_);
  session_ = shell_.pid();
  if (!shell_.running()) {
    *why = "plasmashell did not start; tools/setup installs the plasma-desktop package";
    return false;
  }
  return true;
}

void PlasmaShell::stop() {
  shell_.stop();
  if (session_ > 0) endSession(session_);
  session_ = -1;
}

}  // namespace qd::test
