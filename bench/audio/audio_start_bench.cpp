// How long the UI thread waits in quillmere_audio_start and quillmere_audio_stop when the sound
// server is missing or hung, against a private PulseAudio daemon (SIGSTOP hangs it without closing
// its socket). Goal: each call returns within one second ("goal_ms"); the start's own budget
// against a hung server is 800 ms. The tests only check that the calls return at all.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "audio/pulse_server.h"
#include "audio/system_audio.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGoalMs = 1000;

void ignoreFailureLog(const std::string&) {}

// Times one call per iteration; setUp runs untimed before it.
template <typename SetUp, typename Call>
void timeCalls(benchmark::State& state, SetUp setUp, Call call) {
  qd::audio::setFailureLogWriter(&ignoreFailureLog);
  double worstMs = 0;
  for (auto _ : state) {
    setUp();
    const auto before = Clock::now();
    call();
    const std::chrono::duration<double> took = Clock::now() - before;
    state.SetIterationTime(took.count());
    worstMs = std::max(worstMs, took.count() * 1000);
  }
  state.counters["worst_ms"] = worstMs;
  state.counters["goal_ms"] = kGoalMs;
}

void BM_StartWithoutServer(benchmark::State& state) {
  qd::test::PulseServer server;  // sets PULSE_SERVER to a socket nobody listens on
  timeCalls(
      state, [] { quillmere_audio_stop(); }, [] { quillmere_audio_start(); });
  quillmere_audio_stop();
}
BENCHMARK(BM_StartWithoutServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Runs the timed calls against a private daemon that answers until `setUp` freezes it.
template <typename SetUp, typename Call>
void againstServer(benchmark::State& state, SetUp setUp, Call call) {
  qd::test::PulseServer server;
  std::string why;
  if (!server.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  timeCalls(
      state, [&] { setUp(server); }, call);
  server.thaw();
  quillmere_audio_stop();
}

void BM_StartAgainstHungServer(benchmark::State& state) {
  againstServer(
      state,
      [](qd::test::PulseServer& server) {
        quillmere_audio_stop();
        server.freeze();
      },
      [] { quillmere_audio_start(); });
}
BENCHMARK(BM_StartAgainstHungServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StopAgainstHungServer(benchmark::State& state) {
  againstServer(
      state,
      [](qd::test::PulseServer& server) {
        server.thaw();
        quillmere_audio_start();
        server.freeze();
      },
      [] { quillmere_audio_stop(); });
}
BENCHMARK(BM_StopAgainstHungServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
