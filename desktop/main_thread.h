#pragma once
// The host's "main thread" is whichever thread owns GLib's default main context; the framework
// acquires it at start for the program's life. Work that touches the main connection runs there.

namespace qd::desktop {

bool onMainThread();

// Runs `work` on the main thread: at once when called there, else later from an idle source on the
// default main context. Returns at once.
void runOnMainThreadAsync(void (*work)());

// Runs `work(data)` on the main thread and returns when it is done. When no thread owns the
// default context it acquires the context for the call (no other thread could be its main thread
// then). A thread the main thread waits for must not call this.
void runOnMainThreadSync(void (*work)(void* data), void* data);

}  // namespace qd::desktop
