// The commands to the running wallpaper (`quillmere-dedad pause`, `status --json`, ...) and its
// care for the battery, seen from outside: the real program on a private X server with private
// session and system buses, UPower and power-profiles-daemon played by python3-dbusmock's
// templates on the private system bus. What the program draws is read from its debug counters,
// what it shows from its status item's menu, as a panel reads it.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bus/bus_client.h"
#include "support/child_process.h"
#include "support/dbus_daemon.h"
#include "support/text_file.h"
#include "support/x_server.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The frame cap the program applies on battery or in power-saver under --on-battery slow.
constexpr double kCap = 20;

struct Mock {
  const char* busName;
  const char* path;
  const char* interface;
  const char* templateName;
};
constexpr Mock kUPower = {"org.freedesktop.UPower", "/org/freedesktop/UPower",
                          "org.freedesktop.UPower", "upower"};
constexpr Mock kProfiles = {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                            "net.hadess.PowerProfiles", "power_profiles_daemon"};

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(session_.start(&why)) << why;
    ASSERT_TRUE(system_.start(&why, DBusDaemon::Kind::System)) << why;
    XServerOptions options;
    options.width = 320;
    options.height = 200;
    options.windowManager = true;
    ASSERT_TRUE(x_.start(options, &why)) << why;
    bus_.emplace(session_.address());
    systemBus_.emplace(system_.address());
  }

  // No sound server answers at this address, so an audio start fails the same way everywhere.
  std::vector<std::string> environment() const {
    return {"DISPLAY=" + x_.display(),
            "DBUS_SESSION_BUS_ADDRESS=" + session_.address(),
            "DBUS_SYSTEM_BUS_ADDRESS=" + system_.address(),
            "XDG_RUNTIME_DIR=" + runtime_.path(),
            "PULSE_SERVER=unix:" + runtime_.path() + "/no-pulse",
            "QUILLMERE_DEBUG_BUS=1"};
  }

  std::string log() const { return readTextFile(logs_.path() + "/program.log"); }

  // Starts the wallpaper and waits for its menu and its first frame.
  void startProgram(std::vector<std::string> arguments = {}) {
    std::vector<std::string> argv = {QD_PROGRAM, "--no-audio"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    program_ = ChildProcess::start(argv, environment(), logs_.path() + "/program.log");
    item_ = waitForStatusMenu(*bus_, program_.pid(), &menuPath_);
    ASSERT_FALSE(item_.empty()) << bus_->lastError() << "\n" << log();
    ASSERT_TRUE(waitUntil(
        [&] {
          const auto counters = debugCounters(*bus_);
          return counters && counters->frames > 0;
        },
        120s))
        << bus_->lastError() << "\n"
        << log();
  }

  CommandResult command(std::vector<std::string> arguments,
                        std::vector<std::string> env = {}) const {
    arguments.insert(arguments.begin(), QD_PROGRAM);
    if (env.empty()) env = environment();
    CommandResult result;
    result.status = runCommand(arguments, &result.out, env, &result.err);
    return result;
  }

  std::optional<Json> status() const {
    const CommandResult result = command({"status", "--json"});
    if (result.status != 0) return std::nullopt;
    const Json json = Json::parse(result.out, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
  }

  // Waits until `status --json` satisfies the predicate; the last answer goes to *last.
  template <typename Predicate>
  bool statusBecomes(Predicate predicate, Json* last = nullptr) {
    return waitUntil(
        [&] {
          const std::optional<Json> json = status();
          if (json && last) *last = *json;
          return json && predicate(*json);
        },
        20s, 100ms);
  }

  std::vector<MenuEntry> menu() { return bus_->layout(item_, menuPath_); }

  bool menuShows(const std::string& stateLine, const std::string& pauseItem) {
    return waitUntil(
        [&] {
          const std::vector<MenuEntry> entries = menu();
          return entries.size() == 8 && entries[2].label == stateLine &&
                 entries[5].label == pauseItem;
        },
        10s);
  }

  // Frames presented over about `window`, and the seconds they were counted over (from before
  // the first reading to after the second, so the true window is never longer).
  struct FrameCount {
    uint64_t frames = 0;
    double seconds = 0;
  };
  FrameCount countFrames(std::chrono::milliseconds window) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<DebugCounters> first = debugCounters(*bus_);
    std::this_thread::sleep_for(window);
    const std::optional<DebugCounters> second = debugCounters(*bus_);
    const auto end = std::chrono::steady_clock::now();
    EXPECT_TRUE(first && second) << bus_->lastError();
    if (!first || !second) return {};
    return {second->frames - first->frames, std::chrono::duration<double>(end - start).count()};
  }

  // A template of python3-dbusmock on the private system bus, waited for until it owns its name.
  ChildProcess startMock(const Mock& mock, const std::string& parameters) {
    ChildProcess process = ChildProcess::start({"/usr/bin/python3", "-m", "dbusmock", "--system",
                                                "--template", mock.templateName, "-p", parameters},
                                               {"DBUS_SYSTEM_BUS_ADDRESS=" + system_.address()},
                                               logs_.path() + "/" + mock.templateName + ".log");
    EXPECT_TRUE(waitUntil([&] { return systemBus_->ownerOf(mock.busName).has_value(); }, 30s))
        << readTextFile(logs_.path() + "/" + mock.templateName + ".log");
    return process;
  }

  // Sets a property of a mock; the template announces it with PropertiesChanged.
  void setProperty(const Mock& mock, const char* name, GVariant* value) {
    GVariant* reply = systemBus_->call(mock.busName, mock.path, "org.freedesktop.DBus.Properties",
                                       "Set", g_variant_new("(ssv)", mock.interface, name, value));
    ASSERT_NE(reply, nullptr) << systemBus_->lastError();
    g_variant_unref(reply);
  }

  void quitProgram() {
    const CommandResult quit = command({"quit"});
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(program_.wait(30s), 0) << log();
  }

  DBusDaemon session_;
  DBusDaemon system_;
  XServer x_;
  ScratchDir runtime_;
  ScratchDir logs_;
  std::optional<BusClient> bus_;
  std::optional<BusClient> systemBus_;
  ChildProcess program_;
  std::string item_;
  std::string menuPath_;
};

// Every command against a running wallpaper, each checked in the menu and in what is drawn; the
// menu's own pause shows in `status`, and `quit` ends the program.
TEST_F(ControlTest, CommandsAndTheMenuChangeTheSameState) {
  startProgram();
  ASSERT_TRUE(menuShows("状态：运行中 · 音频已关闭", "暂停壁纸"));
  // The interface describes itself, as any D-Bus client (busctl, gdbus, d-feet) asks for it.
  GVariant* introspection =
      bus_->call(kBusName, "/sh/quillmere/dezaz", "org.freedesktop.DBus.Introspectable",
                 "Introspect", nullptr);
  ASSERT_NE(introspection, nullptr) << bus_->lastError();
  const gchar* xml = nullptr;
  g_variant_get(introspection, "(&s)", &xml);
  const std::string described = xml;
  g_variant_unref(introspection);
  for (const char* part : {"<interface name=\"sh.quillmere.dezaz.Control\">", "\"Pause\"",
                           "\"Resume\"", "\"Toggle\"", "\"SetAudio\"", "\"Quit\"", "\"Status\""})
    EXPECT_NE(described.find(part), std::string::npos) << part << "\n" << described;

  CommandResult result = command({"pause", "ignored", "--extra"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.empty() && result.err.empty()) << result.out << result.err;
  EXPECT_TRUE(menuShows("状态：已暂停 · 音频已关闭", "恢复壁纸")) << log();
  // The command's reply comes after the change that closed the render gate: from here on at most
  // the frame already on its way is presented.
  const FrameCount paused = countFrames(2s);
  EXPECT_LE(paused.frames, 1u);

  Json json;
  ASSERT_TRUE(statusBecomes([](const Json& j) { return j["paused"] == true; }, &json)) << json;
  EXPECT_EQ(json["asleep"], true);
  EXPECT_EQ(json["asleepReason"], "paused");
  EXPECT_EQ(json["audio"], "off");
  EXPECT_EQ(json["class"], "paused");
  EXPECT_EQ(json["frameCap"], nullptr);
  EXPECT_EQ(json["onBattery"], false);
  // The text form is the menu's first three lines, and the JSON's tooltip the same.
  std::vector<MenuEntry> entries = menu();
  ASSERT_EQ(entries.size(), 8u);
  const std::string menuLines =
      entries[0].label + "\n" + entries[1].label + "\n" + entries[2].label;
  result = command({"status"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, menuLines + "\n");
  EXPECT_EQ(json["tooltip"], menuLines);

  // The menu resumes what a command paused, and `status` shows it.
  ASSERT_TRUE(bus_->click(item_, menuPath_, entries[5].id)) << bus_->lastError();
  ASSERT_TRUE(statusBecomes([](const Json& j) { return j["paused"] == false; }, &json)) << json;
  EXPECT_EQ(json["asleep"], false);
  EXPECT_EQ(json["asleepReason"], nullptr);
  EXPECT_EQ(json["class"], "running");
  EXPECT_TRUE(menuShows("状态：运行中 · 音频已关闭", "暂停壁纸"));
  EXPECT_TRUE(waitUntil([&] { return countFrames(500ms).frames > 0; }, 20s));

  // toggle pauses and resumes; resume and pause are idempotent.
  ASSERT_EQ(command({"toggle"}).status, 0);
  EXPECT_TRUE(menuShows("状态：已暂停 · 音频已关闭", "恢复壁纸"));
  ASSERT_EQ(command({"pause"}).status, 0);
  EXPECT_TRUE(menuShows("状态：已暂停 · 音频已关闭", "恢复壁纸"));
  ASSERT_EQ(command({"toggle"}).status, 0);
  EXPECT_TRUE(menuShows("状态：运行中 · 音频已关闭", "暂停壁纸"));
  ASSERT_EQ(command({"resume"}).status, 0);
  EXPECT_TRUE(menuShows("状态：运行中 · 音频已关闭", "暂停壁纸"));
  EXPECT_TRUE(waitUntil([&] { return countFrames(500ms).frames > 0; }, 20s));

  // Audio on tries a start, which fails here (no sound server): the menu offers the retry. Off
  // turns the response off and clears the failure.
  ASSERT_EQ(command({"audio", "on"}).status, 0);
  EXPECT_TRUE(waitUntil(
      [&] {
        entries = menu();
        return entries.size() == 8 && entries[2].label == "状态：运行中 · 音频服务未连接" &&
               entries[4].label == "重试系统音频";
      },
      10s));
  EXPECT_TRUE(statusBecomes([](const Json& j) { return j["audio"] == "no-server"; }, &json))
      << json;
  ASSERT_EQ(command({"audio", "off"}).status, 0);
  EXPECT_TRUE(waitUntil(
      [&] {
        entries = menu();
        return entries.size() == 8 && entries[2].label == "状态：运行中 · 音频已关闭" &&
               entries[4].label == "开启系统音频响应";
      },
      10s));
  EXPECT_TRUE(statusBecomes([](const Json& j) { return j["audio"] == "off"; }, &json)) << json;

  // The figures of the menu's metrics sampler reach the JSON as the menu shows them.
  ASSERT_TRUE(statusBecomes([](const Json& j) { return j["width"] == 320; }, &json)) << json;
  EXPECT_EQ(json["height"], 200);
  EXPECT_GT(json["memoryMb"].get<int>(), 0);

  quitProgram();
  EXPECT_TRUE(waitUntil([&] { return !bus_->ownerOf(kBusName); }, 5s));
  result = command({"status"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "quillmere-dedad: no wallpaper is running\n");
}

// An ordinary run, without the debug interface, answers the commands all the same.
TEST_F(ControlTest, TheCommandsNeedNoDebugInterface) {
  std::vector<std::string> env = environment();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("QUILLMERE_DEBUG_BUS="); });
  program_ = ChildProcess::start({QD_PROGRAM, "--no-audio"}, env, logs_.path() + "/program.log");
  item_ = waitForStatusMenu(*bus_, program_.pid(), &menuPath_);
  ASSERT_FALSE(item_.empty()) << log();
  EXPECT_FALSE(debugCounters(*bus_).has_value());
  const CommandResult paused = command({"pause"}, env);
  EXPECT_EQ(paused.status, 0) << paused.err;
  EXPECT_TRUE(menuShows("状态：已暂停 · 音频已关闭", "恢复壁纸"));
  const CommandResult status = command({"status", "--json"}, env);
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(Json::parse(status.out)["paused"], true) << status.out;
  const CommandResult quit = command({"quit"}, env);
  EXPECT_EQ(quit.status, 0) << quit.err;
  EXPECT_EQ(program_.wait(30s), 0) << log();
}

// Without a running wallpaper every command says so in one line and starts nothing; without a
// session bus it says that; a bad value is a usage error.
TEST_F(ControlTest, WithoutAWallpaperOrABusEachCommandFailsInOneLine) {
  ScratchDir emptyRuntime;
  const std::vector<std::string> noBus = {"DISPLAY=" + x_.display(), "DBUS_SESSION_BUS_ADDRESS=",
                                          "XDG_RUNTIME_DIR=" + emptyRuntime.path()};
  const std::vector<std::vector<std::string>> commands = {
      {"pause"},        {"resume"}, {"toggle"}, {"audio", "on"},
      {"audio", "off"}, {"quit"},   {"status"}, {"status", "--json"}};
  for (const auto& arguments : commands) {
    SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
    CommandResult result = command(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "quillmere-dedad: no wallpaper is running\n");
    EXPECT_TRUE(result.out.empty()) << result.out;
    result = command(arguments, noBus);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.rfind("quillmere-dedad: no session bus", 0), 0u) << result.err;
  }
  EXPECT_FALSE(bus_->ownerOf(kBusName).has_value());
  std::string tree;
  x_.run({"xwininfo", "-root", "-tree"}, &tree);
  EXPECT_EQ(tree.find("Quillmere Wallpaper"), std::string::npos) << tree;

  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"audio"}, {"audio", "loud"}, {"--on-battery", "fast"}, {"--on-battery"}}) {
    SCOPED_TRACE(arguments.back());
    const CommandResult result = command(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("usage: quillmere-dedad"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  EXPECT_FALSE(bus_->ownerOf(kBusName).has_value());
}

// On battery at most 20 frames a second, counted over a window; mains lifts the cap; UPower that
// goes away means mains, and one that comes back on battery brings the cap back.
TEST_F(ControlTest, OnBatteryTheFrameRateIsCappedAndMainsLiftsTheCap) {
  ChildProcess upower = startMock(kUPower, R"({"OnBattery": true})");
  startProgram();
  Json json;
  ASSERT_TRUE(statusBecomes([](const Json& j) { return j["frameCap"] == kCap; }, &json)) << json;
  EXPECT_EQ(json["onBattery"], true);
  EXPECT_EQ(json["powerSaver"], false);
  EXPECT_EQ(json["asleep"], false);
  const FrameCount capped = countFrames(3s);
  std::printf("on battery: %llu frames in %.2f s\n", static_cast<unsigned long long>(capped.frames),
              capped.seconds);
  // One frame may start at each end of the window; no machine is too fast for this bound.
  EXPECT_LE(double(capped.frames), kCap * capped.seconds + 2);
  EXPECT_GT(capped.frames, 0u);

  setProperty(kUPower, "OnBattery", g_variant_new_boolean(FALSE));
  ASSERT_TRUE(statusBecomes([](const Json& j) { return j["frameCap"] == nullptr; }, &json)) << json;
  EXPECT_EQ(json["onBattery"], false);
  const FrameCount mains = countFrames(3s);
  std::printf("on mains: %llu frames in %.2f s\n", static_cast<unsigned long long>(mains.frames),
              mains.seconds);
  EXPECT_GT(mains.frames, 0u);

  setProperty(kUPower, "OnBattery", g_variant_new_boolean(TRUE));
  EXPECT_TRUE(statusBecomes([](const Json& j) { return j["frameCap"] == kCap; }, &json)) << json;
  upower.stop();
  EXPECT_TRUE(statusBecomes(
      [](const Json& j) { return j["frameCap"] == nullptr && j["onBattery"] == false; }, &json))
      << json;
  upower = startMock(kUPower, R"({"OnBattery": true})");
  EXPECT_TRUE(statusBecomes([](const Json& j) { return j["frameCap"] == kCap; }, &json)) << json;
  quitProgram();
}

// --on-battery pause on battery: nothing drawn, the status line and `status` say why; mains
// power brings the frames back.
TEST_F(ControlTest, PauseOnBatteryDrawsNothingAndSaysWhy) {
  ChildProcess upower = startMock(kUPower, R"({"OnBattery": true})");
  std::vector<std::string> argv = {QD_PROGRAM, "--no-audio", "--on-battery", "pause"};
  program_ = ChildProcess::start(argv, environment(), logs_.path() + "/program.log");
  item_ = waitForStatusMenu(*bus_, program_.pid(), &menuPath_);
  ASSERT_FALSE(item_.empty()) << log();
  EXPECT_TRUE(menuShows("状态：省电暂停 · 音频已关闭", "暂停壁纸")) << log();
  Json json;
  ASSERT_TRUE(statusBecomes([](const Json& j) { return j["asleep"] == true; }, &json)) << json;
  EXPECT_EQ(json["asleepReason"], "on-battery");
  EXPECT_EQ(json["paused"], false);
  EXPECT_EQ(json["class"], "asleep");
  EXPECT_EQ(json["text"], "on-battery");
  // A renderer draws its first frame even with the gate closed (the window must show something);
  // once that is presented, and whatever else was on its way, nothing more is drawn.
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto counters = debugCounters(*bus_);
        return counters && counters->frames > 0;
      },
      120s))
      << log();
  std::this_thread::sleep_for(1s);
  const FrameCount asleep = countFrames(2s);
  EXPECT_EQ(asleep.frames, 0u);

  setProperty(kUPower, "OnBattery", g_variant_new_boolean(FALSE));
  EXPECT_TRUE(menuShows("状态：运行中 · 音频已关闭", "暂停壁纸"));
  EXPECT_TRUE(statusBecomes([](const Json& j) { return j["asleep"] == false; }, &json)) << json;
  EXPECT_TRUE(waitUntil([&] { return countFrames(500ms).frames > 0; }, 120s)) << log();
  quitProgram();
}

// The power-saver profile counts as battery, under both modes that act on it; `full` ignores
// both. power-profiles-daemon coming with the profile already set is followed as well.
TEST_F(ControlTest, PowerSaverActsAsBatteryAndFullIgnoresBoth) {
  ChildProcess profiles = startMock(kProfiles, R"({"ActiveProfile": "power-saver"})");
  startProgram();
  Json json;
  ASSERT_TRUE(statusBecomes([](const Json& j) { return j["frameCap"] == kCap; }, &json)) << json;
  EXPECT_EQ(json["powerSaver"], true);
  EXPECT_EQ(json["onBattery"], false);
  const FrameCount capped = countFrames(3s);
  EXPECT_LE(double(capped.frames), kCap * capped.seconds + 2);
  setProperty(kProfiles, "ActiveProfile", g_variant_new_string("balanced"));
  EXPECT_TRUE(statusBecomes(
      [](const Json& j) { return j["frameCap"] == nullptr && j["powerSaver"] == false; }, &json))
      << json;
  setProperty(kProfiles, "ActiveProfile", g_variant_new_string("power-saver"));
  EXPECT_TRUE(statusBecomes([](const Json& j) { return j["frameCap"] == kCap; }, &json)) << json;
  quitProgram();
  ASSERT_TRUE(waitUntil([&] { return !bus_->ownerOf(kBusName); }, 5s));

  ChildProcess upower = startMock(kUPower, R"({"OnBattery": true})");
  startProgram({"--on-battery", "full"});
  ASSERT_TRUE(statusBecomes(
      [](const Json& j) { return j["onBattery"] == true && j["powerSaver"] == true; }, &json))
      << json;
  EXPECT_EQ(json["frameCap"], nullptr);
  EXPECT_EQ(json["asleep"], false);
  quitProgram();
}

// power-profiles-daemon from 0.20 on also answers as org.freedesktop.UPower.PowerProfiles; a
// daemon that offers only that name is followed too. No template plays it, so a bare mock object
// gets the property.
TEST_F(ControlTest, TheNewerPowerProfilesNameIsFollowedToo) {
  constexpr Mock kNewProfiles = {"org.freedesktop.UPower.PowerProfiles",
                                 "/org/freedesktop/UPower/PowerProfiles",
                                 "org.freedesktop.UPower.PowerProfiles", nullptr};
  ChildProcess profiles = ChildProcess::start(
      {"/usr/bin/python3", "-m", "dbusmock", "--system", kNewProfiles.busName, kNewProfiles.path,
       kNewProfiles.interface},
      {"DBUS_SYSTEM_BUS_ADDRESS=" + system_.address()}, logs_.path() + "/new-profiles.log");
  ASSERT_TRUE(waitUntil([&] { return systemBus_->ownerOf(kNewProfiles.busName).has_value(); }, 30s))
      << readTextFile(logs_.path() + "/new-profiles.log");
  GVariant* added = systemBus_->call(kNewProfiles.busName, kNewProfiles.path,
                                     "org.freedesktop.DBus.Mock", "AddProperty",
                                     g_variant_new("(ssv)", kNewProfiles.interface, "ActiveProfile",
                                                   g_variant_new_string("power-saver")));
  ASSERT_NE(added, nullptr) << systemBus_->lastError();
  g_variant_unref(added);

  startProgram();
  Json json;
  EXPECT_TRUE(statusBecomes(
      [](const Json& j) { return j["frameCap"] == kCap && j["powerSaver"] == true; }, &json))
      << json;
  setProperty(kNewProfiles, "ActiveProfile", g_variant_new_string("performance"));
  EXPECT_TRUE(statusBecomes(
      [](const Json& j) { return j["frameCap"] == nullptr && j["powerSaver"] == false; }, &json))
      << json;
  quitProgram();
}

}  // namespace
}  // namespace qd::test
