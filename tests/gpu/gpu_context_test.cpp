// The WebGPU layer against the real runtime: declarations, rendering, readback, error reporting.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gpu/readback.h"
#include "gpu/runtime.h"
#include "gpu/shader.h"
#include "support/gpu_test.h"

namespace qd::test {
namespace {

using gpu::Handle;
using gpu::toStringView;

// Writes each pixel's own coordinates, so any row or padding mistake shows in the values.
constexpr const char* kCoordinateProgram = R"(
struct VertexOut { @builtin(position) position: vec4f };

@vertex fn vs_main(@builtin(vertex_index) index: u32) -> VertexOut {
  let uv = vec2f(f32((index << 1u) & 2u), f32(index & 2u));
  return VertexOut(vec4f(uv * 2.0 - 1.0, 0.0, 1.0));
}

@fragment fn fs_main(in: VertexOut) -> @location(0) vec4f {
  let p = floor(in.position.xy);
  return vec4f(p.x / 255.0, p.y / 255.0, 200.0 / 255.0, 1.0);
}

@fragment fn fs_constant() -> @location(0) vec4f {
  return vec4f(1.0, 0.5, 0.25, 1.0);
}
)";

// Builds a pipeline whose vertex stage is vs_main and whose fragment stage is the named entry,
// both from the same module, with one colour target of `format` writing every channel. There are
// no vertex buffers because vs_main derives each corner from vertex_index alone. The layout is
// left zero, which WebGPU takes as an automatic layout.
Handle<WGPURenderPipeline> fullscreenPipeline(gpu::GpuContext& context, WGPUShaderModule module,
                                              const char* fragmentEntry, WGPUTextureFormat format) {
  WGPUColorTargetState target = {};
  target.format = format;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = {};
  fragment.module = module;
  fragment.entryPoint = toStringView(fragmentEntry);
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor desc = {};
  desc.label = toStringView("test.fullscreen");
  desc.vertex.module = module;
  desc.vertex.entryPoint = toStringView("vs_main");
  // With culling off, the winding of the generated triangle cannot drop it.
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.cullMode = WGPUCullMode_None;
  desc.primitive.frontFace = WGPUFrontFace_CCW;
  desc.multisample.count = 1;
  // All mask bits set, so the single sample is always written.
  desc.multisample.mask = 0xFFFFFFFFu;
  desc.fragment = &fragment;
  return Handle<WGPURenderPipeline>(wgpuDeviceCreateRenderPipeline(context.device(), &desc));
}

// Clears `view` to transparent black and draws three vertices, which vs_main maps to clip
// positions (-1,-1), (3,-1) and (-1,3). Index 1, for example, gives uv (2,0) and so x = 3. That
// triangle covers the whole target. The work is submitted but not waited for; readPixels or
// waitForQueue does the waiting.
void drawFullscreen(gpu::GpuContext& context, WGPURenderPipeline pipeline, WGPUTextureView view) {
  WGPURenderPassColorAttachment color = {};
  color.view = view;
  // A 2D colour view must leave the depth slice undefined.
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor pass = {};
  pass.colorAttachmentCount = 1;
  pass.colorAttachments = &color;
  Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
  Handle<WGPURenderPassEncoder> encoderPass(
      wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass));
  wgpuRenderPassEncoderSetPipeline(encoderPass.get(), pipeline);
  wgpuRenderPassEncoderDraw(encoderPass.get(), 3, 1, 0, 0);
  // The pass has to be ended before the encoder can be finished.
  wgpuRenderPassEncoderEnd(encoderPass.get());
  Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(context.queue(), 1, list);
}

using GpuLayerTest = GpuTest;

TEST_F(GpuLayerTest, AdapterIsVulkan) {
  EXPECT_EQ(ctx().adapterSummary().backend, WGPUBackendType_Vulkan);
  EXPECT_FALSE(ctx().adapterDescription().empty());
}

// fs_main floors the fragment position, so pixel (x,y) writes red x/255, green y/255 and blue
// 200/255. In an 8-bit target these come back as exactly x, y and 200. The target's byte order is
// blue, green, red, alpha.
TEST_F(GpuLayerTest, FullscreenTriangleReadsBackExactPixelsAcrossRowPadding) {
  auto compiled = gpu::compileWgsl(ctx(), kCoordinateProgram, "test.coordinates");
  ASSERT_TRUE(compiled.ok) << compiled.messages;
  // 37 texels of 4 bytes make 148-byte rows, padded to 256 in the copy.
  gpu::HeadlessTarget target(ctx(), 37, 5);
  auto pipeline = fullscreenPipeline(ctx(), compiled.module.get(), "fs_main", target.format());
  drawFullscreen(ctx(), pipeline.get(), target.view());
  const auto pixels = target.readPixels(ctx());
  // readPixels returns tightly packed rows with the copy padding removed: 37 × 5 × 4 = 740 bytes.
  ASSERT_EQ(pixels.size(), 37u * 5u * 4u);
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 37; ++x) {
      // Texel (3,2), for example, starts at byte (2 × 37 + 3) × 4 = 308.
      const uint8_t* bgra = &pixels[(y * 37 + x) * 4];
      ASSERT_EQ(bgra[0], 200) << x << "," << y;
      ASSERT_EQ(bgra[1], y) << x << "," << y;
      ASSERT_EQ(bgra[2], x) << x << "," << y;
      ASSERT_EQ(bgra[3], 255) << x << "," << y;
    }
  }
}

TEST_F(GpuLayerTest, InvalidProgramIsReportedWithTheCompilerMessage) {
  // The function returns a scalar 1 where a vec4f is declared, so the compile must fail.
  auto compiled = gpu::compileWgsl(ctx(), "@fragment fn main() -> @location(0) vec4f { return 1; }",
                                   "test.invalid");
  EXPECT_FALSE(compiled.ok);
  EXPECT_GE(compiled.errorCount, 1);
  // Messages are numbered, so the first error appears as "error 1:".
  EXPECT_NE(compiled.messages.find("error 1:"), std::string::npos) << compiled.messages;
  EXPECT_NE(compiled.messages.find("vec4"), std::string::npos) << compiled.messages;
}

TEST_F(GpuLayerTest, WarningsAreCollectedWithoutFailing) {
  // The let after the return is dead code. The test expects at least one warning for it, while the
  // module still compiles.
  auto compiled = gpu::compileWgsl(
      ctx(), "@fragment fn main() -> @location(0) vec4f { return vec4f(1.0); let x = 1; }",
      "test.warning");
  EXPECT_TRUE(compiled.ok) << compiled.messages;
  EXPECT_GE(compiled.warningCount, 1) << compiled.messages;
}

// Decodes one unsigned small float: `mantissaBits` of mantissa, five of exponent, bias 15.
float decodeUfloat(uint32_t bits, int mantissaBits) {
  // Worked numbers with 6 mantissa bits: 1.0 is exponent 15 and mantissa 0, so bits 960; 0.5 is
  // bits 896. With 5 mantissa bits, 0.25 is exponent 13, so bits 416.
  const uint32_t mantissa = bits & ((1u << mantissaBits) - 1);
  // Assumes the caller has already masked `bits` to the field's width.
  const uint32_t exponent = bits >> mantissaBits;
  // Exponent zero is the denormal range: mantissa × 2^(-14 - mantissaBits).
  if (exponent == 0) return std::ldexp(float(mantissa), -14 - mantissaBits);
  return std::ldexp(1.0f + float(mantissa) / float(1u << mantissaBits), int(exponent) - 15);
}

// fs_constant writes (1, 0.5, 0.25). The packed word holds red in its low 11 bits, green in the
// next 11 and blue in the top 10.
TEST_F(GpuLayerTest, Rg11b10DeviceRendersIntoRg11b10Target) {
  ASSERT_TRUE(wgpuDeviceHasFeature(ctx().device(), WGPUFeatureName_RG11B10UfloatRenderable));
  ASSERT_TRUE(ctx().rg11b10Renderable());
  auto compiled = gpu::compileWgsl(ctx(), kCoordinateProgram, "test.constant");
  ASSERT_TRUE(compiled.ok) << compiled.messages;
  gpu::HeadlessTarget target(ctx(), 3, 2, WGPUTextureFormat_RG11B10Ufloat);
  auto pipeline = fullscreenPipeline(ctx(), compiled.module.get(), "fs_constant", target.format());
  drawFullscreen(ctx(), pipeline.get(), target.view());
  const auto pixels = target.readPixels(ctx());
  ASSERT_EQ(pixels.size(), 3u * 2u * 4u);
  uint32_t packed;
  // Copies the first texel's 32-bit word out of the byte vector rather than reading through a cast
  // pointer.
  std::memcpy(&packed, pixels.data(), 4);
  EXPECT_FLOAT_EQ(decodeUfloat(packed & 0x7FFu, 6), 1.0f);
  EXPECT_FLOAT_EQ(decodeUfloat((packed >> 11) & 0x7FFu, 6), 0.5f);
  EXPECT_FLOAT_EQ(decodeUfloat(packed >> 22, 5), 0.25f);
}

TEST(GpuDeviceWithoutRg11b10, RenderTargetOfThatFormatFailsValidation) {
  ScratchDir runtimeDir;
  setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
  std::string error;
  // The context is asked for a device without the RG11B10 renderable feature, so textures of that
  // format cannot be render targets.
  auto context = gpu::GpuContext::create({.rg11b10Renderable = false}, &error);
  ASSERT_TRUE(context) << error;
  EXPECT_FALSE(context->rg11b10Renderable());
  EXPECT_FALSE(wgpuDeviceHasFeature(context->device(), WGPUFeatureName_RG11B10UfloatRenderable));
  context->pushErrorScope(WGPUErrorFilter_Validation);
  { gpu::HeadlessTarget target(*context, 1, 1, WGPUTextureFormat_RG11B10Ufloat); }
  // popErrorScope holds a value only when an error was caught.
  EXPECT_TRUE(context->popErrorScope().has_value());
}

// After a loss the render thread asks the lost device's adapter for the next device instead of
// discovering adapters again; the new device must work on its own once the old context is gone.
TEST(GpuDeviceOnAKeptAdapter, DrawsAfterTheFirstDeviceIsDestroyedAndOutlivesItsContext) {
  ScratchDir runtimeDir;
  setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
  std::string error;
  auto first = gpu::GpuContext::create({}, &error);
  ASSERT_TRUE(first) << error;
  // Destroying the device stands for a device loss while the context still holds its instance and
  // adapter.
  wgpuDeviceDestroy(first->device());
  auto second = gpu::GpuContext::createOnAdapterOf(*first, {}, &error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(second->instance(), first->instance());
  EXPECT_EQ(second->adapter(), first->adapter());
  EXPECT_NE(second->device(), first->device());
  EXPECT_EQ(second->adapterDescription(), first->adapterDescription());
  EXPECT_EQ(second->rg11b10Renderable(), first->rg11b10Renderable());
  // The first context is freed before any drawing, so the second device has to work without it.
  first.reset();

  auto compiled = gpu::compileWgsl(*second, kCoordinateProgram, "test.kept_adapter");
  ASSERT_TRUE(compiled.ok) << compiled.messages;
  gpu::HeadlessTarget target(*second, 4, 4);
  auto pipeline =
      fullscreenPipeline(*second, compiled.module.get(), "fs_constant", target.format());
  drawFullscreen(*second, pipeline.get(), target.view());
  const auto pixels = target.readPixels(*second);
  ASSERT_EQ(pixels.size(), 4u * 4u * 4u);
  // The bytes are in blue, green, red order. 0.25 × 255 = 63.75 rounds to 64, so a tolerance of 1
  // is allowed.
  EXPECT_NEAR(pixels[0], 64, 1);   // blue 0.25
  EXPECT_NEAR(pixels[1], 128, 1);  // green 0.5
  EXPECT_EQ(pixels[2], 255);       // red 1.0

  error.clear();
  // With refuseAdapterReuse set, a second device on the same adapter must be refused, and an error
  // text must be given.
  EXPECT_FALSE(gpu::GpuContext::createOnAdapterOf(*second, {.refuseAdapterReuse = true}, &error));
  EXPECT_FALSE(error.empty());
}

// Output structs filled by the runtime, each followed by guard bytes that must stay untouched.
template <typename T>
struct Guarded {
  // Zero-initialised, so fields the runtime leaves alone hold known values.
  T value = {};
  // Lies directly after `value`, so a runtime that writes a larger struct than the caller's layout
  // overwrites these bytes.
  unsigned char guard[256];
  // Every guard byte starts as the same fill value, which intact() checks.
  Guarded() { std::memset(guard, 0xA5, sizeof guard); }
  bool intact() const {
    for (unsigned char b : guard)
      if (b != 0xA5) return false;
    return true;
  }
};

TEST_F(GpuLayerTest, OutputStructsAreNotOverrunAndMatchTheirLayout) {
  Guarded<WGPULimits> limits;
  ASSERT_EQ(wgpuDeviceGetLimits(ctx().device(), &limits.value), WGPUStatus_Success);
  EXPECT_TRUE(limits.intact());
  // WebGPU's default limits, each at its own member: a shifted layout would scramble them.
  EXPECT_EQ(limits.value.maxTextureDimension1D, 8192u);
  EXPECT_EQ(limits.value.maxTextureDimension2D, 8192u);
  EXPECT_EQ(limits.value.maxTextureDimension3D, 2048u);
  EXPECT_EQ(limits.value.maxBindGroups, 4u);
  EXPECT_EQ(limits.value.minUniformBufferOffsetAlignment, 256u);
  EXPECT_EQ(limits.value.maxColorAttachments, 8u);
  EXPECT_EQ(limits.value.maxComputeWorkgroupSizeX, 256u);

  Guarded<WGPUAdapterInfo> info;
  ASSERT_EQ(wgpuAdapterGetInfo(ctx().adapter(), &info.value), WGPUStatus_Success);
  EXPECT_TRUE(info.intact());
  EXPECT_EQ(info.value.backendType, WGPUBackendType_Vulkan);
  EXPECT_EQ(info.value.adapterType, WGPUAdapterType_CPU);
  // The info struct's strings are owned by the runtime and must be freed through this call.
  wgpuAdapterInfoFreeMembers(info.value);

  Guarded<WGPUSupportedFeatures> features;
  // The runtime allocates the feature array; it is released through
  // wgpuSupportedFeaturesFreeMembers after the scan.
  wgpuAdapterGetFeatures(ctx().adapter(), &features.value);
  EXPECT_TRUE(features.intact());
  bool hasRg11b10 = false;
  for (size_t i = 0; i < features.value.featureCount; ++i)
    hasRg11b10 |= features.value.features[i] == WGPUFeatureName_RG11B10UfloatRenderable;
  EXPECT_TRUE(hasRg11b10);
  wgpuSupportedFeaturesFreeMembers(features.value);

  Guarded<WGPUInstanceCapabilities> capabilities;
  ASSERT_EQ(wgpuGetInstanceCapabilities(&capabilities.value), WGPUStatus_Success);
  EXPECT_TRUE(capabilities.intact());
  EXPECT_EQ(capabilities.value.timedWaitAnyEnable, 1u);
}

TEST_F(GpuLayerTest, BufferRoundTripsThroughTheQueue) {
  WGPUBufferDescriptor desc = {};
  // CopySrc lets the contents be copied back out; CopyDst lets the queue write them.
  desc.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
  desc.size = 16;
  Handle<WGPUBuffer> buffer(wgpuDeviceCreateBuffer(ctx().device(), &desc));
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Writes 12 bytes at offset 4, filling bytes 4 to 15 of the 16-byte buffer. The read-back below
  // takes 10 of them from offset 4.
  wgpuQueueWriteBuffer(ctx().queue(), buffer.get(), 4, data, sizeof data);
  const auto back = gpu::readBuffer(ctx(), buffer.get(), 4, 10);
  ASSERT_EQ(back.size(), 10u);
  EXPECT_EQ(std::memcmp(back.data(), data, 10), 0);
}

// Finds the "VmRSS:" line of /proc/self/status. stol skips the spaces after the 6-character prefix
// and stops at " kB". The result is -1 when the line is absent.
long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Kilobytes handed back to the system after textures small enough to share the runtime's pooled
// heaps are drawn into (so their pages are resident), released, and followed by three frames, each
// optionally followed by a request to hand pooled memory back. Frees are deferred until the frames
// after the release have finished.
long returnedAfterRelease(gpu::GpuContext& context, bool reduceAfterEachFrame) {
  constexpr int kTextures = 16;
  // 512 × 512 texels × 8 bytes = 2 MiB, so 16 textures take 32768 kB.
  constexpr uint32_t kSide = 512;  // 2 MB each in rgba16float
  auto compiled = gpu::compileWgsl(context, kCoordinateProgram, "test.coordinates");
  EXPECT_TRUE(compiled.ok) << compiled.messages;
  // Pipelines are tied to a colour format, so the frame target gets its own pipeline.
  const auto pipeline = fullscreenPipeline(context, compiled.module.get(), "fs_constant",
                                           WGPUTextureFormat_RGBA16Float);
  gpu::HeadlessTarget frame(context, 4, 4);
  const auto framePipeline =
      fullscreenPipeline(context, compiled.module.get(), "fs_constant", frame.format());
  long drawn = 0;
  {
    // The textures live only in this block; the closing brace releases all of them after the
    // measurement.
    std::vector<std::unique_ptr<gpu::HeadlessTarget>> textures;
    for (int i = 0; i < kTextures; ++i) {
      textures.push_back(std::make_unique<gpu::HeadlessTarget>(context, kSide, kSide,
                                                               WGPUTextureFormat_RGBA16Float));
      drawFullscreen(context, pipeline.get(), textures.back()->view());
    }
    // Waiting for the queue makes sure the draws have touched every page before resident memory is
    // read.
    context.waitForQueue();
    drawn = residentKilobytes();
  }
  // Each frame is waited for, so the deferred frees can complete within these three frames.
  for (int i = 0; i < 3; ++i) {
    drawFullscreen(context, framePipeline.get(), frame.view());
    context.waitForQueue();
    if (reduceAfterEachFrame) {
      EXPECT_TRUE(gpu::reduceMemoryUsage(context.device()));
    }
  }
  // A positive result is the kilobytes that stopped being resident after the release.
  return drawn - residentKilobytes();
}

// Half of what the textures took, so unrelated allocations cannot decide the outcome.
constexpr long kMostOfTheTextures = 16 * 2 * 1024 / 2;

TEST_F(GpuLayerTest, PooledHeapsAreHandedBackOnRequest) {
  // With a reduceMemoryUsage request after each frame, at least 16384 kB must be returned.
  EXPECT_GE(returnedAfterRelease(ctx(), true), kMostOfTheTextures);
}

TEST(GpuDeviceWithOwnAllocations, ReleasedTexturesAreHandedBackWithoutARequest) {
  gpu::DeviceRequest request;
  // With ownAllocations set, the textures are expected to give their memory back when released,
  // with no reduce requests.
  request.ownAllocations = true;
  std::string error;
  const auto context = gpu::GpuContext::create(request, &error);
  ASSERT_TRUE(context) << error;
  EXPECT_GE(returnedAfterRelease(*context, false), kMostOfTheTextures);
}

}  // namespace
}  // namespace qd::test
