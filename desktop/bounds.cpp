// The bounds query: the first wallpaper window's frame in points (pixels / scale), origin at the
// top left of the root window, the space the framework's display frames use.

#include <cmath>

#include "desktop/host_state.h"
#include "desktop/main_thread.h"
#include "desktop/windows.h"

namespace qd::desktop {
namespace {

struct BoundsQuery {
  bool found = false;
  double x = 0, y = 0, width = 0, height = 0;
};

void queryBounds(void* data) {
  auto* query = static_cast<BoundsQuery*>(data);
  Wallpapers found;
  if (!findWallpapers(&found)) return;
  WindowFacts facts;
  if (!readWindowFacts(*found.x, found.ids[0], found.managed, &facts)) return;
  const double scale = scaleFactor();
  query->x = facts.rect.x / scale;
  query->y = facts.rect.y / scale;
  query->width = facts.rect.width / scale;
  query->height = facts.rect.height / scale;
  query->found = std::isfinite(query->x) && std::isfinite(query->y) &&
                 std::isfinite(query->width) && std::isfinite(query->height);
}

}  // namespace
}  // namespace qd::desktop

extern "C" bool quillmere_wallpaper_bounds(double* x, double* y, double* width, double* height) {
  if (x == nullptr || y == nullptr || width == nullptr || height == nullptr) return false;
  qd::desktop::BoundsQuery query;
  qd::desktop::runOnMainThreadSync(qd::desktop::queryBounds, &query);
  if (!query.found) return false;
  *x = query.x;
  *y = query.y;
  *width = query.width;
  *height = query.height;
  return true;
}
