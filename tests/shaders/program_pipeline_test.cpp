// Every program compiles cleanly on the real WGSL compiler and builds the pipeline the renderer
// builds from it, with the renderer's bind group layouts, vertex layouts and target formats.

#include <gtest/gtest.h>

#include <chrono>

#include "dezaz/bind_group_layouts.h"
#include "gpu/shader.h"
#include "shader_gpu.h"
#include "shaders/programs.h"
#include "support/gpu_test.h"

namespace qd::test {
namespace {

using shaders::Program;

constexpr WGPUTextureFormat kHdr = WGPUTextureFormat_RGBA16Float;
constexpr WGPUTextureFormat kSurface = WGPUTextureFormat_BGRA8Unorm;

class ProgramPipelineTest : public GpuTest {};

// Each program is compiled with compileWgsl directly rather than compileClean, so errorCount can
// be checked too. The timing covers every compile, failed ones included, and RecordProperty stores
// it as a test property.
TEST_F(ProgramPipelineTest, EveryProgramCompilesWithoutErrorsOrWarnings) {
  const auto start = std::chrono::steady_clock::now();
  for (const shaders::ProgramText& p : shaders::programs()) {
    gpu::ShaderCompileResult result = gpu::compileWgsl(ctx(), p.text, p.label);
    EXPECT_TRUE(result.ok) << p.label << "\n" << result.messages;
    EXPECT_EQ(result.errorCount, 0) << p.label;
    EXPECT_EQ(result.warningCount, 0) << p.label << "\n" << result.messages;
  }
  const auto elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("compile_all_programs_ms", std::to_string(elapsed));
}

TEST_F(ProgramPipelineTest, CompilerRejectsABrokenProgram) {
  // The clean-compile check above would be empty if errors were not reported.
  const std::string broken = std::string(shaders::program(Program::Present).text) +
                             "\nfn broken() -> f32 { return undefinedName; }\n";
  // The broken text keeps all of Present's valid declarations, so any error here can only come
  // from the appended function that names an undeclared identifier.
  gpu::ShaderCompileResult result = gpu::compileWgsl(ctx(), broken, "broken");
  EXPECT_FALSE(result.ok);
  EXPECT_GT(result.errorCount, 0);
}

TEST_F(ProgramPipelineTest, EveryPipelineBuildsWithTheRendererLayouts) {
  // RG11B10Ufloat is used only when the device reports it renderable; otherwise the bloom rows
  // fall back to the HDR format, so they still build on devices without that support.
  const WGPUTextureFormat bloom =
      ctx().rg11b10Renderable() ? WGPUTextureFormat_RG11B10Ufloat : kHdr;
  // Each row gives label, program, colour target format, blend, cull mode, sample count and vertex
  // input. Copy-linear and the glass front use 4 samples. The glass back culls front faces and the
  // glass front culls back faces.
  const PipelineShape shapes[] = {
      {"dezaz.env_bake", Program::EnvBake, kHdr, Blend::None, WGPUCullMode_None, 1,
       VertexInput::None},
      {"dezaz.env_blur", Program::EnvBlur, kHdr, Blend::None, WGPUCullMode_None, 1,
       VertexInput::None},
      {"dezaz.light", Program::Light, kHdr, Blend::Additive, WGPUCullMode_None, 1,
       VertexInput::Light},
      {"dezaz.glass_back", Program::GlassBack, kHdr, Blend::Premultiplied, WGPUCullMode_Front, 1,
       VertexInput::Glass},
      {"dezaz.copy_linear", Program::CopyLinear, kHdr, Blend::None, WGPUCullMode_None, 4,
       VertexInput::None},
      {"dezaz.glass_front", Program::GlassFront, kHdr, Blend::None, WGPUCullMode_Back, 4,
       VertexInput::Glass},
      {"dezaz.bloom_extract", Program::BloomExtract, bloom, Blend::None, WGPUCullMode_None, 1,
       VertexInput::None},
      {"dezaz.bloom_blur", Program::BloomBlur, bloom, Blend::None, WGPUCullMode_None, 1,
       VertexInput::None},
      {"dezaz.bloom_blur_paired", Program::BloomBlurPaired, bloom, Blend::None, WGPUCullMode_None,
       1, VertexInput::None},
      {"dezaz.bloom_composite", Program::BloomComposite, bloom, Blend::None, WGPUCullMode_None, 1,
       VertexInput::None},
      {"dezaz.particle_downsample", Program::ParticleDownsample, kHdr, Blend::None,
       WGPUCullMode_None, 1, VertexInput::None},
      {"dezaz.pixel_uv", Program::PixelUv, WGPUTextureFormat_RG32Float, Blend::None,
       WGPUCullMode_None, 1, VertexInput::None},
      {"dezaz.glass_resolve", Program::GlassResolve, kHdr, Blend::None, WGPUCullMode_None, 1,
       VertexInput::None},
      {"dezaz.present", Program::Present, kSurface, Blend::None, WGPUCullMode_None, 1,
       VertexInput::None},
      {"dezaz.dust", Program::Dust, kSurface, Blend::Additive, WGPUCullMode_None, 1,
       VertexInput::None},
  };
  double pipelineMs = 0.0;
  for (const PipelineShape& shape : shapes) {
    SCOPED_TRACE(std::string(shape.label));
    const shaders::ProgramText& p = shaders::program(shape.program);
    // compileClean records a failure on any error or warning. The assertion stops the test before
    // a null module reaches the layout and pipeline calls.
    gpu::Handle<WGPUShaderModule> module = compileClean(ctx(), p.text, p.label);
    ASSERT_TRUE(module);
    // The scope is pushed before the layouts are made and popped after the pipeline, so a mismatch
    // between layoutFor's spec and the shader's bindings shows up as a validation error here.
    ctx().pushErrorScope(WGPUErrorFilter_Validation);
    gpu::Handle<WGPUBindGroupLayout> groupLayout =
        dezaz::makeBindGroupLayout(ctx().device(), dezaz::layoutFor(shape.program));
    gpu::Handle<WGPUPipelineLayout> layout =
        dezaz::makePipelineLayout(ctx().device(), shape.label, groupLayout.get());
    // Only pipeline creation is timed; building the layouts is left out of the total.
    const auto start = std::chrono::steady_clock::now();
    gpu::Handle<WGPURenderPipeline> pipeline =
        makeRenderPipeline(ctx(), module.get(), layout.get(), shape, p.vertexEntry);
    pipelineMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::optional<std::string> error = ctx().popErrorScope();
    // gtest builds the streamed message only when the expectation fails, which is when error holds
    // a value.
    EXPECT_FALSE(error.has_value()) << *error;
    EXPECT_TRUE(pipeline);
  }
  RecordProperty("create_all_pipelines_ms", std::to_string(pipelineMs));
}

TEST_F(ProgramPipelineTest, EveryComputeFormBuildsWithItsRendererLayout) {
  int computeForms = 0;
  for (const shaders::ProgramText& p : shaders::programs()) {
    // Only programs for which computeLayoutFor returns a spec have a compute form; all others are
    // skipped.
    const dezaz::BindGroupLayoutSpec* spec = dezaz::computeLayoutFor(p.id);
    if (!spec) continue;
    ++computeForms;
    SCOPED_TRACE(std::string(p.label));
    gpu::Handle<WGPUShaderModule> module = compileClean(ctx(), p.text, p.label);
    ASSERT_TRUE(module);
    ctx().pushErrorScope(WGPUErrorFilter_Validation);
    gpu::Handle<WGPUBindGroupLayout> groupLayout =
        dezaz::makeBindGroupLayout(ctx().device(), *spec);
    gpu::Handle<WGPUPipelineLayout> layout =
        dezaz::makePipelineLayout(ctx().device(), p.label, groupLayout.get());
    gpu::Handle<WGPUComputePipeline> pipeline =
        dezaz::makeComputePipeline(ctx().device(), p.label, {module.get(), layout.get()});
    const std::optional<std::string> error = ctx().popErrorScope();
    EXPECT_FALSE(error.has_value()) << *error;
    EXPECT_TRUE(pipeline);
  }
  // Without this count, a computeLayoutFor that returned null for every program would let the loop
  // pass while checking nothing.
  EXPECT_EQ(computeForms, 2) << "the particle downsample and its paired blur";
}

TEST_F(ProgramPipelineTest, ALayoutMissingAUsedBindingIsRejected) {
  // Proves the pipeline check above can fail: the glass front reads its background at binding 1.
  const shaders::ProgramText& p = shaders::program(Program::GlassFront);
  gpu::Handle<WGPUShaderModule> module = compileClean(ctx(), p.text, p.label);
  // Bindings 0, 3 and 5 are listed but binding 1 is left out. Binding 0 is a uniform of at least
  // 304 bytes, visible to the vertex and fragment stages.
  const SlotLayout withoutBackground[] = {
      {0, Slot::Uniform, 304, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment},
      {3, Slot::Texture, 0, WGPUShaderStage_Fragment},
      {5, Slot::Sampler, 0, WGPUShaderStage_Fragment}};
  ctx().pushErrorScope(WGPUErrorFilter_Validation);
  gpu::Handle<WGPUBindGroupLayout> groupLayout =
      makeBindGroupLayout(ctx(), "incomplete", withoutBackground);
  gpu::Handle<WGPUPipelineLayout> layout = makePipelineLayout(ctx(), groupLayout.get());
  const PipelineShape shape{"incomplete",      Program::GlassFront, kHdr,
                            Blend::None,       WGPUCullMode_Back,   4,
                            VertexInput::Glass};
  gpu::Handle<WGPURenderPipeline> pipeline =
      makeRenderPipeline(ctx(), module.get(), layout.get(), shape, p.vertexEntry);
  // Only checks that some validation error was caught between push and pop, not which call raised
  // it.
  EXPECT_TRUE(ctx().popErrorScope().has_value());
}

}  // namespace
}  // namespace qd::test
