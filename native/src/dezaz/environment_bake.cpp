#include "dezaz/environment_bake.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "gpu/gpu_context.h"
#include "gpu/handle.h"
#include "shaders/programs.h"
#include "shaders/uniforms.h"

namespace qd::dezaz {
namespace {

using gpu::Handle;
using gpu::toStringView;

constexpr uint32_t kBlurredLevels = kEnvironmentMipLevels - 1;
// Tuned: the blur's tap spacing in texels of the level being written. With the 2:1 downsample
// before it, each level ends up about twice as soft as the one above.
constexpr float kBlurRadius = 1.15f;
// Every bake target is cleared to opaque black first; the fullscreen draw overwrites all of it,
// so a texel still holding this colour means a draw went missing.
constexpr WGPUColor kBakeClearColour = {0.0, 0.0, 0.0, 1.0};
constexpr uint64_t kBakeUniformBytes = 16;

// The blur program's block is 24 bytes; its buffer and binding are 32, the tail left zero.
struct BlurUniformBuffer {
  shaders::Blur blur;
  std::array<float, 2> padding{};
};
static_assert(sizeof(BlurUniformBuffer) == 32);
static_assert(offsetof(BlurUniformBuffer, padding) == 24);

// One halving step of the mip chain: the horizontal pass downsamples the larger source while
// it blurs, the vertical pass finishes the level, and its texture is copied into the studio.
struct BlurLevel {
  Handle<WGPUTexture> horizontal;
  Handle<WGPUTexture> vertical;
  Handle<WGPUTextureView> horizontalView;
  Handle<WGPUTextureView> verticalView;
  Handle<WGPUBuffer> horizontalUniforms;
  Handle<WGPUBuffer> verticalUniforms;
  Handle<WGPUBindGroup> horizontalBindGroup;
  Handle<WGPUBindGroup> verticalBindGroup;
};

Handle<WGPUShaderModule> createModule(WGPUDevice device, shaders::Program id) {
  const shaders::ProgramText& program = shaders::program(id);
  WGPUShaderSourceWGSL wgsl = {};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = toStringView(program.text);
  WGPUShaderModuleDescriptor desc = {};
  desc.nextInChain = &wgsl.chain;
  desc.label = toStringView(program.label);
  return Handle<WGPUShaderModule>(wgpuDeviceCreateShaderModule(device, &desc));
}

WGPUBindGroupLayoutEntry uniformEntry(uint32_t binding, uint64_t minBindingSize) {
  WGPUBindGroupLayoutEntry entry = {};
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.buffer.type = WGPUBufferBindingType_Uniform;
  entry.buffer.minBindingSize = minBindingSize;
  return entry;
}

WGPUBindGroupLayoutEntry textureEntry(uint32_t binding) {
  WGPUBindGroupLayoutEntry entry = {};
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.texture.sampleType = WGPUTextureSampleType_Float;
  entry.texture.viewDimension = WGPUTextureViewDimension_2D;
  return entry;
}

WGPUBindGroupLayoutEntry samplerEntry(uint32_t binding) {
  WGPUBindGroupLayoutEntry entry = {};
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.sampler.type = WGPUSamplerBindingType_Filtering;
  return entry;
}

Handle<WGPUBindGroupLayout> createBindGroupLayout(
    WGPUDevice device, std::string_view label, std::span<const WGPUBindGroupLayoutEntry> entries) {
  WGPUBindGroupLayoutDescriptor desc = {};
  desc.label = toStringView(label);
  desc.entryCount = entries.size();
  desc.entries = entries.data();
  return Handle<WGPUBindGroupLayout>(wgpuDeviceCreateBindGroupLayout(device, &desc));
}

Handle<WGPUPipelineLayout> createPipelineLayout(WGPUDevice device, std::string_view label,
                                                WGPUBindGroupLayout bindGroupLayout) {
  WGPUPipelineLayoutDescriptor desc = {};
  desc.label = toStringView(label);
  desc.bindGroupLayoutCount = 1;
  desc.bindGroupLayouts = &bindGroupLayout;
  return Handle<WGPUPipelineLayout>(wgpuDeviceCreatePipelineLayout(device, &desc));
}

// Fullscreen triangle into one HDR target, no blending, one sample.
Handle<WGPURenderPipeline> createFullscreenPipeline(WGPUDevice device, std::string_view label,
                                                    shaders::Program id, WGPUShaderModule module,
                                                    WGPUPipelineLayout layout) {
  const shaders::ProgramText& program = shaders::program(id);
  WGPUColorTargetState target = {};
  target.format = kHdrFormat;
  target.blend = nullptr;
  target.writeMask = WGPUColorWriteMask_All;

  WGPUFragmentState fragment = {};
  fragment.module = module;
  fragment.entryPoint = toStringView(program.fragmentEntry);
  fragment.targetCount = 1;
  fragment.targets = &target;

  WGPURenderPipelineDescriptor desc = {};
  desc.label = toStringView(label);
  desc.layout = layout;
  desc.vertex.module = module;
  desc.vertex.entryPoint = toStringView(program.vertexEntry);
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  desc.primitive.frontFace = WGPUFrontFace_CCW;
  desc.primitive.cullMode = WGPUCullMode_None;
  desc.multisample.count = 1;
  desc.multisample.mask = ~0u;
  desc.multisample.alphaToCoverageEnabled = false;
  desc.fragment = &fragment;
  return Handle<WGPURenderPipeline>(wgpuDeviceCreateRenderPipeline(device, &desc));
}

Handle<WGPUTexture> createTarget(WGPUDevice device, std::string_view label, uint32_t width,
                                 uint32_t height, WGPUTextureUsage usage) {
  WGPUTextureDescriptor desc = {};
  desc.label = toStringView(label);
  desc.usage = usage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width, height, 1};
  desc.format = kHdrFormat;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  return Handle<WGPUTexture>(wgpuDeviceCreateTexture(device, &desc));
}

Handle<WGPUTextureView> createDefaultView(WGPUTexture texture) {
  return Handle<WGPUTextureView>(wgpuTextureCreateView(texture, nullptr));
}

Handle<WGPUBuffer> createUniformBuffer(WGPUDevice device, std::string_view label, uint64_t size,
                                       const void* contents) {
  WGPUBufferDescriptor desc = {};
  desc.label = toStringView(label);
  desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  desc.size = size;
  desc.mappedAtCreation = contents != nullptr;
  Handle<WGPUBuffer> buffer(wgpuDeviceCreateBuffer(device, &desc));
  if (contents != nullptr) {
    std::memcpy(wgpuBufferGetMappedRange(buffer.get(), 0, size_t(size)), contents, size_t(size));
    wgpuBufferUnmap(buffer.get());
  }
  return buffer;
}

Handle<WGPUBuffer> createBlurUniforms(WGPUDevice device, std::string_view label, uint32_t width,
                                      uint32_t height, shaders::Vec2 direction,
                                      float equirectCompensation) {
  BlurUniformBuffer contents;
  contents.blur.texel = {1.0f / float(width), 1.0f / float(height)};
  contents.blur.direction = direction;
  contents.blur.radius = kBlurRadius;
  contents.blur.equirectCompensation = equirectCompensation;
  return createUniformBuffer(device, label, sizeof(contents), &contents);
}

Handle<WGPUBindGroup> createBlurBindGroup(WGPUDevice device, std::string_view label,
                                          WGPUBindGroupLayout layout, WGPUBuffer uniforms,
                                          WGPUTextureView source, WGPUSampler sampler) {
  std::array<WGPUBindGroupEntry, 3> entries = {};
  entries[0].binding = 0;
  entries[0].buffer = uniforms;
  entries[0].size = WGPU_WHOLE_SIZE;
  entries[1].binding = 1;
  entries[1].textureView = source;
  entries[2].binding = 2;
  entries[2].sampler = sampler;
  WGPUBindGroupDescriptor desc = {};
  desc.label = toStringView(label);
  desc.layout = layout;
  desc.entryCount = entries.size();
  desc.entries = entries.data();
  return Handle<WGPUBindGroup>(wgpuDeviceCreateBindGroup(device, &desc));
}

void encodeFullscreenPass(WGPUCommandEncoder encoder, std::string_view label,
                          WGPUTextureView target, WGPURenderPipeline pipeline,
                          WGPUBindGroup bindGroup) {
  WGPURenderPassColorAttachment attachment = {};
  attachment.view = target;
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = kBakeClearColour;
  WGPURenderPassDescriptor desc = {};
  desc.label = toStringView(label);
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &attachment;
  Handle<WGPURenderPassEncoder> pass(wgpuCommandEncoderBeginRenderPass(encoder, &desc));
  wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bindGroup, 0, nullptr);
  wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
}

void encodeCopyToStudio(WGPUCommandEncoder encoder, WGPUTexture source, WGPUTexture studio,
                        uint32_t mipLevel, uint32_t width, uint32_t height) {
  WGPUTexelCopyTextureInfo from = {};
  from.texture = source;
  from.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyTextureInfo to = {};
  to.texture = studio;
  to.mipLevel = mipLevel;
  to.aspect = WGPUTextureAspect_All;
  const WGPUExtent3D extent = {width, height, 1};
  wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &extent);
}

// Bilinear within a level, clamped in v and w, no comparison, no anisotropy.
WGPUSampler createLinearSampler(WGPUDevice device, std::string_view label, WGPUAddressMode addressU,
                                WGPUMipmapFilterMode mipmapFilter) {
  WGPUSamplerDescriptor desc = {};
  desc.label = toStringView(label);
  desc.addressModeU = addressU;
  desc.addressModeV = WGPUAddressMode_ClampToEdge;
  desc.addressModeW = WGPUAddressMode_ClampToEdge;
  desc.magFilter = WGPUFilterMode_Linear;
  desc.minFilter = WGPUFilterMode_Linear;
  desc.mipmapFilter = mipmapFilter;
  desc.lodMinClamp = 0.0f;
  desc.lodMaxClamp = 32.0f;
  desc.compare = WGPUCompareFunction_Undefined;
  desc.maxAnisotropy = 1;
  return wgpuDeviceCreateSampler(device, &desc);
}

}  // namespace

WGPUSampler createSceneSampler(WGPUDevice device) {
  return createLinearSampler(device, "dezaz.scene_sampler", WGPUAddressMode_ClampToEdge,
                             WGPUMipmapFilterMode_Nearest);
}

WGPUSampler createEnvironmentSampler(WGPUDevice device) {
  return createLinearSampler(device, "dezaz.env_sampler", WGPUAddressMode_Repeat,
                             WGPUMipmapFilterMode_Linear);
}

WGPUTexture createStudioTexture(WGPUDevice device, WGPUTextureUsage extraUsage) {
  WGPUTextureDescriptor desc = {};
  desc.label = toStringView("dezaz.environment_studio");
  desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding | extraUsage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {kEnvironmentWidth, kEnvironmentHeight, 1};
  desc.format = kHdrFormat;
  desc.mipLevelCount = kEnvironmentMipLevels;
  desc.sampleCount = 1;
  return wgpuDeviceCreateTexture(device, &desc);
}

void bakeEnvironment(WGPUDevice device, WGPUQueue queue, WGPUTexture studio,
                     WGPUSampler environmentSampler) {
  auto bakeModule = createModule(device, shaders::Program::EnvBake);
  auto blurModule = createModule(device, shaders::Program::EnvBlur);

  const std::array bakeEntries = {uniformEntry(0, kBakeUniformBytes)};
  auto bakeBindGroupLayout = createBindGroupLayout(device, "dezaz.env_bake_bgl", bakeEntries);
  const std::array blurEntries = {uniformEntry(0, sizeof(BlurUniformBuffer)), textureEntry(1),
                                  samplerEntry(2)};
  auto blurBindGroupLayout = createBindGroupLayout(device, "dezaz.env_blur_bgl", blurEntries);

  auto bakePipelineLayout =
      createPipelineLayout(device, "dezaz.env_bake_pl", bakeBindGroupLayout.get());
  auto blurPipelineLayout =
      createPipelineLayout(device, "dezaz.env_blur_pl", blurBindGroupLayout.get());

  auto bakePipeline = createFullscreenPipeline(device, "dezaz.env_bake", shaders::Program::EnvBake,
                                               bakeModule.get(), bakePipelineLayout.get());
  auto blurPipeline = createFullscreenPipeline(device, "dezaz.env_blur", shaders::Program::EnvBlur,
                                               blurModule.get(), blurPipelineLayout.get());

  // All zero: the reserved debug switch stays off, so the studio itself is baked.
  auto bakeUniforms = createUniformBuffer(device, "dezaz.env_bake_ub", kBakeUniformBytes, nullptr);
  WGPUBindGroupEntry bakeUniformBinding = {};
  bakeUniformBinding.binding = 0;
  bakeUniformBinding.buffer = bakeUniforms.get();
  bakeUniformBinding.size = WGPU_WHOLE_SIZE;
  WGPUBindGroupDescriptor bakeBindGroupDesc = {};
  bakeBindGroupDesc.label = toStringView("dezaz.env_bake_bg");
  bakeBindGroupDesc.layout = bakeBindGroupLayout.get();
  bakeBindGroupDesc.entryCount = 1;
  bakeBindGroupDesc.entries = &bakeUniformBinding;
  Handle<WGPUBindGroup> bakeBindGroup(wgpuDeviceCreateBindGroup(device, &bakeBindGroupDesc));

  auto level0 = createTarget(device, "dezaz.env_level0", kEnvironmentWidth, kEnvironmentHeight,
                             WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding |
                                 WGPUTextureUsage_RenderAttachment);
  auto level0View = createDefaultView(level0.get());

  WGPUCommandEncoderDescriptor encoderDesc = {};
  encoderDesc.label = toStringView("dezaz.env_bake_encoder");
  Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(device, &encoderDesc));

  encodeFullscreenPass(encoder.get(), "dezaz.env_bake_pass", level0View.get(), bakePipeline.get(),
                       bakeBindGroup.get());
  encodeCopyToStudio(encoder.get(), level0.get(), studio, 0, kEnvironmentWidth, kEnvironmentHeight);

  // Every level's objects must outlive the submission below.
  std::array<BlurLevel, kBlurredLevels> levels;
  WGPUTextureView source = level0View.get();
  for (uint32_t mip = 1; mip <= kBlurredLevels; ++mip) {
    const uint32_t width = kEnvironmentWidth >> mip;
    const uint32_t height = kEnvironmentHeight >> mip;
    BlurLevel& level = levels[mip - 1];
    level.horizontal =
        createTarget(device, "dezaz.env_blur_h", width, height,
                     WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
    level.horizontalView = createDefaultView(level.horizontal.get());
    level.vertical = createTarget(device, "dezaz.env_blur_v", width, height,
                                  WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding |
                                      WGPUTextureUsage_RenderAttachment);
    level.verticalView = createDefaultView(level.vertical.get());
    // Rows near the poles cover less of the sphere; only the horizontal step widens there.
    level.horizontalUniforms =
        createBlurUniforms(device, "dezaz.env_h_ub", width, height, {1.0f, 0.0f}, 1.0f);
    level.verticalUniforms =
        createBlurUniforms(device, "dezaz.env_v_ub", width, height, {0.0f, 1.0f}, 0.0f);
    level.horizontalBindGroup =
        createBlurBindGroup(device, "dezaz.env_h_bg", blurBindGroupLayout.get(),
                            level.horizontalUniforms.get(), source, environmentSampler);
    level.verticalBindGroup = createBlurBindGroup(
        device, "dezaz.env_v_bg", blurBindGroupLayout.get(), level.verticalUniforms.get(),
        level.horizontalView.get(), environmentSampler);

    encodeFullscreenPass(encoder.get(), "dezaz.env_blur_h_pass", level.horizontalView.get(),
                         blurPipeline.get(), level.horizontalBindGroup.get());
    encodeFullscreenPass(encoder.get(), "dezaz.env_blur_v_pass", level.verticalView.get(),
                         blurPipeline.get(), level.verticalBindGroup.get());
    encodeCopyToStudio(encoder.get(), level.vertical.get(), studio, mip, width, height);
    source = level.verticalView.get();
  }

  Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer submission = commands.get();
  wgpuQueueSubmit(queue, 1, &submission);
  // The temporaries go out of scope here; the GPU layer keeps whatever the submitted work still
  // uses until it has run.
}

}  // namespace qd::dezaz
