#pragma once
// One wallpaper on Wayland: a layer surface on the background (or the bottom) layer of one
// output, anchored to all four edges with exclusive zone -1 and no keyboard, its frames drawn on
// the render thread and handed over through shared memory (shm_surface.h). The WindowHost the
// platform's factory hands to KeyedWindows. UI thread.

#include <chrono>
#include <functional>
#include <memory>

#include "framework/render_thread.h"
#include "framework/wayland/shm_surface.h"
#include "framework/windows.h"

struct zwlr_layer_surface_v1;

namespace qd::framework {

class WaylandClient;

inline constexpr char kLayerNamespace[] = "quillmere-dedad";

// A wallpaper's frame in points as the compositor last configured it, published whole so that
// another thread is handed a copy and never the wallpaper's own fields. `shown` is false before the
// first configure and after the compositor has closed the layer surface.
struct LayerFrame {
  bool shown = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
// UI thread, after every change of the frame.
using LayerFrameListener = std::function<void(const LayerFrame&)>;

class LayerWallpaper final : public WindowHost {
 public:
  // `client` and `renderThread` must outlive the wallpaper. `layer` is a zwlr_layer_shell_v1
  // layer; on the bottom layer the surface takes no input at all (an empty input region), so
  // clicks and keyboard focus stay with what lies under it.
  LayerWallpaper(WaylandClient& client, RenderThread& renderThread, uint32_t layer,
                 const WindowDescription& description, std::unique_ptr<SurfaceRenderer> renderer,
                 LayerFrameListener onFrame);
  // Detaches the surface from the render thread (waits for it), then destroys the layer surface.
  ~LayerWallpaper() override;
  LayerWallpaper(const LayerWallpaper&) = delete;
  LayerWallpaper& operator=(const LayerWallpaper&) = delete;

  void update(const WindowDescription& description) override;
  void setProperty(std::string key, int64_t value) override {
    renderThread_.setProperty(id_, std::move(key), value);
  }

  // Asks for a frame callback when none is pending, with a one-pixel damage so the compositor
  // repaints and answers if the surface can be seen: how a wallpaper that draws nothing finds
  // out whether it is covered.
  void probeVisibility();
  // Whether the compositor has left a frame callback unanswered for `limit` or longer.
  bool unansweredFor(std::chrono::steady_clock::duration limit) const;

  static void onConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                          uint32_t height);
  static void onClosed(void* data, zwlr_layer_surface_v1* layer);

 private:
  void followSize();
  void publishFrame();

  WaylandClient& client_;
  RenderThread& renderThread_;
  const LayerFrameListener onFrame_;
  WindowDescription description_;
  wl_surface* surface_ = nullptr;
  zwlr_layer_surface_v1* layer_ = nullptr;
  std::unique_ptr<SurfaceLink> link_;
  RenderThread::SurfaceId id_ = 0;
  uint32_t width_ = 0;  // in points, from the last configure
  uint32_t height_ = 0;
  uint32_t pixelWidth_ = 0;
  uint32_t pixelHeight_ = 0;
};

}  // namespace qd::framework
