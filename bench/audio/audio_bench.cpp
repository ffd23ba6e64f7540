// Cost of the analyser on the audio thread: one analysis frame (transform, bands, trackers), and
// process() over a typical 10 ms buffer.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/audio_analyzer.h"

namespace {

std::vector<float> music(double rate, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double kick =
        std::exp(-std::fmod(t, 0.5) / 0.03) * std::sin(2 * std::numbers::pi * 60 * t);
    samples[i] = static_cast<float>(0.6 * kick + 0.2 * std::sin(2 * std::numbers::pi * 440 * t) +
                                    0.1 * std::sin(2 * std::numbers::pi * 1320 * t));
  }
  return samples;
}

// One hop of input per iteration, so every iteration runs exactly one analysis frame.
void BM_AnalysisFrame(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  auto analyzer = qd::audio::AudioAnalyzer::create(rate);
  const auto samples = music(rate, static_cast<std::size_t>(rate) * 4);
  analyzer->process(samples.data(), qd::audio::AudioAnalyzer::kWindowLength);
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + qd::audio::AudioAnalyzer::kHop > samples.size()) at = 0;
    analyzer->process(samples.data() + at, qd::audio::AudioAnalyzer::kHop);
    at += qd::audio::AudioAnalyzer::kHop;
  }
  benchmark::DoNotOptimize(analyzer->latestFrame());
  // Share of the real-time hop (512 samples) that one analysis takes, in percent.
  state.counters["hop_percent"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * qd::audio::AudioAnalyzer::kHop / rate / 100,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalysisFrame)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond);

// A 10 ms buffer of the kind the server delivers: most calls only copy, about one in two analyses.
void BM_ProcessBuffer(benchmark::State& state) {
  const double rate = 48000;
  auto analyzer = qd::audio::AudioAnalyzer::create(rate);
  const auto samples = music(rate, 48000 * 4);
  const std::size_t buffer = 480;
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + buffer > samples.size()) at = 0;
    analyzer->process(samples.data() + at, buffer);
    at += buffer;
  }
  benchmark::DoNotOptimize(analyzer->latestFrame());
}
BENCHMARK(BM_ProcessBuffer)->Unit(benchmark::kMicrosecond);

// Creating the analyser plans the transform: done once per start, on the caller's thread.
void BM_CreateAnalyzer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qd::audio::AudioAnalyzer::create(48000));
}
BENCHMARK(BM_CreateAnalyzer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
