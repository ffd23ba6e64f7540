/*
 * Polls the DPMS state every two seconds from the GLib main loop. While the monitors are off, the
 * ScreenPower source hides every wallpaper, and each reading is published. start installs the
 * timer only on servers that have the extension and are DPMS-capable. stop removes the timer and
 * forgets the source's state.
 */
#include "desktop/screen_power.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <glib.h>

#include "desktop/toplevel_list.h"
#include "desktop/visibility_sources.h"

namespace qd::desktop {
namespace {

constexpr guint kReadEverySeconds = 2;

guint timer = 0;             // main thread only
Display* watched = nullptr;  // main thread only

bool screensOff(Display* display) {
  CARD16 level = 0;
  BOOL enabled = False;
  // A failed query counts as screens on.
  if (!DPMSInfo(display, &level, &enabled)) return false;
  return dpmsScreensOff(true, enabled != False, level);
}

void apply(bool off) {
  visibilitySources().setHiddenEverywhere(VisibilitySource::ScreenPower, off);
  publishVisibility();
}

gboolean onTimer(gpointer) {
  apply(screensOff(watched));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void startScreenPowerWatch(XConnection& x) {
  // Clears any earlier watch, so a second start leaves one timer.
  stopScreenPowerWatch();
  int eventBase = 0;
  int errorBase = 0;
  if (!DPMSQueryExtension(x.display, &eventBase, &errorBase) || !DPMSCapable(x.display)) return;
  watched = x.display;
  // Reads once at start, so the state is known before the first tick.
  apply(screensOff(watched));
  timer = g_timeout_add_seconds(kReadEverySeconds, onTimer, nullptr);
}

void stopScreenPowerWatch() {
  // A zero timer means start stopped at the extension check and set nothing that needs forgetting.
  if (timer == 0) return;
  g_source_remove(timer);
  timer = 0;
  watched = nullptr;
  visibilitySources().forget(VisibilitySource::ScreenPower);
}

}  // namespace qd::desktop
