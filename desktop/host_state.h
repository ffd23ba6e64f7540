#pragma once
// State and routines shared by the host's modules. The routines run on the main thread.

#include <X11/Xlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "desktop/quillmere_desktop.h"
#include "desktop/x_connection.h"

namespace qd::desktop {

// Written on the main thread by pinning and the visibility check; read from any thread.
inline std::atomic<int32_t> pinnedLevel{0};  // 0 until a pin finds a wallpaper window
inline std::atomic<bool> anyVisible{true};

// Pins every wallpaper window (only what differs is changed) and stores the level and the
// visibility when at least one was found.
void pinWallpapers();

// Recomputes whether any wallpaper window is visible and stores it when at least one exists.
void checkVisibility();

struct Wallpapers;
struct Stack;
// Whether any of the wallpaper windows is visible now: viewable, not hidden, and its rectangle
// not fully covered by the opaque windows stacked above it.
bool anyWallpaperVisible(const Wallpapers& wallpapers, const Stack& stack);

// Asks for the events of a wallpaper window the watcher needs (no-op while not watching).
void watchWallpaperWindow(XConnection& x, Window window);

// Asks for the property changes of another program's 32-bit window above a wallpaper window, so a
// new opaque region is seen (false while not watching). True the first time for a window: a
// region read before the request may already be stale, and the caller reads it again.
bool watchOpaqueRegion(XConnection& x, Window window);

}  // namespace qd::desktop
