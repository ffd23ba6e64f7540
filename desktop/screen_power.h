#pragma once
// Screens off as a visibility source. On X11 the DPMS extension's state, read every two seconds
// (the extension sends no event a client can rely on); servers without the extension (Xvfb)
// are not asked. Main thread.

#include "desktop/x_connection.h"

namespace qd::desktop {

void startScreenPowerWatch(XConnection& x);
void stopScreenPowerWatch();

}  // namespace qd::desktop
