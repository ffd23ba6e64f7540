#pragma once
// wlroots' protocols as visibility and activity sources, on a Wayland connection of the host's
// own (as it keeps X connections of its own): the foreign-toplevel list
// (zwlr_foreign_toplevel_manager_v1), used only where sway's IPC is not there, since sway's tree
// is more exact; and each output's power mode (zwlr_output_power_manager_v1). The connection is
// read from a GLib watch on the main context. Main thread.

namespace qd::desktop {

// Connects to WAYLAND_DISPLAY and binds what the compositor offers of the two; false (nothing
// started) when it offers neither or does not answer.
bool startWlrSources(bool toplevels);
void stopWlrSources();

}  // namespace qd::desktop
