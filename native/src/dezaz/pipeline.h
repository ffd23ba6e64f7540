#pragma once
// DezazPipeline: the renderer of the wallpaper scene. It owns every GPU resource of the scene and
// the scene model's state, and is driven by a GPU surface (the framework's, or the headless host)
// through the six operations of gpu/surface_renderer.h.
//
// Its calls never overlap and it takes no lock: the surface's thread makes them one at a time.
// In the program that is the render thread for render, property changes, needs-a-frame and
// release, while prepare (with expectSurfaceFormat) runs on a short-lived thread the render thread
// starts and joins (framework/render_thread.cpp says why), so the join hands its work over. Other
// threads reach it only through the SharedState, live audio included (the source the shell gave
// the SharedState). Prepare creates what is independent of the surface; render builds what
// depends on it the first time it sees a surface and whenever its size or format change.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dezaz/camera.h"
#include "dezaz/change_decision.h"
#include "dezaz/environment_bake.h"
#include "dezaz/gpu_objects.h"
#include "dezaz/light_mesh.h"
#include "dezaz/motion.h"
#include "gpu/handle.h"
#include "gpu/surface_renderer.h"
#include "shaders/uniforms.h"
#include "state/shared_state.h"

namespace qd::dezaz {

inline constexpr uint32_t kDustInstances = 2200;
inline constexpr int kBloomLevels = 4;

struct BloomLevelShape {
  uint32_t divisor;
  uint32_t tapCount;
  bool hPaired;
  bool vPaired;
};
// The three visible bloom levels, then the particle-light field. A pass is paired exactly when its
// source has the target's size: level 0 blurs the extract's output in place, level 3 the
// downsample's, while levels 1 and 2 read the level above (twice as large) in their h pass. Each
// level's blurs have pipelines of their own, made for its tap count.
inline constexpr std::array<BloomLevelShape, kBloomLevels> kBloomLevelShapes = {{
    {2, 6, true, true},
    {4, 10, false, true},
    {8, 14, false, true},
    {16, 18, true, true},
}};
// Exact f32 pixel uvs (see pixel_uv.wgsl).
inline constexpr WGPUTextureFormat kPixelUvFormat = WGPUTextureFormat_RG32Float;

// What the surface hands over for one frame.
using FrameContext = gpu::FrameContext;

// The clock motion, dust time and cadence read. The offline renderer substitutes a simulated one.
class FrameClock {
 public:
  virtual ~FrameClock() = default;
  virtual Instant now() const = 0;
};

// What one render call did, for tests and the offline renderer's report. Fixed-size: filling it
// allocates nothing.
struct FrameRecord {
  static constexpr int kMaxPasses = 16;
  static constexpr int kMaxDraws = 4;
  static constexpr int kMaxWrites = 8;
  struct Pass {
    std::string_view label;
    std::array<std::string_view, kMaxDraws> pipelines{};  // one per draw, in order
    int drawCount = 0;
  };
  std::array<Pass, kMaxPasses> passes{};
  int passCount = 0;
  std::array<std::string_view, kMaxWrites> bufferWrites{};  // labels, in order
  int writeCount = 0;
  uint64_t objectsCreated = 0;
  bool sceneDirty = false;
  bool lightRebuilt = false;
  // The surface got a copy of the kept tone-mapped image (with the dust drawn over it, if any)
  // rather than a tone mapping of its own. A changed frame after a changed frame tone-maps into
  // the surface and leaves the kept image to the first settled frame.
  bool outputCopied = false;
  bool encoded = false;  // false when render had no GPU resources

  const Pass* pass(std::string_view label) const;
};

// Where the passes write their beginning and end timestamps, if anywhere.
struct PassTimestampTarget {
  WGPUQuerySet querySet = nullptr;  // not owned
  uint32_t passes = 0;
};

struct BloomLevel {
  gpu::Handle<WGPUTexture> h;
  gpu::Handle<WGPUTexture> v;
  gpu::Handle<WGPUTextureView> hView;
  gpu::Handle<WGPUTextureView> vView;
  WGPUTextureFormat format = kHdrFormat;
  uint32_t width = 0;
  uint32_t height = 0;
  gpu::Handle<WGPUBuffer> hUniforms;
  gpu::Handle<WGPUBuffer> vUniforms;
  gpu::Handle<WGPUBindGroup> hBindGroup;
  gpu::Handle<WGPUBindGroup> vBindGroup;
  bool hPaired = false;
  bool vPaired = false;
};

// A block of pixels on a surface: its top-left pixel and its size.
struct PixelRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t right() const { return x + width; }
  uint32_t bottom() const { return y + height; }
  bool operator==(const PixelRect&) const = default;
};

// The part of a width x height surface that the glass can cover from every parallax pose of this
// framing, with a margin for its antialiased outline and filtered refraction; at least 1 x 1.
// Once per framing change. The glass pass's targets reach from the surface's top-left corner to
// the block's far corner, so that the pass's viewport stays the whole surface's (any other offset
// changes the rounding of vertex positions and so, now and then, an edge sample); the block's
// near corner only bounds what is drawn, copied and resolved into the scene.
PixelRect glassRect(const Framing& framing, uint32_t width, uint32_t height);

// The glass rectangle's rows in bands, each narrowed to the columns the glass can cover in one
// pose: the prism's projected outline under `viewProjection`, with the same margin as the
// rectangle. Bands the glass misses are left out; the bands never overlap. The glass pass lays
// the wall and resolves its samples only there. Every changed frame; allocates nothing.
inline constexpr int kMaxGlassBands = 64;
struct GlassBands {
  std::array<PixelRect, kMaxGlassBands> rects{};
  int count = 0;
};
GlassBands glassBands(const Mat4f& viewProjection, uint32_t width, uint32_t height,
                      const PixelRect& rect);

// Everything sized by the surface; rebuilt on a size or format change. The wall with the light is
// drawn straight into the scene target; only the glass block goes through the multisampled pass
// (on its own target, rebuilt when the framing changes the block), and is resolved back into it.
struct ScreenTargets {
  uint32_t width = 0;
  uint32_t height = 0;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  gpu::Handle<WGPUTexture> sceneResolve;
  gpu::Handle<WGPUTextureView> sceneResolveView;
  // The glass block; its targets are glassRect.right() x glassRect.bottom().
  PixelRect glassRect;
  gpu::Handle<WGPUTexture> sceneMsaa;
  gpu::Handle<WGPUTextureView> sceneMsaaView;
  gpu::Handle<WGPUBindGroup> glassResolve;
  std::array<BloomLevel, kBloomLevels> levels;
  gpu::Handle<WGPUBindGroup> copyLinear;
  gpu::Handle<WGPUBindGroup> glassFront;
  gpu::Handle<WGPUBindGroup> bloomExtract;
  // Every particle-light pixel's fragment uv (see pixel_uv), for the compute passes; filled once,
  // when the targets are built.
  gpu::Handle<WGPUTexture> particleUv;
  gpu::Handle<WGPUTextureView> particleUvView;
  gpu::Handle<WGPUBindGroup> particleDownsample;
  gpu::Handle<WGPUBindGroup> bloomComposite;
  gpu::Handle<WGPUBindGroup> present;
  gpu::Handle<WGPUBindGroup> dust;
  // The last tone-mapped scene, without the dust, in the surface's format. Written when the scene
  // is redrawn after a settled frame, and by the first settled frame after a run of redrawn ones;
  // valid only once written on these targets and while no later scene skipped it.
  gpu::Handle<WGPUTexture> toneMapped;
  gpu::Handle<WGPUTextureView> toneMappedView;
  bool toneMappedValid = false;
  // Created on the first capture request after the targets were built.
  gpu::Handle<WGPUTexture> capture;
  gpu::Handle<WGPUTextureView> captureView;
};

// A capture encoded in one frame and written at the start of the next.
struct PendingCapture {
  std::string path;
  gpu::Handle<WGPUBuffer> readback;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerRow = 0;
};

// Bytes per row of a capture's readback: 4 x width rounded up to the 256-byte copy alignment.
constexpr uint32_t captureBytesPerRow(uint32_t width) {
  return ((width - 1) / 64 + 1) * 256;
}

// Copies a capture's padded rows into tightly packed R, G, B, A bytes, swapping the channels of
// the BGRA surface formats. sRGB bytes are taken as they are: the file holds what the screen
// shows. `rgba` holds width x height x 4 bytes.
void readbackToRgba(const uint8_t* readback, uint32_t bytesPerRow, uint32_t width, uint32_t height,
                    WGPUTextureFormat format, uint8_t* rgba);

// The scene's renderer; the surfaces host it through gpu::SurfaceRenderer.
class DezazPipeline final : public gpu::SurfaceRenderer {
 public:
  explicit DezazPipeline(std::shared_ptr<SharedState> state, const FrameClock* clock = nullptr);
  ~DezazPipeline() override;
  DezazPipeline(const DezazPipeline&) = delete;
  DezazPipeline& operator=(const DezazPipeline&) = delete;

  // Once, before the first frame: samplers, the environment bake, the prism mesh, buffers,
  // layouts and pipelines.
  void prepare(WGPUDevice device, WGPUQueue queue) override;
  // The format the host's surface frames will have: the next prepare makes the surface pipelines
  // for it along with the others. Render still makes them again for a frame of another format.
  void expectSurfaceFormat(WGPUTextureFormat format) override { expectedSurfaceFormat_ = format; }
  // Drops every GPU resource; the object goes back to its created state.
  void release() override;
  // Only "epoch" with a non-negative integer is recognised; it restarts the frame clocks.
  void propertyChanged(std::string_view key, int64_t value) override;
  void propertyChanged(std::string_view key, double value) override;
  bool needsFrame() const override;
  // Every frame, on the render thread.
  void render(const FrameContext& frame) override;
  // Writes a capture encoded by the last frame now, instead of at the start of the next (for
  // hosts that stop rendering). Waits for the GPU.
  void completePendingCapture(WGPUInstance instance);

  const FrameRecord& lastFrame() const { return record_; }
  bool prepared() const { return prepared_; }
  WGPUTextureFormat bloomFormat() const { return bloomFormat_; }
  const ScreenTargets* screenTargets() const { return targets_ ? targets_.get() : nullptr; }
  WGPUTexture environmentTexture() const { return environment_.get(); }
  const MotionOutputs& motion() const { return motionOutputs_; }
  // Pass i of every later frame (in the frame record's order) writes its beginning and end
  // timestamps to queries 2i and 2i + 1 of `querySet`, for the first `passes` passes. The set
  // must outlive its use; null turns the writes off. Render thread.
  void setPassTimestamps(WGPUQuerySet querySet, uint32_t passes) {
    timestamps_ = {querySet, querySet ? passes : 0};
  }
  const MotionState& motionState() const { return motionState_; }
  // How many times the surface pipelines and the screen targets have been built.
  int surfacePipelineBuilds() const { return surfacePipelineBuilds_; }
  int screenTargetBuilds() const { return screenTargetBuilds_; }

 private:
  // prepare
  void createBuffers(WGPUDevice device);
  // Runs `whileCompiling` after the pipelines have been started, before waiting for them.
  void createLayoutsAndPipelines(WGPUDevice device, const std::function<void()>& whileCompiling);
  // screen targets and surface pipelines
  void ensureSurfacePipelines(WGPUDevice device, WGPUTextureFormat format);
  void addSurfacePipelines(PipelineBatch& batch, WGPUDevice device, WGPUTextureFormat format);
  void ensureScreenTargets(WGPUDevice device, WGPUQueue queue, uint32_t width, uint32_t height,
                           WGPUTextureFormat format);
  void buildBloomLevel(WGPUDevice device, int index, uint32_t width, uint32_t height);
  void fillParticleUv(WGPUDevice device, WGPUQueue queue);
  void ensureGlassTargets(WGPUDevice device, const PixelRect& rect);
  // frame encoding
  AudioSample currentAudioSample(double now, double* sampleTime) const;
  void writeBuffer(WGPUQueue queue, WGPUBuffer buffer, std::string_view label, const void* data,
                   size_t size);
  void fillSceneUniforms(const Mat4f& viewProjection, const std::array<float, 2>& wallHalfExtent,
                         const EntryBeam& beam);
  void fillGlassUniforms(const CameraFrame& camera, const Mat4f& viewProjection);
  void fillDustUniforms(const Mat4f& viewProjection, const std::array<float, 2>& wallHalfExtent,
                        uint32_t width, uint32_t height);
  void encodeScenePasses(WGPUCommandEncoder encoder, bool beamVisible);
  void encodeToneMapPass(WGPUCommandEncoder encoder);
  // Without `texture` the pass tone-maps onto `view` itself; with it the kept tone-mapped image
  // is copied into `texture` and only the dust is drawn.
  void encodeOutputPass(WGPUCommandEncoder encoder, std::string_view label, WGPUTexture texture,
                        WGPUTextureView view, bool dustVisible);
  // capture
  void encodeCapture(const FrameContext& frame, std::optional<std::string> request, bool keptImage,
                     bool dustVisible);
  void writeCapture(WGPUInstance instance, PendingCapture capture);

  Instant clockNow() const;

  std::shared_ptr<SharedState> state_;
  const FrameClock* clock_;

  // Scene model (render thread only).
  MotionState motionState_;
  MotionOutputs motionOutputs_;
  Framing framing_;
  std::unique_ptr<LightMesh> lightMesh_;
  std::optional<int64_t> epoch_;

  // A debug probe of how far another conforming rasteriser may draw this picture from this one:
  // QD_DEBUG_VERTEX_SHIFT=scene moves every vertex of the scene's passes (light, glass, dust) by
  // 1/256 px right and down, =light only those of the light passes; read once at prepare, off
  // when unset. Vulkan promises no more than 8 bits of sub-pixel precision, so two conforming
  // GPUs may place an edge that far apart, and the difference it makes is the picture budget a
  // change to those passes is held to.
  enum class VertexShift { None, Scene, Light };
  VertexShift vertexShift_ = VertexShift::None;

  // Caches of the change decision.
  LightUniformCache lightCache_;
  ViewCache viewCache_;
  bool uniformsValid_ = false;
  bool previousFrameDirty_ = false;
  bool lightMeshUploaded_ = false;  // "dezaz.light_vertices" holds lightMesh_'s vertices

  // Uniform blocks, written in place every frame.
  shaders::Scene sceneUniforms_{};
  shaders::Glass glassUniforms_{};
  shaders::DustParams dustUniforms_{};

  // GPU resources (created by prepare, released together).
  bool prepared_ = false;
  Instant timeOrigin_{};
  gpu::Handle<WGPUSampler> sceneSampler_;
  gpu::Handle<WGPUSampler> environmentSampler_;
  gpu::Handle<WGPUTexture> environment_;
  gpu::Handle<WGPUTextureView> environmentView_;
  gpu::Handle<WGPUBuffer> meshVertices_;
  gpu::Handle<WGPUBuffer> meshIndices_;
  uint32_t meshIndexCount_ = 0;
  gpu::Handle<WGPUBuffer> lightVertices_;
  gpu::Handle<WGPUBuffer> lightIndices_;  // the visible quads, rewritten with the vertices
  gpu::Handle<WGPUBuffer> sceneUb_;
  gpu::Handle<WGPUBuffer> glassBackUb_;
  gpu::Handle<WGPUBuffer> glassFrontUb_;
  gpu::Handle<WGPUBuffer> bloomExtractUb_;
  gpu::Handle<WGPUBuffer> bloomCompositeUb_;
  gpu::Handle<WGPUBuffer> particleDownsampleUb_;
  gpu::Handle<WGPUBuffer> presentUb_;
  gpu::Handle<WGPUBuffer> dustUb_;
  gpu::Handle<WGPUBindGroupLayout> lightBgl_;
  gpu::Handle<WGPUBindGroup> lightBg_;
  gpu::Handle<WGPUBindGroupLayout> glassBackBgl_;
  gpu::Handle<WGPUBindGroup> glassBackBg_;
  gpu::Handle<WGPUBindGroupLayout> copyLinearBgl_;
  gpu::Handle<WGPUBindGroupLayout> glassResolveBgl_;
  gpu::Handle<WGPUBindGroupLayout> glassFrontBgl_;
  gpu::Handle<WGPUBindGroupLayout> bloomExtractBgl_;
  gpu::Handle<WGPUBindGroupLayout> bloomBlurBgl_;
  gpu::Handle<WGPUBindGroupLayout> bloomCompositeBgl_;
  gpu::Handle<WGPUBindGroupLayout> particleDownsampleBgl_;  // the compute form's
  gpu::Handle<WGPUBindGroupLayout> particleBlurBgl_;        // the compute form's
  gpu::Handle<WGPUBindGroupLayout> pixelUvBgl_;
  gpu::Handle<WGPUBindGroupLayout> presentBgl_;
  gpu::Handle<WGPUBindGroupLayout> dustBgl_;
  gpu::Handle<WGPUShaderModule> presentModule_;
  gpu::Handle<WGPUShaderModule> dustModule_;
  gpu::Handle<WGPUPipelineLayout> presentLayout_;
  gpu::Handle<WGPUPipelineLayout> dustLayout_;
  LabelledPipeline light_;
  LabelledPipeline lightStrip_;  // the white beam and the strips inside the glass
  LabelledPipeline glassBack_;
  LabelledPipeline copyLinear_;
  LabelledPipeline glassResolve_;
  LabelledPipeline glassFront_;
  LabelledPipeline bloomExtract_;
  // Per visible level: the paired blur, and the plain one where the level's h pass is plain.
  std::array<LabelledPipeline, kBloomLevels - 1> bloomBlurPaired_;
  std::array<LabelledPipeline, kBloomLevels - 1> bloomBlur_;
  LabelledPipeline bloomComposite_;
  LabelledPipeline pixelUv_;
  // The particle-light field's passes run as compute: see particle_downsample.wgsl.
  LabelledComputePipeline particleDownsample_;
  LabelledComputePipeline particleBlur_;
  WGPUTextureFormat bloomFormat_ = kHdrFormat;

  // Surface-dependent resources.
  LabelledPipeline present_;
  LabelledPipeline dust_;
  std::optional<WGPUTextureFormat> surfacePipelineFormat_;
  std::optional<WGPUTextureFormat> expectedSurfaceFormat_;
  std::unique_ptr<ScreenTargets> targets_;
  std::optional<PixelRect> glassRect_;  // for the current framing
  GlassBands glassBands_;               // for the last changed frame's pose
  std::optional<PendingCapture> pendingCapture_;
  int surfacePipelineBuilds_ = 0;
  int screenTargetBuilds_ = 0;

  FrameRecord record_;
  PassTimestampTarget timestamps_;
};

}  // namespace qd::dezaz
