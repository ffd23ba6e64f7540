/* The X11 wallpaper host: pins the program's wallpaper windows (titles beginning
 * "Quillmere Wallpaper:") to the desktop layer, answers whether any is visible and where the first
 * one is, reports desktop events, reads the pointer and measures the process.
 *
 * Callable from any thread. The "main thread" is the thread that owns GLib's default main context
 * (the framework acquires it at start for the program's life): work that must run there is posted
 * to that context, asynchronously except for the bounds query, which waits for its answer. */
#ifndef QUILLMERE_DESKTOP_H
#define QUILLMERE_DESKTOP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the host knows the program's wallpaper windows: their titles begin with this. */
#define QUILLMERE_WALLPAPER_TITLE_PREFIX "Quillmere Wallpaper:"

/* Desktop events passed to the watcher's callback. */
enum {
  QUILLMERE_EVENT_ACTIVITY = 1,   /* another window became active, or the desktop changed */
  QUILLMERE_EVENT_OCCLUSION = 2,  /* a wallpaper window's visibility may have changed */
  QUILLMERE_EVENT_LOCKED = 3,     /* screen locked */
  QUILLMERE_EVENT_UNLOCKED = 4,   /* screen unlocked (windows pinned first) */
  QUILLMERE_EVENT_WILL_SLEEP = 5, /* system going to sleep */
  QUILLMERE_EVENT_DID_WAKE = 6,   /* system woke (windows pinned first) */
  QUILLMERE_EVENT_SCREENS = 7     /* monitors or screen size changed (windows pinned first) */
};

typedef void (*quillmere_desktop_callback)(int32_t code);

/* The level pinning reports. X11 has no numbered window levels; pinned wallpaper windows sit in
 * the desktop layer (window type _NET_WM_WINDOW_TYPE_DESKTOP, state _NET_WM_STATE_BELOW), directly
 * above the lowest desktop window of another program and below every normal window. This fixed
 * integer names that place: the desktop layer, numbered 0, plus one. quillmere_wallpaper_level
 * answers 0 until a pin has found a wallpaper window. */
#define QUILLMERE_WALLPAPER_LEVEL 1

/* Pins every wallpaper window: at once on the main thread, else posted to it. Returns
 * QUILLMERE_WALLPAPER_LEVEL without waiting. */

int32_t quillmere_pin_wallpapers(void);
/* The level stored by the last pin that found a wallpaper window; 0 before. */
int32_t quillmere_wallpaper_level(void);
/* On the main thread, recomputes first; elsewhere returns the stored answer (true before any). */
bool quillmere_any_wallpaper_visible(void);
/* The first wallpaper window (in creation order) in points, top-left origin of the root window;
 * runs on the main thread and waits for it. False, nothing written, for a null pointer or when no
 * wallpaper window exists. */
bool quillmere_wallpaper_bounds(double* x, double* y, double* width, double* height);

void quillmere_watch_desktop_activity(quillmere_desktop_callback callback);
void quillmere_stop_desktop_activity(void);
bool quillmere_cursor_normalized(double* out_x, double* out_y, double x, double y, double width,
                                 double height);
bool quillmere_process_metrics(uint64_t* resident_bytes, uint64_t* physical_bytes,
                               double* cpu_seconds, uint32_t* processor_count);

/* The scale an X resource database text (the root window's RESOURCE_MANAGER) sets through
 * Xft.dpi: dpi / 96, or 1 when it is absent, not a number or not positive, or for null. */
double quillmere_scale_from_resources(const char* resources);

/* Every X connection of the program is opened here, so that one handler owns X errors: an error
 * on one of them is survived, counted and logged once per kind (a window can be destroyed by its
 * owner between listing and use, a GPU driver can present to a window just destroyed), and
 * errors of connections opened elsewhere go to the handler installed before. A server that goes
 * away ends the process at once with one line on stderr and exit status 1: other threads are
 * running, so unwinding through Xlib could hang; nothing is saved between runs, so nothing is
 * lost. `name` null means DISPLAY. Null when no server answers (or more connections are open than
 * the host keeps, which the program never needs). Any thread. */
struct _XDisplay;
struct _XDisplay* quillmere_open_x_display(const char* name);
void quillmere_close_x_display(struct _XDisplay* display);
/* X errors survived so far on `display`, or on every connection of the program when null. */
uint64_t quillmere_x_error_count(struct _XDisplay* display);
/* Watches lock and sleep alone, on D-Bus, for a desktop whose windows the host does not manage
 * (Wayland): no X connection is opened, nothing is pinned. The callback gets
 * QUILLMERE_EVENT_LOCKED, _UNLOCKED, _WILL_SLEEP and _DID_WAKE. */
void quillmere_watch_lock_and_sleep(quillmere_desktop_callback callback);
void quillmere_stop_lock_and_sleep(void);
/* Lock and sleep as quillmere_watch_lock_and_sleep, and what a Wayland desktop itself says can be
 * seen: sway's IPC where SWAYSOCK names one. A change in what can be seen comes as
 * QUILLMERE_EVENT_OCCLUSION (quillmere_any_wallpaper_visible has the answer then), another
 * window focused or another workspace as QUILLMERE_EVENT_ACTIVITY. No X connection is opened. */
void quillmere_watch_wayland_desktop(quillmere_desktop_callback callback);
void quillmere_stop_wayland_desktop(void);
/* Main thread, on Wayland: the framework's frame-callback probe, one more source beside the
 * desktop's own (a compositor that stops answering a covered surface's frame callbacks still
 * puts it to sleep). `outputs` names the outputs that carry a wallpaper; `answered[i]` says
 * whether the compositor answered that wallpaper's latest frame callback in time. */
void quillmere_report_frame_probes(const char* const* outputs, const bool* answered, size_t count);

#ifdef __cplusplus
}
#endif

#endif
