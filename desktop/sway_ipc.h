#pragma once
// sway's i3-compatible IPC (the socket SWAYSOCK names) as a visibility and activity source:
// subscribed to window, workspace and output events, it reads the tree again after each and
// tells the visibility sources which outputs are covered; a focus change or a workspace switch
// is an activity event. The socket is read from a GLib watch on the main context, so nothing
// waits for sway. Main thread.

namespace qd::desktop {

// Connects and subscribes; false (nothing started) without SWAYSOCK or when it does not answer.
bool startSwayWatch();
void stopSwayWatch();
bool swayWatchRunning();

}  // namespace qd::desktop
