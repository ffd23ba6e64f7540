// Visibility from the stacking order and geometry. Under a compositing manager every window is
// redirected and X reports each as unobscured, so the server's own visibility state says nothing;
// a wallpaper window counts as covered when its rectangle lies wholly under viewable, not hidden,
// opaque windows stacked above it (a full-screen or maximised window is the usual case). Under a
// compositor a window with a 32-bit visual is blended by its alpha channel, so it hides only the
// part it declares opaque (_NET_WM_OPAQUE_REGION, on the client window, where the geometry is read
// too); without one the server draws it opaque like any other.

#include <X11/Xatom.h>

#include <algorithm>

#include "desktop/host_state.h"
#include "desktop/main_thread.h"
#include "desktop/visibility_sources.h"
#include "desktop/watcher.h"
#include "desktop/windows.h"

namespace qd::desktop {
namespace {

constexpr unsigned long kOpaque = 0xFFFFFFFFul;
constexpr int kArgbDepth = 32;
// Rectangles of one opaque region taken into account: as many as one batched read holds.
constexpr size_t kMaxRegionRects = ReadBatch::kMaxPropertyLongs / 4;
// A window above hides at most one rectangle, or the rectangles of its opaque region.
constexpr size_t kMaxCoverRects = kMaxRegionRects;

// The reads that tell what one window hides, or whether a wallpaper window shows.
struct WindowSlots {
  FactsSlots facts;
  size_t state = 0;
  size_t extents = 0;
  size_t opacity = 0;
  size_t opaqueRegion = 0;
};

WindowSlots queueWindow(ReadBatch& batch, XConnection& x, Window window, bool managed,
                        bool translucencyShows) {
  WindowSlots slots;
  slots.facts = queueFacts(batch, x, window, managed);
  if (managed) {
    slots.state = batch.property(window, x.atoms.netWmState, XA_ATOM, 32);
    slots.extents = batch.property(window, x.atoms.netFrameExtents, XA_CARDINAL, 4);
  }
  if (translucencyShows) {
    slots.opacity = batch.property(window, x.atoms.netWmWindowOpacity, XA_CARDINAL, 1);
    slots.opaqueRegion = batch.property(window, x.atoms.netWmOpaqueRegion, XA_CARDINAL,
                                        long(ReadBatch::kMaxPropertyLongs));
  }
  return slots;
}

bool hidden(const ReadBatch& batch, const WindowSlots& slots, XConnection& x, bool managed) {
  if (!managed) return false;
  const unsigned long* states = nullptr;
  const size_t count = longsFrom(batch[slots.state], XA_ATOM, &states);
  return count > 0 && hasAtom(states, count, x.atoms.netWmStateHidden);
}

// What a 32-bit window hides under a compositor: its opaque region. The first look at a window
// asks for its property changes, then reads the region again, so no change can fall between the
// batched read and the request.
size_t opaqueCoverOf(const ReadBatch& batch, const WindowSlots& slots, XConnection& x,
                     Window window, bool isWallpaper, const PixelRect& rect, PixelRect* out) {
  const unsigned long* region = nullptr;
  size_t count = longsFrom(batch[slots.opaqueRegion], XA_CARDINAL, &region);
  unsigned long fresh[ReadBatch::kMaxPropertyLongs];
  // A wallpaper window's property changes are already selected, with more besides.
  if (!isWallpaper && watchOpaqueRegion(x, window)) {
    count = readLongs(x, window, x.atoms.netWmOpaqueRegion, XA_CARDINAL, fresh,
                      ReadBatch::kMaxPropertyLongs);
    region = fresh;
  }
  return opaqueRegionRects(region, count, rect, out, kMaxRegionRects);
}

// The rectangles a window above hides, in root coordinates; none when it is unmapped, hidden,
// translucent under a compositor (an opacity below full, or a 32-bit visual outside its opaque
// region) or gone.
size_t coverOf(const ReadBatch& batch, const WindowSlots& slots, XConnection& x, Window window,
               bool isWallpaper, bool managed, bool translucencyShows, PixelRect* out) {
  WindowFacts facts;
  if (!collectFacts(batch, slots.facts, &facts) || !facts.viewable) return 0;
  if (hidden(batch, slots, x, managed)) return 0;
  if (translucencyShows) {
    const unsigned long* opacity = nullptr;
    if (longsFrom(batch[slots.opacity], XA_CARDINAL, &opacity) == 1 && *opacity != kOpaque)
      return 0;
    // The manager's frame around such a window is not counted: it may share the visual.
    if (facts.depth == kArgbDepth)
      return opaqueCoverOf(batch, slots, x, window, isWallpaper, facts.rect, out);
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
  out[0] = facts.rect;
  return 1;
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

bool isWallpaper(const Wallpapers& wallpapers, Window window) {
  return std::find(wallpapers.ids, wallpapers.ids + wallpapers.count, window) !=
         wallpapers.ids + wallpapers.count;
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

  // Windows beyond what one batch holds count as hiding nothing. The rectangles of the windows
  // above stack position p run from coverStart[p + 1] to the end.
  static PixelRect covers[kMaxStacked * kMaxCoverRects];  // main thread only
  size_t coverStart[kMaxStacked + 1];
  size_t coverCount = 0;
  for (size_t i = lowest + 1; i < stack.count; ++i) {
    coverStart[i] = coverCount;
    if (i < queuedEnd) {
      coverCount += coverOf(batch, above[i], x, stack.ids[i], isWallpaper(wallpapers, stack.ids[i]),
                            managed, translucencyShows, covers + coverCount);
    }
  }
  coverStart[stack.count] = coverCount;
  for (size_t w = 0; w < wallpapers.count; ++w) {
    WindowFacts facts;
    if (!collectFacts(batch, own[w].facts, &facts) || !facts.viewable) continue;
    if (hidden(batch, own[w], x, managed)) continue;
    // Not in the stacking list yet (the manager has not taken it on): nothing is known above it.
    if (positions[w] == stack.count) return true;
    // Only the part on the screen can be seen.
    const size_t firstAbove = coverStart[positions[w] + 1];
    if (!fullyCovered(onScreen(x, facts.rect), covers + firstAbove, coverCount - firstAbove)) {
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
  VisibilitySources& sources = visibilitySources();
  sources.setHiddenEverywhere(VisibilitySource::Stacking, !anyWallpaperVisible(found, stack));
  anyVisible.store(sources.anyVisible());
}

}  // namespace qd::desktop

extern "C" bool quillmere_any_wallpaper_visible(void) {
  // On Wayland the sources report as they learn; there is no X side to ask.
  if (qd::desktop::onMainThread() && !qd::desktop::watchingWaylandDesktop())
    qd::desktop::checkVisibility();
  return qd::desktop::anyVisible.load();
}
