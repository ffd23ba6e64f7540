#pragma once
// The host's own Xlib connections: one for the main thread (pinning, visibility, bounds, desktop
// events), watched by a GSource on GLib's default main context, and one for pointer queries from
// any thread, which selects no events so it never takes events meant for the main one. Both are
// opened on first use from DISPLAY and live for the process; like every X connection of the
// program they are opened through quillmere_open_x_display, whose handler survives and counts
// their errors (a wallpaper window can be destroyed by its owner between listing and use).

#include <X11/Xlib.h>

#include <atomic>

namespace qd::desktop {

struct Atoms {
  Atom netSupported;
  Atom netSupportingWmCheck;
  Atom netClientList;
  Atom netClientListStacking;
  Atom netActiveWindow;
  Atom netCurrentDesktop;
  Atom netWmPid;
  Atom netWmName;
  Atom utf8String;
  Atom netWmWindowType;
  Atom netWmWindowTypeDesktop;
  Atom netWmState;
  Atom netWmStateBelow;
  Atom netWmStateSticky;
  Atom netWmStateSkipTaskbar;
  Atom netWmStateSkipPager;
  Atom netWmStateHidden;
  Atom netWmDesktop;
  Atom netFrameExtents;
  Atom netWmWindowOpacity;
  Atom netWmOpaqueRegion;
  Atom netRestackWindow;
  Atom motifWmHints;
  Atom resourceManager;
};

struct XConnection {
  Display* display = nullptr;
  Window root = 0;
  int screen = 0;
  Atoms atoms{};
  bool hasRandr = false;
  int randrEventBase = 0;
  bool hasShape = false;
  Atom compositorSelection = None;  // _NET_WM_CM_Sn of the screen, owned by a compositing manager
};

// One property's value as the server sent it; freed when it goes away.
struct PropertyValue {
  PropertyValue() = default;
  PropertyValue(const PropertyValue&) = delete;
  PropertyValue& operator=(const PropertyValue&) = delete;
  ~PropertyValue() {
    if (data != nullptr) XFree(data);
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
};
// Reads up to `length` 32-bit units of a property. False when the window or property is absent.
bool readProperty(Display* display, Window window, Atom property, long length, Atom type,
                  PropertyValue* value);

// Main thread only. The main connection, opened on first use; null when no X server answers (the
// next call tries again).
XConnection* mainConnection();

// Any thread. The pointer connection, opened on first use; null when no X server answers.
Display* pointerConnection();

// Every event read from the main connection goes to the sink, then `afterBatch` runs once per
// batch of events read together (so a burst of changes costs one round of work). Main thread.
struct EventSink {
  void (*onEvent)(XConnection& x, XEvent& event) = nullptr;
  void (*afterBatch)(XConnection& x) = nullptr;
};
void setEventSink(EventSink sink);

// Xft.dpi / 96, 1 when absent: display frames are in points = pixels / scale. Kept current from the
// root window's RESOURCE_MANAGER property by the main connection. Any thread.
double scaleFactor();
void refreshScaleFactor(XConnection& x);  // main thread

// Errors seen (and survived) on the program's X connections since the process started.
uint64_t ignoredXErrorCount();

// X connections of the program open now, the framework's included (x_display.cpp). Any thread.
uint32_t openXDisplayCount();

// Closes both connections so the next use opens them again from DISPLAY. For tests that start
// a new X server in the same process; no other thread may be using the host.
void closeConnections();

}  // namespace qd::desktop
