#pragma once
// The X11 backend's displays as a reactive list, read from the X server's RandR monitors and
// kept current from RandR notifications, root window reconfigurations (monitors coming and going)
// and changes of the root window's resources (where Xft.dpi lives).

#include <cstdint>
#include <vector>

#include "framework/displays.h"
#include "framework/reactive.h"
#include "framework/x11/x11_types.h"

namespace qd::framework {

class MainLoop;
class X11Connection;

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
