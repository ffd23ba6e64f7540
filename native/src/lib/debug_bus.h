#pragma once
// A debugging interface for long unattended runs (bench/soak): forces a GPU device loss and reads
// the counters a soak run samples, on the connection that holds the program's bus name. Exported
// only when QUILLMERE_DEBUG_BUS=1 is in the environment, so an ordinary run offers nothing a
// stranger on the session bus could use to disturb the wallpaper. UI thread only.
//
//   sh.quillmere.dezaz.Debug at /sh/quillmere/dezaz
//     ForceDeviceLoss()
//     Counters() -> (t framesPresented, t devicesCreated, d audioLevel, u beatCount,
//                    t loopPasses, t heapInUse)
//   loopPasses: how often the render loop has woken and looked at its surfaces;
//   heapInUse: bytes of the C heap in use (mallinfo2: arena blocks plus mapped blocks).

#include <gio/gio.h>

#include "framework/render_thread.h"
#include "framework/session_bus.h"

namespace qd {

inline constexpr char kDebugBusVariable[] = "QUILLMERE_DEBUG_BUS";

class DebugBus {
 public:
  // Does nothing without a connection or unless the environment enables it.
  DebugBus(GDBusConnection* connection, framework::RenderThread& renderThread);
  DebugBus(const DebugBus&) = delete;
  DebugBus& operator=(const DebugBus&) = delete;

 private:
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);

  framework::RenderThread& renderThread_;
  framework::ExportedObject object_;
};

}  // namespace qd
