// DezazPipeline: frame capture. A requested frame's output pass is drawn a second time into an
// offscreen texture of the surface's format and copied into a mappable buffer in the same command
// buffer; the next frame maps it and writes an RGBA PNG file.

#include <cstring>
#include <vector>

#include "common/log.h"
#include "dezaz/pipeline.h"
#include "dezaz/png.h"
#include "gpu/gpu_context.h"

namespace qd::dezaz {
namespace {

constexpr std::string_view kPipelineLogTarget = "quillmere_dezaz_native::prism::pipeline";

// True only for the two 8-bit BGRA formats, whose red and blue bytes readbackToRgba swaps to give
// RGBA order.
bool isBgra(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

}  // namespace

// Copies each row from the padded readback into a tightly packed RGBA image of four bytes per
// pixel. Source rows are bytesPerRow apart, but only width * 4 bytes of each are taken, so any
// padding is dropped. For example, with width 300 each row copies 1200 bytes, while the source
// steps by the wider stride the copy used.
void readbackToRgba(const uint8_t* readback, uint32_t bytesPerRow, uint32_t width, uint32_t height,
                    WGPUTextureFormat format, uint8_t* rgba) {
  const size_t rowBytes = size_t(width) * 4;
  const bool swap = isBgra(format);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = readback + size_t(y) * bytesPerRow;
    uint8_t* dst = rgba + rowBytes * y;
    std::memcpy(dst, src, rowBytes);
    if (swap) {
      // Swaps bytes 0 and 2 of every pixel (BGRA to RGBA). Green and alpha stay in place.
      for (size_t x = 0; x < rowBytes; x += 4) std::swap(dst[x], dst[x + 2]);
    }
  }
}

// The request is taken by value, so a request that arrives with no screen targets is dropped here.
// The capture texture is made once and reused while the targets last, and it has the surface's
// format and size. With keptImage the output pass copies the tone-mapped image and draws the dust
// over it; without it, the present program draws into the capture texture.
void DezazPipeline::encodeCapture(const FrameContext& frame, std::optional<std::string> request,
                                  bool keptImage, bool dustVisible) {
  if (!request || !targets_) return;
  ScreenTargets& t = *targets_;
  if (!t.capture) {
    t.capture =
        makeTexture(frame.device, "dezaz.smoke_capture",
                    {t.width, t.height, t.format,
                     WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                         WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment});
    t.captureView = makeView(t.capture.get());
  }
  // Made the same way as the surface's frame, so the file holds what the surface shows.
  encodeOutputPass(frame.encoder, "dark.output.capture", keptImage ? t.capture.get() : nullptr,
                   t.captureView.get(), dustVisible);

  // Format and size are copied into the pending capture, so writing it later does not depend on
  // targets that may be rebuilt by then.
  PendingCapture capture;
  capture.path = std::move(*request);
  capture.format = t.format;
  capture.width = t.width;
  capture.height = t.height;
  capture.bytesPerRow = captureBytesPerRow(t.width);
  // The buffer is only mappable for reading and is a copy destination, sized to hold every padded
  // row.
  capture.readback =
      makeBuffer(frame.device, "dezaz.smoke_readback", uint64_t(capture.bytesPerRow) * t.height,
                 WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
  WGPUTexelCopyTextureInfo source = {};
  source.texture = t.capture.get();
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination = {};
  destination.buffer = capture.readback.get();
  destination.layout.bytesPerRow = capture.bytesPerRow;
  destination.layout.rowsPerImage = t.height;
  const WGPUExtent3D extent = {t.width, t.height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(frame.encoder, &source, &destination, &extent);
  // A capture still held from an earlier frame is dropped: its file is never written.
  pendingCapture_ = std::move(capture);
}

// The slot is emptied before the write, so it stays empty even when writeCapture returns early.
void DezazPipeline::completePendingCapture(WGPUInstance instance) {
  if (!pendingCapture_) return;
  PendingCapture capture = std::move(*pendingCapture_);
  pendingCapture_.reset();
  writeCapture(instance, std::move(capture));
}

// Blocks until the map finishes. With WaitAnyOnly the callback runs only inside
// wgpuInstanceWaitAny, which waits without a timeout here, so the local `mapped` is still alive
// when the callback writes to it. A failed map returns without a file or a log line.
void DezazPipeline::writeCapture(WGPUInstance instance, PendingCapture capture) {
  const uint64_t size = uint64_t(capture.bytesPerRow) * capture.height;
  bool mapped = false;
  WGPUBufferMapCallbackInfo callback = {};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata, void*) {
    *static_cast<bool*>(userdata) = status == WGPUMapAsyncStatus_Success;
  };
  callback.userdata1 = &mapped;
  WGPUFutureWaitInfo wait = {};
  wait.future =
      wgpuBufferMapAsync(capture.readback.get(), WGPUMapMode_Read, 0, size_t(size), callback);
  wgpuInstanceWaitAny(instance, 1, &wait, UINT64_MAX);
  if (!mapped) return;

  const auto* bytes = static_cast<const uint8_t*>(
      wgpuBufferGetConstMappedRange(capture.readback.get(), 0, size_t(size)));
  std::vector<uint8_t> rgba(size_t(capture.width) * 4 * capture.height);
  readbackToRgba(bytes, capture.bytesPerRow, capture.width, capture.height, capture.format,
                 rgba.data());
  // The converted pixels are already in `rgba`, so the buffer is unmapped and released before the
  // slower PNG write.
  wgpuBufferUnmap(capture.readback.get());
  capture.readback.reset();

  std::string error;
  if (!writePng(capture.path, rgba, capture.width, capture.height, &error)) {
    log::target(kPipelineLogTarget)
        ->error("Failed to write smoke capture PNG {}: {}", capture.path, error);
    return;
  }
  // Counts only files that were actually written.
  state_->capturesWritten.fetch_add(1);
}

}  // namespace qd::dezaz
