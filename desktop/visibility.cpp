// Visibility from the stacking order and geometry. Under a compositing manager every window is
// redirected and X reports each as unobscured, so the server's own visibility state says nothing;
// a wallpaper window counts as covered when its rectangle lies wholly under viewable, not hidden,
// opaque windows stacked above it (a full-screen or maximised window is the usual case).

#include <X11/Xatom.h>

#include "desktop/host_state.h"
#include "desktop/main_thread.h"
#include "desktop/windows.h"

namespace qd::desktop {
namespace {

constexpr unsigned long kOpaque = 0xFFFFFFFFul;
constexpr int kArgbDepth = 32;

bool isHidden(XConnection& x, Window window) {
  unsigned long states[32];
  const size_t count = readLongs(x, window, x.atoms.netWmState, XA_ATOM, states, 32);
  return hasAtom(states, count, x.atoms.netWmStateHidden);
}

// The rectangle a window above hides, or an empty one when it hides nothing: unmapped, hidden,
// translucent (32-bit visual or an opacity below full) or gone.
PixelRect coverOf(XConnection& x, bool managed, Window window) {
  WindowFacts facts;
  if (!readWindowFacts(x, window, &facts) || !facts.viewable || facts.depth == kArgbDepth)
    return {};
  unsigned long opacity = kOpaque;
  if (readLongs(x, window, x.atoms.netWmWindowOpacity, XA_CARDINAL, &opacity, 1) == 1 &&
      opacity != kOpaque) {
    return {};
  }
  if (!managed) return facts.rect;
  if (isHidden(x, window)) return {};
  // The manager's frame (title bar, borders) covers too: _NET_FRAME_EXTENTS is left, right,
  // top, bottom.
  unsigned long extents[4] = {};
  if (readLongs(x, window, x.atoms.netFrameExtents, XA_CARDINAL, extents, 4) == 4) {
    facts.rect.x -= int(extents[0]);
    facts.rect.y -= int(extents[2]);
    facts.rect.width += int(extents[0] + extents[1]);
    facts.rect.height += int(extents[2] + extents[3]);
  }
  return facts.rect;
}

}  // namespace

bool anyWallpaperVisible(XConnection& x, bool managed, const Window* wallpapers, size_t count) {
  Window stack[kMaxStacked];
  const size_t stackCount = stackedClients(x, managed, stack, kMaxStacked);
  // Covers of every window above the lowest wallpaper window, read once for all of them.
  PixelRect covers[kMaxStacked];
  bool coversRead = false;
  const PixelRect screen{0, 0, DisplayWidth(x.display, x.screen),
                         DisplayHeight(x.display, x.screen)};
  for (size_t w = 0; w < count; ++w) {
    WindowFacts facts;
    if (!readWindowFacts(x, wallpapers[w], &facts) || !facts.viewable) continue;
    if (isHidden(x, wallpapers[w])) continue;
    size_t position = stackCount;
    for (size_t i = 0; i < stackCount; ++i)
      if (stack[i] == wallpapers[w]) position = i;
    // Not in the stacking list yet (the manager has not taken it on): nothing is known above it.
    if (position == stackCount) return true;
    if (!coversRead) {
      size_t lowest = stackCount;
      for (size_t v = 0; v < count; ++v)
        for (size_t i = 0; i < stackCount && i < lowest; ++i)
          if (stack[i] == wallpapers[v]) lowest = i;
      for (size_t i = lowest + 1; i < stackCount; ++i) covers[i] = coverOf(x, managed, stack[i]);
      coversRead = true;
    }
    PixelRect target = facts.rect;
    // Only the part on the screen can be seen.
    const int right = std::min(target.x + target.width, screen.width);
    const int bottom = std::min(target.y + target.height, screen.height);
    target.x = std::max(target.x, 0);
    target.y = std::max(target.y, 0);
    target.width = right - target.x;
    target.height = bottom - target.y;
    if (!fullyCovered(target, covers + position + 1, stackCount - position - 1)) return true;
  }
  return false;
}

void checkVisibility() {
  Wallpapers found;
  if (!findWallpapers(&found)) return;
  for (size_t i = 0; i < found.count; ++i) watchWallpaperWindow(*found.x, found.ids[i]);
  anyVisible.store(anyWallpaperVisible(*found.x, found.managed, found.ids, found.count));
}

}  // namespace qd::desktop

extern "C" bool quillmere_any_wallpaper_visible(void) {
  if (qd::desktop::onMainThread()) qd::desktop::checkVisibility();
  return qd::desktop::anyVisible.load();
}
