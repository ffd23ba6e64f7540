#pragma once
// Where the desktop's several sources of visibility meet: each says, per output or for every
// screen at once, whether it hides the wallpaper there, and this one place turns that into the
// answer the host gives (whether any wallpaper can be seen) and the occlusion event when the
// answer changes. A wallpaper is visible on an output that carries one while no source hides it
// there. Pure data: fixed tables, no allocation, no I/O; one instance per host, on the main
// thread.

#include <cstddef>
#include <cstdint>

namespace qd::desktop {

// Who can hide a wallpaper. Each is one file of the host.
enum class VisibilitySource : uint8_t {
  FrameProbe,       // the framework's frame callbacks on Wayland: unanswered, the output is hidden
  Stacking,         // X11: the windows stacked above the wallpaper windows (visibility.cpp)
  Sway,             // sway's IPC: the visible windows of an output's current workspace
  ForeignToplevel,  // wlroots' toplevel list: a full-screen or maximised window on the output
  OutputPower,      // wlroots' output power: the output is off
  ScreenPower,      // X11 DPMS: every screen is off
  Count
};

class VisibilitySources {
 public:
  static constexpr size_t kMaxOutputs = 16;
  static constexpr size_t kMaxName = 64;

  // The outputs that carry a wallpaper, by name (null entries skipped). What sources said about
  // other outputs is kept for when a wallpaper arrives there.
  void setWallpaperOutputs(const char* const* names, size_t count);
  // Whether `source` hides the wallpaper on the output called `output`. Outputs beyond the table
  // are not remembered, the side that keeps the wallpaper drawing.
  void setHidden(VisibilitySource source, const char* output, bool hidden);
  // Whether `source` hides every wallpaper at once (a stacking order that covers them all, every
  // screen off).
  void setHiddenEverywhere(VisibilitySource source, bool hidden);
  // A source that went away (its compositor quit, its connection closed) hides nothing.
  void forget(VisibilitySource source);

  // Visible while no source hides everything and some output with a wallpaper is hidden by none;
  // with no wallpaper output named yet, visible unless hidden everywhere.
  bool anyVisible() const;

 private:
  struct Output {
    char name[kMaxName] = {};
    bool wallpaper = false;
    uint32_t hiddenBy = 0;  // one bit per VisibilitySource
  };
  Output* find(const char* name, bool add);

  Output outputs_[kMaxOutputs];
  size_t count_ = 0;
  uint32_t hiddenEverywhere_ = 0;
  bool anyWallpaperOutput_ = false;
};

// The host's instance and what follows a change (desktop layer only, main thread).
VisibilitySources& visibilitySources();
// Stores the combined answer where quillmere_any_wallpaper_visible reads it; when it changed,
// delivers an occlusion event.
void publishVisibility();

}  // namespace qd::desktop
