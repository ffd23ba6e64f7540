// The floor of a frame on this adapter: thirteen plain fullscreen passes over Rgba16Float
// targets (a texel-for-texel copy, ping-pong) plus one 4x multisampled pass with its resolve, at
// the renderer's own sizes. bench/frame_cost.sh divides the renderer's frame time by this.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/support/bench_gpu.h"
#include "dezaz/bind_group_layouts.h"
#include "dezaz/environment_bake.h"
#include "dezaz/gpu_objects.h"
#include "gpu/gpu_context.h"

namespace {

using qd::gpu::Handle;
namespace dz = qd::dezaz;

// Each iteration is timed by hand, from creating the encoder until the queue is idle, so only
// encoding, submission and GPU execution count; all textures, pipelines and bind groups are built
// once beforehand.
void BM_FrameFloor(benchmark::State& state) {
  qd::gpu::GpuContext* gpu = qd::bench::sharedGpu();
  if (gpu == nullptr) {
    state.SkipWithError("no WebGPU device");
    return;
  }
  WGPUDevice device = gpu->device();
  // The two arguments come from the Args lists below, for example 1440 and 900.
  const auto width = uint32_t(state.range(0));
  const auto height = uint32_t(state.range(1));
  constexpr WGPUTextureUsage kTarget =
      WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
  // There are two targets because a pass cannot sample the texture it renders into, so passes
  // alternate between them.
  std::array<Handle<WGPUTexture>, 2> textures;
  std::array<Handle<WGPUTextureView>, 2> views;
  for (size_t i = 0; i < 2; ++i) {
    textures[i] = dz::makeTexture(device, "floor.target", {width, height, dz::kHdrFormat, kTarget});
    views[i] = dz::makeView(textures[i].get());
  }
  // The 4x texture is only rendered into and resolved, never sampled, so it needs no
  // TextureBinding usage.
  auto msaa = dz::makeTexture(
      device, "floor.msaa", {width, height, dz::kHdrFormat, WGPUTextureUsage_RenderAttachment, 4});
  auto msaaView = dz::makeView(msaa.get());
  auto resolved =
      dz::makeTexture(device, "floor.resolve", {width, height, dz::kHdrFormat, kTarget});
  auto resolvedView = dz::makeView(resolved.get());

  auto layout = dz::makeBindGroupLayout(device, dz::layouts::kCopyLinear);
  auto pipelineLayout = dz::makePipelineLayout(device, "floor.pl", layout.get());
  auto module = dz::makeShaderModule(device, qd::shaders::Program::CopyLinear);
  // Both pipelines share one shader and layout and differ only in sample count, which must match
  // the attachment they draw into.
  auto pipeline = [&](uint32_t samples) {
    return dz::makeRenderPipeline(
        device, "floor.copy",
        {module.get(), qd::shaders::kFullscreenVertexEntry, dz::VertexInput::None, dz::kHdrFormat,
         dz::Blend::None, WGPUCullMode_None, samples, pipelineLayout.get()});
  };
  auto single = pipeline(1);
  auto multi = pipeline(4);
  std::array<Handle<WGPUBindGroup>, 2> reads;
  for (size_t i = 0; i < 2; ++i)
    reads[i] = dz::makeBindGroup(device, "floor.bg", layout.get(), {views[i].get()});

  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = Clock::now();
    Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
    // Pass 0 reads views[0] and writes views[1], pass 1 reads views[1] and writes views[0], and so
    // on; pass 12, the last, writes views[1].
    for (size_t pass = 0; pass < 13; ++pass) {
      dz::encodeFullscreenPass(encoder.get(), "floor.pass", views[(pass + 1) % 2].get(),
                               single.get(), reads[pass % 2].get());
    }
    // This pass reads views[1], the last ping-pong output, draws into the 4x target and resolves
    // it into the single-sample texture.
    dz::encodeFullscreenPass(encoder.get(), "floor.msaa_pass", msaaView.get(), multi.get(),
                             reads[1].get(), resolvedView.get());
    Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(gpu->queue(), 1, list);
    // Without this wait, the measured time would cover submission only, not the GPU work.
    gpu->waitForQueue();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
// The second size doubles each side, which gives four times the pixels.
BENCHMARK(BM_FrameFloor)
    ->Args({1440, 900})
    ->Args({2880, 1800})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
