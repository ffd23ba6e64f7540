/*
 * Starts and reaps child processes for tests with posix_spawnp. Each child gets the parent's
 * environment with chosen NAME=value entries replaced, stdin from /dev/null, and output sent to a
 * log, a pipe or /dev/null. ChildProcess owns one process id and resets it to -1 whenever the
 * child has been reaped, which keeps stop(), wait() and running() from acting twice. runCommand
 * collects a command's output to completion, ScratchDir owns a temporary folder, and
 * sessionMembers and endSession find and kill a whole session through /proc.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qd::test {
namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so "HOME=/root" gives "HOME=", which an extra "HOME=/x" overrides
    // but "HOMEDIR=/x" does not; an entry with no '=' gives an empty name, which any extra entry
    // matches.
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const auto& x : extra) overridden |= x.rfind(name, 0) == 0;
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers point into the strings' own buffers, so the strings must outlive the result; the
// final null ends the list as exec-style calls require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            int stdoutFd, int stderrFd) {
  // A copy, because the argument array needs writable char pointers.
  auto args = argv;
  auto env = mergedEnvironment(extraEnv);
  auto argp = pointers(args);
  auto envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  pid_t pid = -1;
  // posix_spawnp returns an error number rather than setting errno, hence strerror(rc).
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

ChildProcess ChildProcess::start(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extraEnv,
                                 const std::string& logPath) {
  const int out = logPath.empty() ? open("/dev/null", O_WRONLY)
                                  : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ChildProcess child;
  try {
    child.pid_ = spawn(argv, extraEnv, out, out);
  } catch (...) {
    close(out);
    throw;
  }
  // The child holds its own copy of the descriptor, so the parent closes its copy whether or not
  // the spawn succeeded.
  close(out);
  return child;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process this object already owns is stopped before it takes over the other's id.
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // With WNOHANG, waitpid returns the pid only once the child has exited, and that same call reaps
  // it.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Only a child that outlives the grace period gets SIGKILL and a blocking reap.
  if (wait(grace) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // A child ended by a signal reports 128 plus the signal number, as shells do: SIGTERM (15)
      // gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int runCommand(const std::vector<std::string>& argv, std::string* output,
               const std::vector<std::string>& extraEnv, std::string* errors) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  // stderr goes to an unlinked file so a chatty child cannot block on a second pipe.
  std::FILE* errorFile = std::tmpfile();
  const int devnull = errorFile ? dup(fileno(errorFile)) : open("/dev/null", O_WRONLY);
  pid_t pid = -1;
  try {
    pid = spawn(argv, extraEnv, pipeFds[1], devnull);
  } catch (...) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(devnull);
    throw;
  }
  // The parent's write end must be closed, or read() would never see end of file after the child
  // exits; the pipe is then drained before waitpid, so a child with more output than the pipe
  // holds cannot block forever.
  close(pipeFds[1]);
  close(devnull);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = std::move(text);
  if (errorFile) {
    if (errors) {
      errors->clear();
      std::rewind(errorFile);
      while ((n = ssize_t(std::fread(buffer, 1, sizeof buffer, errorFile))) > 0)
        errors->append(buffer, size_t(n));
    }
    std::fclose(errorFile);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/qd-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<pid_t> sessionMembers(pid_t sessionId) {
  std::vector<pid_t> members;
  if (sessionId <= 0) return members;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Skips entries of /proc that are not process ids, such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid pgrp session ...; comm may hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    // A zombie has ended already; its parent, init once KWin is gone, reaps it.
    if (fields && session == sessionId && state != "Z") members.push_back(pid_t(std::stol(name)));
  }
  return members;
}

void endSession(pid_t session) {
  // Members are listed and killed once, then the listing is repeated until it comes back empty or
  // 10 s pass.
  for (const pid_t member : sessionMembers(session)) ::kill(member, SIGKILL);
  waitUntil([&] { return sessionMembers(session).empty(); }, std::chrono::seconds(10));
}

}  // namespace qd::test
