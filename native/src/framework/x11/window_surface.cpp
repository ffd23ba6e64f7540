/*
 * Presents frames into an Xlib window through a WebGPU surface. The constructor creates the
 * surface from the display and window, picks the format, alpha mode, present mode and usage from
 * the surface's capabilities, and configures it. acquire then hands out the current texture each
 * frame and present shows it; an outdated or lost surface is reconfigured at the stored size
 * inside acquire. x11WindowSurface captures the display and window so the surface is built later,
 * wherever the maker is called with a GPU context.
 */
#include "framework/x11/window_surface.h"

#include <algorithm>
#include <span>

#include "common/log.h"

namespace qd::framework {
namespace {

// Whether a capability list contains value.
template <typename T>
bool offers(std::span<const T> list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

X11WindowSurface::X11WindowSurface(gpu::GpuContext& context, Display* x, ::Window window,
                                   uint32_t pixelWidth, uint32_t pixelHeight)
    : context_(context) {
  WGPUSurfaceSourceXlibWindow source = {};
  source.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
  source.display = x;
  source.window = uint64_t(window);
  WGPUSurfaceDescriptor desc = {};
  desc.nextInChain = &source.chain;
  desc.label = gpu::toStringView("quillmere.window_surface");
  surface_.reset(wgpuInstanceCreateSurface(context_.instance(), &desc));

  WGPUSurfaceCapabilities caps = {};
  wgpuSurfaceGetCapabilities(surface_.get(), context_.adapter(), &caps);
  const std::span<const WGPUTextureFormat> formats(caps.formats, caps.formatCount);
  const std::span<const WGPUCompositeAlphaMode> alphaModes(caps.alphaModes, caps.alphaModeCount);
  const std::span<const WGPUPresentMode> presentModes(caps.presentModes, caps.presentModeCount);
  // sRGB so the present program's output is encoded by the hardware, as the renderer expects.
  if (offers(formats, WGPUTextureFormat_BGRA8UnormSrgb)) {
    format_ = WGPUTextureFormat_BGRA8UnormSrgb;
  } else if (!formats.empty()) {
    format_ = formats.front();
  }
  // When opaque is not offered the alpha mode stays Auto.
  if (offers(alphaModes, WGPUCompositeAlphaMode_Opaque)) {
    alphaMode_ = WGPUCompositeAlphaMode_Opaque;
  }
  // The render thread paces itself and serves several windows: a present that waits for one
  // window's vertical blank would hold back the others. Mailbox does not wait; Fifo is the one
  // mode every surface offers.
  presentMode_ = offers(presentModes, WGPUPresentMode_Mailbox) ? WGPUPresentMode_Mailbox
                                                               : WGPUPresentMode_Fifo;
  // A settled frame is a copy of the kept tone-mapped image into the surface texture.
  if (caps.usages & WGPUTextureUsage_CopyDst) usage_ |= WGPUTextureUsage_CopyDst;
  // The spans above point into the capabilities' arrays and are dead after this free, so every
  // choice is made before it.
  wgpuSurfaceCapabilitiesFreeMembers(caps);
  configure(pixelWidth, pixelHeight);
}

X11WindowSurface::~X11WindowSurface() {
  // After abandon the handle is empty and unconfiguring is skipped.
  if (surface_) wgpuSurfaceUnconfigure(surface_.get());
}

void X11WindowSurface::abandon() {
  surface_.release();
}

void X11WindowSurface::configure(uint32_t pixelWidth, uint32_t pixelHeight) {
  // Clamped to 1 so a zero-sized window still gets a valid configuration; the stored size is also
  // what acquire reconfigures with.
  width_ = std::max<uint32_t>(pixelWidth, 1);
  height_ = std::max<uint32_t>(pixelHeight, 1);
  WGPUSurfaceConfiguration config = {};
  config.device = context_.device();
  config.format = format_;
  config.usage = usage_;
  config.width = width_;
  config.height = height_;
  config.alphaMode = alphaMode_;
  config.presentMode = presentMode_;
  wgpuSurfaceConfigure(surface_.get(), &config);
}

bool X11WindowSurface::acquire(Frame* frame) {
  WGPUSurfaceTexture current = {};
  wgpuSurfaceGetCurrentTexture(surface_.get(), &current);
  // Owns the texture from the start, so it is released on every early return below.
  gpu::Handle<WGPUTexture> texture(current.texture);
  switch (current.status) {
    case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
    case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
      break;
    case WGPUSurfaceGetCurrentTextureStatus_Outdated:
    case WGPUSurfaceGetCurrentTextureStatus_Lost:
      // Renews the configuration at the last size; the caller gets no frame now and tries again on
      // its next one.
      configure(width_, height_);
      return false;
    case WGPUSurfaceGetCurrentTextureStatus_Timeout:
      return false;
    default:
      log::target(log::kGpuTarget)
          ->warn("window surface gave no texture (status {})", int(current.status));
      return false;
  }
  frame->view.reset(wgpuTextureCreateView(texture.get(), nullptr));
  // The frame's size is the texture's own, not the stored size.
  frame->width = wgpuTextureGetWidth(texture.get());
  frame->height = wgpuTextureGetHeight(texture.get());
  frame->texture = std::move(texture);
  return true;
}

void X11WindowSurface::present() {
  wgpuSurfacePresent(surface_.get());
}

PresentSurfaceMaker x11WindowSurface(Display* x, ::Window window) {
  return [x, window](gpu::GpuContext& context, uint32_t pixelWidth,
                     uint32_t pixelHeight) -> std::unique_ptr<PresentSurface> {
    return std::make_unique<X11WindowSurface>(context, x, window, pixelWidth, pixelHeight);
  };
}

}  // namespace qd::framework
