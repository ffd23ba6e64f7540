// The program's command line end to end: every combination of its parsing rules, run as the real
// program on a private X server and session bus, seen from outside. Normal mode owns the instance
// name and its menu says whether audio response is on (no sound server here, so "on" shows as the
// failed start); smoke mode creates its directory instead. Arguments that are not UTF-8 are
// refused before any window.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/bus/bus_client.h"
#include "support/child_process.h"
#include "support/dbus_daemon.h"
#include "support/text_file.h"
#include "support/x_server.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Mode { Normal, Smoke };

struct Case {
  const char* name;
  std::vector<std::string> args;  // "@a" and "@b" stand for two smoke directories
  Mode mode;
  const char* audioWord;        // the status line's audio word (normal mode)
  std::optional<char> smokeIn;  // 'a' or 'b': the directory a smoke run creates
};

class ProgramArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(bus_.start(&why)) << why;
    XServerOptions options;
    options.width = 320;
    options.height = 200;
    ASSERT_TRUE(x_.start(options, &why)) << why;
    client_.emplace(bus_.address());
  }

  std::vector<std::string> environment() const {
    return {"DISPLAY=" + x_.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + scratch_.path() + "/no-system-bus",
            "XDG_RUNTIME_DIR=" + scratch_.path(), "PULSE_SERVER=unix:" + scratch_.path() + "/none"};
  }

  bool ownsInstanceName() { return client_->ownerOf(kBusName).has_value(); }

  // The labels of the menu, one a line, once the item shows one with its state line.
  std::optional<std::string> menuText(pid_t pid) {
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
    const auto path = client_->menuPath(item);
    if (!path) return std::nullopt;
    std::string text;
    for (const MenuEntry& entry : client_->layout(item, *path)) text += entry.label + "\n";
    if (text.find("状态：") == std::string::npos) return std::nullopt;
    return text;
  }

  ScratchDir scratch_;
  DBusDaemon bus_;
  XServer x_;
  std::optional<BusClient> client_;
};

TEST_F(ProgramArguments, EveryCombinationOfTheParsingRules) {
  const Case cases[] = {
      {"no arguments", {}, Mode::Normal, "音频服务未连接", {}},
      {"--no-audio", {"--no-audio"}, Mode::Normal, "音频已关闭", {}},
      {"--smoke-dir alone is ignored", {"--smoke-dir"}, Mode::Normal, "音频服务未连接", {}},
      {"--smoke-dir last is ignored",
       {"--no-audio", "--smoke-dir"},
       Mode::Normal,
       "音频已关闭",
       {}},
      {"joined with '=' is ignored",
       {"--smoke-dir=@a", "--no-audio=1"},
       Mode::Normal,
       "音频服务未连接",
       {}},
      {"case matters", {"--NO-AUDIO", "--Smoke-Dir", "@a"}, Mode::Normal, "音频服务未连接", {}},
      {"unknown arguments are ignored",
       {"extra", "--no-audio", "-v", "--verbose"},
       Mode::Normal,
       "音频已关闭",
       {}},
      {"--smoke-dir", {"--smoke-dir", "@a"}, Mode::Smoke, "音频已关闭", 'a'},
      {"the later --smoke-dir wins",
       {"--smoke-dir", "@a", "--smoke-dir", "@b"},
       Mode::Smoke,
       "音频已关闭",
       'b'},
      {"--no-audio with --smoke-dir",
       {"--no-audio", "--smoke-dir", "@b", "x"},
       Mode::Smoke,
       "音频已关闭",
       'b'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir dirs;
    const std::string a = dirs.path() + "/a", b = dirs.path() + "/b";
    std::vector<std::string> argv = {QD_PROGRAM};
    for (std::string arg : c.args) {
      if (const size_t at = arg.find("@a"); at != std::string::npos) arg.replace(at, 2, a);
      if (const size_t at = arg.find("@b"); at != std::string::npos) arg.replace(at, 2, b);
      argv.push_back(arg);
    }
    const std::string log = scratch_.path() + "/program.log";
    ChildProcess program = ChildProcess::start(argv, environment(), log);
    std::optional<std::string> menu;
    ASSERT_TRUE(waitUntil([&] { return (menu = menuText(program.pid())).has_value(); }, 60s, 50ms))
        << readTextFile(log);
    EXPECT_NE(menu->find(std::string("状态：运行中 · ") + c.audioWord), std::string::npos) << *menu;
    if (c.mode == Mode::Normal) {
      EXPECT_TRUE(waitUntil([&] { return ownsInstanceName(); }, 10s));
      EXPECT_FALSE(fs::exists(a));
      EXPECT_FALSE(fs::exists(b));
    } else {
      // The smoke driver creates its directory first thing; a smoke run never claims the name.
      const std::string made = *c.smokeIn == 'a' ? a : b, other = *c.smokeIn == 'a' ? b : a;
      EXPECT_TRUE(waitUntil([&] { return fs::is_directory(made); }, 10s));
      EXPECT_FALSE(fs::exists(other));
      EXPECT_FALSE(ownsInstanceName());
    }
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(30s), 0) << readTextFile(log);
  }

  // An empty smoke directory is a smoke run whose directory cannot be created.
  const std::string log = scratch_.path() + "/empty.log";
  ChildProcess empty = ChildProcess::start({QD_PROGRAM, "--smoke-dir", ""}, environment(), log);
  EXPECT_EQ(empty.wait(60s), 1) << readTextFile(log);
  EXPECT_NE(readTextFile(log).find("smoke run failed: create smoke_dir"), std::string::npos)
      << readTextFile(log);
}

TEST(ProgramArgumentsUtf8, RefusedBeforeAnyWindowNamingTheArgument) {
  struct Utf8Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Utf8Case cases[] = {
      {{"\xff"}, "quillmere-dedad: argument 1 is not valid UTF-8\n"},
      {{"--no-audio", "\xc0\xaf"}, "quillmere-dedad: argument 2 is not valid UTF-8\n"},
      {{"--smoke-dir", "/tmp/\xed\xa0\x80"}, "quillmere-dedad: argument 2 is not valid UTF-8\n"},
      {{"--smoke-dir", "/tmp/ok", "--no-audio", "\xe6\x97"},
       "quillmere-dedad: argument 4 is not valid UTF-8\n"},
      // Ignored arguments are still checked: the check comes before the parsing.
      {{"--smoke-dir", "/tmp/ok", "ignored\x80"},
       "quillmere-dedad: argument 3 is not valid UTF-8\n"},
  };
  const ScratchDir runtime;
  for (const Utf8Case& c : cases) {
    std::vector<std::string> argv = {QD_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out, err;
    // No display at all: a refusal that came after the start-up would say so instead.
    EXPECT_EQ(runCommand(argv, &out, {"DISPLAY=", "XDG_RUNTIME_DIR=" + runtime.path()}, &err), 1);
    EXPECT_EQ(err, c.message);
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(fs::exists("/tmp/ok"));
}

}  // namespace
}  // namespace qd::test
