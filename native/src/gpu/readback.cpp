/*
 * Brings GPU results back to the CPU by copying them into a fresh map-readable staging buffer,
 * submitting that copy and blocking until the buffer maps. readBuffer and readPixels both follow
 * the same order: makeStaging, one copy recorded in its own encoder, submit, then mapAndCopy. Each
 * call makes and drops its own staging buffer, so nothing is kept between reads. Texture reads pad
 * every row to 256 bytes for the copy and strip that padding afterwards. A failed map shows up as
 * an empty vector.
 */
#include "gpu/readback.h"

#include <cstring>

namespace qd::gpu {
namespace {

// Finishes the encoder into one command buffer and submits it alone. The commands handle goes out
// of scope only after the submit.
void submit(GpuContext& context, WGPUCommandEncoder encoder) {
  Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder, nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(context.queue(), 1, list);
}

// Maps the whole staging buffer for reading and copies it out. WaitAnyOnly means the callback can
// only run inside context.wait on the returned future, so `result` on this stack is still alive
// when the callback writes to it.
std::vector<uint8_t> mapAndCopy(GpuContext& context, WGPUBuffer staging, uint64_t size) {
  struct MapResult {
    bool ok = false;
  } result;
  WGPUBufferMapCallbackInfo callback = {};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata, void*) {
    static_cast<MapResult*>(userdata)->ok = status == WGPUMapAsyncStatus_Success;
  };
  callback.userdata1 = &result;
  context.wait(wgpuBufferMapAsync(staging, WGPUMapMode_Read, 0, size_t(size), callback));
  std::vector<uint8_t> bytes;
  // On a failed map nothing was mapped, so the buffer is not unmapped and an empty vector goes
  // back.
  if (!result.ok) return bytes;
  const auto* mapped =
      static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(staging, 0, size_t(size)));
  bytes.assign(mapped, mapped + size);
  wgpuBufferUnmap(staging);
  return bytes;
}

// MapRead may only be combined with CopyDst, so a staging buffer can receive a copy and be read,
// but can serve no other use.
Handle<WGPUBuffer> makeStaging(GpuContext& context, uint64_t size) {
  WGPUBufferDescriptor desc = {};
  desc.label = toStringView("quillmere.readback");
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  desc.size = size;
  return Handle<WGPUBuffer>(wgpuDeviceCreateBuffer(context.device(), &desc));
}

}  // namespace

// Returns 0 for any format not listed, which makes paddedBytesPerRow 0 and a readback of such a
// texture copy no rows.
uint32_t bytesPerTexel(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_BGRA8Unorm:
    case WGPUTextureFormat_BGRA8UnormSrgb:
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_RGBA8UnormSrgb:
    case WGPUTextureFormat_RG11B10Ufloat:
    case WGPUTextureFormat_R32Float:
      return 4;
    case WGPUTextureFormat_RGBA16Float:
      return 8;
    case WGPUTextureFormat_RGBA32Float:
      return 16;
    default:
      return 0;
  }
}

// Rounds up to the next multiple of 256. For example, width 100 in BGRA8 gives 400 bytes, and (400
// + 255) & ~255 is 512. Width 64 gives 256, which stays 256.
uint32_t paddedBytesPerRow(uint32_t width, WGPUTextureFormat format) {
  const uint32_t unpadded = width * bytesPerTexel(format);
  return (unpadded + 255u) & ~255u;
}

std::vector<uint8_t> readBuffer(GpuContext& context, WGPUBuffer buffer, uint64_t offset,
                                uint64_t size) {
  // Copies move whole 4-byte words.
  const uint64_t copySize = (size + 3) & ~uint64_t(3);
  // The source must hold offset + copySize bytes, and the rounding can reach up to three bytes
  // past `size`.
  auto staging = makeStaging(context, copySize);
  Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
  wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), buffer, offset, staging.get(), 0, copySize);
  submit(context, encoder.get());
  auto bytes = mapAndCopy(context, staging.get(), copySize);
  // Cuts off the bytes added by the rounding. For example, a size of 6 copies 8 bytes and keeps 6.
  bytes.resize(size_t(size));
  return bytes;
}

// Usage lets the target be rendered into, read back by readPixels, copied into and sampled. With a
// single mip level and sample, the default view from a null descriptor covers the whole image.
HeadlessTarget::HeadlessTarget(GpuContext& context, uint32_t width, uint32_t height,
                               WGPUTextureFormat format)
    : width_(width), height_(height), format_(format) {
  WGPUTextureDescriptor desc = {};
  desc.label = toStringView("quillmere.headless_target");
  desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
               WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width, height, 1};
  desc.format = format;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  texture_.reset(wgpuDeviceCreateTexture(context.device(), &desc));
  view_.reset(wgpuTextureCreateView(texture_.get(), nullptr));
}

// For example, width 100 and height 2 in BGRA8 give rowBytes 400 and pitch 512. That makes a
// 1024-byte staging buffer and an 800-byte result, with row y taken from byte y * 512.
std::vector<uint8_t> HeadlessTarget::readPixels(GpuContext& context) const {
  const uint32_t rowBytes = width_ * bytesPerTexel(format_);
  const uint32_t pitch = paddedBytesPerRow(width_, format_);
  auto staging = makeStaging(context, uint64_t(pitch) * height_);

  WGPUTexelCopyTextureInfo source = {};
  source.texture = texture_.get();
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination = {};
  destination.buffer = staging.get();
  destination.layout.bytesPerRow = pitch;
  destination.layout.rowsPerImage = height_;
  const WGPUExtent3D extent = {width_, height_, 1};
  Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  submit(context, encoder.get());

  const auto padded = mapAndCopy(context, staging.get(), uint64_t(pitch) * height_);
  std::vector<uint8_t> pixels(size_t(rowBytes) * height_);
  // Checked after `pixels` is sized, so a failed map still returns an empty vector, never zeroed
  // pixels.
  if (padded.empty()) return {};
  for (uint32_t y = 0; y < height_; ++y) {
    std::memcpy(pixels.data() + size_t(y) * rowBytes, padded.data() + size_t(y) * pitch, rowBytes);
  }
  return pixels;
}

}  // namespace qd::gpu
