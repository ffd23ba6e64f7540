#include "shader_gpu.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "gpu/shader.h"

namespace qd::test {

using gpu::Handle;
using gpu::toStringView;
using shaders::Program;

namespace {

constexpr WGPUShaderStage kV = WGPUShaderStage_Vertex;
constexpr WGPUShaderStage kF = WGPUShaderStage_Fragment;
constexpr WGPUShaderStage kVF = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;

constexpr SlotLayout kEnvBake[] = {{0, Slot::Uniform, 16, kF}};
constexpr SlotLayout kEnvBlur[] = {
    {0, Slot::Uniform, 32, kF}, {1, Slot::Texture, 0, kF}, {2, Slot::Sampler, 0, kF}};
constexpr SlotLayout kLight[] = {{0, Slot::Uniform, 144, kVF}};
constexpr SlotLayout kGlassBack[] = {{0, Slot::Uniform, 304, kVF},
                                     {1, Slot::Texture, 0, kF},
                                     {2, Slot::Texture, 0, kF},
                                     {3, Slot::Sampler, 0, kF}};
constexpr SlotLayout kCopyLinear[] = {{0, Slot::UnfilterableTexture, 0, kF}};
constexpr SlotLayout kGlassFront[] = {{0, Slot::Uniform, 304, kVF}, {1, Slot::Texture, 0, kF},
                                      {2, Slot::Sampler, 0, kF},    {3, Slot::Texture, 0, kF},
                                      {4, Slot::Texture, 0, kF},    {5, Slot::Sampler, 0, kF}};
constexpr SlotLayout kBloomExtract[] = {
    {0, Slot::Texture, 0, kF}, {1, Slot::Sampler, 0, kF}, {2, Slot::Uniform, 16, kVF}};
constexpr SlotLayout kBloomBlur[] = {
    {0, Slot::Texture, 0, kF}, {1, Slot::Sampler, 0, kF}, {2, Slot::Uniform, 128, kVF}};
constexpr SlotLayout kBloomComposite[] = {{0, Slot::Texture, 0, kF},
                                          {1, Slot::Texture, 0, kF},
                                          {2, Slot::Texture, 0, kF},
                                          {3, Slot::Sampler, 0, kF},
                                          {4, Slot::Uniform, 32, kVF}};
constexpr SlotLayout kParticleDownsample[] = {
    {0, Slot::Texture, 0, kF}, {1, Slot::Sampler, 0, kF}, {2, Slot::Uniform, 16, kVF}};
constexpr SlotLayout kPresent[] = {{0, Slot::Texture, 0, kF},
                                   {1, Slot::Texture, 0, kF},
                                   {2, Slot::Sampler, 0, kF},
                                   {3, Slot::Uniform, 16, kVF}};
constexpr SlotLayout kDust[] = {{0, Slot::Uniform, 128, kVF},
                                {1, Slot::Texture, 0, kF},
                                {2, Slot::Texture, 0, kF},
                                {3, Slot::Sampler, 0, kF}};

WGPUBlendState blendState(Blend blend) {
  WGPUBlendComponent component = {};
  component.operation = WGPUBlendOperation_Add;
  component.srcFactor = WGPUBlendFactor_One;
  component.dstFactor =
      blend == Blend::Additive ? WGPUBlendFactor_One : WGPUBlendFactor_OneMinusSrcAlpha;
  return {component, component};
}

}  // namespace

std::span<const SlotLayout> rendererLayout(Program program) {
  switch (program) {
    case Program::EnvBake:
      return kEnvBake;
    case Program::EnvBlur:
      return kEnvBlur;
    case Program::GlassBack:
      return kGlassBack;
    case Program::GlassFront:
      return kGlassFront;
    case Program::Light:
      return kLight;
    case Program::Dust:
      return kDust;
    case Program::CopyLinear:
      return kCopyLinear;
    case Program::BloomExtract:
      return kBloomExtract;
    case Program::BloomBlur:
    case Program::BloomBlurPaired:
      return kBloomBlur;
    case Program::BloomComposite:
      return kBloomComposite;
    case Program::ParticleDownsample:
      return kParticleDownsample;
    case Program::Present:
      return kPresent;
  }
  return {};
}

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
  WGPUPipelineLayoutDescriptor desc = {};
  desc.bindGroupLayoutCount = 1;
  desc.bindGroupLayouts = &layout;
  return Handle<WGPUPipelineLayout>(wgpuDeviceCreatePipelineLayout(context.device(), &desc));
}

Handle<WGPURenderPipeline> makeRenderPipeline(gpu::GpuContext& context, WGPUShaderModule module,
                                              WGPUPipelineLayout layout, const PipelineShape& shape,
                                              std::string_view vertexEntry) {
  static constexpr WGPUVertexAttribute kLightAttributes[] = {
      {nullptr, WGPUVertexFormat_Float32x2, 0, 0}, {nullptr, WGPUVertexFormat_Float32, 8, 3}};
  static constexpr WGPUVertexAttribute kGlassAttributes[] = {
      {nullptr, WGPUVertexFormat_Float32x3, 0, 0}, {nullptr, WGPUVertexFormat_Float32x3, 12, 1}};
  WGPUVertexBufferLayout vertexLayout = {};
  vertexLayout.stepMode = WGPUVertexStepMode_Vertex;
  if (shape.input == VertexInput::Light) {
    vertexLayout.arrayStride = 12;
    vertexLayout.attributeCount = 2;
    vertexLayout.attributes = kLightAttributes;
  } else if (shape.input == VertexInput::Glass) {
    vertexLayout.arrayStride = 24;
    vertexLayout.attributeCount = 2;
    vertexLayout.attributes = kGlassAttributes;
  }

  const WGPUBlendState blend = blendState(shape.blend);
  WGPUColorTargetState target = {};
  target.format = shape.format;
  target.blend = shape.blend == Blend::None ? nullptr : &blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = {};
  fragment.module = module;
  fragment.entryPoint = toStringView(shaders::kFragmentEntry);
  fragment.targetCount = 1;
  fragment.targets = &target;

  WGPURenderPipelineDescriptor desc = {};
  desc.label = toStringView(shape.label);
  desc.layout = layout;
  desc.vertex.module = module;
  desc.vertex.entryPoint = toStringView(vertexEntry);
  desc.vertex.bufferCount = shape.input == VertexInput::None ? 0 : 1;
  desc.vertex.buffers = shape.input == VertexInput::None ? nullptr : &vertexLayout;
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.frontFace = WGPUFrontFace_CCW;
  desc.primitive.cullMode = shape.cull;
  desc.multisample.count = shape.samples;
  desc.multisample.mask = 0xFFFFFFFFu;
  desc.fragment = &fragment;
  return Handle<WGPURenderPipeline>(wgpuDeviceCreateRenderPipeline(context.device(), &desc));
}

Handle<WGPUShaderModule> compileClean(gpu::GpuContext& context, std::string_view source,
                                      std::string_view label) {
  gpu::ShaderCompileResult result = gpu::compileWgsl(context, source, label);
  EXPECT_TRUE(result.ok) << label << "\n" << result.messages;
  EXPECT_EQ(result.warningCount, 0) << label << "\n" << result.messages;
  return std::move(result.module);
}

Handle<WGPUBuffer> makeBuffer(gpu::GpuContext& context, WGPUBufferUsage usage, const void* data,
                              uint64_t size) {
  WGPUBufferDescriptor desc = {};
  desc.usage = usage | WGPUBufferUsage_CopyDst;
  desc.size = (size + 3) & ~uint64_t{3};
  Handle<WGPUBuffer> buffer(wgpuDeviceCreateBuffer(context.device(), &desc));
  if (data != nullptr && size > 0) {
    std::vector<uint8_t> padded(desc.size, 0);
    std::memcpy(padded.data(), data, size);
    wgpuQueueWriteBuffer(context.queue(), buffer.get(), 0, padded.data(), padded.size());
  }
  return buffer;
}

std::vector<uint32_t> runCompute(gpu::GpuContext& context, std::string_view source,
                                 std::span<const ComputeInput> inputs, uint32_t outputWords) {
  Handle<WGPUShaderModule> module = compileClean(context, source, "qd.test.compute");
  if (!module) return {};

  std::vector<Handle<WGPUBuffer>> buffers;
  std::vector<BindingResource> resources;
  for (const ComputeInput& input : inputs) {
    if (input.kind == Slot::Uniform || input.kind == Slot::ReadOnlyStorage) {
      const WGPUBufferUsage usage =
          input.kind == Slot::Uniform ? WGPUBufferUsage_Uniform : WGPUBufferUsage_Storage;
      buffers.push_back(makeBuffer(context, usage, input.bytes.data(), input.bytes.size()));
      resources.push_back({input.binding, buffers.back().get()});
    } else {
      resources.push_back({input.binding, nullptr, input.view, input.sampler});
    }
  }
  const uint64_t outputSize = uint64_t{outputWords} * 4;
  Handle<WGPUBuffer> output =
      makeBuffer(context, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, nullptr, outputSize);
  resources.push_back({kComputeOutputBinding, output.get()});

  // The output is a read-write storage binding, which the renderer's slot kinds lack.
  Handle<WGPUBindGroupLayout> layout;
  {
    std::vector<WGPUBindGroupLayoutEntry> all(inputs.size() + 1);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      all[i] = {};
      all[i].binding = inputs[i].binding;
      all[i].visibility = WGPUShaderStage_Compute;
      switch (inputs[i].kind) {
        case Slot::Uniform:
          all[i].buffer.type = WGPUBufferBindingType_Uniform;
          break;
        case Slot::ReadOnlyStorage:
          all[i].buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
          break;
        case Slot::Texture:
        case Slot::UnfilterableTexture:
          all[i].texture.sampleType = inputs[i].kind == Slot::Texture
                                          ? WGPUTextureSampleType_Float
                                          : WGPUTextureSampleType_UnfilterableFloat;
          all[i].texture.viewDimension = WGPUTextureViewDimension_2D;
          break;
        case Slot::Sampler:
          all[i].sampler.type = WGPUSamplerBindingType_Filtering;
          break;
      }
    }
    all.back() = {};
    all.back().binding = kComputeOutputBinding;
    all.back().visibility = WGPUShaderStage_Compute;
    all.back().buffer.type = WGPUBufferBindingType_Storage;
    WGPUBindGroupLayoutDescriptor desc = {};
    desc.entryCount = all.size();
    desc.entries = all.data();
    layout = Handle<WGPUBindGroupLayout>(wgpuDeviceCreateBindGroupLayout(context.device(), &desc));
  }
  Handle<WGPUPipelineLayout> pipelineLayout = makePipelineLayout(context, layout.get());
  WGPUComputePipelineDescriptor desc = {};
  desc.layout = pipelineLayout.get();
  desc.compute.module = module.get();
  desc.compute.entryPoint = toStringView("qd_test_main");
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
  EXPECT_EQ(bits & 0x1fffu, 0u) << value << " is not exact in half precision";
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) |
                               ((bits >> 13) & 0x3ffu));
}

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

Handle<WGPUTexture> makeHalfTexture(gpu::GpuContext& context, uint32_t width, uint32_t height,
                                    std::span<const float> rgba) {
  WGPUTextureDescriptor desc = {};
  desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width, height, 1};
  desc.format = WGPUTextureFormat_RGBA16Float;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  Handle<WGPUTexture> texture(wgpuDeviceCreateTexture(context.device(), &desc));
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
  return Handle<WGPUTextureView>(wgpuTextureCreateView(texture, nullptr));
}

Handle<WGPUSampler> makeSceneSampler(gpu::GpuContext& context) {
  WGPUSamplerDescriptor desc = {};
  desc.addressModeU = WGPUAddressMode_ClampToEdge;
  desc.addressModeV = WGPUAddressMode_ClampToEdge;
  desc.addressModeW = WGPUAddressMode_ClampToEdge;
  desc.magFilter = WGPUFilterMode_Linear;
  desc.minFilter = WGPUFilterMode_Linear;
  desc.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  desc.lodMinClamp = 0.0f;
  desc.lodMaxClamp = 32.0f;
  desc.maxAnisotropy = 1;
  return Handle<WGPUSampler>(wgpuDeviceCreateSampler(context.device(), &desc));
}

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

void drawFullscreen(gpu::GpuContext& context, WGPURenderPipeline pipeline, WGPUBindGroup group,
                    WGPUTextureView target) {
  WGPURenderPassColorAttachment color = {};
  color.view = target;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {-7.0, -7.0, -7.0, -7.0};
  WGPURenderPassDescriptor desc = {};
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &color;
  Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
  Handle<WGPURenderPassEncoder> pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &desc));
  wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
  if (group != nullptr) wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group, 0, nullptr);
  wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
  Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(context.queue(), 1, list);
  context.waitForQueue();
}

std::vector<float> readFloatPixels(gpu::GpuContext& context, const gpu::HeadlessTarget& target) {
  const std::vector<uint8_t> bytes = target.readPixels(context);
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

}  // namespace qd::test
