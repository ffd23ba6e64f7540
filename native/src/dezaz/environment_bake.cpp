#include "dezaz/environment_bake.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "dezaz/bind_group_layouts.h"
#include "dezaz/gpu_objects.h"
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
constexpr uint64_t kBakeUniformBytes = 16;

// The blur program's block is 24 bytes; its buffer and binding are 32, the tail left zero.
struct BlurUniformBuffer {
  shaders::Blur blur;
  std::array<float, 2> padding{};
};
static_assert(sizeof(BlurUniformBuffer) == 32);
static_assert(offsetof(BlurUniformBuffer, padding) == 24);
static_assert(layouts::kEnvBlur.entries[0].minBindingSize == sizeof(BlurUniformBuffer));
static_assert(layouts::kEnvBake.entries[0].minBindingSize == kBakeUniformBytes);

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

Handle<WGPUBuffer> createBlurUniforms(WGPUDevice device, std::string_view label, uint32_t width,
                                      uint32_t height, shaders::Vec2 direction,
                                      float equirectCompensation) {
  BlurUniformBuffer contents;
  contents.blur.texel = {1.0f / float(width), 1.0f / float(height)};
  contents.blur.direction = direction;
  contents.blur.radius = kBlurRadius;
  contents.blur.equirectCompensation = equirectCompensation;
  return makeBuffer(device, label, sizeof(contents),
                    WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, &contents);
}

// Fullscreen triangle into one HDR target, no blending, one sample.
PipelineSpec fullscreenSpec(WGPUShaderModule module, WGPUPipelineLayout layout) {
  return {module,
          shaders::kFullscreenVertexEntry,
          VertexInput::None,
          kHdrFormat,
          Blend::None,
          WGPUCullMode_None,
          1,
          layout};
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
  auto bakeModule = makeShaderModule(device, shaders::Program::EnvBake);
  auto blurModule = makeShaderModule(device, shaders::Program::EnvBlur);

  auto bakeBindGroupLayout = makeBindGroupLayout(device, layouts::kEnvBake);
  auto blurBindGroupLayout = makeBindGroupLayout(device, layouts::kEnvBlur);
  auto bakePipelineLayout =
      makePipelineLayout(device, "dezaz.env_bake_pl", bakeBindGroupLayout.get());
  auto blurPipelineLayout =
      makePipelineLayout(device, "dezaz.env_blur_pl", blurBindGroupLayout.get());
  // Both compile side by side while the targets and bind groups below are made.
  Handle<WGPURenderPipeline> bakePipeline;
  Handle<WGPURenderPipeline> blurPipeline;
  PipelineBatch pipelines;
  pipelines.add(device, "dezaz.env_bake",
                fullscreenSpec(bakeModule.get(), bakePipelineLayout.get()), &bakePipeline);
  pipelines.add(device, "dezaz.env_blur",
                fullscreenSpec(blurModule.get(), blurPipelineLayout.get()), &blurPipeline);

  // All zero: the reserved debug switch stays off, so the studio itself is baked.
  auto bakeUniforms = makeBuffer(device, "dezaz.env_bake_ub", kBakeUniformBytes,
                                 WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
  auto bakeBindGroup =
      makeBindGroup(device, "dezaz.env_bake_bg", bakeBindGroupLayout.get(), {bakeUniforms.get()});

  auto level0 = makeTexture(device, "dezaz.env_level0",
                            {kEnvironmentWidth, kEnvironmentHeight, kHdrFormat,
                             WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding |
                                 WGPUTextureUsage_RenderAttachment});
  auto level0View = makeView(level0.get());

  WGPUCommandEncoderDescriptor encoderDesc = {};
  encoderDesc.label = toStringView("dezaz.env_bake_encoder");
  Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(device, &encoderDesc));

  pipelines.wait();
  encodeFullscreenPass(encoder.get(), "dezaz.env_bake_pass", level0View.get(), bakePipeline.get(),
                       bakeBindGroup.get());
  encodeCornerCopy(encoder.get(), level0.get(), studio, kEnvironmentWidth, kEnvironmentHeight);

  // Every level's objects must outlive the submission below.
  std::array<BlurLevel, kBlurredLevels> levels;
  WGPUTextureView source = level0View.get();
  for (uint32_t mip = 1; mip <= kBlurredLevels; ++mip) {
    const uint32_t width = kEnvironmentWidth >> mip;
    const uint32_t height = kEnvironmentHeight >> mip;
    BlurLevel& level = levels[mip - 1];
    level.horizontal =
        makeTexture(device, "dezaz.env_blur_h",
                    {width, height, kHdrFormat,
                     WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment});
    level.horizontalView = makeView(level.horizontal.get());
    level.vertical = makeTexture(device, "dezaz.env_blur_v",
                                 {width, height, kHdrFormat,
                                  WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding |
                                      WGPUTextureUsage_RenderAttachment});
    level.verticalView = makeView(level.vertical.get());
    // Rows near the poles cover less of the sphere; only the horizontal step widens there.
    level.horizontalUniforms =
        createBlurUniforms(device, "dezaz.env_h_ub", width, height, {1.0f, 0.0f}, 1.0f);
    level.verticalUniforms =
        createBlurUniforms(device, "dezaz.env_v_ub", width, height, {0.0f, 1.0f}, 0.0f);
    level.horizontalBindGroup =
        makeBindGroup(device, "dezaz.env_h_bg", blurBindGroupLayout.get(),
                      {level.horizontalUniforms.get(), source, environmentSampler});
    level.verticalBindGroup = makeBindGroup(
        device, "dezaz.env_v_bg", blurBindGroupLayout.get(),
        {level.verticalUniforms.get(), level.horizontalView.get(), environmentSampler});

    encodeFullscreenPass(encoder.get(), "dezaz.env_blur_h_pass", level.horizontalView.get(),
                         blurPipeline.get(), level.horizontalBindGroup.get());
    encodeFullscreenPass(encoder.get(), "dezaz.env_blur_v_pass", level.verticalView.get(),
                         blurPipeline.get(), level.verticalBindGroup.get());
    encodeCornerCopy(encoder.get(), level.vertical.get(), studio, width, height, mip);
    source = level.verticalView.get();
  }

  Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer submission = commands.get();
  wgpuQueueSubmit(queue, 1, &submission);
  // The temporaries go out of scope here; the GPU layer keeps whatever the submitted work still
  // uses until it has run.
}

}  // namespace qd::dezaz
