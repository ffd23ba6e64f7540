/*
 * Serves the Debug interface, only when the environment variable is exactly "1". ForceDeviceLoss
 * is passed straight to the render thread. Counters gathers render-thread counters, one audio
 * sample and the heap total into one reply. kPath is the same path the Control interface uses, and
 * the two are told apart by interface name.
 */
#include "lib/debug_bus.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "audio/system_audio.h"
#include "common/log.h"

namespace qd {

namespace {

constexpr char kPath[] = "/sh/quillmere/dezaz";
constexpr char kIntrospection[] = R"(<node>
  <interface name="sh.quillmere.dezaz.Debug">
    <method name="ForceDeviceLoss"/>
    <method name="Counters">
      <arg type="t" name="framesPresented" direction="out"/>
      <arg type="t" name="devicesCreated" direction="out"/>
      <arg type="d" name="audioLevel" direction="out"/>
      <arg type="u" name="beatCount" direction="out"/>
      <arg type="t" name="loopPasses" direction="out"/>
      <arg type="t" name="heapInUse" direction="out"/>
    </method>
  </interface>
</node>)";

bool enabledByEnvironment() {
  const char* value = std::getenv(kDebugBusVariable);
  // Any other value, such as "true" or "0", leaves the interface unexported.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

DebugBus::DebugBus(GDBusConnection* connection, framework::RenderThread& renderThread)
    : renderThread_(renderThread) {
  // When disabled, nothing is logged and object_ stays unexported.
  if (connection == nullptr || !enabledByEnvironment()) return;
  static const GDBusInterfaceVTable vtable = {&DebugBus::onMethodCall, nullptr, nullptr, {}};
  std::string why;
  if (!object_.exportAt(connection, kPath, kIntrospection, vtable, this, &why)) {
    log::target("quillmere_dezaz_native::debug")
        ->warn("the debug interface was not exported: {}", why);
    return;
  }
  log::target("quillmere_dezaz_native::debug")->warn("debug interface exported at {}", kPath);
}

void DebugBus::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                            gpointer self) {
  auto& bus = *static_cast<DebugBus*>(self);
  const std::string_view name(method);
  if (name == "ForceDeviceLoss") {
    bus.renderThread_.forceDeviceLoss();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "Counters") {
    // The array is zeroed first; index 3 goes out as audioLevel and index 0, truncated to an
    // integer, as beatCount.
    float audio[6] = {};
    quillmere_audio_sample(audio);
    // The bytes the C heap has handed out and not had back: unlike resident memory, it does not
    // move with where freed blocks happen to sit in the arenas, so a leak shows as a trend here.
    const struct mallinfo2 heap = mallinfo2();
    // The "(ttdutt)" format must match the six out arguments of the introspection, in order.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ttdutt)", bus.renderThread_.framesPresented(),
                                  bus.renderThread_.devicesCreated(), double(audio[3]),
                                  static_cast<guint32>(audio[0]), bus.renderThread_.loopPasses(),
                                  static_cast<guint64>(heap.uordblks + heap.hblkhd)));
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "no method %s", method);
}

}  // namespace qd
