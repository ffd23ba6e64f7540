#pragma once
// The framework's own Xlib connection and its event pump on the UI thread. Other threads may use
// the Display (XInitThreads is called before it is opened); only the UI thread reads events.
//
// The connection is opened through the desktop host (desktop/quillmere_desktop.h), the one owner
// of the program's X connections and of their error handling: an X error on it does not end the
// process (Xlib's default) but is logged once per kind and counted; they come asynchronously,
// typically from the GPU driver presenting to a window that was just destroyed while its swap
// chain's destruction waits for the GPU. When the X server goes away the process ends at once
// with one line on stderr and exit status 1.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/x11/x11_types.h"

typedef struct _GSource GSource;

namespace qd::framework {

// No display to open: DISPLAY unset, or the server cannot be reached. what() is one line for the
// user.
class X11Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class X11Connection {
 public:
  using EventHandler = std::function<void(const XEvent&)>;
  using HandlerId = uint64_t;

  // UI thread, once the MainLoop exists. Opens `displayName` (DISPLAY when null) and starts
  // reading its events on the default main context. Throws X11Unavailable.
  explicit X11Connection(const char* displayName = nullptr);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Any thread.
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }

  // UI thread. Events whose window is `window` (ConfigureNotify, Expose, ...) go to its handler.
  void setWindowHandler(::Window window, EventHandler handler);
  void removeWindowHandler(::Window window);
  // UI thread. RandR events (screen change, output, CRTC and property notifications), with the
  // screen configuration already updated for XRandR's queries. A server without RandR sends none.
  HandlerId addRandrHandler(EventHandler handler);
  void removeRandrHandler(HandlerId id);
  bool hasRandr() const { return randrEventBase_ >= 0; }

  // UI thread: reads and routes every event already received. The event source calls it; tests
  // may too.
  void dispatchPending();

  // Any thread: X errors received on the framework's connection so far.
  uint64_t errorCount() const;

 private:
  void route(XEvent& event);

  Display* display_ = nullptr;
  std::string name_;
  int randrEventBase_ = -1;
  GSource* source_ = nullptr;

  // UI thread only.
  std::map<::Window, EventHandler> windowHandlers_;
  std::map<HandlerId, EventHandler> randrHandlers_;
  HandlerId nextHandler_ = 1;
};

}  // namespace qd::framework
