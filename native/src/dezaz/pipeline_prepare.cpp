// DezazPipeline: construction, prepare and release.

#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#include "dezaz/bind_group_layouts.h"
#include "dezaz/dezaz_mesh.h"
#include "dezaz/environment_bake.h"
#include "dezaz/pipeline.h"
#include "gpu/gpu_context.h"
#include "shaders/blur_kernel.h"
#include "shaders/programs.h"

namespace qd::dezaz {
namespace {

// The clock used when the constructor is given none; it forwards to MonotonicClock::now.
class SystemClock final : public FrameClock {
 public:
  Instant now() const override { return MonotonicClock::now(); }
};
// One namespace-scope instance serves every pipeline built without a clock; being static, the
// pointer kept in clock_ stays valid for the program's life.
const SystemClock kSystemClock;

}  // namespace

// A null clock falls back to kSystemClock, so clock_ is never null and clockNow needs no check.
// The light mesh is allocated here rather than in prepare, so release leaves it in place for a
// later prepare.
DezazPipeline::DezazPipeline(std::shared_ptr<SharedState> state, const FrameClock* clock)
    : state_(std::move(state)),
      clock_(clock ? clock : &kSystemClock),
      lightMesh_(std::make_unique<LightMesh>()) {}

// Frees every GPU object, in the order release lays out, before the members themselves are
// destroyed.
DezazPipeline::~DezazPipeline() {
  release();
}

// Every timestamp the pipeline takes goes through here, timeOrigin_ included, so a clock passed to
// the constructor controls them all.
Instant DezazPipeline::clockNow() const {
  return clock_->now();
}

// Does nothing once prepared; release clears prepared_, so the pipeline can be prepared again. The
// order of steps matters: the samplers, the environment view and the buffers must exist before
// createLayoutsAndPipelines, whose bind groups reference environmentView_, environmentSampler_,
// sceneUb_ and glassBackUb_.
void DezazPipeline::prepare(WGPUDevice device, WGPUQueue queue) {
  if (prepared_) return;
  sceneSampler_.reset(createSceneSampler(device));
  environmentSampler_.reset(createEnvironmentSampler(device));
  environment_.reset(createStudioTexture(device));
  environmentView_ = makeView(environment_.get());

  // The surface pipelines and their recorded format are cleared so they are rebuilt for this
  // device: in the batch below when expectedSurfaceFormat_ is set, otherwise by
  // ensureSurfacePipelines.
  present_ = {};
  dust_ = {};
  surfacePipelineFormat_.reset();
  createBuffers(device);
  // The CPU's share of the bake and the mesh is done while the runtime's workers compile the
  // pipelines, which take longer; the bake's own submission keeps the studio map ahead of every
  // frame in queue order.
  createLayoutsAndPipelines(device, [&] {
    bakeEnvironment(device, queue, environment_.get(), environmentSampler_.get());
    // The mesh only stages the upload; it is freed when the lambda returns, leaving its data in
    // the two buffers.
    auto mesh = std::make_unique<DezazMesh>();
    buildDezazMesh(*mesh);
    meshVertices_ = makeBuffer(device, "dezaz.mesh_vertices", sizeof(mesh->vertices),
                               WGPUBufferUsage_Vertex, mesh->vertices.data());
    meshIndices_ = makeBuffer(device, "dezaz.mesh_indices", sizeof(mesh->indices),
                              WGPUBufferUsage_Index, mesh->indices.data());
    // Kept for the indexed draw, since the index buffer itself carries no count.
    meshIndexCount_ = uint32_t(mesh->indices.size());
  });

  // Only the exact strings "scene" and "light" select a shift; an unset variable, an empty one or
  // any other text gives VertexShift::None.
  const char* shift = std::getenv("QD_DEBUG_VERTEX_SHIFT");
  const std::string_view shiftName = shift != nullptr ? shift : "";
  vertexShift_ = shiftName == "scene"   ? VertexShift::Scene
                 : shiftName == "light" ? VertexShift::Light
                                        : VertexShift::None;

  // Animation time is measured from here, so it restarts at zero after each prepare.
  timeOrigin_ = clockNow();
  // Dropping the screen targets makes ensureScreenTargets rebuild them, with bind groups pointing
  // at this prepare's buffers and views; a pending capture is dropped along with them.
  targets_.reset();
  pendingCapture_.reset();
  // Set last, once every pipeline has finished compiling inside createLayoutsAndPipelines.
  prepared_ = true;
}

void DezazPipeline::createBuffers(WGPUDevice device) {
  // CopyDst lets the queue rewrite these uniforms later; buffers given initial data here stay
  // writable.
  constexpr WGPUBufferUsage kUniform = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  // The light geometry buffers have fixed capacities and are refilled through the queue; the
  // indices are 32-bit, kLightIndexCapacity of them.
  lightVertices_ = makeBuffer(device, "dezaz.light_vertices", kLightVertexBytes,
                              WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst);
  lightIndices_ = makeBuffer(device, "dezaz.light_indices", kLightIndexCapacity * sizeof(uint32_t),
                             WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst);
  sceneUb_ = makeBuffer(device, "dezaz.scene_ub", sizeof(shaders::Scene), kUniform);
  // The back and front glass passes get separate buffers of the same Glass layout, so each holds
  // its own values within a frame.
  glassBackUb_ = makeBuffer(device, "dezaz.glass_back_ub", sizeof(shaders::Glass), kUniform);
  glassFrontUb_ = makeBuffer(device, "dezaz.glass_front_ub", sizeof(shaders::Glass), kUniform);
  // Bloom threshold, fixed for the renderer's life.
  const std::array<float, 4> extract = {0.1f, 0.0f, 0.0f, 0.0f};
  bloomExtractUb_ =
      makeBuffer(device, "dezaz.bloom_extract_ub", sizeof extract, kUniform, extract.data());
  shaders::CompositeParams composite;
  composite.radius = 0.0f;
  // One weight per blurred level; the composite bind group samples levels 0, 1 and 2, and the
  // fourth weight is zero.
  composite.factors = {1.0f, 0.8f, 0.55f, 0.0f};
  bloomCompositeUb_ =
      makeBuffer(device, "dezaz.bloom_composite_ub", sizeof composite, kUniform, &composite);
  // Left unfilled here; ensureScreenTargets writes it once the particle level's size is known.
  particleDownsampleUb_ = makeBuffer(device, "dezaz.particle_downsample_ub",
                                     sizeof(shaders::DownsampleParams), kUniform);
  const std::array<float, 4> present = {0.7f, 0.0f, 0.0f, 0.0f};  // bloom strength
  presentUb_ = makeBuffer(device, "dezaz.present_ub", sizeof present, kUniform, present.data());
  dustUb_ = makeBuffer(device, "dezaz.dust_ub", sizeof(shaders::DustParams), kUniform);
}

// Creates every layout and the two bind groups that need only prepare's buffers and the studio
// map; the bind groups tied to screen targets are made in ensureScreenTargets. All pipelines are
// queued in one PipelineBatch, whileCompiling runs while they compile, and the call returns only
// after batch.wait.
void DezazPipeline::createLayoutsAndPipelines(WGPUDevice device,
                                              const std::function<void()>& whileCompiling) {
  lightBgl_ = makeBindGroupLayout(device, layouts::kLight);
  lightBg_ = makeBindGroup(device, "dezaz.light_bg", lightBgl_.get(), {sceneUb_.get()});
  glassBackBgl_ = makeBindGroupLayout(device, layouts::kGlassBack);
  // The debug-environment slot gets the same studio map.
  glassBackBg_ = makeBindGroup(device, "dezaz.glass_back_bg", glassBackBgl_.get(),
                               {glassBackUb_.get(), environmentView_.get(), environmentView_.get(),
                                environmentSampler_.get()});
  copyLinearBgl_ = makeBindGroupLayout(device, layouts::kCopyLinear);
  glassResolveBgl_ = makeBindGroupLayout(device, layouts::kGlassResolve);
  glassFrontBgl_ = makeBindGroupLayout(device, layouts::kGlassFront);
  bloomExtractBgl_ = makeBindGroupLayout(device, layouts::kBloomExtract);
  bloomBlurBgl_ = makeBindGroupLayout(device, layouts::kBloomBlur);
  bloomCompositeBgl_ = makeBindGroupLayout(device, layouts::kBloomComposite);
  particleDownsampleBgl_ = makeBindGroupLayout(device, layouts::kParticleDownsampleCompute);
  particleBlurBgl_ = makeBindGroupLayout(device, layouts::kParticleBlurCompute);
  pixelUvBgl_ = makeBindGroupLayout(device, layouts::kPixelUv);
  presentBgl_ = makeBindGroupLayout(device, layouts::kPresent);
  dustBgl_ = makeBindGroupLayout(device, layouts::kDust);

  using P = shaders::Program;
  // These modules and layouts are locals, released when the function returns after batch.wait.
  // Only the present and dust ones are kept as members, because ensureSurfacePipelines rebuilds
  // those two pipelines whenever the surface format changes.
  auto lightModule = makeShaderModule(device, P::Light);
  auto glassBackModule = makeShaderModule(device, P::GlassBack);
  auto copyLinearModule = makeShaderModule(device, P::CopyLinear);
  auto glassResolveModule = makeShaderModule(device, P::GlassResolve);
  auto glassFrontModule = makeShaderModule(device, P::GlassFront);
  auto bloomExtractModule = makeShaderModule(device, P::BloomExtract);
  auto bloomBlurModule = makeShaderModule(device, P::BloomBlur);
  auto bloomBlurPairedModule = makeShaderModule(device, P::BloomBlurPaired);
  auto bloomCompositeModule = makeShaderModule(device, P::BloomComposite);
  auto particleDownsampleModule = makeShaderModule(device, P::ParticleDownsample);
  auto pixelUvModule = makeShaderModule(device, P::PixelUv);
  presentModule_ = makeShaderModule(device, P::Present);
  dustModule_ = makeShaderModule(device, P::Dust);

  auto lightLayout = makePipelineLayout(device, "dezaz.light_pl", lightBgl_.get());
  auto glassBackLayout = makePipelineLayout(device, "dezaz.glass_back_pl", glassBackBgl_.get());
  auto copyLinearLayout = makePipelineLayout(device, "dezaz.copy_linear_pl", copyLinearBgl_.get());
  auto glassResolveLayout =
      makePipelineLayout(device, "dezaz.glass_resolve_pl", glassResolveBgl_.get());
  auto glassFrontLayout = makePipelineLayout(device, "dezaz.glass_front_pl", glassFrontBgl_.get());
  auto bloomExtractLayout =
      makePipelineLayout(device, "dezaz.bloom_extract_pl", bloomExtractBgl_.get());
  auto bloomBlurLayout = makePipelineLayout(device, "dezaz.bloom_blur_pl", bloomBlurBgl_.get());
  auto bloomCompositeLayout =
      makePipelineLayout(device, "dezaz.bloom_composite_pl", bloomCompositeBgl_.get());
  auto particleDownsampleLayout =
      makePipelineLayout(device, "dezaz.particle_downsample_pl", particleDownsampleBgl_.get());
  auto particleBlurLayout =
      makePipelineLayout(device, "dezaz.particle_blur_pl", particleBlurBgl_.get());
  auto pixelUvLayout = makePipelineLayout(device, "dezaz.pixel_uv_pl", pixelUvBgl_.get());
  presentLayout_ = makePipelineLayout(device, "dezaz.present_pl", presentBgl_.get());
  dustLayout_ = makePipelineLayout(device, "dezaz.dust_pl", dustBgl_.get());

  // The runtime can report the feature without honouring it; only a verified format is used.
  bloomFormat_ =
      gpu::rg11b10RenderableVerified(device) ? WGPUTextureFormat_RG11B10Ufloat : kHdrFormat;

  const auto fullscreen = shaders::kFullscreenVertexEntry;
  const auto geometry = shaders::kGeometryVertexEntry;
  PipelineBatch batch;
  // The slot is reset and labelled first; the batch later writes the finished pipeline into
  // slot.pipeline, so each slot must outlive the batch, as these members do.
  auto build = [&](LabelledPipeline& slot, std::string_view label, const PipelineSpec& spec) {
    slot = {{}, label};
    batch.add(device, label, spec, &slot.pipeline);
  };
  build(light_, "dezaz.light",
        {lightModule.get(), geometry, VertexInput::Light, kHdrFormat, Blend::Additive,
         WGPUCullMode_None, 1, lightLayout.get()});
  // Same module and layout as the light pipeline, with the fs_strip fragment entry.
  build(lightStrip_, "dezaz.light_strip",
        {lightModule.get(), geometry, VertexInput::Light, kHdrFormat, Blend::Additive,
         WGPUCullMode_None, 1, lightLayout.get(), "fs_strip"});
  // Front faces are culled, so only the glass's back faces are drawn, blended with premultiplied
  // alpha.
  build(glassBack_, "dezaz.glass_back",
        {glassBackModule.get(), geometry, VertexInput::Glass, kHdrFormat, Blend::Premultiplied,
         WGPUCullMode_Front, 1, glassBackLayout.get()});
  // Four samples, matching the scene_msaa target that copy_linear and glass_front draw into;
  // glass_resolve draws single-sampled.
  build(copyLinear_, "dezaz.copy_linear",
        {copyLinearModule.get(), fullscreen, VertexInput::None, kHdrFormat, Blend::None,
         WGPUCullMode_None, 4, copyLinearLayout.get()});
  build(glassResolve_, "dezaz.glass_resolve",
        {glassResolveModule.get(), fullscreen, VertexInput::None, kHdrFormat, Blend::None,
         WGPUCullMode_None, 1, glassResolveLayout.get()});
  // Back faces are culled here, the reverse of glass_back.
  build(glassFront_, "dezaz.glass_front",
        {glassFrontModule.get(), geometry, VertexInput::Glass, kHdrFormat, Blend::None,
         WGPUCullMode_Back, 4, glassFrontLayout.get()});
  build(bloomExtract_, "dezaz.bloom_extract",
        {bloomExtractModule.get(), fullscreen, VertexInput::None, bloomFormat_, Blend::None,
         WGPUCullMode_None, 1, bloomExtractLayout.get()});
  // Every level gets a paired pipeline; a plain one is built only where the level's horizontal
  // pass is unpaired. Each sets its override constant from the level's tap count: maxPairTaps from
  // blurPairCount, maxKernelTaps from the tap count itself.
  for (size_t i = 0; i < bloomBlurPaired_.size(); ++i) {
    const BloomLevelShape& shape = kBloomLevelShapes[i];
    PipelineSpec paired = {
        bloomBlurPairedModule.get(), fullscreen, VertexInput::None,    bloomFormat_, Blend::None,
        WGPUCullMode_None,           1,          bloomBlurLayout.get()};
    paired.constantName = "maxPairTaps";
    paired.constantValue = double(shaders::blurPairCount(shape.tapCount));
    build(bloomBlurPaired_[i], "dezaz.bloom_blur_paired", paired);
    if (shape.hPaired) continue;
    PipelineSpec plain = paired;
    plain.module = bloomBlurModule.get();
    plain.constantName = "maxKernelTaps";
    plain.constantValue = double(shape.tapCount);
    build(bloomBlur_[i], "dezaz.bloom_blur", plain);
  }
  build(bloomComposite_, "dezaz.bloom_composite",
        {bloomCompositeModule.get(), fullscreen, VertexInput::None, bloomFormat_, Blend::None,
         WGPUCullMode_None, 1, bloomCompositeLayout.get()});
  build(pixelUv_, "dezaz.pixel_uv",
        {pixelUvModule.get(), fullscreen, VertexInput::None, kPixelUvFormat, Blend::None,
         WGPUCullMode_None, 1, pixelUvLayout.get()});
  auto buildCompute = [&](LabelledComputePipeline& slot, std::string_view label,
                          const ComputeSpec& spec) {
    slot = {{}, label};
    batch.add(device, label, spec, &slot.pipeline);
  };
  buildCompute(particleDownsample_, "dezaz.particle_downsample",
               {particleDownsampleModule.get(), particleDownsampleLayout.get()});
  // Reuses the paired blur module through its compute entry, with the pair count of the particle
  // level, index 3 of kBloomLevelShapes.
  buildCompute(particleBlur_, "dezaz.particle_blur",
               {bloomBlurPairedModule.get(), particleBlurLayout.get(), shaders::kComputeEntry,
                "maxPairTaps", double(shaders::blurPairCount(kBloomLevelShapes[3].tapCount))});
  // When the surface format is known in advance, the present and dust pipelines join this batch,
  // so the first frame need not build them.
  if (expectedSurfaceFormat_) addSurfacePipelines(batch, device, *expectedSurfaceFormat_);
  // Runs on this thread after queuing and before the wait, so its CPU work overlaps the
  // compilation.
  whileCompiling();
  // Every pipeline is ready before prepare returns: the first frame never waits for one.
  batch.wait();
}

void DezazPipeline::release() {
  // Reverse order of creation: surface-dependent first, then what prepare made.
  pendingCapture_.reset();
  targets_.reset();
  dust_ = {};
  present_ = {};
  surfacePipelineFormat_.reset();
  particleBlur_ = {};
  particleDownsample_ = {};
  pixelUv_ = {};
  bloomComposite_ = {};
  for (LabelledPipeline& pipeline : bloomBlurPaired_) pipeline = {};
  for (LabelledPipeline& pipeline : bloomBlur_) pipeline = {};
  bloomExtract_ = {};
  glassFront_ = {};
  glassResolve_ = {};
  copyLinear_ = {};
  glassBack_ = {};
  lightStrip_ = {};
  light_ = {};
  // The modules and layouts kept for the surface pipelines go after those pipelines; each bind
  // group goes before its layout.
  dustLayout_.reset();
  presentLayout_.reset();
  dustModule_.reset();
  presentModule_.reset();
  dustBgl_.reset();
  presentBgl_.reset();
  pixelUvBgl_.reset();
  particleBlurBgl_.reset();
  particleDownsampleBgl_.reset();
  bloomCompositeBgl_.reset();
  bloomBlurBgl_.reset();
  bloomExtractBgl_.reset();
  glassFrontBgl_.reset();
  glassResolveBgl_.reset();
  copyLinearBgl_.reset();
  glassBackBg_.reset();
  glassBackBgl_.reset();
  lightBg_.reset();
  lightBgl_.reset();
  dustUb_.reset();
  presentUb_.reset();
  particleDownsampleUb_.reset();
  bloomCompositeUb_.reset();
  bloomExtractUb_.reset();
  glassFrontUb_.reset();
  glassBackUb_.reset();
  sceneUb_.reset();
  lightIndices_.reset();
  lightVertices_.reset();
  meshIndices_.reset();
  meshVertices_.reset();
  // The view goes before the texture it was made from.
  environmentView_.reset();
  environment_.reset();
  environmentSampler_.reset();
  sceneSampler_.reset();
  prepared_ = false;
  // The caches describe what the released targets and buffers held; a later prepare starts with
  // empty ones, so its first frame must redraw everything. The scene model itself carries on.
  uniformsValid_ = false;
  previousFrameDirty_ = false;
  lightMeshUploaded_ = false;
  framing_ = Framing{};
  lightCache_ = LightUniformCache{};
  viewCache_ = ViewCache{};
}

}  // namespace qd::dezaz
