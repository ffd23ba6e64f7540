/*
 * Opens the X display through the desktop host and feeds its events into the GLib default main
 * context. A custom GSource watches the connection's fd and Xlib's own queue; when either holds
 * events, dispatch drains the queue and route hands each event to the RandR handlers or to the
 * handler registered for its window. The handler maps are changed on the UI thread, and route
 * tolerates changes to them while it runs.
 */
#include "framework/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>

#include <cstdlib>
#include <utility>

#include "desktop/quillmere_desktop.h"

namespace qd::framework {
namespace {

// GSource must be the first member: GLib allocates sizeof(EventSource) and passes the same pointer
// back as a GSource*, which the callbacks cast.
struct EventSource {
  GSource base;
  X11Connection* connection;
  gpointer fdTag;
};

// -1 means this source sets no timeout. Returning true dispatches without polling, which is needed
// because events Xlib has already queued leave the fd idle.
gboolean prepareEvents(GSource* source, gint* timeout) {
  *timeout = -1;
  // Events Xlib has already read (while answering a request) wait in its queue, not on the fd.
  return XPending(reinterpret_cast<EventSource*>(source)->connection->display()) > 0;
}

gboolean checkEvents(GSource* source) {
  auto* events = reinterpret_cast<EventSource*>(source);
  // Any condition returned for the fd (input, hangup or error) dispatches; XPending then reads
  // what is there.
  if (g_source_query_unix_fd(source, events->fdTag) != 0) return TRUE;
  return XPending(events->connection->display()) > 0;
}

gboolean dispatchEvents(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<EventSource*>(source)->connection->dispatchPending();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs eventFuncs = {prepareEvents, checkEvents, dispatchEvents, nullptr, nullptr, nullptr};

}  // namespace

X11Connection::X11Connection(const char* displayName) {
  // An explicit name wins over DISPLAY; a null or empty result throws before anything is opened.
  const char* wanted = displayName != nullptr ? displayName : std::getenv("DISPLAY");
  if (wanted == nullptr || *wanted == '\0')
    throw X11Unavailable("no X display: DISPLAY is not set");
  display_ = quillmere_open_x_display(wanted);
  if (display_ == nullptr) throw X11Unavailable(std::string("cannot open the X display ") + wanted);
  name_ = DisplayString(display_);

  int errorBase = 0;
  // -1 marks RandR as absent, which hasRandr reports.
  if (!XRRQueryExtension(display_, &randrEventBase_, &errorBase)) randrEventBase_ = -1;

  source_ = g_source_new(&eventFuncs, sizeof(EventSource));
  auto* events = reinterpret_cast<EventSource*>(source_);
  events->connection = this;
  events->fdTag = g_source_add_unix_fd(source_, ConnectionNumber(display_),
                                       GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_attach(source_, g_main_context_default());
}

X11Connection::~X11Connection() {
  // The source is removed before the display it watches is closed.
  g_source_destroy(source_);
  g_source_unref(source_);
  quillmere_close_x_display(display_);
}

uint64_t X11Connection::errorCount() const {
  return quillmere_x_error_count(display_);
}

void X11Connection::setWindowHandler(::Window window, EventHandler handler) {
  windowHandlers_[window] = std::move(handler);
}

void X11Connection::removeWindowHandler(::Window window) {
  windowHandlers_.erase(window);
}

X11Connection::HandlerId X11Connection::addRandrHandler(EventHandler handler) {
  // Ids start at 1 and only grow, so a removed id is never handed out again.
  const HandlerId id = nextHandler_++;
  randrHandlers_.emplace(id, std::move(handler));
  return id;
}

void X11Connection::removeRandrHandler(HandlerId id) {
  randrHandlers_.erase(id);
}

void X11Connection::dispatchPending() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    route(event);
  }
}

void X11Connection::route(XEvent& event) {
  // Handlers may add or remove handlers: each is copied out before it runs.
  if (hasRandr() && (event.type == randrEventBase_ + RRScreenChangeNotify ||
                     event.type == randrEventBase_ + RRNotify)) {
    // Updates Xlib's cached screen configuration before any handler queries it.
    XRRUpdateConfiguration(&event);
    // Ids are snapshotted and each is looked up again, so a handler removed by an earlier one is
    // skipped and one added during the loop first sees the next event.
    std::vector<HandlerId> ids;
    for (const auto& [id, handler] : randrHandlers_) ids.push_back(id);
    for (const HandlerId id : ids) {
      const auto it = randrHandlers_.find(id);
      if (it == randrHandlers_.end()) continue;
      const EventHandler handler = it->second;
      handler(event);
    }
    return;
  }
  const auto it = windowHandlers_.find(event.xany.window);
  // Events for windows without a handler are dropped.
  if (it == windowHandlers_.end()) return;
  const EventHandler handler = it->second;
  handler(event);
}

}  // namespace qd::framework
