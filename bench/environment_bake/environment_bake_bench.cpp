// The one-time environment bake: how long prepare spends on it, and how much of that is
// encoding on the CPU.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/support/bench_gpu.h"
#include "dezaz/environment_bake.h"
#include "gpu/gpu_context.h"

namespace {

using qd::gpu::Handle;

// Time: from the first object created until the queue has finished the work. Counters: the part
// spent in the bake call itself (creating objects, encoding, submitting) and the part spent
// waiting for the queue afterwards.
void BM_Bake(benchmark::State& state) {
  qd::gpu::GpuContext* gpu = qd::bench::sharedGpu();
  if (gpu == nullptr) {
    state.SkipWithError("no WebGPU device");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Handle<WGPUSampler> sampler(qd::dezaz::createEnvironmentSampler(gpu->device()));
  double callSeconds = 0.0;
  double waitSeconds = 0.0;
  for (auto _ : state) {
    Handle<WGPUTexture> studio(qd::dezaz::createStudioTexture(gpu->device()));
    const auto start = Clock::now();
    qd::dezaz::bakeEnvironment(gpu->device(), gpu->queue(), studio.get(), sampler.get());
    const auto submitted = Clock::now();
    gpu->waitForQueue();
    const auto done = Clock::now();
    callSeconds += std::chrono::duration<double>(submitted - start).count();
    waitSeconds += std::chrono::duration<double>(done - submitted).count();
    state.SetIterationTime(std::chrono::duration<double>(done - start).count());
  }
  const double iterations = double(state.iterations());
  state.counters["call_ms"] = 1e3 * callSeconds / iterations;
  state.counters["wait_ms"] = 1e3 * waitSeconds / iterations;
}
BENCHMARK(BM_Bake)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
