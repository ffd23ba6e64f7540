#include "desktop/windows.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qd::desktop {
namespace {

constexpr size_t kMaxListed = 512;

bool titleHasPrefix(XConnection& x, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  constexpr size_t kPrefixLength = sizeof kWallpaperTitlePrefix - 1;
  // The prefix is ASCII, so it reads the same in STRING, UTF8_STRING and COMPOUND_TEXT.
  const bool read =
      XGetWindowProperty(x.display, window, property, 0, (kPrefixLength + 3) / 4, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success;
  const bool match = read && data != nullptr && format == 8 && count >= kPrefixLength &&
                     std::memcmp(data, kWallpaperTitlePrefix, kPrefixLength) == 0;
  if (data != nullptr) XFree(data);
  return match;
}

bool isWallpaper(XConnection& x, Window window, unsigned long pid) {
  unsigned long windowPid = 0;
  if (readLongs(x, window, x.atoms.netWmPid, XA_CARDINAL, &windowPid, 1) != 1 || windowPid != pid)
    return false;
  return titleHasPrefix(x, window, x.atoms.netWmName) || titleHasPrefix(x, window, XA_WM_NAME);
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

bool windowManagerPresent(XConnection& x) {
  unsigned long check = 0;
  if (readLongs(x, x.root, x.atoms.netSupportingWmCheck, XA_WINDOW, &check, 1) != 1) return false;
  unsigned long self = 0;
  return readLongs(x, Window(check), x.atoms.netSupportingWmCheck, XA_WINDOW, &self, 1) == 1 &&
         self == check;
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
  const unsigned long pid = static_cast<unsigned long>(getpid());
  size_t found = 0;
  for (size_t i = 0; i < candidateCount && found < capacity; ++i) {
    if (isWallpaper(x, candidates[i], pid)) out[found++] = candidates[i];
  }
  std::sort(out, out + found);
  return found;
}

bool findWallpapers(Wallpapers* found) {
  found->x = mainConnection();
  if (found->x == nullptr) return false;
  found->managed = windowManagerPresent(*found->x);
  found->count = listWallpapers(*found->x, found->managed, found->ids, kMaxWallpapers);
  return found->count > 0;
}

bool readWindowFacts(XConnection& x, Window window, WindowFacts* facts) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x.display, window, &attributes)) return false;
  int rootX = attributes.x;
  int rootY = attributes.y;
  Window child = 0;
  // A managed window's position is relative to its frame; the root's children need no translation.
  if (attributes.root != x.root ||
      !XTranslateCoordinates(x.display, window, x.root, 0, 0, &rootX, &rootY, &child)) {
    return false;
  }
  facts->rect = {rootX, rootY, attributes.width, attributes.height};
  facts->mapped = attributes.map_state != IsUnmapped;
  facts->viewable = attributes.map_state == IsViewable;
  facts->depth = attributes.depth;
  return true;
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
