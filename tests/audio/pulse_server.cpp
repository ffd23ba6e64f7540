#include "audio/pulse_server.h"

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/text_file.h"

namespace qd::test {
namespace {

std::string tail(const std::string& path) {
  return readTextFileTail(path, 2000);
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

void PulseServer::freeze() {
  if (daemon_.pid() > 0) ::kill(daemon_.pid(), SIGSTOP);
}

void PulseServer::thaw() {
  if (daemon_.pid() > 0) ::kill(daemon_.pid(), SIGCONT);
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

bool PulseServer::killSourceOutput(unsigned index) const {
  // pactl has no kill command, so a short-lived client of our own does it.
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "qd-test");
  pa_context_connect(context, ("unix:" + socket_).c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
  bool killed = false;
  pa_operation* op = nullptr;
  for (int i = 0; i < 2000; ++i) {
    pa_mainloop_iterate(loop, 0, nullptr);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) break;
    if (state == PA_CONTEXT_READY && op == nullptr) {
      op = pa_context_kill_source_output(
          context, index, [](pa_context*, int ok, void* out) { *static_cast<bool*>(out) = ok; },
          &killed);
      if (op == nullptr) break;
    }
    if (op != nullptr && pa_operation_get_state(op) != PA_OPERATION_RUNNING) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (op != nullptr) pa_operation_unref(op);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return killed;
}

ChildProcess PulseServer::play(const std::string& sink, const std::string& wavPath) const {
  return ChildProcess::start({"paplay", "--latency-msec=40", "-d", sink, wavPath},
                             {"PULSE_SERVER=unix:" + socket_});
}

}  // namespace qd::test
