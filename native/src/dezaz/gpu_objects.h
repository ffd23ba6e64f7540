#pragma once
// Creation helpers for the renderer's GPU objects: each takes the object's label and the few
// values that vary, fills the descriptor's fixed parts the same way everywhere, and counts what
// it creates so a test can prove that a settled frame creates nothing. Prepare and target builds
// only; never called in a steady frame.

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "dezaz/bind_group_layouts.h"
#include "gpu/handle.h"
#include "gpu/webgpu.h"
#include "shaders/program_table.h"

namespace qd::dezaz {

// Objects created through these helpers on the calling thread since it started.
uint64_t gpuObjectsCreated();

gpu::Handle<WGPUBuffer> makeBuffer(WGPUDevice device, std::string_view label, uint64_t size,
                                   WGPUBufferUsage usage, const void* initialContents = nullptr);

struct TextureSpec {
  uint32_t width;
  uint32_t height;
  WGPUTextureFormat format;
  WGPUTextureUsage usage;
  uint32_t sampleCount = 1;
  uint32_t mipLevels = 1;
};
gpu::Handle<WGPUTexture> makeTexture(WGPUDevice device, std::string_view label,
                                     const TextureSpec& spec);
gpu::Handle<WGPUTextureView> makeView(WGPUTexture texture);

// Entries are numbered by their position.
gpu::Handle<WGPUBindGroupLayout> makeBindGroupLayout(WGPUDevice device, std::string_view label,
                                                     std::span<const LayoutEntry> entries);
// One row of the layout table (dezaz/bind_group_layouts.h).
gpu::Handle<WGPUBindGroupLayout> makeBindGroupLayout(WGPUDevice device,
                                                     const BindGroupLayoutSpec& spec);

// One resource per binding, numbered by position; a buffer binding covers the whole buffer.
struct Binding {
  Binding(WGPUBuffer b) : buffer(b) {}
  Binding(WGPUTextureView v) : view(v) {}
  Binding(WGPUSampler s) : sampler(s) {}
  WGPUBuffer buffer = nullptr;
  WGPUTextureView view = nullptr;
  WGPUSampler sampler = nullptr;
};
gpu::Handle<WGPUBindGroup> makeBindGroup(WGPUDevice device, std::string_view label,
                                         WGPUBindGroupLayout layout,
                                         std::initializer_list<Binding> bindings);

gpu::Handle<WGPUPipelineLayout> makePipelineLayout(WGPUDevice device, std::string_view label,
                                                   WGPUBindGroupLayout layout);
gpu::Handle<WGPUShaderModule> makeShaderModule(WGPUDevice device, shaders::Program program);

enum class VertexInput { None, Light, Glass };
enum class Blend { None, Additive, Premultiplied };
struct PipelineSpec {
  WGPUShaderModule module;
  std::string_view vertexEntry;
  VertexInput vertexInput;
  WGPUTextureFormat format;
  Blend blend;
  WGPUCullMode cull;
  uint32_t sampleCount;
  WGPUPipelineLayout layout;
  std::string_view fragmentEntry = shaders::kFragmentEntry;
  // One pipeline-overridable constant of the fragment stage, when named.
  std::string_view constantName = {};
  double constantValue = 0.0;
};
gpu::Handle<WGPURenderPipeline> makeRenderPipeline(WGPUDevice device, std::string_view label,
                                                   const PipelineSpec& spec);

struct ComputeSpec {
  WGPUShaderModule module;
  WGPUPipelineLayout layout;
  std::string_view entry = shaders::kComputeEntry;
  // One pipeline-overridable constant, when named.
  std::string_view constantName = {};
  double constantValue = 0.0;
};
gpu::Handle<WGPUComputePipeline> makeComputePipeline(WGPUDevice device, std::string_view label,
                                                     const ComputeSpec& spec);

// Render and compute pipelines compiled side by side on the runtime's workers instead of one after
// another (on a software driver each takes tens of milliseconds). Each add() starts one; wait()
// returns when all have been made and their owners filled. A pipeline the runtime refuses is made
// again one at a time, so its error ends the program as any other validation error does. The
// modules, layouts and labels given must outlive wait(); the destructor waits.
class PipelineBatch {
 public:
  PipelineBatch();
  ~PipelineBatch();
  PipelineBatch(const PipelineBatch&) = delete;
  PipelineBatch& operator=(const PipelineBatch&) = delete;

  void add(WGPUDevice device, std::string_view label, const PipelineSpec& spec,
           gpu::Handle<WGPURenderPipeline>* out);
  void add(WGPUDevice device, std::string_view label, const ComputeSpec& spec,
           gpu::Handle<WGPUComputePipeline>* out);
  void wait();

 private:
  struct Pending;
  Pending& start(WGPUDevice device, std::string_view label);
  static void finish(Pending& done, WGPUCreatePipelineAsyncStatus status, WGPUStringView message);

  std::vector<std::unique_ptr<Pending>> pending_;
  std::mutex mutex_;
  std::condition_variable finished_;
  int outstanding_ = 0;  // guarded by mutex_
};

// A pipeline with the label it was created under, for the frame record.
struct LabelledPipeline {
  gpu::Handle<WGPURenderPipeline> pipeline;
  std::string_view label;
  explicit operator bool() const { return bool(pipeline); }
};
struct LabelledComputePipeline {
  gpu::Handle<WGPUComputePipeline> pipeline;
  std::string_view label;
  explicit operator bool() const { return bool(pipeline); }
};

// One colour attachment as every pass here has it: cleared to opaque black when cleared, and
// stored. A multisampled target is stored too although only its resolve is read: the runtime
// counts a discarded texture as uninitialised and clears it before the next pass that loads it.
WGPURenderPassColorAttachment colorAttachment(WGPUTextureView view, WGPUTextureView resolveTarget,
                                              WGPULoadOp load);

// Records one pass of a fullscreen program (3 vertices, bind group 0) into `target`, cleared to
// opaque black first; with `resolveTarget`, `target` is multisampled, resolved there and
// discarded.
void encodeFullscreenPass(WGPUCommandEncoder encoder, std::string_view label,
                          WGPUTextureView target, WGPURenderPipeline pipeline,
                          WGPUBindGroup bindGroup, WGPUTextureView resolveTarget = nullptr);

// Records a copy of the width x height block at the top-left corner of `from` (level 0) into the
// top-left corner of level `toMipLevel` of `to`.
void encodeCornerCopy(WGPUCommandEncoder encoder, WGPUTexture from, WGPUTexture to, uint32_t width,
                      uint32_t height, uint32_t toMipLevel = 0);

}  // namespace qd::dezaz
