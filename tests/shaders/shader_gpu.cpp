/*
 * These are helpers for GPU shader tests. They build bind group layouts, pipelines, buffers,
 * textures and bind groups from compact descriptions, run a one-workgroup compute shader and read
 * its output back, and draw into a target and read the pixels back as floats. Render pipelines go
 * through dezaz::makeRenderPipeline from a PipelineShape, and every module is compiled through
 * compileClean, which records a failure on errors or warnings. runCompute chains these steps:
 * compile, upload inputs, build the layout with the output binding appended, create the pipeline
 * inside a validation scope, bind, dispatch and read back. floatToHalf and halfToFloat back
 * makeHalfTexture and readHalfPixels.
 */
#include "shader_gpu.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "dezaz/bind_group_layouts.h"
#include "dezaz/environment_bake.h"
#include "gpu/shader.h"
#include "shaders/programs.h"

namespace qd::test {

using gpu::Handle;
using gpu::toStringView;
using shaders::Program;

// Each entry is zeroed first, so the buffer, texture and sampler members a slot does not use stay
// unset. Only uniform slots get a minBindingSize; storage buffers get none. Textures are always 2D
// float, filterable or not by kind, and samplers are always filtering. No error scope is opened
// here, so errors land in the caller's scope.
Handle<WGPUBindGroupLayout> makeBindGroupLayout(gpu::GpuContext& context, std::string_view label,
                                                std::span<const SlotLayout> slots) {
  std::vector<WGPUBindGroupLayoutEntry> entries(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    WGPUBindGroupLayoutEntry& e = entries[i];
    e = {};
    e.binding = slots[i].binding;
    e.visibility = slots[i].visibility;
    switch (slots[i].kind) {
      case Slot::Uniform:
        e.buffer.type = WGPUBufferBindingType_Uniform;
        e.buffer.minBindingSize = slots[i].minSize;
        break;
      case Slot::ReadOnlyStorage:
        e.buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
        break;
      case Slot::Storage:
        e.buffer.type = WGPUBufferBindingType_Storage;
        break;
      case Slot::Texture:
      case Slot::UnfilterableTexture:
        e.texture.sampleType = slots[i].kind == Slot::Texture
                                   ? WGPUTextureSampleType_Float
                                   : WGPUTextureSampleType_UnfilterableFloat;
        e.texture.viewDimension = WGPUTextureViewDimension_2D;
        break;
      case Slot::Sampler:
        e.sampler.type = WGPUSamplerBindingType_Filtering;
        break;
    }
  }
  WGPUBindGroupLayoutDescriptor desc = {};
  desc.label = toStringView(label);
  desc.entryCount = entries.size();
  desc.entries = entries.data();
  return Handle<WGPUBindGroupLayout>(wgpuDeviceCreateBindGroupLayout(context.device(), &desc));
}

Handle<WGPUPipelineLayout> makePipelineLayout(gpu::GpuContext& context,
                                              WGPUBindGroupLayout layout) {
  return dezaz::makePipelineLayout(context.device(), "qd.test.pipeline_layout", layout);
}

// The shape's fields are copied into PipelineSpec in positional order, plus its fragment entry and
// optional override constant. The vertex entry is passed separately because it comes from the
// program's text record, not from the shape.
Handle<WGPURenderPipeline> makeRenderPipeline(gpu::GpuContext& context, WGPUShaderModule module,
                                              WGPUPipelineLayout layout, const PipelineShape& shape,
                                              std::string_view vertexEntry) {
  dezaz::PipelineSpec pipeline = {module,        vertexEntry, shape.input,
                                  shape.format,  shape.blend, shape.cull,
                                  shape.samples, layout,      shape.fragmentEntry};
  pipeline.constantName = shape.constantName;
  pipeline.constantValue = shape.constantValue;
  return dezaz::makeRenderPipeline(context.device(), shape.label, pipeline);
}

// No error scope is used, and handles are returned even if null. The returned struct owns the
// module, both layouts and the pipeline, so they live exactly as long as it does.
ProgramPipeline makeProgramPipeline(gpu::GpuContext& context, const PipelineShape& shape) {
  const shaders::ProgramText& p = shaders::program(shape.program);
  ProgramPipeline built;
  built.module = compileClean(context, p.text, p.label);
  built.groupLayout = dezaz::makeBindGroupLayout(context.device(), dezaz::layoutFor(shape.program));
  built.layout = dezaz::makePipelineLayout(context.device(), shape.label, built.groupLayout.get());
  built.pipeline =
      makeRenderPipeline(context, built.module.get(), built.layout.get(), shape, p.vertexEntry);
  return built;
}

// errorCount is not checked because ok already covers errors. The module is moved out even when ok
// is false, so callers must test it.
Handle<WGPUShaderModule> compileClean(gpu::GpuContext& context, std::string_view source,
                                      std::string_view label) {
  gpu::ShaderCompileResult result = gpu::compileWgsl(context, source, label);
  EXPECT_TRUE(result.ok) << label << "\n" << result.messages;
  EXPECT_EQ(result.warningCount, 0) << label << "\n" << result.messages;
  return std::move(result.module);
}

Handle<WGPUBuffer> makeBuffer(gpu::GpuContext& context, WGPUBufferUsage usage, const void* data,
                              uint64_t size) {
  // Rounds up to a multiple of 4: size 5 gives (5+3)&~3 = 8, and size 8 stays 8. The copied bytes
  // are zero-padded to that length.
  const uint64_t padded = (size + 3) & ~uint64_t{3};
  std::vector<uint8_t> contents;
  if (data != nullptr && size > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    contents.assign(bytes, bytes + size);
    contents.resize(padded, 0);
  }
  // CopyDst is always added. With no data or a zero size, nullptr is passed, so the buffer is made
  // without initial contents.
  return dezaz::makeBuffer(context.device(), "qd.test.buffer", padded,
                           usage | WGPUBufferUsage_CopyDst,
                           contents.empty() ? nullptr : contents.data());
}

// The source must declare entry point qd_test_main and bind its output at kComputeOutputBinding in
// group 0. Uniform inputs get uniform buffers, and both storage kinds get storage buffers; other
// inputs pass their view and sampler through. An empty vector is returned if compiling or creating
// the pipeline fails.
std::vector<uint32_t> runCompute(gpu::GpuContext& context, std::string_view source,
                                 std::span<const ComputeInput> inputs, uint32_t outputWords) {
  Handle<WGPUShaderModule> module = compileClean(context, source, "qd.test.compute");
  if (!module) return {};

  std::vector<Handle<WGPUBuffer>> buffers;
  std::vector<BindingResource> resources;
  for (const ComputeInput& input : inputs) {
    if (input.kind == Slot::Uniform || input.kind == Slot::ReadOnlyStorage ||
        input.kind == Slot::Storage) {
      const WGPUBufferUsage usage =
          input.kind == Slot::Uniform ? WGPUBufferUsage_Uniform : WGPUBufferUsage_Storage;
      buffers.push_back(makeBuffer(context, usage, input.bytes.data(), input.bytes.size()));
      resources.push_back({input.binding, buffers.back().get()});
    } else {
      resources.push_back({input.binding, nullptr, input.view, input.sampler});
    }
  }
  // Widened before multiplying so a large word count cannot overflow 32 bits; for example, 16
  // words give 64 bytes.
  const uint64_t outputSize = uint64_t{outputWords} * 4;
  Handle<WGPUBuffer> output =
      makeBuffer(context, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, nullptr, outputSize);
  resources.push_back({kComputeOutputBinding, output.get()});

  // Slots mirror the inputs in order with minSize 0, so uniform inputs carry no minimum binding
  // size.
  std::vector<SlotLayout> slots;
  for (const ComputeInput& input : inputs) {
    slots.push_back({input.binding, input.kind, 0, WGPUShaderStage_Compute});
  }
  slots.push_back({kComputeOutputBinding, Slot::Storage, 0, WGPUShaderStage_Compute});
  Handle<WGPUBindGroupLayout> layout = makeBindGroupLayout(context, "qd.test.compute", slots);
  Handle<WGPUPipelineLayout> pipelineLayout = makePipelineLayout(context, layout.get());
  WGPUComputePipelineDescriptor desc = {};
  desc.layout = pipelineLayout.get();
  desc.compute.module = module.get();
  desc.compute.entryPoint = toStringView("qd_test_main");
  // Only compute pipeline creation is inside this scope; errors from the layouts or the bind group
  // are not caught here.
  context.pushErrorScope(WGPUErrorFilter_Validation);
  Handle<WGPUComputePipeline> pipeline(wgpuDeviceCreateComputePipeline(context.device(), &desc));
  if (auto error = context.popErrorScope()) {
    ADD_FAILURE() << *error;
    return {};
  }
  Handle<WGPUBindGroup> group = makeBindGroup(context, layout.get(), resources);

  Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
  Handle<WGPUComputePassEncoder> pass(wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
  wgpuComputePassEncoderSetPipeline(pass.get(), pipeline.get());
  wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
  wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
  wgpuComputePassEncoderEnd(pass.get());
  Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(context.queue(), 1, list);

  const std::vector<uint8_t> bytes = gpu::readBuffer(context, output.get(), 0, outputSize);
  std::vector<uint32_t> words(outputWords);
  // At most outputSize bytes are copied; if the readback is shorter, the remaining words stay
  // zero.
  std::memcpy(words.data(), bytes.data(), std::min<std::size_t>(bytes.size(), outputSize));
  return words;
}

float asFloat(uint32_t word) {
  return std::bit_cast<float>(word);
}

uint16_t floatToHalf(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  if ((bits & 0x7fffffffu) == 0) return static_cast<uint16_t>(sign);
  const int exponent = static_cast<int>((bits >> 23) & 0xffu) - 127 + 15;
  EXPECT_GT(exponent, 0) << value << " is not a normal half";
  EXPECT_LT(exponent, 31) << value << " is not a normal half";
  // The 13 mantissa bits that half precision drops must all be zero for the conversion to be
  // exact.
  EXPECT_EQ(bits & 0x1fffu, 0u) << value << " is not exact in half precision";
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) |
                               ((bits >> 13) & 0x3ffu));
}

// Exponent 0 is a subnormal equal to mantissa × 2^-24, so 0x0001 gives 2^-24. Exponent 31 maps to
// infinity or NaN with the mantissa kept. A normal value is rebiased, so 0x3C00 goes from exponent
// 15 to 127 and gives 1.0f.
float halfToFloat(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1fu;
  const uint32_t mantissa = h & 0x3ffu;
  if (exponent == 0) {
    const float magnitude = static_cast<float>(mantissa) / 16777216.0f;  // 2^-24 per step
    return sign ? -magnitude : magnitude;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent - 15 + 127) << 23) | (mantissa << 13));
}

// rgba holds four floats per texel, row by row, and each is converted with floatToHalf. The row
// pitch is width × 4 channels × 2 bytes, so width 3 gives 24.
Handle<WGPUTexture> makeHalfTexture(gpu::GpuContext& context, uint32_t width, uint32_t height,
                                    std::span<const float> rgba) {
  Handle<WGPUTexture> texture =
      dezaz::makeTexture(context.device(), "qd.test.half_texture",
                         {width, height, WGPUTextureFormat_RGBA16Float,
                          WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst});
  std::vector<uint16_t> halves(rgba.size());
  for (std::size_t i = 0; i < rgba.size(); ++i) halves[i] = floatToHalf(rgba[i]);
  WGPUTexelCopyTextureInfo destination = {};
  destination.texture = texture.get();
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout = {};
  layout.bytesPerRow = width * 8;
  layout.rowsPerImage = height;
  const WGPUExtent3D extent = {width, height, 1};
  wgpuQueueWriteTexture(context.queue(), &destination, halves.data(), halves.size() * 2, &layout,
                        &extent);
  return texture;
}

Handle<WGPUTextureView> defaultView(WGPUTexture texture) {
  return dezaz::makeView(texture);
}

Handle<WGPUSampler> makeSceneSampler(gpu::GpuContext& context) {
  return Handle<WGPUSampler>(dezaz::createSceneSampler(context.device()));
}

// A buffer entry binds the buffer's whole size through wgpuBufferGetSize. Texture and sampler
// entries get a null buffer and size 0, and their view and sampler are passed as given.
Handle<WGPUBindGroup> makeBindGroup(gpu::GpuContext& context, WGPUBindGroupLayout layout,
                                    std::span<const BindingResource> resources) {
  std::vector<WGPUBindGroupEntry> entries(resources.size());
  for (std::size_t i = 0; i < resources.size(); ++i) {
    entries[i] = {};
    entries[i].binding = resources[i].binding;
    entries[i].buffer = resources[i].buffer;
    entries[i].size = resources[i].buffer ? wgpuBufferGetSize(resources[i].buffer) : 0;
    entries[i].textureView = resources[i].view;
    entries[i].sampler = resources[i].sampler;
  }
  WGPUBindGroupDescriptor desc = {};
  desc.layout = layout;
  desc.entryCount = entries.size();
  desc.entries = entries.data();
  return Handle<WGPUBindGroup>(wgpuDeviceCreateBindGroup(context.device(), &desc));
}

// Each call uses its own encoder and submit and clears the target to call.clear first. The bind
// group (group 0) and the vertex buffer (slot 0, whole size) are set only when given. waitForQueue
// lets the caller read the target right after this returns.
void draw(gpu::GpuContext& context, WGPUTextureView target, const DrawCall& call) {
  WGPURenderPassColorAttachment color = {};
  color.view = target;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = call.clear;
  WGPURenderPassDescriptor desc = {};
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &color;
  Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
  Handle<WGPURenderPassEncoder> pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &desc));
  wgpuRenderPassEncoderSetPipeline(pass.get(), call.pipeline);
  if (call.group != nullptr) {
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, call.group, 0, nullptr);
  }
  if (call.vertices != nullptr) {
    wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, call.vertices, 0, WGPU_WHOLE_SIZE);
  }
  wgpuRenderPassEncoderDraw(pass.get(), call.vertexCount, call.instanceCount, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
  Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(context.queue(), 1, list);
  context.waitForQueue();
}

// Every DrawCall field except pipeline and group keeps its default, including vertex count,
// instance count and clear colour.
void drawFullscreen(gpu::GpuContext& context, WGPURenderPipeline pipeline, WGPUBindGroup group,
                    WGPUTextureView target) {
  draw(context, target, {pipeline, group});
}

// Treats every 4 bytes as one 32-bit float channel; any trailing bytes short of 4 are dropped.
std::vector<float> readFloatPixels(gpu::GpuContext& context, const gpu::HeadlessTarget& target) {
  const std::vector<uint8_t> bytes = target.readPixels(context);
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

// Treats every 2 bytes as one half channel and widens each through halfToFloat.
std::vector<float> readHalfPixels(gpu::GpuContext& context, const gpu::HeadlessTarget& target) {
  const std::vector<uint8_t> bytes = target.readPixels(context);
  std::vector<float> floats(bytes.size() / 2);
  for (std::size_t i = 0; i < floats.size(); ++i) {
    uint16_t half;
    std::memcpy(&half, &bytes[i * 2], 2);
    floats[i] = halfToFloat(half);
  }
  return floats;
}

}  // namespace qd::test
