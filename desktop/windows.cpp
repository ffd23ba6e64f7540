#include "desktop/windows.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qd::desktop {
namespace {

constexpr size_t kMaxListed = 512;

constexpr size_t kPrefixLength = sizeof kWallpaperTitlePrefix - 1;

// The prefix is ASCII, so it reads the same in STRING, UTF8_STRING and COMPOUND_TEXT.
bool titleHasPrefix(const ReadBatch::Slot& title) {
  return title.ok && title.format == 8 && title.count >= kPrefixLength &&
         std::memcmp(title.bytes, kWallpaperTitlePrefix, kPrefixLength) == 0;
}

// Windows seen carrying another process's pid. A window's pid never changes, so they need not be
// read again: with a desktop full of other programs' windows this saves most of a listing's
// round trips. An id the server hands out again after its window is gone belongs to another
// connection's range, which is never the framework's while the program runs. Main thread only.
constexpr size_t kMaxForeign = 256;
Window foreignWindows[kMaxForeign];
size_t foreignCount = 0;

bool knownForeign(Window window) {
  return std::find(foreignWindows, foreignWindows + foreignCount, window) !=
         foreignWindows + foreignCount;
}

void rememberForeign(Window window) {
  if (foreignCount == kMaxForeign) foreignCount = 0;  // start again rather than grow
  foreignWindows[foreignCount++] = window;
}

// The reads that tell whether a window is a wallpaper window.
struct IdentitySlots {
  Window window;
  size_t pid;
  size_t netName;
  size_t name;
};

bool isWallpaper(const ReadBatch& batch, const IdentitySlots& slots, unsigned long pid) {
  const unsigned long* windowPid = nullptr;
  // A window without a pid yet may still become ours: it is not remembered.
  if (longsFrom(batch[slots.pid], XA_CARDINAL, &windowPid) != 1) return false;
  if (*windowPid != pid) {
    rememberForeign(slots.window);
    return false;
  }
  return titleHasPrefix(batch[slots.netName]) || titleHasPrefix(batch[slots.name]);
}

}  // namespace

size_t readLongs(XConnection& x, Window window, Atom property, Atom type, unsigned long* out,
                 size_t capacity) {
  PropertyValue value;
  if (!readProperty(x.display, window, property, long(capacity), type, &value) ||
      value.format != 32 || value.type != type) {
    return 0;
  }
  // Xlib hands 32-bit items to the client as longs, sign-extended: 0xFFFFFFFF arrives as -1.
  const size_t copied = std::min<size_t>(value.count, capacity);
  const auto* items = reinterpret_cast<const unsigned long*>(value.data);
  for (size_t i = 0; i < copied; ++i) out[i] = items[i] & 0xFFFFFFFFul;
  return copied;
}

bool hasAtom(const unsigned long* atoms, size_t count, Atom atom) {
  return std::find(atoms, atoms + count, atom) != atoms + count;
}

Window windowManagerCheck(XConnection& x) {
  unsigned long check = 0;
  if (readLongs(x, x.root, x.atoms.netSupportingWmCheck, XA_WINDOW, &check, 1) != 1) return None;
  unsigned long self = 0;
  const bool valid =
      readLongs(x, Window(check), x.atoms.netSupportingWmCheck, XA_WINDOW, &self, 1) == 1 &&
      self == check;
  return valid ? Window(check) : None;
}

size_t stackedClients(XConnection& x, bool managed, Window* out, size_t capacity) {
  if (managed) {
    unsigned long ids[kMaxStacked];
    const size_t count = readLongs(x, x.root, x.atoms.netClientListStacking, XA_WINDOW, ids,
                                   std::min(capacity, kMaxStacked));
    for (size_t i = 0; i < count; ++i) out[i] = Window(ids[i]);
    return count;
  }
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x.display, x.root, &rootReturn, &parent, &children, &count)) return 0;
  // Keep the top of the stack when there are more windows than room: those are the ones above.
  const size_t kept = std::min<size_t>(count, capacity);
  std::copy(children + (count - kept), children + count, out);
  if (children != nullptr) XFree(children);
  return kept;
}

size_t listWallpapers(XConnection& x, bool managed, Window* out, size_t capacity) {
  Window candidates[kMaxListed];
  size_t candidateCount = 0;
  if (managed) {
    unsigned long ids[kMaxListed];
    candidateCount = readLongs(x, x.root, x.atoms.netClientList, XA_WINDOW, ids, kMaxListed);
    for (size_t i = 0; i < candidateCount; ++i) candidates[i] = Window(ids[i]);
  } else {
    candidateCount = stackedClients(x, false, candidates, kMaxListed);
  }
  ReadBatch& batch = ReadBatch::start(x.display);
  IdentitySlots pending[kMaxListed];
  size_t pendingCount = 0;
  constexpr long kTitleLongs = (kPrefixLength + 3) / 4;
  for (size_t i = 0; i < candidateCount && !batch.full(); ++i) {
    if (knownForeign(candidates[i])) continue;
    pending[pendingCount++] = {
        candidates[i], batch.property(candidates[i], x.atoms.netWmPid, XA_CARDINAL, 1),
        batch.property(candidates[i], x.atoms.netWmName, AnyPropertyType, kTitleLongs),
        batch.property(candidates[i], XA_WM_NAME, AnyPropertyType, kTitleLongs)};
  }
  batch.run();
  const unsigned long pid = static_cast<unsigned long>(getpid());
  size_t found = 0;
  for (size_t i = 0; i < pendingCount && found < capacity; ++i) {
    if (isWallpaper(batch, pending[i], pid)) out[found++] = pending[i].window;
  }
  std::sort(out, out + found);
  return found;
}

bool findWallpapers(Wallpapers* found) {
  found->x = mainConnection();
  if (found->x == nullptr) return false;
  found->manager = windowManagerCheck(*found->x);
  found->managed = found->manager != None;
  found->count = listWallpapers(*found->x, found->managed, found->ids, kMaxWallpapers);
  return found->count > 0;
}

void forgetForeignWindows() {
  foreignCount = 0;
}

FactsSlots queueFacts(ReadBatch& batch, XConnection& x, Window window, bool managed) {
  FactsSlots slots;
  slots.attributes = batch.attributes(window);
  slots.geometry = batch.geometry(window);
  // A managed window may sit in its manager's frame; without a manager every window the host
  // looks at is a child of the root, whose position needs no translation.
  slots.translated = managed;
  if (managed) slots.position = batch.rootPosition(window, x.root);
  return slots;
}

bool collectFacts(const ReadBatch& batch, const FactsSlots& slots, WindowFacts* facts) {
  const ReadBatch::Slot& attributes = batch[slots.attributes];
  const ReadBatch::Slot& geometry = batch[slots.geometry];
  if (!attributes.ok || !geometry.ok) return false;
  int rootX = geometry.x + geometry.border;
  int rootY = geometry.y + geometry.border;
  if (slots.translated) {
    const ReadBatch::Slot& position = batch[slots.position];
    if (!position.ok) return false;
    rootX = position.x;
    rootY = position.y;
  }
  facts->rect = {rootX, rootY, geometry.width, geometry.height};
  facts->mapped = attributes.mapState != IsUnmapped;
  facts->viewable = attributes.mapState == IsViewable;
  facts->depth = geometry.depth;
  return true;
}

bool readWindowFacts(XConnection& x, Window window, bool managed, WindowFacts* facts) {
  ReadBatch& batch = ReadBatch::start(x.display);
  const FactsSlots slots = queueFacts(batch, x, window, managed);
  batch.run();
  return collectFacts(batch, slots, facts);
}

size_t longsFrom(const ReadBatch::Slot& slot, Atom type, const unsigned long** items) {
  if (!slot.ok || slot.format != 32 || slot.type != type) return 0;
  *items = slot.longs;
  return slot.count;
}

size_t readMonitors(XConnection& x, PixelRect* out, size_t capacity) {
  size_t count = 0;
  if (x.hasRandr) {
    int monitorCount = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(x.display, x.root, True, &monitorCount);
    for (int i = 0; i < monitorCount && count < capacity; ++i) {
      out[count++] = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
  if (count == 0 && capacity > 0) {
    out[count++] = {0, 0, DisplayWidth(x.display, x.screen), DisplayHeight(x.display, x.screen)};
  }
  return count;
}

}  // namespace qd::desktop
