// Pinning: the desktop type and states, sticky on every desktop, no input, no decorations, the
// frame of its RandR monitor, and a place in the stack directly above the lowest desktop window of
// another program (or the bottom when there is none). Only what differs is changed, so pinning an
// already pinned window sends nothing but the background (which X cannot report back and which
// generates no event).

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>

#include "desktop/host_state.h"
#include "desktop/main_thread.h"
#include "desktop/windows.h"

namespace qd::desktop {
namespace {

constexpr size_t kMaxMonitors = 16;
constexpr size_t kMaxSupported = 512;  // _NET_SUPPORTED lists about a hundred hints
constexpr long kSourceApplication = 1;
constexpr long kSourcePager = 2;
constexpr long kStateAdd = 1;
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;
constexpr unsigned long kMotifDecorationsFlag = 1ul << 1;

void sendToWindowManager(XConnection& x, Window window, Atom message, long l0, long l1, long l2,
                         long l3) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = message;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  XSendEvent(x.display, x.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// What pinning reads of one wallpaper window, all windows in one batch.
struct PinReads {
  FactsSlots facts;
  size_t type = 0;
  size_t state = 0;
  size_t desktop = 0;
  size_t hints = 0;
  size_t motif = 0;
};

PinReads queuePinReads(ReadBatch& batch, XConnection& x, Window window, bool managed) {
  PinReads reads;
  reads.facts = queueFacts(batch, x, window, managed);
  reads.type = batch.property(window, x.atoms.netWmWindowType, XA_ATOM, 8);
  reads.state = batch.property(window, x.atoms.netWmState, XA_ATOM, 32);
  reads.desktop = batch.property(window, x.atoms.netWmDesktop, XA_CARDINAL, 1);
  reads.hints = batch.property(window, XA_WM_HINTS, XA_WM_HINTS, 9);
  reads.motif = batch.property(window, x.atoms.motifWmHints, x.atoms.motifWmHints, 5);
  return reads;
}

void pinType(XConnection& x, Window window, const ReadBatch::Slot& read) {
  const unsigned long* types = nullptr;
  if (longsFrom(read, XA_ATOM, &types) == 1 && types[0] == x.atoms.netWmWindowTypeDesktop) return;
  const unsigned long desktop = x.atoms.netWmWindowTypeDesktop;
  XChangeProperty(x.display, window, x.atoms.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&desktop), 1);
}

// The states a wallpaper window carries. Under a window manager only those it supports are asked
// for (openbox, for one, has no sticky state and shows a window on every desktop through
// _NET_WM_DESKTOP alone); asking for the others would repeat on every pin and never take.
struct WantedStates {
  Atom atoms[4];
  size_t count = 0;
};

// Read once per window manager (a new one makes a new check window): its list of hints is long.
WantedStates wantedStates(XConnection& x, Window manager) {
  static Window knownManager = None;  // main thread only
  static WantedStates known;
  if (manager != None && manager == knownManager) return known;
  const bool managed = manager != None;
  const Atom all[] = {x.atoms.netWmStateBelow, x.atoms.netWmStateSticky,
                      x.atoms.netWmStateSkipTaskbar, x.atoms.netWmStateSkipPager};
  unsigned long supported[kMaxSupported];
  const size_t supportedCount =
      managed ? readLongs(x, x.root, x.atoms.netSupported, XA_ATOM, supported, kMaxSupported) : 0;
  WantedStates wanted;
  for (Atom state : all)
    if (!managed || hasAtom(supported, supportedCount, state)) wanted.atoms[wanted.count++] = state;
  knownManager = manager;
  known = wanted;
  return wanted;
}

// A mapped window under a window manager changes state and desktop through requests to it (the
// manager owns those properties then); otherwise the properties are written directly.
void pinStates(XConnection& x, Window window, bool askManager, const WantedStates& wanted,
               const ReadBatch::Slot& read) {
  const unsigned long* states = nullptr;
  const size_t count = longsFrom(read, XA_ATOM, &states);
  unsigned long missing[4];
  size_t missingCount = 0;
  for (size_t i = 0; i < wanted.count; ++i)
    if (!hasAtom(states, count, wanted.atoms[i])) missing[missingCount++] = wanted.atoms[i];
  if (missingCount == 0) return;
  if (askManager) {
    for (size_t i = 0; i < missingCount; i += 2) {
      const long second = i + 1 < missingCount ? long(missing[i + 1]) : 0;
      sendToWindowManager(x, window, x.atoms.netWmState, kStateAdd, long(missing[i]), second,
                          kSourceApplication);
    }
    return;
  }
  XChangeProperty(x.display, window, x.atoms.netWmState, XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(missing), int(missingCount));
}

void pinDesktop(XConnection& x, Window window, bool askManager, const ReadBatch::Slot& read) {
  const unsigned long* desktop = nullptr;
  if (longsFrom(read, XA_CARDINAL, &desktop) == 1 && *desktop == kAllDesktops) return;
  if (askManager) {
    sendToWindowManager(x, window, x.atoms.netWmDesktop, long(kAllDesktops), kSourceApplication, 0,
                        0);
    return;
  }
  XChangeProperty(x.display, window, x.atoms.netWmDesktop, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&kAllDesktops), 1);
}

void pinInput(XConnection& x, Window window, const ReadBatch::Slot& read) {
  if (x.hasShape) {
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(x.display, window, ShapeInput, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    if (count != 0)
      XShapeCombineRectangles(x.display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }
  // WM_HINTS starts with flags and input.
  const unsigned long* hints = nullptr;
  if (longsFrom(read, XA_WM_HINTS, &hints) >= 2 && (hints[0] & InputHint) && hints[1] == 0) return;
  XWMHints* current = XGetWMHints(x.display, window);
  XWMHints updated = current != nullptr ? *current : XWMHints{};
  if (current != nullptr) XFree(current);
  updated.flags |= InputHint;
  updated.input = False;
  XSetWMHints(x.display, window, &updated);
}

void pinDecorations(XConnection& x, Window window, const ReadBatch::Slot& read) {
  // _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
  unsigned long motif[5] = {};
  const unsigned long* current = nullptr;
  const size_t count = longsFrom(read, x.atoms.motifWmHints, &current);
  std::copy(current, current + std::min<size_t>(count, 5), motif);
  if (count == 5 && (motif[0] & kMotifDecorationsFlag) && motif[2] == 0) return;
  motif[0] |= kMotifDecorationsFlag;
  motif[2] = 0;
  XChangeProperty(x.display, window, x.atoms.motifWmHints, x.atoms.motifWmHints, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
}

void pinWindow(XConnection& x, bool managed, Window window, const WantedStates& states,
               const ReadBatch& batch, const PinReads& reads, const PixelRect* monitors,
               size_t monitorCount) {
  WindowFacts facts;
  if (!collectFacts(batch, reads.facts, &facts)) return;  // destroyed since it was listed
  const bool askManager = managed && facts.mapped;
  pinType(x, window, batch[reads.type]);
  pinStates(x, window, askManager, states, batch[reads.state]);
  pinDesktop(x, window, askManager, batch[reads.desktop]);
  pinInput(x, window, batch[reads.hints]);
  pinDecorations(x, window, batch[reads.motif]);
  XSetWindowBackground(x.display, window, BlackPixel(x.display, x.screen));
  const int monitor = pickMonitor(facts.rect, monitors, monitorCount);
  if (monitor >= 0 && !(facts.rect == monitors[monitor])) {
    const PixelRect& frame = monitors[monitor];
    XMoveResizeWindow(x.display, window, frame.x, frame.y, unsigned(frame.width),
                      unsigned(frame.height));
  }
  watchWallpaperWindow(x, window);
}

void restack(XConnection& x, bool managed, Window window, Window sibling) {
  if (managed) {
    sendToWindowManager(x, window, x.atoms.netRestackWindow, kSourcePager, long(sibling),
                        sibling != None ? Above : Below, 0);
  } else if (sibling != None) {
    XWindowChanges changes{};
    changes.sibling = sibling;
    changes.stack_mode = Above;
    XConfigureWindow(x.display, window, CWSibling | CWStackMode, &changes);
  } else {
    XLowerWindow(x.display, window);
  }
}

// Wallpaper windows belong directly above the lowest desktop window of another program (its
// picture and icons), or at the very bottom when there is none; normal windows are always above.
// Returns whether anything was restacked.
bool keepStacking(XConnection& x, bool managed, const Window* wallpapers, size_t count,
                  const Stack& stacked) {
  const Window* stack = stacked.ids;
  const size_t stackCount = stacked.count;
  auto isWallpaper = [&](Window window) {
    for (size_t i = 0; i < count; ++i)
      if (wallpapers[i] == window) return true;
    return false;
  };
  size_t stackedWallpapers = 0;
  size_t bottom = stackCount;  // the lowest window of another program
  for (size_t i = 0; i < stackCount; ++i) {
    if (isWallpaper(stack[i])) {
      ++stackedWallpapers;
    } else if (bottom == stackCount) {
      bottom = i;
    }
  }
  // Only a desktop window at the very bottom is one to sit on: one higher up (where no window
  // manager keeps desktop windows down) would put the wallpaper above normal windows.
  Window desktop = None;
  const size_t desktopIndex = bottom;
  if (bottom < stackCount) {
    unsigned long types[8];
    const size_t typeCount =
        readLongs(x, stack[bottom], x.atoms.netWmWindowType, XA_ATOM, types, 8);
    if (hasAtom(types, typeCount, x.atoms.netWmWindowTypeDesktop)) desktop = stack[bottom];
  }
  const size_t first = desktop != None ? desktopIndex + 1 : 0;
  bool inPlace = true;
  for (size_t i = first; i < first + stackedWallpapers && i < stackCount; ++i)
    if (!isWallpaper(stack[i])) inPlace = false;
  if (desktop != None) {
    for (size_t i = 0; i < desktopIndex; ++i)
      if (isWallpaper(stack[i])) inPlace = false;
  }
  if (inPlace) return false;
  Window below = desktop;
  for (size_t i = 0; i < count; ++i) {
    restack(x, managed, wallpapers[i], below);
    below = wallpapers[i];
  }
  return true;
}

}  // namespace

void pinWallpapers() {
  Wallpapers found;
  if (!findWallpapers(&found)) return;
  XConnection& x = *found.x;
  PixelRect monitors[kMaxMonitors];
  const size_t monitorCount = readMonitors(x, monitors, kMaxMonitors);
  const WantedStates states = wantedStates(x, found.manager);
  ReadBatch& batch = ReadBatch::start(x.display);
  PinReads reads[kMaxWallpapers];
  for (size_t i = 0; i < found.count; ++i)
    reads[i] = queuePinReads(batch, x, found.ids[i], found.managed);
  batch.run();
  for (size_t i = 0; i < found.count; ++i)
    pinWindow(x, found.managed, found.ids[i], states, batch, reads[i], monitors, monitorCount);
  Stack stack;
  stack.count = stackedClients(x, found.managed, stack.ids, kMaxStacked);
  if (keepStacking(x, found.managed, found.ids, found.count, stack))
    stack.count = stackedClients(x, found.managed, stack.ids, kMaxStacked);
  const bool visible = anyWallpaperVisible(found, stack);
  // Flush and collect the errors of windows that vanished halfway before anyone looks.
  XSync(x.display, False);
  pinnedLevel.store(QUILLMERE_WALLPAPER_LEVEL);
  anyVisible.store(visible);
}

}  // namespace qd::desktop

extern "C" int32_t quillmere_pin_wallpapers(void) {
  qd::desktop::runOnMainThreadAsync(qd::desktop::pinWallpapers);
  return QUILLMERE_WALLPAPER_LEVEL;
}

extern "C" int32_t quillmere_wallpaper_level(void) {
  return qd::desktop::pinnedLevel.load();
}
