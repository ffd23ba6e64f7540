// The capability declaration proved from outside: a smoke run and a short normal run of the real
// program under `strace -f` on a private desktop (Xvfb, openbox, session bus, a stand-in system
// bus, PulseAudio). Every socket is a Unix socket (X11, D-Bus, PulseAudio), the only execve is the
// program's own, every new task is a thread, and every file opened for writing (and every file
// created, renamed or removed) lies in the smoke folder or a runtime cache listed here.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/pulse_server.h"
#include "support/child_process.h"
#include "support/dbus_daemon.h"
#include "support/text_file.h"
#include "support/x_server.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Calls that start programs or tasks, open sockets, or write to the file system.
constexpr char kTraced[] =
    "trace=execve,execveat,fork,vfork,clone,clone3,socket,socketpair,connect,open,openat,openat2,"
    "creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,rmdir,truncate,link,linkat,"
    "symlink,symlinkat";

// strace's lines with each call whole again: a call another thread interrupted is printed as
// "<unfinished ...>" and completed later by "<... name resumed>".
std::vector<std::string> traceCalls(const fs::path& trace) {
  std::istringstream in(test::readTextFile(trace));
  std::map<std::string, std::string> pending;  // by process id
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    // strace pads the process id column to a common width.
    const size_t callStart = line.find_first_not_of(' ', pid.size());
    if (callStart == std::string::npos) continue;
    const std::string rest = line.substr(callStart);
    if (rest.ends_with("<unfinished ...>")) {
      pending[pid] = rest.substr(0, rest.size() - std::string("<unfinished ...>").size());
    } else if (rest.starts_with("<... ")) {
      const size_t resumed = rest.find("resumed>");
      calls.push_back(pending[pid] + rest.substr(resumed + std::string("resumed>").size()));
      pending.erase(pid);
    } else {
      calls.push_back(rest);
    }
  }
  return calls;
}

struct Findings {
  std::vector<std::string> violations;
  std::set<std::string> unixPeers;     // connect() targets
  std::set<std::string> writtenRoots;  // allowed root of each written path, by its name
};

// The quoted path strace printed in `call` after `from`, joined to its directory descriptor's
// path when -y decoded one ("3</tmp/x>").
std::vector<std::string> quotedPaths(const std::string& call) {
  std::vector<std::string> paths;
  static const std::regex kPath(R"((?:(\d+)<([^>]*)>, )?"([^"]*)\")");
  for (auto it = std::sregex_iterator(call.begin(), call.end(), kPath);
       it != std::sregex_iterator(); ++it) {
    const std::string dir = (*it)[2], path = (*it)[3];
    paths.push_back(path.starts_with('/') || dir.empty() ? path : dir + "/" + path);
  }
  return paths;
}

bool succeeded(const std::string& call) {
  const size_t equals = call.rfind(" = ");
  return equals != std::string::npos && call.compare(equals + 3, 1, "-") != 0;
}

Findings examine(const std::vector<std::string>& calls,
                 const std::vector<std::pair<std::string, std::string>>& writable) {
  Findings f;
  size_t execs = 0;
  const auto allowed = [&](const std::string& path) -> const std::string* {
    const std::string clean = fs::path(path).lexically_normal().string();
    for (const auto& [name, root] : writable)
      if (clean == root || clean.starts_with(root + "/")) return &name;
    return nullptr;
  };
  for (const std::string& call : calls) {
    const std::string name = call.substr(0, call.find('('));
    if (name == "execve" || name == "execveat") {
      ++execs;
      if (call.find(QD_PROGRAM) == std::string::npos) f.violations.push_back(call);
    } else if (name == "fork" || name == "vfork" ||
               ((name == "clone" || name == "clone3") &&
                call.find("CLONE_THREAD") == std::string::npos)) {
      f.violations.push_back("a child process: " + call);
    } else if (name == "socket" || name == "socketpair") {
      if (!call.starts_with(name + "(AF_UNIX,")) f.violations.push_back(call);
    } else if (name == "connect") {
      static const std::regex kUnix(R"(sun_path=(@?"[^"]*"))");
      std::smatch peer;
      if (std::regex_search(call, peer, kUnix)) {
        f.unixPeers.insert(peer[1]);
      } else {
        f.violations.push_back(call);
      }
    } else if (succeeded(call)) {
      const bool opens = name == "open" || name == "openat" || name == "openat2" || name == "creat";
      const bool writes =
          !opens || name == "creat" ||
          std::regex_search(call, std::regex("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND"));
      if (!writes) continue;
      for (const std::string& path : quotedPaths(call)) {
        if (const std::string* root = allowed(path)) {
          f.writtenRoots.insert(*root);
        } else {
          f.violations.push_back("writes outside the allowed folders: " + call);
        }
      }
    }
  }
  if (execs != 1) f.violations.push_back(std::to_string(execs) + " execve calls, expected 1");
  return f;
}

class Capabilities : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(runCommand({"strace", "-V"}, &out), 0) << "this test needs strace (package strace)";
    std::string why;
    XServerOptions options;
    options.width = 960;
    options.height = 600;
    options.windowManager = true;
    ASSERT_TRUE(x_.start(options, &why)) << why;
    ASSERT_TRUE(session_.start(&why)) << why;
    ASSERT_TRUE(system_.start(&why, DBusDaemon::Kind::System)) << why;
    ASSERT_TRUE(pulse_.start(&why)) << why;  // also points PULSE_SERVER of children at it
    // A home with its .config, as a desktop session has.
    for (const char* dir : {"runtime", "cache", "home/.config", "out"})
      fs::create_directories(root() / dir);
    fs::permissions(root() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }

  fs::path root() const { return scratch_.path(); }

  // The folders the program may write in: the run's own output, and the runtime's caches.
  std::vector<std::pair<std::string, std::string>> writable() const {
    return {{"the smoke folder", (root() / "out").string()},
            // The software Vulkan driver (Mesa) keeps compiled shaders under XDG_CACHE_HOME.
            {"Mesa shader cache", (root() / "cache" / "mesa_shader_cache").string()},
            {"Mesa shader cache", (root() / "cache" / "mesa_shader_cache_db").string()},
            // The PulseAudio client library opens its authentication cookie read-write (creating
            // it and its folder when missing) under $HOME/.config/pulse.
            {"PulseAudio cookie", (root() / "home" / ".config" / "pulse").string()}};
  }

  // Starts the program under strace; its pid is found as strace's child.
  ChildProcess traced(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> argv = {"strace",
                                     "-f",
                                     "-qq",
                                     "-y",
                                     "--seccomp-bpf",
                                     "-s",
                                     "4096",
                                     "-e",
                                     "signal=none",
                                     "-e",
                                     kTraced,
                                     "-o",
                                     (root() / (name + ".trace")).string(),
                                     QD_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess::start(
        argv,
        {"DISPLAY=" + x_.display(), "DBUS_SESSION_BUS_ADDRESS=" + session_.address(),
         "DBUS_SYSTEM_BUS_ADDRESS=" + system_.address(),
         "XDG_RUNTIME_DIR=" + (root() / "runtime").string(),
         "XDG_CACHE_HOME=" + (root() / "cache").string(), "HOME=" + (root() / "home").string()},
        (root() / (name + ".log")).string());
  }

  void expectConfined(const std::string& name) {
    const Findings f = examine(traceCalls(root() / (name + ".trace")), writable());
    for (const std::string& v : f.violations) ADD_FAILURE() << name << ": " << v;
    std::string peers;
    for (const std::string& p : f.unixPeers) peers += " " + p;
    std::string roots;
    for (const std::string& r : f.writtenRoots) roots += " [" + r + "]";
    // Shown in the log: which Unix peers and which allowed folders the run really used.
    std::printf("%s: unix peers:%s\n%s: wrote in:%s\n", name.c_str(), peers.c_str(), name.c_str(),
                roots.c_str());
    EXPECT_FALSE(f.unixPeers.empty()) << name << ": the trace saw no connection at all";
  }

  ScratchDir scratch_;
  XServer x_;
  DBusDaemon session_;
  DBusDaemon system_;
  PulseServer pulse_;
};

TEST_F(Capabilities, NormalAndSmokeRunsUseOnlyUnixSocketsNoChildrenAndTheirOwnFolders) {
  // A short normal run first, with audio: it also fills the shader cache, which the smoke run's
  // timing checks need on the software driver.
  ChildProcess normal = traced({}, "normal");
  const bool recording = waitUntil([&] { return !pulse_.recordingSources().empty(); }, 120s, 100ms);
  EXPECT_TRUE(recording) << test::readTextFile(root() / "normal.log");
  std::string tree;
  EXPECT_TRUE(waitUntil(
      [&] {
        x_.run({"xwininfo", "-root", "-tree"}, &tree);
        return tree.find("\"Quillmere Wallpaper:") != std::string::npos;
      },
      60s, 100ms));
  std::this_thread::sleep_for(3s);  // frames, the metrics tasks, the pointer thread
  // strace's child is the program; SIGTERM is its quit path, and strace ends with it.
  const std::string children =
      test::readTextFile("/proc/" + std::to_string(normal.pid()) + "/task/" +
                         std::to_string(normal.pid()) + "/children");
  ASSERT_FALSE(children.empty());
  ASSERT_EQ(kill(std::stoi(children), SIGTERM), 0);
  EXPECT_EQ(normal.wait(60s), 0) << test::readTextFile(root() / "normal.log");
  expectConfined("normal");

  ChildProcess smoke = traced({"--smoke-dir", (root() / "out").string()}, "smoke");
  EXPECT_EQ(smoke.wait(300s), 0) << test::readTextFile(root() / "smoke.log");
  EXPECT_TRUE(fs::exists(root() / "out" / "report.json"));
  expectConfined("smoke");
}

}  // namespace
}  // namespace qd::test
