/*
 * Connects to the Wayland compositor, binds the globals the wallpapers need, and tracks outputs
 * and the pointer. The constructor reads the registry with two round trips, binding the
 * compositor, shm, layer shell, seat and each output. It throws WaylandUnavailable when the
 * connection or a required global is missing. Output collects the separate geometry, mode, scale
 * and name events until `done`, after which publishOutputs rebuilds the display list. A GLib fd
 * source then dispatches events from the GLib main loop, and a lost connection prints the reason
 * and ends the process.
 */
#include "framework/wayland/wayland_client.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "framework/wayland/layer_shell_protocol.h"

namespace qd::framework {
namespace {

constexpr std::string_view kLogTarget = "quillmere_dezaz_native::framework";

// The versions this client speaks: the output's name event came with 4; pointer frames with 5
// are not needed, so 5 at most keeps older seats.
constexpr uint32_t kCompositorVersion = 4;
constexpr uint32_t kOutputVersion = 4;
constexpr uint32_t kSeatVersion = 5;
constexpr uint32_t kLayerShellVersion = 2;

// Globals of Plasma's own protocols that KWin offers and other compositors do not (several
// wlroots compositors offer KDE's server-decoration global, so that one tells nothing).
constexpr std::string_view kKwinGlobals[] = {"org_kde_plasma_shell", "kde_output_device_v2",
                                             "org_kde_kwin_outputdevice",
                                             "org_kde_kwin_fake_input"};

// Binds at the lower of the compositor's and this client's version, so listeners never get events
// newer than the tables here handle.
template <typename T>
T* bindGlobal(wl_registry* registry, uint32_t name, const wl_interface* interface, uint32_t offered,
              uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

}  // namespace

// One wl_output and the description the compositor sends in pieces, made whole by `done`.
struct WaylandClient::Output {
  WaylandClient* client = nullptr;
  uint32_t globalName = 0;
  wl_output* proxy = nullptr;
  bool complete = false;
  int32_t x = 0, y = 0;
  int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  int32_t modeWidth = 0, modeHeight = 0;
  int32_t refreshMilliHz = 0;
  int32_t scale = 1;
  std::string name;

  // A 3840x2160 mode at scale 2 at (0,0) gives 1920x1080 points; under a quarter turn (transform 1
  // or 3) the pixel sides swap to 2160x3840.
  DisplayInfo info() const {
    DisplayInfo display;
    display.id = globalName;
    // An output that sent no name event, as below version 4, is named after its global number.
    display.name = name.empty() ? "wayland-" + std::to_string(globalName) : name;
    // A quarter turn swaps the mode's sides in the layout.
    const bool turned = transform % 2 == 1;
    const int32_t width = turned ? modeHeight : modeWidth;
    const int32_t height = turned ? modeWidth : modeHeight;
    display.scale = float(std::max(scale, 1));
    display.pixelX = x * scale;
    display.pixelY = y * scale;
    display.pixelWidth = uint32_t(std::max(width, 0));
    display.pixelHeight = uint32_t(std::max(height, 0));
    display.x = float(x);
    display.y = float(y);
    display.width = float(display.pixelWidth) / display.scale;
    display.height = float(display.pixelHeight) / display.scale;
    // Refresh comes in millihertz, so 60000 gives 60 Hz; a missing or zero rate is taken as 60.
    display.refreshHz = refreshMilliHz > 0 ? refreshMilliHz / 1000.0 : 60.0;
    return display;
  }

  static void onGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                         const char*, const char*, int32_t transform) {
    auto* self = static_cast<Output*>(data);
    self->x = x;
    self->y = y;
    self->transform = transform;
  }
  static void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height,
                     int32_t refresh) {
    // Only the current mode counts; the other advertised modes are ignored.
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* self = static_cast<Output*>(data);
    self->modeWidth = width;
    self->modeHeight = height;
    self->refreshMilliHz = refresh;
  }
  static void onDone(void* data, wl_output*) {
    auto* self = static_cast<Output*>(data);
    // Each done republishes the whole list, so a later change of scale or mode also reaches the
    // wallpapers.
    self->complete = true;
    self->client->publishOutputs();
  }
  static void onScale(void* data, wl_output*, int32_t factor) {
    static_cast<Output*>(data)->scale = factor;
  }
  static void onName(void* data, wl_output*, const char* name) {
    static_cast<Output*>(data)->name = name;
  }
  static void onDescription(void*, wl_output*, const char*) {}
};

namespace {

const wl_output_listener kOutputListener = {
    &WaylandClient::Output::onGeometry, &WaylandClient::Output::onMode,
    &WaylandClient::Output::onDone,     &WaylandClient::Output::onScale,
    &WaylandClient::Output::onName,     &WaylandClient::Output::onDescription,
};

}  // namespace

// The pointer's events, routed to the client's pointer state. Buttons and axes are read and
// dropped: clicks on the wallpaper do nothing.
struct PointerEvents {
  static void enter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x,
                    wl_fixed_t y) {
    auto* self = static_cast<WaylandClient*>(data);
    // pointer() reads this state under the same mutex.
    std::lock_guard lock(self->pointerMutex_);
    // The coordinates are surface-local; pointer() adds the surface's display origin.
    self->pointerState_.over = surface;
    self->pointerState_.x = wl_fixed_to_double(x);
    self->pointerState_.y = wl_fixed_to_double(y);
  }
  static void leave(void* data, wl_pointer*, uint32_t, wl_surface*) {
    auto* self = static_cast<WaylandClient*>(data);
    std::lock_guard lock(self->pointerMutex_);
    // The last coordinates stay, but pointer() ignores them while `over` is null.
    self->pointerState_.over = nullptr;
  }
  static void motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto* self = static_cast<WaylandClient*>(data);
    std::lock_guard lock(self->pointerMutex_);
    self->pointerState_.x = wl_fixed_to_double(x);
    self->pointerState_.y = wl_fixed_to_double(y);
  }
  static void button(void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
  static void frame(void*, wl_pointer*) {}
  static void axisSource(void*, wl_pointer*, uint32_t) {}
  static void axisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
  static void axisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
  static void axisValue120(void*, wl_pointer*, uint32_t, int32_t) {}
};

namespace {

const wl_pointer_listener kPointerListener = {
    &PointerEvents::enter,        &PointerEvents::leave,    &PointerEvents::motion,
    &PointerEvents::button,       &PointerEvents::axis,     &PointerEvents::frame,
    &PointerEvents::axisSource,   &PointerEvents::axisStop, &PointerEvents::axisDiscrete,
    &PointerEvents::axisValue120,
};

void onSeatCapabilities(void* data, wl_seat*, uint32_t capabilities);
void onSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {&onSeatCapabilities, &onSeatName};

const wl_registry_listener kRegistryListener = {&WaylandClient::onGlobal,
                                                &WaylandClient::onGlobalRemove};

}  // namespace

struct EventPump {
  static gboolean onReadable(int, GIOCondition condition, gpointer data) {
    auto* self = static_cast<WaylandClient*>(data);
    // An error or hang-up with nothing left to read means the connection is gone; compositorLost
    // never returns, so the dispatch below runs only otherwise.
    if ((condition & (G_IO_ERR | G_IO_HUP)) && !(condition & G_IO_IN)) self->compositorLost();
    if (wl_display_dispatch(self->display_) < 0) self->compositorLost();
    // Sends the requests the handlers queued while dispatching.
    wl_display_flush(self->display_);
    return G_SOURCE_CONTINUE;
  }
};

struct SeatAccess {
  static void capabilities(WaylandClient* client, uint32_t capabilities) {
    const bool hasPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    // The pointer is made when the capability appears and dropped when it goes, and `over` is
    // cleared so pointer() gives no stale surface.
    if (hasPointer && !client->pointer_) {
      client->pointer_ = wl_seat_get_pointer(client->seat_);
      wl_pointer_add_listener(client->pointer_, &kPointerListener, client);
    } else if (!hasPointer && client->pointer_) {
      wl_pointer_destroy(client->pointer_);
      client->pointer_ = nullptr;
      std::lock_guard lock(client->pointerMutex_);
      client->pointerState_.over = nullptr;
    }
  }
};

namespace {
void onSeatCapabilities(void* data, wl_seat*, uint32_t capabilities) {
  SeatAccess::capabilities(static_cast<WaylandClient*>(data), capabilities);
}
}  // namespace

WaylandClient::WaylandClient() : displays_({}) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0')
    throw WaylandUnavailable("WAYLAND_DISPLAY is not set", false);
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) {
    throw WaylandUnavailable(std::string("cannot connect to the Wayland compositor at ") + name +
                                 ": " + std::strerror(errno),
                             false);
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  // The globals, then the first description of every output and the seat's capabilities.
  if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) {
    wl_display_disconnect(display_);
    throw WaylandUnavailable("the Wayland compositor closed the connection", false);
  }
  if (layerShell_ == nullptr || compositor_ == nullptr || shm_ == nullptr) {
    // Checked in this order, so only the first missing global is named.
    const char* missing = layerShell_ == nullptr   ? "zwlr_layer_shell_v1"
                          : compositor_ == nullptr ? "wl_compositor"
                                                   : "wl_shm";
    for (auto& [global, output] : outputs_) {
      wl_output_destroy(output->proxy);
      delete output;
    }
    outputs_.clear();
    wl_display_disconnect(display_);
    throw WaylandUnavailable(
        std::string("the Wayland compositor does not offer ") + missing +
            ", which a wallpaper below the windows needs (GNOME's does not: run the wallpaper "
            "there through XWayland, with DISPLAY set)",
        true);
  }
  // Added only once the constructor can no longer throw, since the source's user data is this
  // client.
  source_ = g_unix_fd_add(wl_display_get_fd(display_), GIOCondition(G_IO_IN | G_IO_ERR | G_IO_HUP),
                          &EventPump::onReadable, this);
}

WaylandClient::~WaylandClient() {
  // The source goes first so no dispatch runs on a client being torn down.
  if (source_ != 0) g_source_remove(source_);
  if (pointer_) wl_pointer_destroy(pointer_);
  if (seat_) wl_seat_destroy(seat_);
  for (auto& [global, output] : outputs_) {
    wl_output_destroy(output->proxy);
    delete output;
  }
  if (layerShell_) zwlr_layer_shell_v1_destroy(layerShell_);
  if (shm_) wl_shm_destroy(shm_);
  if (compositor_) wl_compositor_destroy(compositor_);
  if (registry_) wl_registry_destroy(registry_);
  // Sends the destroy requests before the connection closes.
  wl_display_flush(display_);
  wl_display_disconnect(display_);
}

void WaylandClient::onGlobal(void* data, wl_registry* registry, uint32_t name,
                             const char* interface, uint32_t version) {
  auto* self = static_cast<WaylandClient*>(data);
  const std::string_view kind(interface);
  // Any one of these globals sets kwin_, and nothing clears it.
  for (const std::string_view global : kKwinGlobals)
    if (kind == global) self->kwin_ = true;
  // Only the first instance of each single global is bound, while every output is bound.
  if (kind == wl_compositor_interface.name && !self->compositor_) {
    self->compositor_ = bindGlobal<wl_compositor>(registry, name, &wl_compositor_interface, version,
                                                  kCompositorVersion);
  } else if (kind == wl_shm_interface.name && !self->shm_) {
    self->shm_ = bindGlobal<wl_shm>(registry, name, &wl_shm_interface, version, 1);
  } else if (kind == zwlr_layer_shell_v1_interface.name && !self->layerShell_) {
    self->layerShell_ = bindGlobal<zwlr_layer_shell_v1>(
        registry, name, &zwlr_layer_shell_v1_interface, version, kLayerShellVersion);
  } else if (kind == wl_output_interface.name) {
    self->addOutput(name, version);
  } else if (kind == wl_seat_interface.name && !self->seat_) {
    self->seat_ = bindGlobal<wl_seat>(registry, name, &wl_seat_interface, version, kSeatVersion);
    // The listener goes on at once so the capabilities arriving in the second round trip are
    // handled.
    wl_seat_add_listener(self->seat_, &kSeatListener, self);
  }
}

// Outputs live on the heap, owned through outputs_ and keyed by global name, which also serves as
// the display id.
void WaylandClient::addOutput(uint32_t name, uint32_t version) {
  auto* output = new Output;
  output->client = this;
  output->globalName = name;
  output->proxy =
      bindGlobal<wl_output>(registry_, name, &wl_output_interface, version, kOutputVersion);
  wl_output_add_listener(output->proxy, &kOutputListener, output);
  outputs_[name] = output;
}

void WaylandClient::onGlobalRemove(void* data, wl_registry*, uint32_t name) {
  auto* self = static_cast<WaylandClient*>(data);
  const auto found = self->outputs_.find(name);
  // Only outputs are tracked; removal of any other global is ignored.
  if (found == self->outputs_.end()) return;
  Output* output = found->second;
  self->outputs_.erase(found);
  // The wallpaper on it goes first (it names the output); then the proxy.
  self->publishOutputs();
  wl_output_destroy(output->proxy);
  delete output;
}

void WaylandClient::publishOutputs() {
  std::vector<DisplayInfo> list;
  for (const auto& [global, output] : outputs_)
    if (output->complete && output->modeWidth > 0 && output->modeHeight > 0)
      list.push_back(output->info());
  displays_.set(std::move(list));
}

wl_output* WaylandClient::output(uint32_t displayId) const {
  const auto found = outputs_.find(displayId);
  return found == outputs_.end() ? nullptr : found->second->proxy;
}

void WaylandClient::trackPointerOver(wl_surface* surface, const DisplayInfo& display) {
  std::lock_guard lock(pointerMutex_);
  // Replaces any earlier display for the same surface, which is how update moves it.
  pointerState_.surfaces[surface] = display;
}

void WaylandClient::forgetPointerOver(wl_surface* surface) {
  std::lock_guard lock(pointerMutex_);
  pointerState_.surfaces.erase(surface);
  // Clears `over` so pointer() cannot look up a surface about to be destroyed.
  if (pointerState_.over == surface) pointerState_.over = nullptr;
}

std::optional<std::pair<double, double>> WaylandClient::pointer() const {
  std::lock_guard lock(pointerMutex_);
  if (pointerState_.over == nullptr) return std::nullopt;
  const auto found = pointerState_.surfaces.find(pointerState_.over);
  if (found == pointerState_.surfaces.end()) return std::nullopt;
  // The layout position in points: the pointer at (100, 50) on a surface of an output at (1920, 0)
  // gives (2020, 50).
  return std::make_pair(found->second.x + pointerState_.x, found->second.y + pointerState_.y);
}

void WaylandClient::flush() {
  wl_display_flush(display_);
}

void WaylandClient::compositorLost() const {
  const int error = wl_display_get_error(display_);
  // EPROTO means the compositor sent a protocol error, which names an interface, object id and
  // code; any other error is reported by its text, and an error of 0 is reported with EPIPE's
  // text.
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    uint32_t id = 0;
    const uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
    std::fprintf(stderr,
                 "quillmere-dedad: the Wayland compositor ended the connection: "
                 "protocol error %u on %s@%u\n",
                 code, interface ? interface->name : "?", id);
  } else {
    std::fprintf(stderr, "quillmere-dedad: lost the connection to the Wayland compositor (%s)\n",
                 std::strerror(error != 0 ? error : EPIPE));
  }
  // Flushed by hand because _exit skips stdio's flushing at exit.
  std::fflush(stderr);
  // _exit ends the process without running destructors or atexit handlers, so nothing else touches
  // the dead connection.
  _exit(1);
}

}  // namespace qd::framework
