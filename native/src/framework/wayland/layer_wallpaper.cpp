/*
 * Creates one layer surface per wallpaper that covers its output, and keeps its size in step with
 * the compositor. The constructor makes the wl_surface, its SurfaceLink and the layer surface. It
 * commits with no buffer, then attaches a render-thread surface whose ShmSurface shares the link.
 * Each configure acknowledges the serial under the link's mutex, works out the size in points,
 * resizes the render surface when the pixel size changes, marks the link configured and publishes
 * a LayerFrame.
 */
#include "framework/wayland/layer_wallpaper.h"

#include <cmath>

#include "framework/wayland/layer_shell_protocol.h"
#include "framework/wayland/wayland_client.h"

namespace qd::framework {
namespace {

// One listener serves every wallpaper; the wallpaper itself is the user data, so the static
// handlers cast `data` back to it.
const zwlr_layer_surface_v1_listener kLayerListener = {&LayerWallpaper::onConfigure,
                                                       &LayerWallpaper::onClosed};

// Buffer scale as a whole number of at least 1: 1.5 rounds to 2, and 0.3 rounds to 0 and is raised
// to 1.
int32_t integerScale(float scale) {
  return std::max(1, int32_t(std::lround(scale)));
}

}  // namespace

LayerWallpaper::LayerWallpaper(WaylandClient& client, RenderThread& renderThread, uint32_t layer,
                               const WindowDescription& description,
                               std::unique_ptr<SurfaceRenderer> renderer,
                               LayerFrameListener onFrame)
    : client_(client),
      renderThread_(renderThread),
      onFrame_(std::move(onFrame)),
      description_(description) {
  surface_ = wl_compositor_create_surface(client_.compositor());
  link_ = std::make_unique<SurfaceLink>(client_.display(), surface_, client_.shm(),
                                        [&renderThread] { renderThread.wake(); });
  // Set before the render surface exists, so the first ShmSurface::allocate reads the output's
  // scale rather than the default 1.
  link_->scale.store(integerScale(description_.display.scale));
  layer_ = zwlr_layer_shell_v1_get_layer_surface(client_.layerShell(), surface_,
                                                 client_.output(description_.display.id), layer,
                                                 kLayerNamespace);
  if (layer == ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM) {
    // Above the desktop's own window, so that window's clicks, menu and keyboard stay its own.
    wl_region* nothing = wl_compositor_create_region(client_.compositor());
    // The surface keeps the region's contents once it is set, so the wl_region can be destroyed
    // right away.
    wl_surface_set_input_region(surface_, nothing);
    wl_region_destroy(nothing);
  }
  // The listener goes on before the first commit so the configure that commit triggers is not
  // missed.
  zwlr_layer_surface_v1_add_listener(layer_, &kLayerListener, this);
  // Four anchors with size 0x0 stretch the surface over the whole output; exclusive zone -1 keeps
  // it from being moved aside for panels' zones.
  zwlr_layer_surface_v1_set_anchor(
      layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                  ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, 0);
  zwlr_layer_surface_v1_set_size(layer_, 0, 0);
  // No buffer yet: this commit asks for the first configure.
  wl_surface_commit(surface_);
  client_.flush();
  // Registers the surface with its output's origin so WaylandClient::pointer can turn
  // surface-local coordinates into layout ones.
  client_.trackPointerOver(surface_, description_.display);

  pixelWidth_ = description_.display.pixelWidth;
  pixelHeight_ = description_.display.pixelHeight;
  SurfaceLink* link = link_.get();
  // The factory captures the raw link; link_ is owned here, and detach in the destructor runs
  // before it is freed.
  id_ = renderThread_.attach(
      [link](gpu::GpuContext& context, uint32_t pixelWidth,
             uint32_t pixelHeight) -> std::unique_ptr<PresentSurface> {
        return std::make_unique<ShmSurface>(context, *link, pixelWidth, pixelHeight);
      },
      pixelWidth_, pixelHeight_, description_.display.scale, description_.display.refreshHz,
      std::move(renderer));
}

LayerWallpaper::~LayerWallpaper() {
  // Detach comes first: it waits for the render thread, so no ShmSurface still uses the link or
  // surface destroyed below.
  renderThread_.detach(id_);
  client_.forgetPointerOver(surface_);
  {
    std::lock_guard lock(link_->mutex);
    // The pending callback has the link as its user data; destroying it keeps onFrameDone from
    // running on a freed link.
    if (link_->frameCallback) wl_callback_destroy(link_->frameCallback);
    link_->frameCallback = nullptr;
  }
  // The role object goes before its wl_surface, the order the protocol requires.
  zwlr_layer_surface_v1_destroy(layer_);
  wl_surface_destroy(surface_);
  client_.flush();
}

void LayerWallpaper::onConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial,
                                 uint32_t width, uint32_t height) {
  auto* self = static_cast<LayerWallpaper*>(data);
  {
    // Under the mutex so the ack cannot land between a render-thread attach and its commit.
    std::lock_guard lock(self->link_->mutex);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
  }
  // A zero side is left to us: the output's.
  const DisplayInfo& display = self->description_.display;
  // For example, a 0x0 configure on a 2560x1440 output at scale 2 resolves to 1280x720 points.
  self->width_ = width != 0 ? width : uint32_t(std::lround(display.width));
  self->height_ = height != 0 ? height : uint32_t(std::lround(display.height));
  self->followSize();
  // Stored after followSize, so the render thread has the new size before it may draw.
  self->link_->configured.store(true, std::memory_order_release);
  self->publishFrame();
  self->link_->wakeRenderer();
}

void LayerWallpaper::onClosed(void* data, zwlr_layer_surface_v1*) {
  // The output is going; the display list drops it and this wallpaper with it. Until then the
  // surface shows nothing, so nothing is drawn for it.
  auto* self = static_cast<LayerWallpaper*>(data);
  // readyForFrame fails from here on, so the render thread stops committing to a closed surface.
  self->link_->configured.store(false);
  self->publishFrame();
}

void LayerWallpaper::publishFrame() {
  LayerFrame frame;
  frame.shown = link_->configured.load();
  frame.x = description_.display.x;
  frame.y = description_.display.y;
  frame.width = width_;
  frame.height = height_;
  if (onFrame_) onFrame_(frame);
}

// Pixel size is points times the integer scale: 1280x720 at scale 2 gives 2560x1440. It returns
// early until a configure has given both sides.
void LayerWallpaper::followSize() {
  if (width_ == 0 || height_ == 0) return;
  const int32_t scale = integerScale(description_.display.scale);
  link_->scale.store(scale);
  const uint32_t pixelWidth = width_ * uint32_t(scale);
  const uint32_t pixelHeight = height_ * uint32_t(scale);
  if (pixelWidth == pixelWidth_ && pixelHeight == pixelHeight_) return;
  pixelWidth_ = pixelWidth;
  pixelHeight_ = pixelHeight;
  renderThread_.resize(id_, pixelWidth_, pixelHeight_, float(scale));
}

void LayerWallpaper::update(const WindowDescription& description) {
  // Compared before description_ is replaced.
  const bool rescaled = description.display.scale != description_.display.scale;
  description_ = description;
  client_.trackPointerOver(surface_, description_.display);
  if (rescaled) {
    // A new scale with the same pixel size still reaches the renderer.
    pixelWidth_ = 0;
    followSize();
  }
  // Published even without a size change, since the output's position may have moved.
  publishFrame();
}

void LayerWallpaper::probeVisibility() {
  // Skipped before the first configure and while a callback is outstanding, so at most one probe
  // is in flight.
  if (!link_->configured.load() || link_->framePending()) return;
  {
    std::lock_guard lock(link_->mutex);
    // Nothing shown yet: the first frame's own callback will answer.
    if (link_->framesCommitted.load() == 0) return;
    // Does nothing if the render thread asked for a callback between the check above and the lock.
    link_->requestFrameLocked();
    wl_surface_damage_buffer(surface_, 0, 0, 1, 1);
    wl_surface_commit(surface_);
  }
  client_.flush();
}

bool LayerWallpaper::unansweredFor(std::chrono::steady_clock::duration limit) const {
  // framePendingFor is zero when nothing is pending, so the limit is only reached by a real wait.
  return link_->framePending() && link_->framePendingFor() >= limit;
}

}  // namespace qd::framework
