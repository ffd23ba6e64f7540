// Visibility from the stacking order and geometry. Under a compositing manager every window is
// redirected and X reports each as unobscured, so the server's own visibility state says nothing;
// a wallpaper window counts as covered when its rectangle lies wholly under viewable, not hidden,
// opaque windows stacked above it (a full-screen or maximised window is the usual case).

#include <X11/Xatom.h>

#include <algorithm>

#include "desktop/host_state.h"
#include "desktop/main_thread.h"
#include "desktop/windows.h"

namespace qd::desktop {
namespace {

constexpr unsigned long kOpaque = 0xFFFFFFFFul;
constexpr int kArgbDepth = 32;

// The reads that tell what one window hides, or whether a wallpaper window shows.
struct WindowSlots {
  FactsSlots facts;
  size_t state = 0;
  size_t extents = 0;
  size_t opacity = 0;
};

WindowSlots queueWindow(ReadBatch& batch, XConnection& x, Window window, bool managed,
                        bool translucencyShows) {
  WindowSlots slots;
  slots.facts = queueFacts(batch, x, window, managed);
  if (managed) {
    slots.state = batch.property(window, x.atoms.netWmState, XA_ATOM, 32);
    slots.extents = batch.property(window, x.atoms.netFrameExtents, XA_CARDINAL, 4);
  }
  if (translucencyShows)
    slots.opacity = batch.property(window, x.atoms.netWmWindowOpacity, XA_CARDINAL, 1);
  return slots;
}

bool hidden(const ReadBatch& batch, const WindowSlots& slots, XConnection& x, bool managed) {
  if (!managed) return false;
  const unsigned long* states = nullptr;
  const size_t count = longsFrom(batch[slots.state], XA_ATOM, &states);
  return count > 0 && hasAtom(states, count, x.atoms.netWmStateHidden);
}

// The rectangle a window above hides, or an empty one when it hides nothing: unmapped, hidden,
// translucent under a compositor (32-bit visual or an opacity below full) or gone.
PixelRect coverOf(const ReadBatch& batch, const WindowSlots& slots, XConnection& x, bool managed,
                  bool translucencyShows) {
  WindowFacts facts;
  if (!collectFacts(batch, slots.facts, &facts) || !facts.viewable) return {};
  if (hidden(batch, slots, x, managed)) return {};
  if (translucencyShows) {
    const unsigned long* opacity = nullptr;
    if (facts.depth == kArgbDepth ||
        (longsFrom(batch[slots.opacity], XA_CARDINAL, &opacity) == 1 && *opacity != kOpaque)) {
      return {};
    }
  }
  // The manager's frame (title bar, borders) covers too: _NET_FRAME_EXTENTS is left, right,
  // top, bottom.
  const unsigned long* extents = nullptr;
  if (managed && longsFrom(batch[slots.extents], XA_CARDINAL, &extents) == 4) {
    facts.rect.x -= int(extents[0]);
    facts.rect.y -= int(extents[2]);
    facts.rect.width += int(extents[0] + extents[1]);
    facts.rect.height += int(extents[2] + extents[3]);
  }
  return facts.rect;
}

PixelRect onScreen(XConnection& x, const PixelRect& rect) {
  const int right = std::min(rect.x + rect.width, DisplayWidth(x.display, x.screen));
  const int bottom = std::min(rect.y + rect.height, DisplayHeight(x.display, x.screen));
  const int left = std::max(rect.x, 0);
  const int top = std::max(rect.y, 0);
  return {left, top, right - left, bottom - top};
}

size_t positionIn(const Stack& stack, Window window) {
  return size_t(std::find(stack.ids, stack.ids + stack.count, window) - stack.ids);
}

}  // namespace

bool anyWallpaperVisible(const Wallpapers& wallpapers, const Stack& stack) {
  XConnection& x = *wallpapers.x;
  const bool managed = wallpapers.managed;
  // Without a compositing manager every window is drawn opaque whatever its visual or opacity.
  const bool translucencyShows = XGetSelectionOwner(x.display, x.compositorSelection) != None;
  size_t positions[kMaxWallpapers];
  size_t lowest = stack.count;
  for (size_t w = 0; w < wallpapers.count; ++w) {
    positions[w] = positionIn(stack, wallpapers.ids[w]);
    lowest = std::min(lowest, positions[w]);
  }
  // Every read at once: the wallpaper windows, and every window above the lowest of them.
  ReadBatch& batch = ReadBatch::start(x.display);
  WindowSlots own[kMaxWallpapers];
  for (size_t w = 0; w < wallpapers.count; ++w)
    own[w] = queueWindow(batch, x, wallpapers.ids[w], managed, false);
  static WindowSlots above[kMaxStacked];  // main thread only
  size_t queuedEnd = lowest + 1;
  for (; queuedEnd < stack.count && !batch.full(); ++queuedEnd)
    above[queuedEnd] = queueWindow(batch, x, stack.ids[queuedEnd], managed, translucencyShows);
  batch.run();

  // Windows beyond what one batch holds count as hiding nothing.
  PixelRect covers[kMaxStacked];
  for (size_t i = lowest + 1; i < stack.count; ++i)
    covers[i] =
        i < queuedEnd ? coverOf(batch, above[i], x, managed, translucencyShows) : PixelRect{};
  for (size_t w = 0; w < wallpapers.count; ++w) {
    WindowFacts facts;
    if (!collectFacts(batch, own[w].facts, &facts) || !facts.viewable) continue;
    if (hidden(batch, own[w], x, managed)) continue;
    // Not in the stacking list yet (the manager has not taken it on): nothing is known above it.
    if (positions[w] == stack.count) return true;
    // Only the part on the screen can be seen.
    if (!fullyCovered(onScreen(x, facts.rect), covers + positions[w] + 1,
                      stack.count - positions[w] - 1)) {
      return true;
    }
  }
  return false;
}

void checkVisibility() {
  Wallpapers found;
  if (!findWallpapers(&found)) return;
  for (size_t i = 0; i < found.count; ++i) watchWallpaperWindow(*found.x, found.ids[i]);
  Stack stack;
  stack.count = stackedClients(*found.x, found.managed, stack.ids, kMaxStacked);
  anyVisible.store(anyWallpaperVisible(found, stack));
}

}  // namespace qd::desktop

extern "C" bool quillmere_any_wallpaper_visible(void) {
  if (qd::desktop::onMainThread()) qd::desktop::checkVisibility();
  return qd::desktop::anyVisible.load();
}
