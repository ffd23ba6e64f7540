/*
 * Drives a renderer without a window: each frame is recorded into a texture owned by a
 * HeadlessTarget and submitted to the context's queue, and nothing is presented. The constructor,
 * resize() and setFormat() all build a new target, clamped to at least 1 x 1, while the renderer
 * keeps seeing the reported size. prepare() runs the renderer's one-time setup behind a flag.
 * waitForGpu() blocks until submitted work has finished.
 */
#include "framework/headless_surface.h"

#include <algorithm>
#include <chrono>

namespace qd::framework {

HeadlessSurface::HeadlessSurface(gpu::GpuContext& context, gpu::SurfaceRenderer& renderer,
                                 uint32_t pixelWidth, uint32_t pixelHeight, float scaleFactor,
                                 WGPUTextureFormat format)
    : context_(context),
      renderer_(renderer),
      reportedWidth_(pixelWidth),
      reportedHeight_(pixelHeight),
      scaleFactor_(scaleFactor),
      format_(format) {
  // WebGPU does not allow zero-sized textures, so a 0 x 600 request gets a 1 x 600 texture while
  // the renderer is still told 0 x 600.
  target_ = std::make_unique<gpu::HeadlessTarget>(context_, std::max(pixelWidth, 1u),
                                                  std::max(pixelHeight, 1u), format_);
}

void HeadlessSurface::prepare() {
  // Later calls return here, so the renderer's prepare runs at most once per surface, even across
  // resizes and format changes.
  if (prepared_) return;
  renderer_.prepare(context_.device(), context_.queue());
  prepared_ = true;
}

void HeadlessSurface::resize(uint32_t pixelWidth, uint32_t pixelHeight, float scaleFactor) {
  reportedWidth_ = pixelWidth;
  reportedHeight_ = pixelHeight;
  scaleFactor_ = scaleFactor;
  // The old target is destroyed and a new one built on every call, even at the same size.
  target_ = std::make_unique<gpu::HeadlessTarget>(context_, std::max(pixelWidth, 1u),
                                                  std::max(pixelHeight, 1u), format_);
}

void HeadlessSurface::setFormat(WGPUTextureFormat format) {
  format_ = format;
  // A texture's format is fixed when it is created, so a format change rebuilds the target at the
  // current reported size and scale.
  resize(reportedWidth_, reportedHeight_, scaleFactor_);
}

bool HeadlessSurface::frame(bool force) {
  // Without force, a renderer that has nothing to draw costs no encoder and no submission.
  if (!force && !renderer_.needsFrame()) return false;
  gpu::Handle<WGPUCommandEncoder> encoder(
      wgpuDeviceCreateCommandEncoder(context_.device(), nullptr));
  gpu::FrameContext frame;
  frame.pixelWidth = reportedWidth_;
  frame.pixelHeight = reportedHeight_;
  frame.scaleFactor = scaleFactor_;
  frame.format = format_;
  frame.surfaceView = target_->view();
  frame.surfaceTexture = target_->texture();
  frame.encoder = encoder.get();
  frame.instance = context_.instance();
  frame.device = context_.device();
  frame.queue = context_.queue();
  // The timing brackets only render(), so lastRenderMs_ counts command recording on the CPU and
  // leaves out finishing, submitting and GPU execution.
  const auto started = std::chrono::steady_clock::now();
  renderer_.render(frame);
  lastRenderMs_ =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  gpu::Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  // Submitting returns without waiting for the GPU.
  wgpuQueueSubmit(context_.queue(), 1, list);
  return true;
}

}  // namespace qd::framework
