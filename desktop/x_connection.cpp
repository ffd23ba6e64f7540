/*
 * Owns the main X connection, which mainConnection opens on first use with its atoms, extension
 * flags and a GSource on the default main context. The source drains Xlib's queue, refreshes the
 * scale factor when RESOURCE_MANAGER changes, hands each event to the installed EventSink, and
 * calls afterBatch once per drain. A second display for pointer queries is opened lazily through a
 * compare-and-swap. The scale factor is an atomic written from both connections. closeConnections
 * destroys the source and both displays and resets the scale and the sink.
 */
#include "desktop/x_connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <glib.h>

#include <string>

#include "desktop/geometry.h"
#include "desktop/quillmere_desktop.h"
#include "desktop/windows.h"

namespace qd::desktop {
namespace {

// Atomic so that concurrent first calls of pointerConnection keep only one display.
std::atomic<Display*> pointerDisplay{nullptr};
std::atomic<double> scale{0.0};  // 0 until one connection has read the resources

XConnection connection;  // main thread only
GSource* source = nullptr;
EventSink sink;

// A GSource over the connection's socket. Events Xlib already read into its queue (while waiting
// for a reply) make the source ready without the socket being readable.
struct XSource {
  GSource base;
  GPollFD fd;
};

// A timeout of -1 adds no wakeup of its own. Events already in Xlib's queue make the source ready
// before any poll.
gboolean prepareSource(GSource*, gint* timeout) {
  *timeout = -1;
  return connection.display != nullptr && XEventsQueued(connection.display, QueuedAlready) > 0;
}

// Only when the socket is readable does XPending read from it; otherwise just the queue already
// read is counted.
gboolean checkSource(GSource* base) {
  auto* self = reinterpret_cast<XSource*>(base);
  if (connection.display == nullptr) return FALSE;
  if (self->fd.revents & G_IO_IN) return XPending(connection.display) > 0;
  return XEventsQueued(connection.display, QueuedAlready) > 0;
}

// XPending is above 0 before each XNextEvent, so the loop does not block. The scale is refreshed
// before the sink sees the event, so the sink reads the new value. afterBatch runs once per
// dispatch that delivered at least one event.
gboolean dispatchSource(GSource*, GSourceFunc, gpointer) {
  if (connection.display == nullptr) return G_SOURCE_CONTINUE;
  bool any = false;
  while (XPending(connection.display) > 0) {
    XEvent event;
    XNextEvent(connection.display, &event);
    if (event.type == PropertyNotify && event.xproperty.window == connection.root &&
        event.xproperty.atom == connection.atoms.resourceManager) {
      refreshScaleFactor(connection);
    }
    if (sink.onEvent != nullptr) sink.onEvent(connection, event);
    any = true;
  }
  if (any && sink.afterBatch != nullptr) sink.afterBatch(connection);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs sourceFuncs = {prepareSource, checkSource, dispatchSource, nullptr, nullptr, nullptr};

// Fills the Atoms fields in declaration order, so Atoms must hold only Atom fields in the order of
// kNames. The static_assert checks only the count, 24 names against 24 fields. XInternAtoms with
// False creates names that do not exist yet, in one round trip.
void internAtoms(XConnection& x) {
  static const char* const kNames[] = {"_NET_SUPPORTED",
                                       "_NET_SUPPORTING_WM_CHECK",
                                       "_NET_CLIENT_LIST",
                                       "_NET_CLIENT_LIST_STACKING",
                                       "_NET_ACTIVE_WINDOW",
                                       "_NET_CURRENT_DESKTOP",
                                       "_NET_WM_PID",
                                       "_NET_WM_NAME",
                                       "UTF8_STRING",
                                       "_NET_WM_WINDOW_TYPE",
                                       "_NET_WM_WINDOW_TYPE_DESKTOP",
                                       "_NET_WM_STATE",
                                       "_NET_WM_STATE_BELOW",
                                       "_NET_WM_STATE_STICKY",
                                       "_NET_WM_STATE_SKIP_TASKBAR",
                                       "_NET_WM_STATE_SKIP_PAGER",
                                       "_NET_WM_STATE_HIDDEN",
                                       "_NET_WM_DESKTOP",
                                       "_NET_FRAME_EXTENTS",
                                       "_NET_WM_WINDOW_OPACITY",
                                       "_NET_WM_OPAQUE_REGION",
                                       "_NET_RESTACK_WINDOW",
                                       "_MOTIF_WM_HINTS",
                                       "RESOURCE_MANAGER"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == sizeof(Atoms) / sizeof(Atom));
  Atom values[sizeof(kNames) / sizeof(kNames[0])];
  XInternAtoms(x.display, const_cast<char**>(kNames), int(sizeof(kNames) / sizeof(kNames[0])),
               False, values);
  Atom* fields = reinterpret_cast<Atom*>(&x.atoms);
  for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) fields[i] = values[i];
}

}  // namespace

// Reads from offset 0 up to `length` 32-bit units without deleting the property. The result is
// false on an X failure or when no data came back.
bool readProperty(Display* display, Window window, Atom property, long length, Atom type,
                  PropertyValue* value) {
  unsigned long after = 0;
  return XGetWindowProperty(display, window, property, 0, length, False, type, &value->type,
                            &value->format, &value->count, &after, &value->data) == Success &&
         value->data != nullptr;
}

// Later calls return the same connection; when the open fails, the next call tries again.
XConnection* mainConnection() {
  if (connection.display != nullptr) return &connection;
  Display* display = quillmere_open_x_display(nullptr);
  if (display == nullptr) return nullptr;
  connection.display = display;
  connection.screen = DefaultScreen(display);
  connection.root = RootWindow(display, connection.screen);
  internAtoms(connection);
  // One compositor selection per screen: screen 0 gives "_NET_WM_CM_S0".
  const std::string selection = "_NET_WM_CM_S" + std::to_string(connection.screen);
  connection.compositorSelection = XInternAtom(display, selection.c_str(), False);
  int errorBase = 0;
  connection.hasRandr = XRRQueryExtension(display, &connection.randrEventBase, &errorBase);
  int shapeEvent = 0;
  int shapeError = 0;
  connection.hasShape = XShapeQueryExtension(display, &shapeEvent, &shapeError);
  // The root's properties are always watched: the resource database carries the scale factor.
  XSelectInput(display, connection.root, PropertyChangeMask);
  refreshScaleFactor(connection);

  // The GSource is allocated at the size of XSource so the poll record lives right after its base.
  source = g_source_new(&sourceFuncs, sizeof(XSource));
  auto* self = reinterpret_cast<XSource*>(source);
  self->fd.fd = ConnectionNumber(display);
  self->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  g_source_add_poll(source, &self->fd);
  g_source_set_name(source, "quillmere desktop host X events");
  g_source_attach(source, g_main_context_default());
  return &connection;
}

Display* pointerConnection() {
  if (Display* existing = pointerDisplay.load(std::memory_order_acquire)) return existing;
  Display* display = quillmere_open_x_display(nullptr);
  if (display == nullptr) return nullptr;
  Display* expected = nullptr;
  // On a lost race, `expected` holds the winner's display: this one is closed and the winner's
  // returned.
  if (!pointerDisplay.compare_exchange_strong(expected, display)) {
    quillmere_close_x_display(display);
    return expected;
  }
  // Seeds the scale from Xlib's cached resource string only when no connection has set it yet.
  if (scale.load() == 0.0) scale.store(scaleFromResources(XResourceManagerString(display)));
  return display;
}

void setEventSink(EventSink newSink) {
  sink = newSink;
}

// 0 means no connection has read the resources yet, which reads as a scale of 1.
double scaleFactor() {
  const double value = scale.load(std::memory_order_relaxed);
  return value > 0.0 ? value : 1.0;
}

void refreshScaleFactor(XConnection& x) {
  // Read the property itself: the string Xlib cached at connection time goes stale when the user
  // changes the resources.
  PropertyValue resources;
  const bool read =
      readProperty(x.display, x.root, x.atoms.resourceManager, 1 << 16, XA_STRING, &resources) &&
      resources.format == 8;
  // Resources that cannot be read, or that are not 8-bit text, give a scale of 1.0.
  scale.store(read ? scaleFromResources(reinterpret_cast<const char*>(resources.data)) : 1.0);
}

uint64_t ignoredXErrorCount() {
  return quillmere_x_error_count(nullptr);
}

// The source goes before the display closes, so no dispatch touches a closed connection. The cache
// of foreign windows is cleared because window ids belong to the old connection. The scale returns
// to 0 so the next connection reads it again, and the sink must be set again.
void closeConnections() {
  if (source != nullptr) {
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }
  if (connection.display != nullptr) {
    forgetForeignWindows();
    quillmere_close_x_display(connection.display);
    connection = XConnection{};
  }
  if (Display* display = pointerDisplay.exchange(nullptr)) quillmere_close_x_display(display);
  scale.store(0.0);
  sink = EventSink{};
}

}  // namespace qd::desktop
