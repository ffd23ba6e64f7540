#pragma once
// Finding the wallpaper windows and reading the window facts pinning and visibility need. Main
// thread, main connection. Every read tolerates a window that vanished (it reads as absent).

#include <X11/Xlib.h>

#include <cstddef>

#include "desktop/geometry.h"
#include "desktop/quillmere_desktop.h"
#include "desktop/read_batch.h"
#include "desktop/x_connection.h"

namespace qd::desktop {

inline constexpr char kWallpaperTitlePrefix[] = QUILLMERE_WALLPAPER_TITLE_PREFIX;

// The program opens one wallpaper window per monitor; more than this many monitors are not served.
inline constexpr size_t kMaxWallpapers = 16;
// Top-level windows considered for stacking and cover; the rest of a larger desktop is ignored.
inline constexpr size_t kMaxStacked = 256;

// Reads up to `capacity` 32-bit items of a property; returns how many (0 when absent).
size_t readLongs(XConnection& x, Window window, Atom property, Atom type, unsigned long* out,
                 size_t capacity);
bool hasAtom(const unsigned long* atoms, size_t count, Atom atom);

// The check window of the EWMH window manager that runs (it points at itself), or None.
Window windowManagerCheck(XConnection& x);

// Top-level client windows, bottom to top: the window manager's stacking list when one runs, else
// the root's children.
size_t stackedClients(XConnection& x, bool managed, Window* out, size_t capacity);

// The wallpaper windows: top-level client windows of this process (_NET_WM_PID) whose WM_NAME or
// _NET_WM_NAME begins with kWallpaperTitlePrefix, in creation order. Creation order is read from
// the window ids: one connection hands out increasing ids, and the program creates every
// wallpaper window on its framework's one connection. The window manager's lists would reorder
// them when it restacks or remaps, and the root's child list is a stacking order.
size_t listWallpapers(XConnection& x, bool managed, Window* out, size_t capacity);

// The wallpaper windows of the main connection as one pin or check sees them.
struct Wallpapers {
  XConnection* x = nullptr;
  Window manager = None;  // the window manager's check window
  bool managed = false;   // an EWMH window manager runs
  Window ids[kMaxWallpapers] = {};
  size_t count = 0;
};
// Opens the main connection if needed and lists the wallpaper windows. False when no X server
// answers or no wallpaper window exists.
bool findWallpapers(Wallpapers* found);

// The window's rectangle in root coordinates and whether it is viewable. False when it is gone.
struct WindowFacts {
  PixelRect rect;
  bool mapped = false;    // mapped, though an ancestor may not be
  bool viewable = false;  // mapped with every ancestor
  int depth = 0;
};
// `managed`: a window manager runs, so the window may be inside a frame.
bool readWindowFacts(XConnection& x, Window window, bool managed, WindowFacts* facts);

// The same facts read as part of a batch: queue, run the batch, then collect.
struct FactsSlots {
  size_t attributes = 0;
  size_t geometry = 0;
  size_t position = 0;
  bool translated = false;
};
FactsSlots queueFacts(ReadBatch& batch, XConnection& x, Window window, bool managed);
bool collectFacts(const ReadBatch& batch, const FactsSlots& slots, WindowFacts* facts);

// A 32-bit property read in a batch as a list of longs (count 0 when absent or of another type).
size_t longsFrom(const ReadBatch::Slot& slot, Atom type, const unsigned long** items);

// Forgets which windows were seen to belong to other processes (a new connection, a new server).
void forgetForeignWindows();

// The windows stacked on the screen, bottom to top, read once per pin or check.
struct Stack {
  Window ids[kMaxStacked] = {};
  size_t count = 0;
};

// The RandR monitors in pixels (the whole screen when RandR reports none).
size_t readMonitors(XConnection& x, PixelRect* out, size_t capacity);

}  // namespace qd::desktop
