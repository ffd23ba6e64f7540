#pragma once
// A private PulseAudio daemon for capture tests: one null sink at 48 kHz as the default sink, a
// null source standing in for a microphone, a
// unix socket in a scratch folder, and PULSE_SERVER pointing this process (and its children) at it.
// Stopped by process id when the fixture goes away.

#include <string>
#include <vector>

#include "support/child_process.h"

namespace qd::test {

class PulseServer {
 public:
  static constexpr const char* kFirstSink = "qd_speakers";

  PulseServer();
  ~PulseServer();

  // Starts the daemon and waits until it answers; returns false (with the log's tail in *why) if it
  // does not come up.
  bool start(std::string* why);
  // SIGKILL, as a crash would; the socket stays behind like after a real crash.
  void kill();
  // SIGSTOP / SIGCONT: a server that hangs without closing its socket.
  void freeze();
  void thaw();
  const std::string& socketPath() const { return socket_; }

  // Runs pactl against this daemon; returns its exit status.
  int pactl(const std::vector<std::string>& args, std::string* output = nullptr) const;
  // The source each recording stream of this daemon reads, one per line ("" when none).
  std::string recordingSources() const;
  // Drops a recording stream from the server side, as a mixer's "kill" does; true on success.
  bool killSourceOutput(unsigned index) const;
  // Plays a WAV file into a sink; stop the returned process to end playback early.
  ChildProcess play(const std::string& sink, const std::string& wavPath) const;

  const std::string& dir() const { return scratch_.path(); }

 private:
  ScratchDir scratch_;
  std::string socket_;
  ChildProcess daemon_;
};

}  // namespace qd::test
