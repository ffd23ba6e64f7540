#include "framework/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "common/log.h"

namespace qd::framework {
namespace {

// A connection lost for good: say so once and leave without unwinding (see the header).
int serverWentAway(Display* display) {
  const char* name = display != nullptr ? DisplayString(display) : "";
  std::string line = "Quillmere Dedad: lost the connection to the X server";
  if (name != nullptr && *name != '\0') line += std::string(" ") + name;
  line += "; exiting\n";
  fflush(stdout);
  fflush(stderr);
  // write(2) rather than stdio: another thread may hold stdio's lock.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  _exit(1);
}

// Errors on the framework's connection are logged and survived; other connections' errors go to
// the handler installed before (another part of the program may keep its own connection).
constexpr std::string_view kLogTarget = "quillmere_dezaz_native::framework";
std::atomic<Display*> ownDisplay{nullptr};
std::atomic<uint64_t> ownErrors{0};
XErrorHandler previousErrorHandler = nullptr;

// Called with the connection locked: no Xlib calls here, only the codes.
int survivableError(Display* display, XErrorEvent* error) {
  if (display != ownDisplay.load()) {
    return previousErrorHandler != nullptr ? previousErrorHandler(display, error) : 0;
  }
  ownErrors.fetch_add(1, std::memory_order_relaxed);
  // One line per kind: a driver racing a destroyed window can repeat the same error per frame.
  static std::mutex seenMutex;
  static std::set<std::pair<int, int>> seen;
  std::lock_guard lock(seenMutex);
  if (seen.emplace(error->request_code, error->error_code).second) {
    log::target(kLogTarget)
        ->warn("X error {} on request {}.{} for resource {:#x}; ignored",
               static_cast<int>(error->error_code), static_cast<int>(error->request_code),
               static_cast<int>(error->minor_code), error->resourceid);
  }
  return 0;
}

struct EventSource {
  GSource base;
  X11Connection* connection;
  gpointer fdTag;
};

gboolean prepareEvents(GSource* source, gint* timeout) {
  *timeout = -1;
  // Events Xlib has already read (while answering a request) wait in its queue, not on the fd.
  return XPending(reinterpret_cast<EventSource*>(source)->connection->display()) > 0;
}

gboolean checkEvents(GSource* source) {
  auto* events = reinterpret_cast<EventSource*>(source);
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
  XInitThreads();
  const char* wanted = displayName != nullptr ? displayName : std::getenv("DISPLAY");
  if (wanted == nullptr || *wanted == '\0')
    throw X11Unavailable("no X display: DISPLAY is not set");
  display_ = XOpenDisplay(wanted);
  if (display_ == nullptr) throw X11Unavailable(std::string("cannot open the X display ") + wanted);
  name_ = DisplayString(display_);
  XSetIOErrorHandler(serverWentAway);
  ownDisplay.store(display_);
  static std::once_flag installOnce;
  std::call_once(installOnce, [] { previousErrorHandler = XSetErrorHandler(survivableError); });

  int errorBase = 0;
  if (!XRRQueryExtension(display_, &randrEventBase_, &errorBase)) randrEventBase_ = -1;

  source_ = g_source_new(&eventFuncs, sizeof(EventSource));
  auto* events = reinterpret_cast<EventSource*>(source_);
  events->connection = this;
  events->fdTag = g_source_add_unix_fd(source_, ConnectionNumber(display_),
                                       GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_attach(source_, g_main_context_default());
}

X11Connection::~X11Connection() {
  g_source_destroy(source_);
  g_source_unref(source_);
  XCloseDisplay(display_);
  Display* closed = display_;
  ownDisplay.compare_exchange_strong(closed, nullptr);
}

uint64_t X11Connection::errorCount() const {
  return ownErrors.load(std::memory_order_relaxed);
}

void X11Connection::setWindowHandler(::Window window, EventHandler handler) {
  windowHandlers_[window] = std::move(handler);
}

void X11Connection::removeWindowHandler(::Window window) {
  windowHandlers_.erase(window);
}

X11Connection::HandlerId X11Connection::addRandrHandler(EventHandler handler) {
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
    XRRUpdateConfiguration(&event);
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
  if (it == windowHandlers_.end()) return;
  const EventHandler handler = it->second;
  handler(event);
}

}  // namespace qd::framework
