#pragma once
// Rectangle arithmetic of the host, in root-window pixels. Pure: no X calls, no allocation.

#include <cstddef>
#include <cstdint>

namespace qd::desktop {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelRect&) const = default;
};

int64_t overlapArea(const PixelRect& a, const PixelRect& b);

// Index of the monitor a window belongs to: the one it overlaps most; the first monitor when it
// overlaps none (a window placed off every screen still gets a home). -1 when count is 0.
int pickMonitor(const PixelRect& window, const PixelRect* monitors, size_t count);

// Whether the union of `covers` contains every pixel of `target`. An empty target counts as
// covered. Works on a fixed table of uncovered pieces; if a pathological arrangement needs more
// pieces than the table holds, the answer is "not covered", the side that keeps the wallpaper
// drawing.
bool fullyCovered(const PixelRect& target, const PixelRect* covers, size_t count);

// The rectangles of an opaque region (_NET_WM_OPAQUE_REGION: groups of x, y, width, height,
// relative to the window) clipped to the window and moved into root coordinates. An incomplete
// last group and rectangles that clip to nothing are dropped. Returns how many were written, at
// most `capacity`; a region longer than that counts as its first rectangles only, which can only
// make it hide less.
size_t opaqueRegionRects(const unsigned long* region, size_t count, const PixelRect& window,
                         PixelRect* out, size_t capacity);

// Scale factor from an X resource database string: the Xft.dpi resource / 96; 1 when absent,
// unparsable or not positive.
double scaleFromResources(const char* resources);

}  // namespace qd::desktop
