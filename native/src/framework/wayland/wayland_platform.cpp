#include "framework/wayland/wayland_platform.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/quillmere_desktop.h"
#include "framework/main_loop.h"
#include "framework/wayland/layer_wallpaper.h"
#include "framework/wayland/wayland_client.h"

// Last: it renames a C++ keyword while it is read.
#include "framework/wayland/layer_shell_protocol.h"

namespace qd::framework {
namespace {

using namespace std::chrono_literals;

// How often an idle wallpaper asks whether it can be seen, and how long an unanswered frame
// callback takes to count as covered. A compositor answers a visible surface within a refresh.
constexpr auto kVisibilityProbe = 500ms;
constexpr auto kCoveredAfter = 1500ms;

// On KWin the background layer shares the desktop layer with Plasma's desktop window, ordered by
// whichever was mapped or raised last, so Plasma would cover the wallpaper at every login;
// `bottom` is KWin's layer below every normal window and above the desktop window. Other shells
// put their own layer surfaces on `bottom` (docks, desktop icons), so they keep `background`.
uint32_t layerFor(WallpaperLayer choice, const WaylandClient& client) {
  if (choice == WallpaperLayer::Bottom) return ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM;
  if (choice == WallpaperLayer::Background) return ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND;
  return client.isKwin() ? ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM : ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND;
}

class WaylandPlatform final : public Platform {
 public:
  WaylandPlatform(MainLoop& loop, WallpaperLayer layer)
      : loop_(loop), layer_(layerFor(layer, client_)) {}
  ~WaylandPlatform() override { loop_.scheduler().cancel(probeTask_); }

  const char* name() const override { return "wayland"; }
  const Signal<std::vector<DisplayInfo>>& displays() const override { return client_.displays(); }

  std::unique_ptr<WindowHost> openWallpaper(RenderThread& renderThread,
                                            const WindowDescription& description,
                                            std::unique_ptr<SurfaceRenderer> renderer) override;

  void watchDesktopActivity(DesktopCallback callback) override {
    // Lock, sleep and what the compositor itself says can be seen, from the desktop host; its X
    // side stays closed even where DISPLAY names an XWayland server.
    quillmere_watch_wayland_desktop(callback);
    if (probeTask_ == 0)
      probeTask_ = loop_.scheduler().every(kVisibilityProbe, [this] { checkVisibility(); });
  }
  void stopDesktopActivity() override {
    quillmere_stop_wayland_desktop();
    loop_.scheduler().cancel(probeTask_);
    probeTask_ = 0;
  }
  bool anyWallpaperVisible() override { return quillmere_any_wallpaper_visible(); }

  // The compositor keeps layer surfaces in their layer: nothing to pin.
  int32_t pinWallpapers() override { return QUILLMERE_WALLPAPER_LEVEL; }
  // These two answer any thread from the frames the wallpapers publish (UI thread), never from
  // the wallpapers themselves.
  int32_t wallpaperLevel() override {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : wallpapers_)
      if (entry.frame.shown) return QUILLMERE_WALLPAPER_LEVEL;
    return 0;
  }
  bool wallpaperBounds(double* x, double* y, double* width, double* height) override {
    if (!x || !y || !width || !height) return false;
    std::lock_guard lock(mutex_);
    for (const Entry& entry : wallpapers_) {
      if (!entry.frame.shown) continue;
      *x = entry.frame.x;
      *y = entry.frame.y;
      *width = entry.frame.width;
      *height = entry.frame.height;
      return true;
    }
    return false;
  }
  bool pointerNormalized(double* outX, double* outY, double x, double y, double width,
                         double height) override {
    if (!outX || !outY || !(width > 0) || !(height > 0)) return false;
    const auto pointer = client_.pointer();
    if (!pointer) return false;
    const double nx = (pointer->first - x) / width;
    const double ny = (pointer->second - y) / height;
    if (!(nx >= 0 && nx < 1 && ny >= 0 && ny < 1)) return false;
    *outX = nx;
    *outY = ny;
    return true;
  }

  void forget(uint64_t key) {
    std::lock_guard lock(mutex_);
    std::erase_if(wallpapers_, [&](const Entry& entry) { return entry.key == key; });
  }

 private:
  struct Entry {
    uint64_t key;
    LayerWallpaper* wallpaper;  // null while it is being made
    LayerFrame frame;           // as the wallpaper last published it
    std::string output;         // the output's name, for the desktop host
  };

  void publish(uint64_t key, const LayerFrame& frame) {
    std::lock_guard lock(mutex_);
    for (Entry& entry : wallpapers_)
      if (entry.key == key) entry.frame = frame;
  }

  // Each wallpaper's frame callback answered, or asked for only a moment ago, goes to the desktop
  // host, which weighs it with what the compositor says and reports a change as an occlusion
  // event, as the X11 host reports one. UI thread, which alone adds and removes entries, so it
  // reads the list without the lock and the wallpapers' own locks are never taken inside it.
  void checkVisibility() {
    constexpr size_t kMaxProbed = 16;  // outputs; any more are not probed
    const char* outputs[kMaxProbed];
    bool answered[kMaxProbed];
    size_t count = 0;
    for (const Entry& entry : wallpapers_) {
      if (!entry.wallpaper || count == kMaxProbed) continue;
      entry.wallpaper->probeVisibility();
      outputs[count] = entry.output.c_str();
      answered[count++] = !entry.wallpaper->unansweredFor(kCoveredAfter);
    }
    quillmere_report_frame_probes(outputs, answered, count);
  }

  MainLoop& loop_;
  WaylandClient client_;  // before everything that uses it; closed last
  const uint32_t layer_;  // the layer-shell layer of every wallpaper
  Scheduler::TaskId probeTask_ = 0;
  uint64_t nextKey_ = 1;  // UI thread
  mutable std::mutex mutex_;
  // In creation order. Entries are added and removed on the UI thread, under mutex_; every other
  // thread reads them under it, and so does every write of an entry's frame.
  std::vector<Entry> wallpapers_;
};

// Tells the platform when it goes, so the desktop questions never see a destroyed wallpaper.
class TrackedWallpaper final : public WindowHost {
 public:
  TrackedWallpaper(WaylandPlatform& platform, uint64_t key,
                   std::unique_ptr<LayerWallpaper> wallpaper)
      : platform_(platform), key_(key), wallpaper_(std::move(wallpaper)) {}
  ~TrackedWallpaper() override { platform_.forget(key_); }
  void update(const WindowDescription& description) override { wallpaper_->update(description); }
  void setProperty(std::string key, int64_t value) override {
    wallpaper_->setProperty(std::move(key), value);
  }

 private:
  WaylandPlatform& platform_;
  const uint64_t key_;
  std::unique_ptr<LayerWallpaper> wallpaper_;
};

std::unique_ptr<WindowHost> WaylandPlatform::openWallpaper(
    RenderThread& renderThread, const WindowDescription& description,
    std::unique_ptr<SurfaceRenderer> renderer) {
  const uint64_t key = nextKey_++;
  {
    std::lock_guard lock(mutex_);
    wallpapers_.push_back({key, nullptr, {}, description.display.name});
  }
  auto wallpaper = std::make_unique<LayerWallpaper>(
      client_, renderThread, layer_, description, std::move(renderer),
      [this, key](const LayerFrame& frame) { publish(key, frame); });
  {
    std::lock_guard lock(mutex_);
    for (Entry& entry : wallpapers_)
      if (entry.key == key) entry.wallpaper = wallpaper.get();
  }
  return std::make_unique<TrackedWallpaper>(*this, key, std::move(wallpaper));
}

}  // namespace

std::unique_ptr<Platform> openWaylandPlatform(MainLoop& loop, WallpaperLayer layer) {
  return std::make_unique<WaylandPlatform>(loop, layer);
}

}  // namespace qd::framework
