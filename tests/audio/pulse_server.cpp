#include "audio/pulse_server.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace qd::test {
namespace {

std::string tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

PulseServer::PulseServer() : socket_(scratch_.path() + "/pulse/native") {
  for (const char* sub : {"/pulse", "/home", "/config", "/state"}) {
    mkdir((scratch_.path() + sub).c_str(), 0700);
  }
  setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
}

PulseServer::~PulseServer() {
  daemon_.stop();
  unsetenv("PULSE_SERVER");
}

bool PulseServer::start(std::string* why) {
  const std::string& d = scratch_.path();
  const std::string log = d + "/pulseaudio.log";
  // Root in CI: pulseaudio only warns about it as long as --system is off; HOME and the runtime
  // paths keep it away from any real session's files, and no session bus is needed.
  daemon_ = ChildProcess::start(
      {"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
       "--use-pid-file=false", "--disallow-module-loading=false", "--log-target=stderr",
       std::string("--load=module-null-sink sink_name=") + kFirstSink + " rate=48000",
       // A microphone, as desktops have: the default source is then not a monitor, so the server's
       // own default-source handling cannot stand in for following the default sink.
       "--load=module-null-source source_name=qd_microphone",
       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
      {"HOME=" + d + "/home", "XDG_RUNTIME_DIR=" + d, "XDG_CONFIG_HOME=" + d + "/config",
       "PULSE_RUNTIME_PATH=" + d + "/pulse", "PULSE_STATE_PATH=" + d + "/state",
       "DBUS_SESSION_BUS_ADDRESS=disabled:"},
      log);
  const bool up = waitUntil([&] { return pactl({"info"}) == 0 || !daemon_.running(); },
                            std::chrono::seconds(10), std::chrono::milliseconds(50)) &&
                  daemon_.running();
  if (!up && why) *why = tail(log);
  return up;
}

void PulseServer::kill() {
  if (daemon_.pid() > 0) ::kill(daemon_.pid(), SIGKILL);
  daemon_.stop();
}

int PulseServer::pactl(const std::vector<std::string>& args, std::string* output) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, output, {"PULSE_SERVER=unix:" + socket_});
}

std::string PulseServer::recordingSources() const {
  std::string outputs, sources;
  if (pactl({"list", "short", "source-outputs"}, &outputs) != 0) return "";
  if (pactl({"list", "short", "sources"}, &sources) != 0) return "";
  // Lines are "index<TAB>source index<TAB>..."; translate source indices to names.
  std::string names;
  std::istringstream lines(outputs);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string outputIndex, sourceIndex;
    fields >> outputIndex >> sourceIndex;
    std::istringstream sourceLines(sources);
    for (std::string s; std::getline(sourceLines, s);) {
      std::istringstream f(s);
      std::string index, name;
      f >> index >> name;
      if (index == sourceIndex) names += name + "\n";
    }
  }
  return names;
}

ChildProcess PulseServer::play(const std::string& sink, const std::string& wavPath) const {
  return ChildProcess::start({"paplay", "--latency-msec=40", "-d", sink, wavPath}, {"PULSE_SERVER=unix:" + socket_});
}

void writeWav16(const std::string& path, const std::vector<float>& samples, unsigned rate) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  for (float s : samples) {
    u16(static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767))));
  }
}

}  // namespace qd::test
