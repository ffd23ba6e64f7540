// The particle-light field is made by the compute forms of the downsample and paired-blur
// programs, sampling at the uv the pixel_uv program records. They must write exactly the bits
// the fragment forms write: the dust normalises this dim field, so a difference in the last bit
// can show as a visible one.

#include <gtest/gtest.h>

#include <cstring>

#include "dezaz/bind_group_layouts.h"
#include "shader_gpu.h"
#include "shaders/blur_kernel.h"
#include "shaders/programs.h"
#include "shaders/uniforms.h"
#include "support/gpu_test.h"

namespace qd::test {
namespace {

using shaders::Program;

// Renders one program two ways, as a fullscreen fragment draw and as a compute dispatch in 8 x 8
// workgroups, and returns raw target bytes from each, so the test compares bit patterns rather
// than values within a tolerance.
class ParticleLightComputeTest : public GpuTest {
 protected:
  // The fragment form drawn over a width x height Rgba16Float target; its bytes.
  std::vector<uint8_t> drawFragment(Program program, uint32_t width, uint32_t height,
                                    std::span<const BindingResource> resources) {
    gpu::HeadlessTarget target(ctx(), width, height, WGPUTextureFormat_RGBA16Float);
    // No blending and one sample, so each texel holds exactly what the fragment form returned, in
    // the same RGBA16Float format as the compute target.
    const ProgramPipeline built =
        makeProgramPipeline(ctx(), {shaders::program(program).label, program, target.format(),
                                    Blend::None, WGPUCullMode_None, 1, VertexInput::None});
    gpu::Handle<WGPUBindGroup> group = makeBindGroup(ctx(), built.groupLayout.get(), resources);
    drawFullscreen(ctx(), built.pipeline.get(), group.get(), target.view());
    return target.readPixels(ctx());
  }

  // The compute form over a width x height storage target (bound last, at the next binding
  // after `resources`), as the renderer dispatches it; the target's bytes.
  std::vector<uint8_t> dispatchCompute(Program program, uint32_t width, uint32_t height,
                                       std::vector<BindingResource> resources) {
    // The compute form compiles from the same program text as the fragment form. Its layout comes
    // from computeLayoutFor, which is dereferenced without a check, so only programs that have a
    // compute form may be passed.
    const shaders::ProgramText& p = shaders::program(program);
    gpu::Handle<WGPUShaderModule> module = compileClean(ctx(), p.text, p.label);
    gpu::Handle<WGPUBindGroupLayout> groupLayout =
        dezaz::makeBindGroupLayout(ctx().device(), *dezaz::computeLayoutFor(program));
    gpu::Handle<WGPUPipelineLayout> layout =
        dezaz::makePipelineLayout(ctx().device(), p.label, groupLayout.get());
    gpu::Handle<WGPUComputePipeline> pipeline =
        dezaz::makeComputePipeline(ctx().device(), p.label, {module.get(), layout.get()});
    // StorageBinding lets the dispatch write the texture; CopySrc lets it be copied afterwards
    // into a target that can be read back.
    gpu::Handle<WGPUTexture> output =
        dezaz::makeTexture(ctx().device(), "qd.test.compute_target",
                           {width, height, WGPUTextureFormat_RGBA16Float,
                            WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc});
    gpu::Handle<WGPUTextureView> outputView = defaultView(output.get());
    // The output's binding number is resources.size(), so the caller's resources must be numbered
    // 0 to n-1. With the four downsample resources the output lands at binding 4.
    resources.push_back({uint32_t(resources.size()), nullptr, outputView.get()});
    gpu::Handle<WGPUBindGroup> group = makeBindGroup(ctx(), groupLayout.get(), resources);

    // The storage texture is not read directly. It is copied into a headless target of the same
    // size and format, and the bytes are read from there.
    gpu::HeadlessTarget copy(ctx(), width, height, WGPUTextureFormat_RGBA16Float);
    gpu::Handle<WGPUCommandEncoder> encoder(
        wgpuDeviceCreateCommandEncoder(ctx().device(), nullptr));
    gpu::Handle<WGPUComputePassEncoder> pass(
        wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
    wgpuComputePassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    // The workgroup counts round up. For the 1440 x 900 surface the level is 90 x 57, giving (90 +
    // 7) / 8 = 12 by (57 + 7) / 8 = 8 groups, which is at least one invocation per texel.
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), (width + 7) / 8, (height + 7) / 8, 1);
    wgpuComputePassEncoderEnd(pass.get());
    // The copy is recorded in the same encoder after the pass ends, so the single submission runs
    // the dispatch before copying its result.
    dezaz::encodeCornerCopy(encoder.get(), output.get(), copy.texture(), width, height);
    gpu::Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(ctx().queue(), 1, list);
    return copy.readPixels(ctx());
  }

  // Zero-pads the block up to rendererSize, so the bound buffer is as large as the renderer's even
  // when the C++ struct is smaller; a larger struct keeps its own size.
  gpu::Handle<WGPUBuffer> uniform(const void* data, uint64_t size, uint64_t rendererSize) {
    std::vector<uint8_t> bytes(std::max(size, rendererSize), 0);
    std::memcpy(bytes.data(), data, size);
    return makeBuffer(ctx(), WGPUBufferUsage_Uniform, bytes.data(), bytes.size());
  }

  // One sampler, made when the fixture is constructed, serves every draw and dispatch in a test.
  gpu::Handle<WGPUSampler> sampler_ = makeSceneSampler(ctx());
};

// Distinct, uneven values (all exact in half precision) with thin bright lines, so neighbouring
// fetches and every weight matter.
std::vector<float> scene(uint32_t width, uint32_t height) {
  std::vector<float> rgba(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      float* texel = &rgba[(size_t(y) * width + x) * 4];
      // Red takes (x * 37 + y * 11) % 509, from 0 to 508, in 256ths, so neighbouring texels differ
      // unevenly.
      texel[0] = float((x * 37 + y * 11) % 509) / 256.0f;
      // Green is 48 on columns where x % 97 is 5 (5, 102, ...) and small 1024ths elsewhere, which
      // gives thin bright vertical lines.
      texel[1] = x % 97 == 5 ? 48.0f : float((x * y) % 61) / 1024.0f;
      // Blue is 12.5 on rows where y % 53 is 7, which gives bright horizontal lines.
      texel[2] = y % 53 == 7 ? 12.5f : float((x + 3 * y) % 29) / 64.0f;
      texel[3] = 1.0f;
    }
  }
  return rgba;
}

TEST_F(ParticleLightComputeTest, ComputeFormsWriteTheFragmentFormsBits) {
  struct Surface {
    uint32_t width, height;
  };
  // The particle-light level is a sixteenth of the surface, rounded up.
  const Surface surfaces[] = {{1440, 900}, {1000, 700}, {100, 70}};
  for (const Surface& s : surfaces) {
    // The level size rounds up: 1000 x 700 gives 63 x 44, and 100 x 70 gives 7 x 5.
    const uint32_t width = (s.width + 15) / 16, height = (s.height + 15) / 16;
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    gpu::Handle<WGPUTexture> source =
        makeHalfTexture(ctx(), s.width, s.height, scene(s.width, s.height));
    gpu::Handle<WGPUTextureView> sourceView = defaultView(source.get());

    // The uv field is drawn once per surface at the level's size in RG32Float. Only the compute
    // forms bind it, at binding 3.
    gpu::HeadlessTarget pixelUv(ctx(), width, height, WGPUTextureFormat_RG32Float);
    const ProgramPipeline uvPipeline =
        makeProgramPipeline(ctx(), {"dezaz.pixel_uv", Program::PixelUv, pixelUv.format(),
                                    Blend::None, WGPUCullMode_None, 1, VertexInput::None});
    drawFullscreen(ctx(), uvPipeline.pipeline.get(), nullptr, pixelUv.view());

    // For 1000 x 700 the scale is 1000/63 by 700/44, which is not a whole number, so sampling
    // positions fall between texel boundaries.
    const shaders::DownsampleParams downsample = {
        {1.0f / float(s.width), 1.0f / float(s.height)},
        {float(s.width) / float(width), float(s.height) / float(height)}};
    gpu::Handle<WGPUBuffer> downsampleBlock = uniform(&downsample, sizeof downsample, 16);
    const BindingResource downsampleResources[] = {{0, nullptr, sourceView.get()},
                                                   {1, nullptr, nullptr, sampler_.get()},
                                                   {2, downsampleBlock.get()}};
    // The fragment form gets only bindings 0 to 2; the compute form below adds the uv field at 3,
    // so its output goes to 4.
    const std::vector<uint8_t> fragmentLight =
        drawFragment(Program::ParticleDownsample, width, height, downsampleResources);
    const std::vector<uint8_t> computeLight =
        dispatchCompute(Program::ParticleDownsample, width, height,
                        {downsampleResources[0],
                         downsampleResources[1],
                         downsampleResources[2],
                         {3, nullptr, pixelUv.view()}});
    // Not a trivially black field: the comparison below has something to compare.
    ASSERT_NE(fragmentLight, std::vector<uint8_t>(fragmentLight.size(), 0));
    ASSERT_EQ(computeLight, fragmentLight) << "the downsample";

    // Both blur passes of the particle level, each from the fragment form's previous output.
    const shaders::Vec2 texel = {1.0f / float(width), 1.0f / float(height)};
    // Each blur pass reads the fragment form's previous output, so a compute mismatch in one pass
    // cannot carry into the next.
    std::vector<uint8_t> previous = fragmentLight;
    for (shaders::Vec2 direction : {shaders::Vec2{1.0f, 0.0f}, shaders::Vec2{0.0f, 1.0f}}) {
      // Each half-float channel takes two bytes, so there are half as many floats as bytes.
      std::vector<float> rgba(previous.size() / 2);
      for (size_t i = 0; i < rgba.size(); ++i) {
        uint16_t bits = 0;
        std::memcpy(&bits, &previous[i * 2], sizeof bits);
        rgba[i] = halfToFloat(bits);
      }
      gpu::Handle<WGPUTexture> input = makeHalfTexture(ctx(), width, height, rgba);
      gpu::Handle<WGPUTextureView> inputView = defaultView(input.get());
      const auto params = shaders::pairedBlurParams(direction, texel, 18);
      gpu::Handle<WGPUBuffer> block = uniform(&params, sizeof params, 128);
      const BindingResource resources[] = {{0, nullptr, inputView.get()},
                                           {1, nullptr, nullptr, sampler_.get()},
                                           {2, block.get()},
                                           {3, nullptr, pixelUv.view()}};
      // The span of three resources leaves out the uv field, which only the compute form binds.
      const std::vector<uint8_t> fragment =
          drawFragment(Program::BloomBlurPaired, width, height, {resources, 3});
      const std::vector<uint8_t> compute = dispatchCompute(
          Program::BloomBlurPaired, width, height, {std::begin(resources), std::end(resources)});
      ASSERT_EQ(compute, fragment) << "the blur along " << direction[0] << "," << direction[1];
      // The vertical pass reads the horizontal pass's fragment result.
      previous = fragment;
    }
  }
}

}  // namespace
}  // namespace qd::test
