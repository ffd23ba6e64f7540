// X events of the main connection turned into desktop event codes. Codes seen in one batch of
// events are delivered once each, in ascending order, after the batch: a window dragged across the
// screen costs one visibility check per batch, not one per ConfigureNotify.

#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "desktop/host_state.h"
#include "desktop/watcher.h"
#include "desktop/windows.h"

namespace qd::desktop {
namespace {

constexpr long kRootEvents = PropertyChangeMask | SubstructureNotifyMask | StructureNotifyMask;
constexpr long kWallpaperEvents = StructureNotifyMask | VisibilityChangeMask | PropertyChangeMask;

uint32_t pendingCodes = 0;  // bit n: code n seen in this batch
Window watchedWallpapers[kMaxWallpapers] = {};
size_t watchedCount = 0;
// Other programs' 32-bit windows above a wallpaper window whose property changes are selected.
Window watchedCovers[kMaxStacked] = {};
size_t watchedCoverCount = 0;

void note(int32_t code) {
  pendingCodes |= 1u << code;
}

void onEvent(XConnection& x, XEvent& event) {
  if (x.hasRandr && (event.type == x.randrEventBase + RRScreenChangeNotify ||
                     event.type == x.randrEventBase + RRNotify)) {
    XRRUpdateConfiguration(&event);
    note(QUILLMERE_EVENT_SCREENS);
    return;
  }
  switch (event.type) {
    case PropertyNotify: {
      const Atom atom = event.xproperty.atom;
      if (event.xproperty.window == x.root) {
        if (atom == x.atoms.netActiveWindow || atom == x.atoms.netCurrentDesktop)
          note(QUILLMERE_EVENT_ACTIVITY);
        if (atom == x.atoms.netClientListStacking) note(QUILLMERE_EVENT_OCCLUSION);
      } else if (atom == x.atoms.netWmState || atom == x.atoms.netWmOpaqueRegion) {
        note(QUILLMERE_EVENT_OCCLUSION);
      }
      break;
    }
    case ConfigureNotify:
      note(event.xconfigure.window == x.root ? QUILLMERE_EVENT_SCREENS : QUILLMERE_EVENT_OCCLUSION);
      break;
    // VisibilityNotify comes only from wallpaper windows and tells something only without a
    // compositor; either way it is a reason to look again.
    case VisibilityNotify:
    case MapNotify:
    case UnmapNotify:
    case CirculateNotify:
    case ReparentNotify:
      note(QUILLMERE_EVENT_OCCLUSION);
      break;
    default:
      break;
  }
  if (!watching()) pendingCodes = 0;
}

void afterBatch(XConnection&) {
  const uint32_t codes = pendingCodes;
  pendingCodes = 0;
  for (int32_t code = QUILLMERE_EVENT_ACTIVITY; code <= QUILLMERE_EVENT_SCREENS; ++code)
    if (codes & (1u << code)) deliverEvent(code);
}

}  // namespace

void selectDesktopEvents(XConnection& x, bool on) {
  setEventSink({onEvent, afterBatch});
  // Other programs' windows stop sending property changes nobody reads (a gone window's error is
  // ignored).
  if (!on) {
    for (size_t i = 0; i < watchedCoverCount; ++i)
      XSelectInput(x.display, watchedCovers[i], NoEventMask);
    watchedCoverCount = 0;
  }
  // The root's property changes stay selected: the scale factor is read from them.
  XSelectInput(x.display, x.root, on ? kRootEvents : PropertyChangeMask);
  if (x.hasRandr) {
    XRRSelectInput(
        x.display, x.root,
        on ? RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask : 0);
  }
  XFlush(x.display);
}

void forgetWatchedWindows() {
  watchedCount = 0;
  watchedCoverCount = 0;
}

void watchWallpaperWindow(XConnection& x, Window window) {
  if (!watching()) return;
  for (size_t i = 0; i < watchedCount; ++i)
    if (watchedWallpapers[i] == window) return;
  // Windows come and go with monitors; when the table is full, start it again (selecting twice
  // is harmless).
  if (watchedCount == kMaxWallpapers) watchedCount = 0;
  watchedWallpapers[watchedCount++] = window;
  XSelectInput(x.display, window, kWallpaperEvents);
}

bool watchOpaqueRegion(XConnection& x, Window window) {
  if (!watching()) return false;
  if (std::find(watchedCovers, watchedCovers + watchedCoverCount, window) !=
      watchedCovers + watchedCoverCount) {
    return false;
  }
  // Windows above come and go; a full table starts again (a window dropped from it keeps its
  // selection and is selected again when seen).
  if (watchedCoverCount == kMaxStacked) watchedCoverCount = 0;
  watchedCovers[watchedCoverCount++] = window;
  XSelectInput(x.display, window, PropertyChangeMask);
  return true;
}

}  // namespace qd::desktop
