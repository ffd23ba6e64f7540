#pragma once
// A server or tool started by a test and stopped by its process id when the owner goes away.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace qd::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv[0] (searched on PATH) with extra "NAME=value" entries added to the environment.
  // stdout and stderr go to logPath when given, else to /dev/null.
  static ChildProcess start(const std::vector<std::string>& argv,
                            const std::vector<std::string>& extraEnv = {},
                            const std::string& logPath = {});
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }
  bool running();
  // SIGTERM, then SIGKILL after the grace period; reaps the child.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  // Waits for the child to exit by itself; returns its exit status, or -1 on timeout.
  int wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
};

// Runs a command to completion and returns its exit status; its stdout goes to *output and its
// stderr to *errors when given.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr,
               const std::vector<std::string>& extraEnv = {}, std::string* errors = nullptr);

// The live processes in a session (a server started through `setsid` and what it started).
std::vector<pid_t> sessionMembers(pid_t session);
// SIGKILL to every member of the session, then waits (10 s at most) until none is left.
void endSession(pid_t session);

// A fresh 0700 directory under /tmp, removed with its contents when the owner goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Polls until the predicate holds or the timeout passes.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(10));

}  // namespace qd::test

#include <thread>

template <typename Predicate>
bool qd::test::waitUntil(Predicate predicate, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}
