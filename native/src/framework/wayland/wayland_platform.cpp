#include "framework/wayland/wayland_platform.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "desktop/quillmere_desktop.h"
#include "framework/main_loop.h"
#include "framework/wayland/layer_wallpaper.h"
#include "framework/wayland/wayland_client.h"

namespace qd::framework {
namespace {

using namespace std::chrono_literals;

// How often an idle wallpaper asks whether it can be seen, and how long an unanswered frame
// callback takes to count as covered. A compositor answers a visible surface within a refresh.
constexpr auto kVisibilityProbe = 500ms;
constexpr auto kCoveredAfter = 1500ms;

class WaylandPlatform final : public Platform {
 public:
  explicit WaylandPlatform(MainLoop& loop) : loop_(loop) {}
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
  int32_t wallpaperLevel() override {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : wallpapers_)
      if (entry.wallpaper->configured()) return QUILLMERE_WALLPAPER_LEVEL;
    return 0;
  }
  bool wallpaperBounds(double* x, double* y, double* width, double* height) override {
    if (!x || !y || !width || !height) return false;
    std::lock_guard lock(mutex_);
    for (const Entry& entry : wallpapers_) {
      if (!entry.wallpaper->configured()) continue;
      *x = entry.wallpaper->display().x;
      *y = entry.wallpaper->display().y;
      *width = entry.wallpaper->width();
      *height = entry.wallpaper->height();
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

  void forget(LayerWallpaper* wallpaper) {
    std::lock_guard lock(mutex_);
    std::erase_if(wallpapers_, [&](const Entry& entry) { return entry.wallpaper == wallpaper; });
  }

 private:
  struct Entry {
    LayerWallpaper* wallpaper;
  };

  // Each wallpaper's frame callback answered, or asked for only a moment ago, goes to the desktop
  // host, which weighs it with what the compositor says and reports a change as an occlusion
  // event, as the X11 host reports one.
  void checkVisibility() {
    constexpr size_t kMaxProbed = 16;  // outputs; any more are not probed
    const char* outputs[kMaxProbed];
    bool answered[kMaxProbed];
    size_t count = 0;
    // Held through the report: the names belong to the wallpapers.
    std::lock_guard lock(mutex_);
    for (const Entry& entry : wallpapers_) {
      if (count == kMaxProbed) break;
      entry.wallpaper->probeVisibility();
      outputs[count] = entry.wallpaper->display().name.c_str();
      answered[count++] = !entry.wallpaper->unansweredFor(kCoveredAfter);
    }
    quillmere_report_frame_probes(outputs, answered, count);
  }

  MainLoop& loop_;
  WaylandClient client_;  // before everything that uses it; closed last
  Scheduler::TaskId probeTask_ = 0;
  mutable std::mutex mutex_;
  std::vector<Entry> wallpapers_;  // guarded by mutex_; in creation order
};

// Tells the platform when it goes, so the desktop questions never see a destroyed wallpaper.
class TrackedWallpaper final : public WindowHost {
 public:
  TrackedWallpaper(WaylandPlatform& platform, std::unique_ptr<LayerWallpaper> wallpaper)
      : platform_(platform), wallpaper_(std::move(wallpaper)) {}
  ~TrackedWallpaper() override { platform_.forget(wallpaper_.get()); }
  void update(const WindowDescription& description) override { wallpaper_->update(description); }
  void setProperty(std::string key, int64_t value) override {
    wallpaper_->setProperty(std::move(key), value);
  }

 private:
  WaylandPlatform& platform_;
  std::unique_ptr<LayerWallpaper> wallpaper_;
};

std::unique_ptr<WindowHost> WaylandPlatform::openWallpaper(
    RenderThread& renderThread, const WindowDescription& description,
    std::unique_ptr<SurfaceRenderer> renderer) {
  auto wallpaper =
      std::make_unique<LayerWallpaper>(client_, renderThread, description, std::move(renderer));
  {
    std::lock_guard lock(mutex_);
    wallpapers_.push_back({wallpaper.get()});
  }
  return std::make_unique<TrackedWallpaper>(*this, std::move(wallpaper));
}

}  // namespace

std::unique_ptr<Platform> openWaylandPlatform(MainLoop& loop) {
  return std::make_unique<WaylandPlatform>(loop);
}

}  // namespace qd::framework
