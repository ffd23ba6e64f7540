/*
 * Creates the renderer's GPU objects through thin wrappers that fill WebGPU descriptors and return
 * owning gpu::Handle values. Each creation bumps a per-thread counter that gpuObjectsCreated
 * reports, so the difference between two readings counts the objects made between them. Bind group
 * layouts and bind groups number their entries from zero in the order they are given.
 * PipelineDescriptor builds a render pipeline's description for both the direct path and
 * PipelineBatch. PipelineBatch starts asynchronous creations, waits on a condition variable until
 * every callback has reported, then fills the caller's handles and makes any refused pipeline
 * again synchronously.
 */
#include "dezaz/gpu_objects.h"

#include <array>
#include <cstring>

#include "common/log.h"
#include "gpu/gpu_context.h"
#include "shaders/programs.h"

namespace qd::dezaz {
namespace {

// Per thread: each renderer is driven by one thread at a time, so the difference across one render
// call counts that renderer's objects only, however many render threads create objects meanwhile.
thread_local uint64_t createdCount = 0;

// Every object made through these helpers passes through here, so it is counted exactly once.
template <typename T>
gpu::Handle<T> counted(T handle) {
  ++createdCount;
  return gpu::Handle<T>(handle);
}

// The fixed entry arrays below have eight slots, so layout and bind group specs stay within eight
// entries.
constexpr size_t kMaxEntries = 8;

}  // namespace

uint64_t gpuObjectsCreated() {
  return createdCount;
}

// With initialContents, the buffer is created mapped, filled and unmapped before it is returned.
// Its contents are therefore in place before any queue work, with no queue write needed. In WebGPU
// a buffer mapped at creation needs a size that is a multiple of 4.
gpu::Handle<WGPUBuffer> makeBuffer(WGPUDevice device, std::string_view label, uint64_t size,
                                   WGPUBufferUsage usage, const void* initialContents) {
  WGPUBufferDescriptor desc = {};
  desc.label = gpu::toStringView(label);
  desc.usage = usage;
  desc.size = size;
  desc.mappedAtCreation = initialContents != nullptr;
  auto buffer = counted(wgpuDeviceCreateBuffer(device, &desc));
  if (initialContents) {
    std::memcpy(wgpuBufferGetMappedRange(buffer.get(), 0, size_t(size)), initialContents,
                size_t(size));
    wgpuBufferUnmap(buffer.get());
  }
  return buffer;
}

// Always a single-layer 2D texture; the mip count, sample count, format and usage all come from
// the spec.
gpu::Handle<WGPUTexture> makeTexture(WGPUDevice device, std::string_view label,
                                     const TextureSpec& spec) {
  WGPUTextureDescriptor desc = {};
  desc.label = gpu::toStringView(label);
  desc.usage = spec.usage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {spec.width, spec.height, 1};
  desc.format = spec.format;
  desc.mipLevelCount = spec.mipLevels;
  desc.sampleCount = spec.sampleCount;
  return counted(wgpuDeviceCreateTexture(device, &desc));
}

// A null descriptor gives the default view, which covers the whole texture.
gpu::Handle<WGPUTextureView> makeView(WGPUTexture texture) {
  return counted(wgpuTextureCreateView(texture, nullptr));
}

// An entry's binding number is its position in `entries`: the i-th entry becomes binding i. The
// order of the list must therefore match the shader's declarations. Only uniform entries carry a
// minimum binding size.
gpu::Handle<WGPUBindGroupLayout> makeBindGroupLayout(WGPUDevice device, std::string_view label,
                                                     std::span<const LayoutEntry> entries) {
  std::array<WGPUBindGroupLayoutEntry, kMaxEntries> out = {};
  uint32_t binding = 0;
  for (const LayoutEntry& entry : entries) {
    WGPUBindGroupLayoutEntry& e = out[binding];
    e.binding = binding++;
    e.visibility = entry.visibility;
    switch (entry.kind) {
      case BindingKind::Uniform:
        e.buffer.type = WGPUBufferBindingType_Uniform;
        e.buffer.minBindingSize = entry.minBindingSize;
        break;
      case BindingKind::Texture:
      // These two kinds differ only in sample type. An unfilterable texture cannot be read through
      // a filtering sampler.
      case BindingKind::UnfilterableTexture:
        e.texture.sampleType = entry.kind == BindingKind::Texture
                                   ? WGPUTextureSampleType_Float
                                   : WGPUTextureSampleType_UnfilterableFloat;
        e.texture.viewDimension = WGPUTextureViewDimension_2D;
        break;
      // Multisampled textures are bound as unfilterable float, as WebGPU requires for multisampled
      // float bindings.
      case BindingKind::MultisampledTexture:
        e.texture.sampleType = WGPUTextureSampleType_UnfilterableFloat;
        e.texture.viewDimension = WGPUTextureViewDimension_2D;
        e.texture.multisampled = true;
        break;
      // Every sampler binding is declared filtering, which matches the bilinear and trilinear
      // samplers the renderer makes.
      case BindingKind::Sampler:
        e.sampler.type = WGPUSamplerBindingType_Filtering;
        break;
      // A write-only RGBA16Float storage texture, used as the output of a compute pass.
      case BindingKind::HalfFloatTarget:
        e.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
        e.storageTexture.format = WGPUTextureFormat_RGBA16Float;
        e.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
        break;
    }
  }
  WGPUBindGroupLayoutDescriptor desc = {};
  desc.label = gpu::toStringView(label);
  // The count is the number of entries actually filled.
  desc.entryCount = binding;
  desc.entries = out.data();
  return counted(wgpuDeviceCreateBindGroupLayout(device, &desc));
}

gpu::Handle<WGPUBindGroupLayout> makeBindGroupLayout(WGPUDevice device,
                                                     const BindGroupLayoutSpec& spec) {
  return makeBindGroupLayout(device, spec.label, spec.used());
}

// Bindings are matched by position, as in makeBindGroupLayout. A buffer binding covers the whole
// buffer; an entry without a buffer gets size 0 and uses its view or sampler instead.
gpu::Handle<WGPUBindGroup> makeBindGroup(WGPUDevice device, std::string_view label,
                                         WGPUBindGroupLayout layout,
                                         std::initializer_list<Binding> bindings) {
  std::array<WGPUBindGroupEntry, kMaxEntries> out = {};
  uint32_t binding = 0;
  for (const Binding& b : bindings) {
    WGPUBindGroupEntry& e = out[binding];
    e.binding = binding++;
    e.buffer = b.buffer;
    e.size = b.buffer ? WGPU_WHOLE_SIZE : 0;
    e.textureView = b.view;
    e.sampler = b.sampler;
  }
  WGPUBindGroupDescriptor desc = {};
  desc.label = gpu::toStringView(label);
  desc.layout = layout;
  desc.entryCount = binding;
  desc.entries = out.data();
  return counted(wgpuDeviceCreateBindGroup(device, &desc));
}

// Exactly one bind group layout, at group 0, which is the only group the passes set.
gpu::Handle<WGPUPipelineLayout> makePipelineLayout(WGPUDevice device, std::string_view label,
                                                   WGPUBindGroupLayout layout) {
  WGPUPipelineLayoutDescriptor desc = {};
  desc.label = gpu::toStringView(label);
  desc.bindGroupLayoutCount = 1;
  desc.bindGroupLayouts = &layout;
  return counted(wgpuDeviceCreatePipelineLayout(device, &desc));
}

// The program's WGSL text is chained to the descriptor through a ShaderSourceWGSL struct, and the
// program's own label names the module.
gpu::Handle<WGPUShaderModule> makeShaderModule(WGPUDevice device, shaders::Program program) {
  const shaders::ProgramText& text = shaders::program(program);
  WGPUShaderSourceWGSL wgsl = {};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = gpu::toStringView(text.text);
  WGPUShaderModuleDescriptor desc = {};
  desc.nextInChain = &wgsl.chain;
  desc.label = gpu::toStringView(text.label);
  return counted(wgpuDeviceCreateShaderModule(device, &desc));
}

namespace {

// A render pipeline descriptor with the parts it points to; valid while this object lives (the
// runtime copies what it needs when creation starts).
class PipelineDescriptor {
 public:
  // desc_ points into the other members, so the object must stay put while the descriptor is in
  // use. Copying is deleted because a copy would still point into the original.
  PipelineDescriptor(std::string_view label, const PipelineSpec& spec) {
    // Light vertices: position (x, y) at location 0, raw intensity at location 3.
    static const WGPUVertexAttribute kLightAttributes[] = {
        {nullptr, WGPUVertexFormat_Float32x2, 0, 0},
        {nullptr, WGPUVertexFormat_Float32, 8, 3},
    };
    // Prism vertices: position at location 0, normal at location 1.
    static const WGPUVertexAttribute kGlassAttributes[] = {
        {nullptr, WGPUVertexFormat_Float32x3, 0, 0},
        {nullptr, WGPUVertexFormat_Float32x3, 12, 1},
    };
    vertexLayout_.stepMode = WGPUVertexStepMode_Vertex;
    if (spec.vertexInput == VertexInput::Light) {
      vertexLayout_.arrayStride = 12;
      vertexLayout_.attributeCount = 2;
      vertexLayout_.attributes = kLightAttributes;
    } else if (spec.vertexInput == VertexInput::Glass) {
      vertexLayout_.arrayStride = 24;
      vertexLayout_.attributeCount = 2;
      vertexLayout_.attributes = kGlassAttributes;
    }

    // Additive gives src + dst. Premultiplied gives src + dst * (1 - srcAlpha), for colours
    // already multiplied by their alpha. Alpha blends the same way as colour. Blend::None passes a
    // null blend, so the fragment replaces the target.
    if (spec.blend == Blend::Additive) {
      blend_.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_One};
      blend_.alpha = blend_.color;
    } else if (spec.blend == Blend::Premultiplied) {
      blend_.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One,
                      WGPUBlendFactor_OneMinusSrcAlpha};
      blend_.alpha = blend_.color;
    }
    target_.format = spec.format;
    target_.blend = spec.blend == Blend::None ? nullptr : &blend_;
    target_.writeMask = WGPUColorWriteMask_All;

    fragment_.module = spec.module;
    fragment_.entryPoint = gpu::toStringView(spec.fragmentEntry);
    // At most one pipeline-overridable constant, set only when a name is given.
    if (!spec.constantName.empty()) {
      constant_.key = gpu::toStringView(spec.constantName);
      constant_.value = spec.constantValue;
      fragment_.constantCount = 1;
      fragment_.constants = &constant_;
    }
    fragment_.targetCount = 1;
    fragment_.targets = &target_;

    desc_.label = gpu::toStringView(label);
    desc_.layout = spec.layout;
    desc_.vertex.module = spec.module;
    desc_.vertex.entryPoint = gpu::toStringView(spec.vertexEntry);
    // With VertexInput::None no vertex buffer is declared, and the unused layout is ignored.
    desc_.vertex.bufferCount = spec.vertexInput == VertexInput::None ? 0 : 1;
    desc_.vertex.buffers = &vertexLayout_;
    desc_.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    desc_.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
    desc_.primitive.frontFace = WGPUFrontFace_CCW;
    desc_.primitive.cullMode = spec.cull;
    desc_.multisample.count = spec.sampleCount;
    // All samples are enabled for multisampled targets.
    desc_.multisample.mask = 0xFFFFFFFFu;
    desc_.fragment = &fragment_;
  }
  PipelineDescriptor(const PipelineDescriptor&) = delete;
  PipelineDescriptor& operator=(const PipelineDescriptor&) = delete;

  const WGPURenderPipelineDescriptor* get() const { return &desc_; }

 private:
  WGPUVertexBufferLayout vertexLayout_ = {};
  WGPUBlendState blend_ = {};
  WGPUColorTargetState target_ = {};
  WGPUConstantEntry constant_ = {};
  WGPUFragmentState fragment_ = {};
  WGPURenderPipelineDescriptor desc_ = {};
};

}  // namespace

// Synchronous creation. The descriptor lives until the call returns.
gpu::Handle<WGPURenderPipeline> makeRenderPipeline(WGPUDevice device, std::string_view label,
                                                   const PipelineSpec& spec) {
  const PipelineDescriptor desc(label, spec);
  return counted(wgpuDeviceCreateRenderPipeline(device, desc.get()));
}

// The descriptor points into `constant`, which must outlive its use.
WGPUComputePipelineDescriptor computeDescriptor(std::string_view label, const ComputeSpec& spec,
                                                WGPUConstantEntry& constant) {
  WGPUComputePipelineDescriptor desc = {};
  desc.label = gpu::toStringView(label);
  desc.layout = spec.layout;
  desc.compute.module = spec.module;
  desc.compute.entryPoint = gpu::toStringView(spec.entry);
  // The constant is written into the caller's object rather than a local, so the pointer stored in
  // the returned descriptor stays valid after the return.
  if (!spec.constantName.empty()) {
    constant = {};
    constant.key = gpu::toStringView(spec.constantName);
    constant.value = spec.constantValue;
    desc.compute.constantCount = 1;
    desc.compute.constants = &constant;
  }
  return desc;
}

gpu::Handle<WGPUComputePipeline> makeComputePipeline(WGPUDevice device, std::string_view label,
                                                     const ComputeSpec& spec) {
  // Lives on the stack through the create call that reads it.
  WGPUConstantEntry constant;
  const WGPUComputePipelineDescriptor desc = computeDescriptor(label, spec, constant);
  return counted(wgpuDeviceCreateComputePipeline(device, &desc));
}

// One pipeline of a batch: a render pipeline or, with `computeOut`, a compute one.
struct PipelineBatch::Pending {
  // The back pointer lets the static finish reach the batch's mutex and counter. The label is a
  // view, so its characters must outlive wait(). The spec copies are kept so that wait() can make
  // a refused pipeline again.
  PipelineBatch* batch = nullptr;
  WGPUDevice device = nullptr;
  std::string_view label;
  PipelineSpec spec = {};
  gpu::Handle<WGPURenderPipeline>* out = nullptr;
  ComputeSpec computeSpec = {};
  gpu::Handle<WGPUComputePipeline>* computeOut = nullptr;
  WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_Force32;
  WGPURenderPipeline made = nullptr;
  WGPUComputePipeline computeMade = nullptr;
  std::string message;
};

PipelineBatch::PipelineBatch() = default;

// Waiting here means no callback can write into a Pending or a batch that has been destroyed.
PipelineBatch::~PipelineBatch() {
  wait();
}

// Each Pending is heap-allocated, so its address, which is handed to the runtime as userdata,
// stays fixed while pending_ grows. outstanding_ is raised before the asynchronous call starts, so
// wait() cannot see zero before that callback has run. The object is counted here because the
// async result is stored later and never passes through counted.
PipelineBatch::Pending& PipelineBatch::start(WGPUDevice device, std::string_view label) {
  auto& pending = *pending_.emplace_back(std::make_unique<Pending>());
  pending.batch = this;
  pending.device = device;
  pending.label = label;
  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }
  ++createdCount;
  return pending;
}

// On the runtime's worker, once the pipeline (stored by the caller) is made or refused.
void PipelineBatch::finish(Pending& done, WGPUCreatePipelineAsyncStatus status,
                           WGPUStringView message) {
  // Status and message are written under the same mutex that wait() holds while checking the
  // count. The decrement and notify_all then wake wait() once the last creation reports.
  PipelineBatch& batch = *done.batch;
  std::lock_guard lock(batch.mutex_);
  done.status = status;
  if (status != WGPUCreatePipelineAsyncStatus_Success) done.message = gpu::toString(message);
  --batch.outstanding_;
  batch.finished_.notify_all();
}

// The descriptor is a local; this relies on the runtime copying what it needs when creation
// starts, as PipelineDescriptor's comment says.
void PipelineBatch::add(WGPUDevice device, std::string_view label, const PipelineSpec& spec,
                        gpu::Handle<WGPURenderPipeline>* out) {
  Pending& pending = start(device, label);
  pending.spec = spec;
  pending.out = out;
  const PipelineDescriptor desc(label, spec);
  WGPUCreateRenderPipelineAsyncCallbackInfo callback = {};
  // The runtime calls back from its own worker as soon as the pipeline is ready; wait() needs no
  // instance to drive it.
  callback.mode = WGPUCallbackMode_AllowSpontaneous;
  callback.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline,
                         WGPUStringView message, void* userdata, void*) {
    auto* done = static_cast<Pending*>(userdata);
    done->made = pipeline;
    finish(*done, status, message);
  };
  // The callback gets back this Pending's address and writes its result there.
  callback.userdata1 = &pending;
  wgpuDeviceCreateRenderPipelineAsync(device, desc.get(), callback);
}

void PipelineBatch::add(WGPUDevice device, std::string_view label, const ComputeSpec& spec,
                        gpu::Handle<WGPUComputePipeline>* out) {
  Pending& pending = start(device, label);
  pending.computeSpec = spec;
  pending.computeOut = out;
  WGPUConstantEntry constant;
  const WGPUComputePipelineDescriptor desc = computeDescriptor(label, spec, constant);
  WGPUCreateComputePipelineAsyncCallbackInfo callback = {};
  callback.mode = WGPUCallbackMode_AllowSpontaneous;
  callback.callback = [](WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline,
                         WGPUStringView message, void* userdata, void*) {
    auto* done = static_cast<Pending*>(userdata);
    done->computeMade = pipeline;
    finish(*done, status, message);
  };
  callback.userdata1 = &pending;
  wgpuDeviceCreateComputePipelineAsync(device, &desc, callback);
}

// Blocks until every started creation has reported, then moves each successful pipeline into the
// handle its add call named. For example, after three adds with one refused, two handles get the
// async results and the third gets a synchronous create. Clearing pending_ at the end lets the
// batch be reused, and makes the destructor's wait find nothing left.
void PipelineBatch::wait() {
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return outstanding_ == 0; });
  }
  for (const auto& pending : pending_) {
    if (pending->status == WGPUCreatePipelineAsyncStatus_Success) {
      if (pending->computeOut)
        pending->computeOut->reset(pending->computeMade);
      else
        pending->out->reset(pending->made);
      continue;
    }
    // Any object the runtime returned with a failing status is released before the pipeline is
    // made again.
    if (pending->made) wgpuRenderPipelineRelease(pending->made);
    if (pending->computeMade) wgpuComputePipelineRelease(pending->computeMade);
    // Made again one at a time, so a refusal meets the same fatal error handling as every other
    // object; a pipeline the runtime only gave up on (a lost device) comes back as the
    // one-at-a-time path would give it.
    log::target(log::kGpuTarget)
        ->error("pipeline {} not made side by side ({}): {}", pending->label, int(pending->status),
                pending->message);
    if (pending->computeOut) {
      WGPUConstantEntry constant;
      const WGPUComputePipelineDescriptor desc =
          computeDescriptor(pending->label, pending->computeSpec, constant);
      pending->computeOut->reset(wgpuDeviceCreateComputePipeline(pending->device, &desc));
      continue;
    }
    const PipelineDescriptor desc(pending->label, pending->spec);
    pending->out->reset(wgpuDeviceCreateRenderPipeline(pending->device, desc.get()));
  }
  pending_.clear();
}

// Results are always stored. When the load op is Clear, the target starts as opaque black. The
// depth slice is left undefined because every target is 2D.
WGPURenderPassColorAttachment colorAttachment(WGPUTextureView view, WGPUTextureView resolveTarget,
                                              WGPULoadOp load) {
  WGPURenderPassColorAttachment attachment = {};
  attachment.view = view;
  attachment.resolveTarget = resolveTarget;
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = load;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {0.0, 0.0, 0.0, 1.0};
  return attachment;
}

// Clears the target and draws one three-vertex triangle with the given pipeline and group 0.
// Unlike PassWriter, it writes no timestamps and adds nothing to the frame record.
void encodeFullscreenPass(WGPUCommandEncoder encoder, std::string_view label,
                          WGPUTextureView target, WGPURenderPipeline pipeline,
                          WGPUBindGroup bindGroup, WGPUTextureView resolveTarget) {
  const WGPURenderPassColorAttachment attachment =
      colorAttachment(target, resolveTarget, WGPULoadOp_Clear);
  WGPURenderPassDescriptor desc = {};
  desc.label = gpu::toStringView(label);
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &attachment;
  // The handle releases the pass encoder when it leaves scope, which is after End has been called
  // on it.
  gpu::Handle<WGPURenderPassEncoder> renderPass(wgpuCommandEncoderBeginRenderPass(encoder, &desc));
  wgpuRenderPassEncoderSetPipeline(renderPass.get(), pipeline);
  wgpuRenderPassEncoderSetBindGroup(renderPass.get(), 0, bindGroup, 0, nullptr);
  wgpuRenderPassEncoderDraw(renderPass.get(), 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(renderPass.get());
}

// Copies a width x height region from the origin of the source's level 0 to the origin of the
// destination's toMipLevel. Both textures need formats that can be copied between and must be at
// least that size.
void encodeCornerCopy(WGPUCommandEncoder encoder, WGPUTexture from, WGPUTexture to, uint32_t width,
                      uint32_t height, uint32_t toMipLevel) {
  WGPUTexelCopyTextureInfo source = {};
  source.texture = from;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyTextureInfo destination = {};
  destination.texture = to;
  destination.mipLevel = toMipLevel;
  destination.aspect = WGPUTextureAspect_All;
  const WGPUExtent3D extent = {width, height, 1};
  wgpuCommandEncoderCopyTextureToTexture(encoder, &source, &destination, &extent);
}

}  // namespace qd::dezaz
