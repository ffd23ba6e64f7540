#pragma once
// The displays as a reactive list, read from the X server's RandR monitors and kept current from
// RandR notifications, root window reconfigurations (monitors coming and going) and changes of
// the root window's resources (where Xft.dpi lives).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/reactive.h"
#include "framework/x11_types.h"

namespace qd::framework {

class MainLoop;
class X11Connection;

struct DisplayInfo {
  // Stable per monitor while it exists: the XID of its first RandR output, or for a monitor
  // without outputs (one made with `xrandr --setmonitor ... none`) a hash of its name.
  uint32_t id = 0;
  std::string name;                           // RandR monitor name
  float x = 0, y = 0, width = 0, height = 0;  // frame in points (pixels / scale), top-left origin
  int pixelX = 0, pixelY = 0;
  uint32_t pixelWidth = 0, pixelHeight = 0;
  float scale = 1;        // Xft.dpi / 96; 1 when absent
  double refreshHz = 60;  // from the RandR mode; 60 when unknown
  bool operator==(const DisplayInfo&) const = default;
};

// The scale that an X resource database text (RESOURCE_MANAGER) sets through Xft.dpi: dpi / 96,
// or 1 when it is absent or not a positive number.
float scaleFromResources(std::string_view resources);

// Reads the monitors now: the primary first, then the others in RandR's order. Without RandR 1.5,
// the whole screen as one display. Any thread holding the Display.
std::vector<DisplayInfo> readDisplays(Display* x);

class DisplayList {
 public:
  // UI thread; `connection` must outlive this list.
  DisplayList(MainLoop& loop, X11Connection& connection);
  ~DisplayList();
  DisplayList(const DisplayList&) = delete;
  DisplayList& operator=(const DisplayList&) = delete;

  // UI thread. An equal re-read notifies nobody.
  const Signal<std::vector<DisplayInfo>>& displays() const { return displays_; }
  // UI thread: reads the monitors again (the event handlers call it).
  void refresh();

 private:
  X11Connection& connection_;
  uint64_t randrHandler_ = 0;
  Signal<std::vector<DisplayInfo>> displays_;
};

}  // namespace qd::framework
