#include "desktop/watcher.h"

#include <atomic>

#include "desktop/host_state.h"
#include "desktop/main_thread.h"
#include "desktop/screen_power.h"
#include "desktop/sway_ipc.h"
#include "desktop/wlr_sources.h"

namespace qd::desktop {
namespace {

// Stored and loaded with release and acquire, so a stop from any thread is safe against an event
// already being delivered: it sees the old callback or none.
std::atomic<quillmere_desktop_callback> callback{nullptr};
bool installed = false;       // main thread only
bool windowsWatched = false;  // main thread only: the X side too, not lock and sleep alone
bool waylandWatched = false;  // main thread only: a Wayland desktop's own sources too

void removeObservers() {
  if (!installed) return;
  if (windowsWatched) {
    if (XConnection* x = mainConnection()) selectDesktopEvents(*x, false);
    stopScreenPowerWatch();
  }
  if (waylandWatched) {
    stopWlrSources();
    stopSwayWatch();
  }
  stopBusWatch();
  installed = false;
  windowsWatched = false;
  waylandWatched = false;
}

void installObservers() {
  removeObservers();
  if (XConnection* x = mainConnection()) {
    forgetWatchedWindows();
    selectDesktopEvents(*x, true);
    startScreenPowerWatch(*x);
  }
  startBusWatch();
  installed = true;
  windowsWatched = true;
  pinWallpapers();
}

void installBusObservers() {
  removeObservers();
  startBusWatch();
  installed = true;
}

void installWaylandObservers() {
  installBusObservers();
  waylandWatched = true;
  // sway's tree is more exact than the toplevel list, which it offers too.
  const bool sway = startSwayWatch();
  startWlrSources(!sway);
}

}  // namespace

bool watching() {
  return installed;
}

bool watchingWaylandDesktop() {
  return waylandWatched;
}

void deliverEvent(int32_t code) {
  // Watching lock and sleep alone, the host has no windows of its own to check or pin.
  if (windowsWatched) {
    switch (code) {
      case QUILLMERE_EVENT_OCCLUSION:
        checkVisibility();
        break;
      case QUILLMERE_EVENT_UNLOCKED:
      case QUILLMERE_EVENT_DID_WAKE:
      case QUILLMERE_EVENT_SCREENS:
        pinWallpapers();
        break;
      default:
        break;
    }
  }
  if (quillmere_desktop_callback current = callback.load(std::memory_order_acquire)) current(code);
}

}  // namespace qd::desktop

extern "C" void quillmere_watch_desktop_activity(quillmere_desktop_callback callback) {
  qd::desktop::callback.store(callback, std::memory_order_release);
  qd::desktop::runOnMainThreadAsync(qd::desktop::installObservers);
}

extern "C" void quillmere_stop_desktop_activity(void) {
  qd::desktop::callback.store(nullptr, std::memory_order_release);
  qd::desktop::runOnMainThreadAsync(qd::desktop::removeObservers);
}

extern "C" void quillmere_watch_lock_and_sleep(quillmere_desktop_callback callback) {
  qd::desktop::callback.store(callback, std::memory_order_release);
  qd::desktop::runOnMainThreadAsync(qd::desktop::installBusObservers);
}

extern "C" void quillmere_stop_lock_and_sleep(void) {
  quillmere_stop_desktop_activity();
}

extern "C" void quillmere_watch_wayland_desktop(quillmere_desktop_callback callback) {
  qd::desktop::callback.store(callback, std::memory_order_release);
  qd::desktop::runOnMainThreadAsync(qd::desktop::installWaylandObservers);
}

extern "C" void quillmere_stop_wayland_desktop(void) {
  quillmere_stop_desktop_activity();
}
