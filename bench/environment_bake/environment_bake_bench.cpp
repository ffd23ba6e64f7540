// The one-time environment bake: how long prepare spends on it, and how much of that is
// encoding on the CPU.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "dezaz/environment_bake.h"
#include "gpu/gpu_context.h"

namespace {

using qd::gpu::Handle;

qd::gpu::GpuContext* context() {
  static std::unique_ptr<qd::gpu::GpuContext> shared = [] {
    std::string error;
    auto created = qd::gpu::GpuContext::create({}, &error);
    if (!created) std::fprintf(stderr, "no WebGPU device: %s\n", error.c_str());
    return created;
  }();
  return shared.get();
}

// Argument 1: from the first object created until the queue has finished the work. Argument 0:
// only the calls up to the submission, the queue drained outside the timing.
void BM_Bake(benchmark::State& state) {
  qd::gpu::GpuContext* gpu = context();
  if (gpu == nullptr) {
    state.SkipWithError("no WebGPU device");
    return;
  }
  const bool untilQueueDone = state.range(0) == 1;
  Handle<WGPUSampler> sampler(qd::dezaz::createEnvironmentSampler(gpu->device()));
  for (auto _ : state) {
    Handle<WGPUTexture> studio(qd::dezaz::createStudioTexture(gpu->device()));
    qd::dezaz::bakeEnvironment(gpu->device(), gpu->queue(), studio.get(), sampler.get());
    if (!untilQueueDone) state.PauseTiming();
    gpu->waitForQueue();
    if (!untilQueueDone) state.ResumeTiming();
  }
}
BENCHMARK(BM_Bake)
    ->ArgName("untilQueueDone")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
