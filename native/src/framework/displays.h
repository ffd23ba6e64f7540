#pragma once
// A display as the application sees it, whichever desktop it comes from: the X11 backend reads
// the X server's RandR monitors (framework/x11/display_list.h), the Wayland backend the
// compositor's outputs.

#include <cstdint>
#include <string>

namespace qd::framework {

struct DisplayInfo {
  // Stable per display while it exists. X11: the XID of the monitor's first RandR output, or for
  // a monitor without outputs (`xrandr --setmonitor ... none`) a hash of its name. Wayland: the
  // output's global name.
  uint32_t id = 0;
  std::string name;                           // RandR monitor or wl_output name
  float x = 0, y = 0, width = 0, height = 0;  // frame in points (pixels / scale), top-left origin
  int pixelX = 0, pixelY = 0;
  uint32_t pixelWidth = 0, pixelHeight = 0;
  float scale = 1;        // X11: Xft.dpi / 96; Wayland: the output's scale; 1 when absent
  double refreshHz = 60;  // from the current mode; 60 when unknown
  bool operator==(const DisplayInfo&) const = default;
};

}  // namespace qd::framework
