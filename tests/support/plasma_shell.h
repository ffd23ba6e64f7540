#pragma once
// Plasma's own shell, plasmashell, for a test: its desktop window (the picture, the icons and the
// right-click menu) and its panel, drawn on a test's KWin (started with KwinOptions::desktop) as
// at a Plasma login. It runs in a session of its own with a home of its own, its QtQuick scenes
// drawn in software; the services it asks KWin's bus for (the activity manager, kded) are
// started by that bus and end with it. stop() ends plasmashell and whatever it started by
// process id.

#include <sys/types.h>

#include <string>

#include "support/child_process.h"

namespace qd::test {

class KwinServer;

class PlasmaShell {
 public:
  PlasmaShell() = default;
  ~PlasmaShell() { stop(); }
  PlasmaShell(const PlasmaShell&) = delete;
  PlasmaShell& operator=(const PlasmaShell&) = delete;

  // Starts plasmashell on `kwin`, with `systemBus` (an address) standing in for the system bus.
  // Returns once it runs; that it has drawn anything is for the caller to find out (through
  // KWin). False with the reason in *why.
  bool start(const KwinServer& kwin, const std::string& systemBus, std::string* why);
  void stop();
  bool running() { return shell_.running(); }
  const std::string& logPath() const { return logPath_; }

 private:
  ScratchDir home_;
  std::string logPath_;
  ChildProcess shell_;
  pid_t session_ = -1;
};

}  // namespace qd::test
