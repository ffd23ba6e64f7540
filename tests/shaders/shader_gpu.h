#pragma once
// Helpers for running the shader programs on the real device: pipelines built with the
// renderer's own layout table and creation helpers, a one-shot compute harness for evaluating
// helpers, and small float textures.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dezaz/gpu_objects.h"
#include "gpu/gpu_context.h"
#include "gpu/readback.h"
#include "shaders/program_table.h"

namespace qd::test {

// Binding kinds of layouts the renderer does not have: the compute harness's, and deliberately
// broken ones.
enum class Slot { Uniform, Texture, UnfilterableTexture, Sampler, ReadOnlyStorage, Storage };

struct SlotLayout {
  uint32_t binding;
  Slot kind;
  // Uniform buffers only.
  uint64_t minSize;
  WGPUShaderStage visibility;
};

// Bindings numbered explicitly, so gaps and the compute output binding can be expressed.
gpu::Handle<WGPUBindGroupLayout> makeBindGroupLayout(gpu::GpuContext& context,
                                                     std::string_view label,
                                                     std::span<const SlotLayout> slots);
gpu::Handle<WGPUPipelineLayout> makePipelineLayout(gpu::GpuContext& context,
                                                   WGPUBindGroupLayout layout);

using dezaz::Blend;
using dezaz::VertexInput;

struct PipelineShape {
  std::string_view label;
  shaders::Program program;
  WGPUTextureFormat format;
  Blend blend;
  WGPUCullMode cull;
  uint32_t samples;
  VertexInput input;
  std::string_view fragmentEntry = shaders::kFragmentEntry;
  // One pipeline-overridable constant, when named.
  std::string_view constantName = {};
  double constantValue = 0.0;
};

// The renderer's pipeline creation for a shape, with any module and layout (null: automatic).
gpu::Handle<WGPURenderPipeline> makeRenderPipeline(gpu::GpuContext& context,
                                                   WGPUShaderModule module,
                                                   WGPUPipelineLayout layout,
                                                   const PipelineShape& shape,
                                                   std::string_view vertexEntry);

// A program's pipeline as the renderer builds it: its own module (compiled clean), the
// renderer's group-0 layout for it, and the renderer's pipeline creation.
struct ProgramPipeline {
  gpu::Handle<WGPUShaderModule> module;
  gpu::Handle<WGPUBindGroupLayout> groupLayout;
  gpu::Handle<WGPUPipelineLayout> layout;
  gpu::Handle<WGPURenderPipeline> pipeline;
};
ProgramPipeline makeProgramPipeline(gpu::GpuContext& context, const PipelineShape& shape);

// Compiles and records a test failure (with the compiler's messages) on any error or warning.
gpu::Handle<WGPUShaderModule> compileClean(gpu::GpuContext& context, std::string_view source,
                                           std::string_view label);

// The renderer's buffer creation, with COPY_DST added and the size and contents padded to whole
// words; zero-filled when `data` is null.
gpu::Handle<WGPUBuffer> makeBuffer(gpu::GpuContext& context, WGPUBufferUsage usage,
                                   const void* data, uint64_t size);

struct ComputeInput {
  uint32_t binding;
  Slot kind;
  // Uniform and ReadOnlyStorage: the buffer's contents.
  std::vector<uint8_t> bytes;
  // Texture and Sampler: the resource bound.
  WGPUTextureView view = nullptr;
  WGPUSampler sampler = nullptr;
};

// Binding 15 of group 0 in every compute test: the words the entry point writes.
inline constexpr uint32_t kComputeOutputBinding = 15;
inline constexpr std::string_view kComputeOutputDeclaration =
    "\n@group(0) @binding(15) var<storage, read_write> qdOut: array<u32>;\n";

// Runs `qd_test_main` (workgroup size 1, one workgroup) and returns the output words.
std::vector<uint32_t> runCompute(gpu::GpuContext& context, std::string_view source,
                                 std::span<const ComputeInput> inputs, uint32_t outputWords);

template <typename T>
std::vector<uint8_t> bytesOf(const T& value) {
  const auto* begin = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(begin, begin + sizeof(T));
}

float asFloat(uint32_t word);
uint16_t floatToHalf(float value);
float halfToFloat(uint16_t bits);

// A 2-D Rgba16Float texture (filterable), one mip, sampled-and-copy usage, filled from
// rgba floats (row-major, four per texel; values must be exact in half precision).
gpu::Handle<WGPUTexture> makeHalfTexture(gpu::GpuContext& context, uint32_t width, uint32_t height,
                                         std::span<const float> rgba);
gpu::Handle<WGPUTextureView> defaultView(WGPUTexture texture);
// The renderer's screen-space sampler: clamp to edge, linear min/mag, nearest mip.
gpu::Handle<WGPUSampler> makeSceneSampler(gpu::GpuContext& context);

struct BindingResource {
  uint32_t binding;
  WGPUBuffer buffer = nullptr;
  WGPUTextureView view = nullptr;
  WGPUSampler sampler = nullptr;
};
gpu::Handle<WGPUBindGroup> makeBindGroup(gpu::GpuContext& context, WGPUBindGroupLayout layout,
                                         std::span<const BindingResource> resources);

// One draw into a single cleared target: the pipeline, its group-0 bind group (may be null) and
// the vertex buffer at slot 0 (null for programs without vertex input).
struct DrawCall {
  WGPURenderPipeline pipeline;
  WGPUBindGroup group = nullptr;
  WGPUBuffer vertices = nullptr;
  uint32_t vertexCount = 3;
  uint32_t instanceCount = 1;
  // Negative by default, so a texel the draw missed shows.
  WGPUColor clear = {-7.0, -7.0, -7.0, -7.0};
};
// Records the pass, submits it and waits for the queue.
void draw(gpu::GpuContext& context, WGPUTextureView target, const DrawCall& call);

// Draws three vertices (a fullscreen program) into the view and waits for the queue.
void drawFullscreen(gpu::GpuContext& context, WGPURenderPipeline pipeline, WGPUBindGroup group,
                    WGPUTextureView target);

// An RGBA32Float target's pixels as floats, four per texel, row-major.
std::vector<float> readFloatPixels(gpu::GpuContext& context, const gpu::HeadlessTarget& target);
// An RGBA16Float target's pixels widened to floats, four per texel, row-major.
std::vector<float> readHalfPixels(gpu::GpuContext& context, const gpu::HeadlessTarget& target);

}  // namespace qd::test
