// Render pipelines made side by side (dezaz::PipelineBatch) against the real runtime: each owner
// gets a pipeline that draws as one made alone would, and a pipeline the runtime refuses ends the
// program as any validation error does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dezaz/gpu_objects.h"
#include "gpu/readback.h"
#include "gpu/shader.h"
#include "support/gpu_test.h"

namespace qd::test {
namespace {

constexpr const char* kProgram = R"(
@vertex fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4f {
  let uv = vec2f(f32((index << 1u) & 2u), f32(index & 2u));
  return vec4f(uv * 2.0 - 1.0, 0.0, 1.0);
}

@fragment fn fs_main() -> @location(0) vec4f {
  return vec4f(1.0, 0.5, 0.25, 1.0);
}
)";

dezaz::PipelineSpec fullscreenSpec(WGPUShaderModule module, std::string_view vertexEntry,
                                   WGPUTextureFormat format, dezaz::Blend blend) {
  return {module, vertexEntry, dezaz::VertexInput::None, format, blend, WGPUCullMode_None,
          1,      nullptr};
}

// Clears the target to black and draws the fullscreen triangle over it.
void draw(gpu::GpuContext& context, WGPURenderPipeline pipeline, WGPUTextureView view) {
  gpu::Handle<WGPUCommandEncoder> encoder(
      wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
  const WGPURenderPassColorAttachment color =
      dezaz::colorAttachment(view, nullptr, WGPULoadOp_Clear);
  WGPURenderPassDescriptor pass = {};
  pass.colorAttachmentCount = 1;
  pass.colorAttachments = &color;
  gpu::Handle<WGPURenderPassEncoder> recording(
      wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass));
  wgpuRenderPassEncoderSetPipeline(recording.get(), pipeline);
  wgpuRenderPassEncoderDraw(recording.get(), 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(recording.get());
  gpu::Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(context.queue(), 1, list);
}

using PipelineBatchTest = GpuTest;

TEST_F(PipelineBatchTest, EveryOwnerGetsAPipelineThatDrawsForItsOwnFormatAndBlend) {
  auto compiled = gpu::compileWgsl(ctx(), kProgram, "test.batch");
  ASSERT_TRUE(compiled.ok) << compiled.messages;
  struct Case {
    WGPUTextureFormat format;
    dezaz::Blend blend;
    std::vector<int> expectedBgra;  // over a black clear
  };
  // Premultiplied over opaque black keeps the source; additive adds it to black.
  const std::vector<Case> cases = {
      {WGPUTextureFormat_BGRA8Unorm, dezaz::Blend::None, {64, 128, 255, 255}},
      {WGPUTextureFormat_RGBA8Unorm, dezaz::Blend::Additive, {255, 128, 64, 255}},
      {WGPUTextureFormat_BGRA8Unorm, dezaz::Blend::Premultiplied, {64, 128, 255, 255}},
  };
  std::vector<gpu::Handle<WGPURenderPipeline>> pipelines(cases.size());
  const uint64_t createdBefore = dezaz::gpuObjectsCreated();
  {
    dezaz::PipelineBatch batch;
    for (size_t i = 0; i < cases.size(); ++i)
      batch.add(ctx().device(), "test.batch_pipeline",
                fullscreenSpec(compiled.module.get(), "vs_main", cases[i].format, cases[i].blend),
                &pipelines[i]);
    batch.wait();
    for (const auto& pipeline : pipelines) EXPECT_TRUE(pipeline);
  }
  EXPECT_EQ(dezaz::gpuObjectsCreated() - createdBefore, cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    gpu::HeadlessTarget target(ctx(), 2, 2, cases[i].format);
    draw(ctx(), pipelines[i].get(), target.view());
    const auto pixels = target.readPixels(ctx());
    ASSERT_EQ(pixels.size(), 16u);
    for (int channel = 0; channel < 4; ++channel)
      EXPECT_NEAR(pixels[size_t(channel)], cases[i].expectedBgra[size_t(channel)], 1)
          << "case " << i << " channel " << channel;
  }
}

// One batch serves several rounds (prepare adds to it in stages): an empty wait makes nothing,
// and each wait hands out only what was added since the last one, leaving the pipelines already
// handed out as they are.
TEST_F(PipelineBatchTest, EachWaitHandsOutOnlyWhatWasAddedSinceTheLastOne) {
  auto compiled = gpu::compileWgsl(ctx(), kProgram, "test.batch_rounds");
  ASSERT_TRUE(compiled.ok) << compiled.messages;
  const dezaz::PipelineSpec spec = fullscreenSpec(compiled.module.get(), "vs_main",
                                                  WGPUTextureFormat_BGRA8Unorm, dezaz::Blend::None);
  const uint64_t createdBefore = dezaz::gpuObjectsCreated();
  dezaz::PipelineBatch batch;
  batch.wait();
  EXPECT_EQ(dezaz::gpuObjectsCreated(), createdBefore);

  gpu::Handle<WGPURenderPipeline> first;
  gpu::Handle<WGPURenderPipeline> second;
  batch.add(ctx().device(), "test.batch_first", spec, &first);
  batch.wait();
  ASSERT_TRUE(first);
  EXPECT_FALSE(second);
  const WGPURenderPipeline firstMade = first.get();
  batch.wait();
  EXPECT_EQ(first.get(), firstMade);

  batch.add(ctx().device(), "test.batch_second", spec, &second);
  batch.wait();
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), firstMade);
  EXPECT_EQ(first.get(), firstMade);
  EXPECT_EQ(dezaz::gpuObjectsCreated() - createdBefore, 2u);
  // Both still draw: neither was released behind its owner's back.
  for (const auto* pipeline : {&first, &second}) {
    gpu::HeadlessTarget target(ctx(), 2, 2, WGPUTextureFormat_BGRA8Unorm);
    draw(ctx(), pipeline->get(), target.view());
    const auto pixels = target.readPixels(ctx());
    ASSERT_EQ(pixels.size(), 16u);
    EXPECT_NEAR(pixels[0], 64, 1);
    EXPECT_NEAR(pixels[2], 255, 1);
  }
}

using PipelineBatchDeathTest = GpuTest;

TEST_F(PipelineBatchDeathTest, ARefusedPipelineEndsTheProgramWithTheRuntimesMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto compiled = gpu::compileWgsl(ctx(), kProgram, "test.batch_refused");
  ASSERT_TRUE(compiled.ok) << compiled.messages;
  EXPECT_DEATH(
      {
        gpu::Handle<WGPURenderPipeline> good;
        gpu::Handle<WGPURenderPipeline> refused;
        dezaz::PipelineBatch batch;
        batch.add(ctx().device(), "test.batch_good",
                  fullscreenSpec(compiled.module.get(), "vs_main", WGPUTextureFormat_BGRA8Unorm,
                                 dezaz::Blend::None),
                  &good);
        batch.add(ctx().device(), "test.batch_refused",
                  fullscreenSpec(compiled.module.get(), "no_such_entry",
                                 WGPUTextureFormat_BGRA8Unorm, dezaz::Blend::None),
                  &refused);
        batch.wait();
      },
      "uncaptured WebGPU error.*no_such_entry");
}

}  // namespace
}  // namespace qd::test
