#pragma once
// The framework's connection to a Wayland compositor: the globals the wallpaper needs
// (compositor, shared memory, layer-shell, the outputs and the seat's pointer), the outputs as a
// display list, and the event pump on the UI thread. Other threads may make requests (libwayland
// serialises them); only the UI thread reads and dispatches events.
//
// When the compositor goes away the process ends at once with one line on stderr and exit status
// 1, as the X11 connection does when its server goes: other threads are still running and
// nothing is saved between runs.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/displays.h"
#include "framework/reactive.h"

struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;

namespace qd::framework {

// No compositor to connect to, or one without what the wallpaper needs. what() is one line for
// the user; `connected` says whether a compositor answered (it lacks layer-shell then).
class WaylandUnavailable : public std::runtime_error {
 public:
  WaylandUnavailable(const std::string& what, bool connected)
      : std::runtime_error(what), connected(connected) {}
  bool connected;
};

class WaylandClient {
 public:
  // UI thread, once the MainLoop exists. Connects to WAYLAND_DISPLAY, reads the globals and the
  // outputs, and starts dispatching events on the default main context. Throws
  // WaylandUnavailable.
  WaylandClient();
  ~WaylandClient();
  WaylandClient(const WaylandClient&) = delete;
  WaylandClient& operator=(const WaylandClient&) = delete;

  // Any thread.
  wl_display* display() const { return display_; }
  wl_compositor* compositor() const { return compositor_; }
  wl_shm* shm() const { return shm_; }
  zwlr_layer_shell_v1* layerShell() const { return layerShell_; }
  // Whether the compositor is KWin, told by globals only KWin announces. Set while connecting.
  bool isKwin() const { return kwin_; }

  // UI thread. The outputs in the order the compositor announced them; an output counts once
  // its first description is complete.
  const Signal<std::vector<DisplayInfo>>& displays() const { return displays_; }
  // UI thread: the output with this display id, or null.
  wl_output* output(uint32_t displayId) const;

  // UI thread: where a surface's pointer positions go (the display its surface covers, in
  // points); forget before the surface is destroyed.
  void trackPointerOver(wl_surface* surface, const DisplayInfo& display);
  void forgetPointerOver(wl_surface* surface);
  // Any thread: the pointer in points of the compositor's layout, while it is over one of the
  // tracked surfaces.
  std::optional<std::pair<double, double>> pointer() const;

  // Any thread: sends what has been requested so far.
  void flush();

  // For the listener tables.
  struct Output;
  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
  static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);

 private:
  friend struct PointerEvents;
  friend struct SeatAccess;
  friend struct EventPump;
  void addOutput(uint32_t name, uint32_t version);
  void publishOutputs();
  void bindPointer();
  [[noreturn]] void compositorLost() const;

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_layer_shell_v1* layerShell_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  unsigned source_ = 0;
  bool kwin_ = false;

  // UI thread only.
  std::map<uint32_t, Output*> outputs_;  // by global name
  Signal<std::vector<DisplayInfo>> displays_;

  struct PointerState {
    std::map<wl_surface*, DisplayInfo> surfaces;
    wl_surface* over = nullptr;
    double x = 0;  // surface-local, in points
    double y = 0;
  };
  mutable std::mutex pointerMutex_;
  PointerState pointerState_;  // guarded by pointerMutex_
};

}  // namespace qd::framework
