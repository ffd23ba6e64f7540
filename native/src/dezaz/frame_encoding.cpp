// DezazPipeline: the frame. Advances the scene model, decides what changed, writes the uniform
// blocks in place and encodes the pass graph: the fourteen HDR passes and the tone mapping only
// when the scene moved beyond its tolerances; the kept tone-mapped image is copied to the surface
// and the dust drawn over it, except in a run of changing frames, which tone-map straight into
// the surface.

#include <cmath>

#include "dezaz/dezaz_mesh.h"
#include "dezaz/pipeline.h"
#include "gpu/gpu_context.h"

namespace qd::dezaz {
namespace {

double seconds(Instant instant) {
  return std::chrono::duration<double>(instant.time_since_epoch()).count();
}

// What a pass does with its target's previous contents. A pass that overwrites every pixel
// (a fullscreen program without blending first) keeps them: clearing would be a full write of its
// own that the pass then overwrites, and keeping costs nothing on immediate-mode rasterisers.
// A pass that draws over what a copy just put there keeps them too.
enum class Start { Clear, Overwrite, DrawOver };

// A pass's row in the frame record (none once the record is full) and its timestamp writes, which
// are left out past the query set's passes.
struct OpenedPass {
  OpenedPass(const PassTimestampTarget& timing, FrameRecord& record, std::string_view label)
      : index(uint32_t(record.passCount)),
        row(record.passCount < FrameRecord::kMaxPasses ? &record.passes[record.passCount]
                                                       : nullptr) {
    if (row) {
      *row = {label, {}, 0};
      ++record.passCount;
    }
    timestamps.querySet = timing.querySet;
    timestamps.beginningOfPassWriteIndex = 2 * index;
    timestamps.endOfPassWriteIndex = 2 * index + 1;
    timed = timing.querySet && index < timing.passes;
  }
  const WGPUPassTimestampWrites* timestampWrites() const { return timed ? &timestamps : nullptr; }

  uint32_t index;
  FrameRecord::Pass* row;
  WGPUPassTimestampWrites timestamps = {};
  bool timed = false;
};

// Records and encodes one render pass; ends it when it goes out of scope.
class PassWriter {
 public:
  PassWriter(const PassTimestampTarget& timing, FrameRecord& record, WGPUCommandEncoder encoder,
             std::string_view label, Start start, WGPUTextureView view,
             WGPUTextureView resolveTarget = nullptr) {
    const OpenedPass opened(timing, record, label);
    record_ = opened.row;
    const WGPURenderPassColorAttachment color = colorAttachment(
        view, resolveTarget, start == Start::Clear ? WGPULoadOp_Clear : WGPULoadOp_Load);
    WGPURenderPassDescriptor desc = {};
    desc.label = gpu::toStringView(label);
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &color;
    desc.timestampWrites = opened.timestampWrites();
    pass_ = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
  }
  ~PassWriter() {
    wgpuRenderPassEncoderEnd(pass_);
    wgpuRenderPassEncoderRelease(pass_);
  }
  PassWriter(const PassWriter&) = delete;
  PassWriter& operator=(const PassWriter&) = delete;

  void use(const LabelledPipeline& pipeline, WGPUBindGroup bindGroup) {
    wgpuRenderPassEncoderSetPipeline(pass_, pipeline.pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass_, 0, bindGroup, 0, nullptr);
    current_ = pipeline.label;
  }
  void viewport(float x, float y, float width, float height) {
    wgpuRenderPassEncoderSetViewport(pass_, x, y, width, height, 0.0f, 1.0f);
  }
  void scissor(const PixelRect& rect) {
    wgpuRenderPassEncoderSetScissorRect(pass_, rect.x, rect.y, rect.width, rect.height);
  }
  void vertexBuffer(WGPUBuffer buffer) {
    wgpuRenderPassEncoderSetVertexBuffer(pass_, 0, buffer, 0, WGPU_WHOLE_SIZE);
  }
  void indexBuffer(WGPUBuffer buffer, WGPUIndexFormat format = WGPUIndexFormat_Uint16) {
    wgpuRenderPassEncoderSetIndexBuffer(pass_, buffer, format, 0, WGPU_WHOLE_SIZE);
  }
  void draw(uint32_t vertexCount, uint32_t firstVertex = 0, uint32_t instances = 1) {
    wgpuRenderPassEncoderDraw(pass_, vertexCount, instances, firstVertex, 0);
    noteDraw();
  }
  void drawIndexed(uint32_t indexCount, uint32_t firstIndex = 0) {
    wgpuRenderPassEncoderDrawIndexed(pass_, indexCount, 1, firstIndex, 0, 0);
    noteDraw();
  }
  void fullscreen(const LabelledPipeline& pipeline, WGPUBindGroup bindGroup) {
    use(pipeline, bindGroup);
    draw(3);
  }

 private:
  void noteDraw() {
    if (record_ && record_->drawCount < FrameRecord::kMaxDraws)
      record_->pipelines[size_t(record_->drawCount++)] = current_;
  }

  FrameRecord::Pass* record_ = nullptr;
  WGPURenderPassEncoder pass_ = nullptr;
  std::string_view current_;
};

// Records and encodes one compute pass; ends it when it goes out of scope. Its dispatches are
// recorded as a render pass's draws are.
class ComputeWriter {
 public:
  ComputeWriter(const PassTimestampTarget& timing, FrameRecord& record, WGPUCommandEncoder encoder,
                std::string_view label) {
    const OpenedPass opened(timing, record, label);
    record_ = opened.row;
    WGPUComputePassDescriptor desc = {};
    desc.label = gpu::toStringView(label);
    desc.timestampWrites = opened.timestampWrites();
    pass_ = wgpuCommandEncoderBeginComputePass(encoder, &desc);
  }
  ~ComputeWriter() {
    wgpuComputePassEncoderEnd(pass_);
    wgpuComputePassEncoderRelease(pass_);
  }
  ComputeWriter(const ComputeWriter&) = delete;
  ComputeWriter& operator=(const ComputeWriter&) = delete;

  // One invocation per pixel of a width x height target, in the programs' 8 x 8 workgroups.
  void dispatchPerPixel(const LabelledComputePipeline& pipeline, WGPUBindGroup bindGroup,
                        uint32_t width, uint32_t height) {
    constexpr uint32_t kWorkgroupSide = 8;
    wgpuComputePassEncoderSetPipeline(pass_, pipeline.pipeline.get());
    wgpuComputePassEncoderSetBindGroup(pass_, 0, bindGroup, 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass_, (width + kWorkgroupSide - 1) / kWorkgroupSide,
                                             (height + kWorkgroupSide - 1) / kWorkgroupSide, 1);
    if (record_ && record_->drawCount < FrameRecord::kMaxDraws)
      record_->pipelines[size_t(record_->drawCount++)] = pipeline.label;
  }

 private:
  FrameRecord::Pass* record_ = nullptr;
  WGPUComputePassEncoder pass_ = nullptr;
};

shaders::Vec2 corner(Vec2f p) {
  return {p.x, p.y};
}

}  // namespace

void DezazPipeline::propertyChanged(std::string_view key, int64_t value) {
  if (key != "epoch" || value < 0 || epoch_ == value) return;
  epoch_ = value;
  // The next frame's time step is measured from the resume, so no paused time is animated.
  const double now = seconds(clockNow());
  motionState_.lastFrameTime = now;
  motionState_.parallaxClock = now;
}

void DezazPipeline::propertyChanged(std::string_view, double) {}

bool DezazPipeline::needsFrame() const {
  if (!uniformsValid_) return true;
  if (state_->renderActive.load(std::memory_order_acquire) ||
      state_->forceActive.load(std::memory_order_acquire))
    return true;
  return state_->captureRequested.load(std::memory_order_acquire);
}

const FrameRecord::Pass* FrameRecord::pass(std::string_view label) const {
  for (int i = 0; i < passCount; ++i)
    if (passes[i].label == label) return &passes[i];
  return nullptr;
}

// Live from the analyser while audio is reactive (stamped now), else the shared snapshot with
// its own stamp, copied together so the sample and its stamp belong together.
AudioSample DezazPipeline::currentAudioSample(double now, double* sampleTime) const {
  AudioSample sample;
  if (state_->liveAudio(&sample)) {
    *sampleTime = now;
    return sample;
  }
  Instant storedAt;
  sample = state_->audio(&storedAt);
  *sampleTime = seconds(storedAt);
  return sample;
}

void DezazPipeline::writeBuffer(WGPUQueue queue, WGPUBuffer buffer, std::string_view label,
                                const void* data, size_t size) {
  wgpuQueueWriteBuffer(queue, buffer, 0, data, size);
  if (record_.writeCount < FrameRecord::kMaxWrites)
    record_.bufferWrites[size_t(record_.writeCount++)] = label;
}

void DezazPipeline::fillSceneUniforms(const Mat4f& viewProjection,
                                      const std::array<float, 2>& wallHalfExtent,
                                      const EntryBeam& beam) {
  shaders::Scene& s = sceneUniforms_;
  s.viewProjection = viewProjection;
  s.wallHalfExtent = {wallHalfExtent[0], wallHalfExtent[1]};
  s.inputBeamDirection = {beam.dirX, beam.dirY};
  s.wallColor = {0.0f, 0.0f, 0.0f};
  s.causticOnly = 0;
  s.lightPlaneZ = kLightPlaneZ;
  s.lightWhiteQuads = kLightWhiteQuads;
  s.lightBeamSlices = kBeamSlices;
  s.lightSpectralSamples = kSpectralSamples;
  s.lightInternalQuads = kLightInternalQuads;
  s.lightInternalSegments = kMaxInternalSegments;
  s.lightOpacity = motionOutputs_.lightOpacity;
  s.lightEdgeFalloff = motionOutputs_.lightEdgeFalloff;
  s.rainbowFalloffRate = motionOutputs_.rainbowFalloffRate;
  s.rainbowFalloffPower = kRainbowFalloffPower;
  s.beamWidthReveal = motionOutputs_.beamWidthReveal;
}

void DezazPipeline::fillGlassUniforms(const CameraFrame& camera, const Mat4f& viewProjection) {
  constexpr float kIor = 1.645f;
  shaders::Glass& g = glassUniforms_;
  const MotionOutputs& m = motionOutputs_;
  g.viewProjection = viewProjection;
  g.environmentRotation = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  g.cameraPosition = camera.eye;
  g.absorption = {1.0f, 1.0f, 0.54f};
  g.dezazA = corner(kDezazA);
  g.dezazB = corner(kDezazB);
  g.dezazC = corner(kDezazC);
  g.environmentSize = {1024.0f, 512.0f};
  g.frontZ = kFrontZ;
  g.backZ = kBackZ;
  g.ior = kIor;
  g.reflectionStrength = 2.14f + 0.36f * m.pointerProximity + m.revealGlow + 0.22f * m.audioDrive;
  g.environmentExposure =
      2.3f * (1.0f + 0.14f * m.pointerProximity + 0.5f * m.revealGlow + 0.08f * m.audioDrive);
  g.environmentDebug = 0.0f;
  g.environmentTexelAngle = float(M_PI / 512.0);
  g.fresnelF0 = ((kIor - 1.0f) / (kIor + 1.0f)) * ((kIor - 1.0f) / (kIor + 1.0f));
  const auto planes = buildBoundingPlanes();
  for (size_t i = 0; i < planes.size(); ++i) g.dezazPlanes[i] = planes[i];
}

void DezazPipeline::fillDustUniforms(const Mat4f& viewProjection,
                                     const std::array<float, 2>& wallHalfExtent, uint32_t width,
                                     uint32_t height) {
  shaders::DustParams& d = dustUniforms_;
  d.viewProjection = viewProjection;
  d.fieldHalfExtent = {wallHalfExtent[0], wallHalfExtent[1]};
  d.outputSize = {float(width), float(height)};
  const double elapsed = std::chrono::duration<double>(clockNow() - timeOrigin_).count();
  d.time = elapsed > 0.0 ? float(elapsed) : 0.0f;
  d.cameraDistance = framing_.cameraDistance();
  d.lightPlaneZ = kLightPlaneZ;
  d.dezazA = corner(kDezazA);
  d.dezazB = corner(kDezazB);
  d.dezazC = corner(kDezazC);
  d.dezazFrontZ = kFrontZ;
  d.revealProgress = motionOutputs_.revealProgress;
}

void DezazPipeline::encodeScenePasses(WGPUCommandEncoder encoder, bool beamVisible) {
  ScreenTargets& t = *targets_;
  {
    PassWriter pass(timestamps_, record_, encoder, "dark.backdrop", Start::Clear,
                    t.sceneResolveView.get());
    // Only the quads that show something are drawn, through the index list the light mesh
    // builds; the indices are the vertices' places in the whole mesh, as the shader expects.
    const LightDrawRanges& light = lightMesh_->drawRanges();
    if (beamVisible) {
      // The white beam and the outgoing fan lie on the wall under the glass's back interface.
      pass.use(lightStrip_, lightBg_.get());
      pass.vertexBuffer(lightVertices_.get());
      pass.indexBuffer(lightIndices_.get(), WGPUIndexFormat_Uint32);
      pass.drawIndexed(light.whiteCount, 0);
      pass.use(light_, lightBg_.get());
      pass.drawIndexed(light.outgoingCount, light.outgoingFirst());
    }
    pass.use(glassBack_, glassBackBg_.get());
    pass.vertexBuffer(meshVertices_.get());
    pass.indexBuffer(meshIndices_.get());
    pass.drawIndexed(meshIndexCount_);
    if (beamVisible) {
      // The beams inside the glass show over its back interface.
      pass.use(lightStrip_, lightBg_.get());
      pass.vertexBuffer(lightVertices_.get());
      pass.indexBuffer(lightIndices_.get(), WGPUIndexFormat_Uint32);
      pass.drawIndexed(light.internalCount, light.internalFirst());
    }
  }
  // The multisampled glass covers only its block: the wall there is laid on the block's own
  // target, the glass drawn over it, and the samples resolved back into the scene target.
  const PixelRect& block = t.glassRect;
  {
    PassWriter pass(timestamps_, record_, encoder, "dark.scene", Start::Overwrite,
                    t.sceneMsaaView.get());
    // The whole surface's viewport on the smaller target: every vertex lands exactly where it
    // would on a full-size one.
    pass.viewport(0.0f, 0.0f, float(t.width), float(t.height));
    // Only where the glass can be in this pose is the wall laid and are the samples resolved:
    // elsewhere the resolve would write back the wall it was given.
    for (int i = 0; i < glassBands_.count; ++i) {
      pass.scissor(glassBands_.rects[size_t(i)]);
      pass.fullscreen(copyLinear_, t.copyLinear.get());
    }
    pass.scissor(block);
    pass.use(glassFront_, t.glassFront.get());
    pass.vertexBuffer(meshVertices_.get());
    pass.indexBuffer(meshIndices_.get());
    pass.drawIndexed(meshIndexCount_);
  }
  {
    PassWriter pass(timestamps_, record_, encoder, "dark.scene.resolve", Start::DrawOver,
                    t.sceneResolveView.get());
    for (int i = 0; i < glassBands_.count; ++i) {
      pass.scissor(glassBands_.rects[size_t(i)]);
      pass.fullscreen(glassResolve_, t.glassResolve.get());
    }
  }
  {
    PassWriter pass(timestamps_, record_, encoder, "dark.bloom.extract", Start::Overwrite,
                    t.levels[0].vView.get());
    pass.fullscreen(bloomExtract_, t.bloomExtract.get());
  }
  for (int i = 0; i < 3; ++i) {
    BloomLevel& level = t.levels[size_t(i)];
    {
      PassWriter pass(timestamps_, record_, encoder, "dark.bloom.h", Start::Overwrite,
                      level.hView.get());
      pass.fullscreen(level.hPaired ? bloomBlurPaired_[size_t(i)] : bloomBlur_[size_t(i)],
                      level.hBindGroup.get());
    }
    {
      PassWriter pass(timestamps_, record_, encoder, "dark.bloom.v", Start::Overwrite,
                      level.vView.get());
      pass.fullscreen(level.vPaired ? bloomBlurPaired_[size_t(i)] : bloomBlur_[size_t(i)],
                      level.vBindGroup.get());
    }
  }
  // The particle-light field: see particle_downsample.wgsl for why these passes are compute.
  BloomLevel& particles = t.levels[3];
  {
    ComputeWriter pass(timestamps_, record_, encoder, "dark.particle-light.downsample");
    pass.dispatchPerPixel(particleDownsample_, t.particleDownsample.get(), particles.width,
                          particles.height);
  }
  {
    ComputeWriter pass(timestamps_, record_, encoder, "dark.particle-light.h");
    pass.dispatchPerPixel(particleBlur_, particles.hBindGroup.get(), particles.width,
                          particles.height);
  }
  {
    ComputeWriter pass(timestamps_, record_, encoder, "dark.particle-light.v");
    pass.dispatchPerPixel(particleBlur_, particles.vBindGroup.get(), particles.width,
                          particles.height);
  }
  {
    PassWriter pass(timestamps_, record_, encoder, "dark.bloom.composite", Start::Overwrite,
                    t.levels[0].hView.get());
    pass.fullscreen(bloomComposite_, t.bloomComposite.get());
  }
}

void DezazPipeline::encodeToneMapPass(WGPUCommandEncoder encoder) {
  ScreenTargets& t = *targets_;
  PassWriter pass(timestamps_, record_, encoder, "dark.tonemap", Start::Overwrite,
                  t.toneMappedView.get());
  pass.fullscreen(present_, t.present.get());
  t.toneMappedValid = true;
}

void DezazPipeline::encodeOutputPass(WGPUCommandEncoder encoder, std::string_view label,
                                     WGPUTexture texture, WGPUTextureView view, bool dustVisible) {
  ScreenTargets& t = *targets_;
  if (texture) {
    // The same bytes the tone mapping wrote, so the dust blends over exactly what it did when
    // both were drawn in one pass. Without dust the copy is the whole frame.
    encodeCornerCopy(encoder, t.toneMapped.get(), texture, t.width, t.height);
    if (!dustVisible) return;
    PassWriter pass(timestamps_, record_, encoder, label, Start::DrawOver, view);
    pass.use(dust_, t.dust.get());
    pass.draw(6, 0, kDustInstances);
    return;
  }
  // A surface texture's earlier contents mean nothing: it is cleared rather than kept.
  PassWriter pass(timestamps_, record_, encoder, label, Start::Clear, view);
  pass.fullscreen(present_, t.present.get());
  if (dustVisible) {
    pass.use(dust_, t.dust.get());
    pass.draw(6, 0, kDustInstances);
  }
}

void DezazPipeline::render(const FrameContext& frame) {
  const uint64_t createdBefore = gpuObjectsCreated();
  record_.passCount = 0;
  record_.writeCount = 0;
  record_.sceneDirty = false;
  record_.lightRebuilt = false;
  record_.outputCopied = false;
  record_.encoded = false;

  if (pendingCapture_) {
    PendingCapture capture = std::move(*pendingCapture_);
    pendingCapture_.reset();
    writeCapture(frame.instance, std::move(capture));
  }

  const uint32_t width = frame.pixelWidth == 0 ? 1 : frame.pixelWidth;
  const uint32_t height = frame.pixelHeight == 0 ? 1 : frame.pixelHeight;
  const float scale = std::isnan(frame.scaleFactor) ? 1.0f : std::fmax(frame.scaleFactor, 1.0f);
  const bool framingChanged = framing_.update(width, height, scale);

  const Instant nowInstant = clockNow();
  const double now = seconds(nowInstant);
  double sampleTime = now;
  const AudioSample sample = currentAudioSample(now, &sampleTime);
  const std::optional<PointerPosition> pointer = state_->pointer();
  motionOutputs_ = updateMotion(motionState_, now, sample, sampleTime, pointer,
                                SurfaceSize{width, height, scale});
  const MotionOutputs& m = motionOutputs_;

  const bool visible = beamVisible(m);
  const BeamParams beamParams = m.beamParams();
  // A light buffer created by a new prepare holds nothing yet, whatever the mesh cache says.
  ChangeFlags changes = decideChanges(
      m, lightCache_, viewCache_, framingChanged, !uniformsValid_,
      lightMesh_->needsRebuild(beamParams, visible, framingChanged || !lightMeshUploaded_));

  std::optional<std::string> captureRequest = state_->takeCaptureRequest();
  if (!prepared_) return;

  ensureSurfacePipelines(frame.device, frame.format);
  const int targetBuildsBefore = screenTargetBuilds_;
  ensureScreenTargets(frame.device, frame.queue, width, height, frame.format);
  // New targets start empty (a format change alone moves no cached value): fill them now.
  if (screenTargetBuilds_ != targetBuildsBefore) changes.viewChanged = true;
  if (framingChanged || !glassRect_) glassRect_ = glassRect(framing_, width, height);
  ensureGlassTargets(frame.device, *glassRect_);

  const float aspect = float(width) / float(height);
  const CameraFrame camera =
      cameraFrame(aspect, m.parallaxX, m.parallaxY, framing_.cameraDistance());
  const Mat4f viewProjection = framing_.sceneViewProjection(m.parallaxX, m.parallaxY);
  const std::array<float, 2> wall =
      wallHalfExtent(aspect, framing_.cameraDistance(), framing_.offsetX(), framing_.offsetY());
  const EntryBeam beam = computeEntryBeam(beamParams);

  if (changes.rebuild) {
    lightMesh_->rebuild(beamParams, double(aspect), wall);
    const auto vertices = lightMesh_->vertices();
    writeBuffer(frame.queue, lightVertices_.get(), "dezaz.light_vertices", vertices.data(),
                vertices.size_bytes());
    const auto indices = lightMesh_->indices();
    if (!indices.empty())
      writeBuffer(frame.queue, lightIndices_.get(), "dezaz.light_indices", indices.data(),
                  indices.size_bytes());
    lightMeshUploaded_ = true;
    record_.lightRebuilt = true;
  }
  if (changes.lightChanged) lightCache_ = lightCacheOf(m);
  const bool sceneDirty = changes.sceneDirty();
  // The debug probe's shift (see vertexShift_): 1/256 px is 2 / (256 * size) in clip space.
  const Mat4f shiftedProjection = vertexShift_ == VertexShift::None
                                      ? viewProjection
                                      : shiftClip(viewProjection, 2.0f / (256.0f * float(width)),
                                                  -2.0f / (256.0f * float(height)));
  const Mat4f& sceneProjection =
      vertexShift_ == VertexShift::Scene ? shiftedProjection : viewProjection;
  if (sceneDirty) {
    fillSceneUniforms(shiftedProjection, wall, beam);
    glassBands_ = glassBands(viewProjection, width, height, *glassRect_);
    fillGlassUniforms(camera, sceneProjection);
    writeBuffer(frame.queue, sceneUb_.get(), "dezaz.scene_ub", &sceneUniforms_,
                sizeof sceneUniforms_);
    writeBuffer(frame.queue, glassBackUb_.get(), "dezaz.glass_back_ub", &glassUniforms_,
                sizeof glassUniforms_);
    writeBuffer(frame.queue, glassFrontUb_.get(), "dezaz.glass_front_ub", &glassUniforms_,
                sizeof glassUniforms_);
    viewCache_ = viewCacheOf(m);
  }
  fillDustUniforms(sceneProjection, wall, width, height);
  writeBuffer(frame.queue, dustUb_.get(), "dezaz.dust_ub", &dustUniforms_, sizeof dustUniforms_);

  const bool dustVisible = m.revealProgress > 0.0001f;
  if (sceneDirty) encodeScenePasses(frame.encoder, visible);
  // A changing scene whose last frame changed too is likely to change again: its kept image
  // would be overwritten unread, so this frame tone-maps straight into the surface, as a surface
  // without copies does, and the first settled frame makes the kept image from the scene targets,
  // which still hold this frame's scene.
  const bool keptImage = frame.surfaceTexture != nullptr && !(sceneDirty && previousFrameDirty_);
  if (frame.surfaceTexture && !keptImage) targets_->toneMappedValid = false;
  if (keptImage && (sceneDirty || !targets_->toneMappedValid)) encodeToneMapPass(frame.encoder);
  encodeOutputPass(frame.encoder, "dark.output", keptImage ? frame.surfaceTexture : nullptr,
                   frame.surfaceView, dustVisible);
  encodeCapture(frame, std::move(captureRequest), keptImage, dustVisible);
  previousFrameDirty_ = sceneDirty;

  uniformsValid_ = true;
  record_.sceneDirty = sceneDirty;
  record_.outputCopied = keptImage;
  record_.encoded = true;
  record_.objectsCreated = gpuObjectsCreated() - createdBefore;

  state_->pixelWidth.store(width, std::memory_order_relaxed);
  state_->pixelHeight.store(height, std::memory_order_relaxed);
  state_->scaleFactor.store(scale, std::memory_order_relaxed);
  state_->framesRendered.fetch_add(1, std::memory_order_relaxed);
  if (state_->recordCadence.load(std::memory_order_acquire)) {
    const double ms =
        std::chrono::duration<double, std::milli>(nowInstant - state_->startedAt).count();
    state_->appendCadenceStamp(ms > 0.0 ? ms : 0.0);
  }
}

}  // namespace qd::dezaz
