/*
 * Keeps a Wayland connection of the host's own and turns what the compositor reports into
 * per-output hidden flags in visibilitySources, followed by publishVisibility. Registry globals
 * become Output entries, whose listener data points at the entry, and the power manager. An
 * output's name event starts its power control, whose mode events set OutputPower. Toplevel handle
 * events feed the ToplevelList, and each done republishes ForeignToplevel per named output. All
 * state sits in one static Sources: startWlrSources first tears down any earlier state, and
 * stopWlrSources undoes everything and clears both sources' flags.
 */
#include "desktop/wlr_sources.h"

#include <glib-unix.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "desktop/quillmere_desktop.h"
#include "desktop/toplevel_list.h"
#include "desktop/visibility_sources.h"
#include "desktop/watcher.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "wlr-output-power-management-unstable-v1-client-protocol.h"

namespace qd::desktop {
namespace {

constexpr std::string_view kLogTarget = "quillmere_dezaz_native::desktop";
// wl_output's name event came with version 4; the toplevel list's full-screen state with 2.
constexpr uint32_t kOutputVersion = 4;
constexpr uint32_t kToplevelVersion = 2;
constexpr uint32_t kPowerVersion = 1;
constexpr size_t kMaxOutputs = VisibilitySources::kMaxOutputs;

// One bound wl_output. `global` is the registry name that onGlobalRemove matches. `name` stays
// empty until the name event arrives, and both the power watch and the visibility flags are keyed
// by it.
struct Output {
  uint32_t global = 0;
  wl_output* output = nullptr;
  zwlr_output_power_v1* power = nullptr;
  char name[VisibilitySources::kMaxName] = {};
};

// `wantToplevels` is set by startWlrSources, and the toplevel manager is bound only when it is
// true. `watch` is the GLib source id, 0 when none.
struct Sources {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  guint watch = 0;
  bool wantToplevels = false;
  zwlr_foreign_toplevel_manager_v1* toplevels = nullptr;
  zwlr_output_power_manager_v1* power = nullptr;
  Output outputs[kMaxOutputs];
  size_t outputCount = 0;
  ToplevelList list;
};

Sources sources;  // main thread only

// Null for an output not in the table or one that has not sent its name yet.
const char* nameOf(wl_output* output) {
  for (size_t i = 0; i < sources.outputCount; ++i)
    if (sources.outputs[i].output == output && sources.outputs[i].name[0] != 0)
      return sources.outputs[i].name;
  return nullptr;
}

// Sets the ForeignToplevel flag of every named output to whether the list covers it, then
// publishes once. Outputs without a name yet are skipped.
void publishToplevels() {
  VisibilitySources& visibility = visibilitySources();
  for (size_t i = 0; i < sources.outputCount; ++i) {
    const Output& output = sources.outputs[i];
    if (output.name[0] != 0)
      visibility.setHidden(VisibilitySource::ForeignToplevel, output.name,
                           sources.list.covers(output.name));
  }
  publishVisibility();
}

// --- output power ------------------------------------------------------------------------------

Output* outputOfPower(zwlr_output_power_v1* power) {
  for (size_t i = 0; i < sources.outputCount; ++i)
    if (sources.outputs[i].power == power) return &sources.outputs[i];
  return nullptr;
}

// A mode event for a control that no table entry holds is dropped. outputPowerHides decides
// whether the mode counts as hidden.
void onPowerMode(void*, zwlr_output_power_v1* power, uint32_t mode) {
  Output* output = outputOfPower(power);
  if (output == nullptr) return;
  visibilitySources().setHidden(VisibilitySource::OutputPower, output->name,
                                outputPowerHides(mode));
  publishVisibility();
}

// The control is gone (the output went, or another client holds it): it says nothing more.
void onPowerFailed(void*, zwlr_output_power_v1* power) {
  // The proxy is destroyed even without an entry, and the flag is cleared so a dead control cannot
  // keep its output hidden.
  Output* output = outputOfPower(power);
  zwlr_output_power_v1_destroy(power);
  if (output == nullptr) return;
  output->power = nullptr;
  visibilitySources().setHidden(VisibilitySource::OutputPower, output->name, false);
  publishVisibility();
}

// Bound at version 1: the brightness event never comes.
const zwlr_output_power_v1_listener kPowerListener = {&onPowerMode, &onPowerFailed, nullptr};

// Called both from the name event and when the power manager is bound after the outputs. The
// guards make a second call a no-op, and the name is required because the flag is keyed by it.
void watchPower(Output& output) {
  if (sources.power == nullptr || output.power != nullptr || output.name[0] == 0) return;
  output.power = zwlr_output_power_manager_v1_get_output_power(sources.power, output.output);
  zwlr_output_power_v1_add_listener(output.power, &kPowerListener, nullptr);
}

// --- outputs -----------------------------------------------------------------------------------

void onGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                const char*, int32_t) {}
void onMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void onOutputDone(void*, wl_output*) {}
void onScale(void*, wl_output*, int32_t) {}
// `data` is the table entry, set in onGlobal and re-pointed when an entry moves. At most size - 1
// bytes are copied, so the last byte of the zeroed array stays a terminator.
void onName(void* data, wl_output*, const char* name) {
  auto* output = static_cast<Output*>(data);
  std::strncpy(output->name, name, sizeof output->name - 1);
  watchPower(*output);
}
void onDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {&onGeometry, &onMode, &onOutputDone,
                                            &onScale,    &onName, &onDescription};

// Both flags are cleared while the name is still known. wl_output_release, which exists from
// version 3, tells the compositor the object is done; older objects are only destroyed on the
// client side. The entry is reset, so its name reads as empty.
void forgetOutput(Output& output) {
  if (output.name[0] != 0) {
    visibilitySources().setHidden(VisibilitySource::OutputPower, output.name, false);
    visibilitySources().setHidden(VisibilitySource::ForeignToplevel, output.name, false);
  }
  if (output.power) zwlr_output_power_v1_destroy(output.power);
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(output.output)) >= 3)
    wl_output_release(output.output);
  else
    wl_output_destroy(output.output);
  output = Output{};
}

// --- the toplevel list -------------------------------------------------------------------------

ToplevelList::Id idOf(zwlr_foreign_toplevel_handle_v1* handle) {
  // The handle pointer serves as the list id; stopWlrSources casts it back to destroy the handle.
  return reinterpret_cast<ToplevelList::Id>(handle);
}
void onTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void onAppId(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1* handle, wl_output* output) {
  sources.list.outputEnter(idOf(handle), nameOf(output));
}
void onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1* handle, wl_output* output) {
  sources.list.outputLeave(idOf(handle), nameOf(output));
}
// wl_array::size is in bytes, so dividing by the size of a uint32_t gives the number of state
// values; 8 bytes, for example, are 2 states.
void onState(void*, zwlr_foreign_toplevel_handle_v1* handle, wl_array* state) {
  sources.list.states(idOf(handle), decodeToplevelStates(static_cast<const uint32_t*>(state->data),
                                                         state->size / sizeof(uint32_t)));
}
// An activity event goes out only when done reports a change, but coverage is republished on every
// done.
void onToplevelDone(void*, zwlr_foreign_toplevel_handle_v1* handle) {
  if (sources.list.done(idOf(handle))) deliverEvent(QUILLMERE_EVENT_ACTIVITY);
  publishToplevels();
}
// The entry leaves the list before its handle is destroyed, since the id is the handle's address.
void onClosed(void*, zwlr_foreign_toplevel_handle_v1* handle) {
  sources.list.closed(idOf(handle));
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
  publishToplevels();
}
const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
    &onTitle, &onAppId, &onOutputEnter, &onOutputLeave, &onState, &onToplevelDone, &onClosed};

// No user data is attached: every handler finds its entry through the handle itself.
void onToplevel(void*, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, nullptr);
}
// The manager sends nothing more, so the list is emptied and no output stays hidden by toplevels.
void onFinished(void*, zwlr_foreign_toplevel_manager_v1* manager) {
  zwlr_foreign_toplevel_manager_v1_destroy(manager);
  sources.toplevels = nullptr;
  sources.list.clear();
  publishToplevels();
}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {&onToplevel, &onFinished};

// --- the registry ------------------------------------------------------------------------------

void onGlobal(void*, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  const std::string_view kind(interface);
  // Outputs past kMaxOutputs are ignored, and binding takes the lower of the offered version and
  // 4. The entry's address becomes the listener data, which is why onGlobalRemove re-points it
  // when it moves.
  if (kind == wl_output_interface.name && sources.outputCount < kMaxOutputs) {
    Output& output = sources.outputs[sources.outputCount++];
    output.global = name;
    output.output = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, kOutputVersion)));
    wl_output_add_listener(output.output, &kOutputListener, &output);
  } else if (kind == zwlr_foreign_toplevel_manager_v1_interface.name && sources.wantToplevels &&
             !sources.toplevels) {
    sources.toplevels = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                         std::min(version, kToplevelVersion)));
    zwlr_foreign_toplevel_manager_v1_add_listener(sources.toplevels, &kManagerListener, nullptr);
  } else if (kind == zwlr_output_power_manager_v1_interface.name && !sources.power) {
    sources.power = static_cast<zwlr_output_power_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_output_power_manager_v1_interface, std::min(version, kPowerVersion)));
    for (size_t i = 0; i < sources.outputCount; ++i) watchPower(sources.outputs[i]);
  }
}

// Removes the entry by moving the last one into its place. With 3 outputs, removing index 0 copies
// index 2 to 0, re-points that proxy's user data and leaves a count of 2. Power controls are found
// by pointer, so they need no re-pointing. A name that matches no output falls through.
void onGlobalRemove(void*, wl_registry*, uint32_t name) {
  for (size_t i = 0; i < sources.outputCount; ++i) {
    if (sources.outputs[i].global != name) continue;
    forgetOutput(sources.outputs[i]);
    // The table stays dense; listeners point at their entry, so the last one moves only here.
    if (i != sources.outputCount - 1) {
      sources.outputs[i] = sources.outputs[sources.outputCount - 1];
      wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(sources.outputs[i].output),
                             &sources.outputs[i]);
      sources.outputs[sources.outputCount - 1] = Output{};
    }
    --sources.outputCount;
    publishVisibility();
    return;
  }
}
const wl_registry_listener kRegistryListener = {&onGlobal, &onGlobalRemove};

// A hangup, an error or a failed dispatch ends everything. `watch` is zeroed first so
// stopWlrSources does not remove the source that returning G_SOURCE_REMOVE already removes. The
// flush sends requests made by handlers, such as get_output_power from onName.
gboolean onReadable(gint, GIOCondition condition, gpointer) {
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 || wl_display_dispatch(sources.display) < 0) {
    log::target(kLogTarget)->info("the Wayland connection for toplevels and output power closed");
    sources.watch = 0;
    stopWlrSources();
    return G_SOURCE_REMOVE;
  }
  wl_display_flush(sources.display);
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool startWlrSources(bool toplevels) {
  stopWlrSources();
  sources.display = wl_display_connect(nullptr);
  // Without a compositor nothing is kept and the result is false.
  if (sources.display == nullptr) return false;
  sources.wantToplevels = toplevels;
  sources.registry = wl_display_get_registry(sources.display);
  wl_registry_add_listener(sources.registry, &kRegistryListener, nullptr);
  // The globals, then the outputs' names, the power modes and the toplevels they bring.
  for (int round = 0; round < 3; ++round) {
    if (wl_display_roundtrip(sources.display) < 0) {
      stopWlrSources();
      return false;
    }
  }
  // A compositor that offers neither protocol leaves nothing worth keeping, so everything is torn
  // down.
  if (!sources.toplevels && !sources.power) {
    stopWlrSources();
    return false;
  }
  log::target(kLogTarget)
      ->info("visibility from wlroots' {}", !sources.power      ? "toplevel list"
                                            : sources.toplevels ? "toplevel list and output power"
                                                                : "output power");
  // HUP and ERR are watched as well, so a closed connection reaches onReadable.
  sources.watch = g_unix_fd_add(wl_display_get_fd(sources.display),
                                GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, nullptr);
  return true;
}

// Returns at once when nothing was started, which lets startWlrSources call it first. The watch
// goes first so no dispatch runs mid-teardown, and handles and outputs go before their managers,
// the registry and the connection. Forgetting both sources and publishing leaves no output hidden
// by this connection.
void stopWlrSources() {
  if (sources.display == nullptr) return;
  if (sources.watch != 0) g_source_remove(sources.watch);
  sources.list.forEach([](ToplevelList::Id id) {
    zwlr_foreign_toplevel_handle_v1_destroy(reinterpret_cast<zwlr_foreign_toplevel_handle_v1*>(id));
  });
  sources.list.clear();
  for (size_t i = 0; i < sources.outputCount; ++i) forgetOutput(sources.outputs[i]);
  if (sources.toplevels) zwlr_foreign_toplevel_manager_v1_destroy(sources.toplevels);
  if (sources.power) zwlr_output_power_manager_v1_destroy(sources.power);
  if (sources.registry) wl_registry_destroy(sources.registry);
  wl_display_disconnect(sources.display);
  sources.display = nullptr;
  sources.registry = nullptr;
  sources.watch = 0;
  sources.toplevels = nullptr;
  sources.power = nullptr;
  sources.outputCount = 0;
  visibilitySources().forget(VisibilitySource::ForeignToplevel);
  visibilitySources().forget(VisibilitySource::OutputPower);
  publishVisibility();
}

}  // namespace qd::desktop
