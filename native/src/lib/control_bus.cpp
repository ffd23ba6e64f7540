/*
 * Serves the Control interface and converts its Status() reply. The constructor exports the
 * introspection XML at kControlPath with one static dispatcher, which maps each method name to a
 * ControlActions callback. ControlStatus goes to and from the a{sv} dictionary through the kFlags
 * and kNumbers tables, so each field is written and read under the same key. audioStatus is the
 * one key handled outside the tables.
 */
#include "lib/control_bus.h"

#include <string>
#include <string_view>
#include <utility>

#include "common/log.h"

namespace qd {

namespace {

constexpr char kIntrospection[] = R"(<node>
  <interface name="sh.quillmere.dezaz.Control">
    <method name="Pause"/>
    <method name="Resume"/>
    <method name="Toggle">
      <arg type="b" name="paused" direction="out"/>
    </method>
    <method name="SetAudio">
      <arg type="b" name="enabled" direction="in"/>
    </method>
    <method name="Quit"/>
    <method name="Status">
      <arg type="a{sv}" name="status" direction="out"/>
    </method>
  </interface>
</node>)";

// The fields of Status(), each with where it lives in ControlStatus.
struct Flag {
  const char* key;
  bool ControlStatus::*outer;
  bool MenuState::*inner;
};
constexpr Flag kFlags[] = {
    {"paused", nullptr, &MenuState::paused},
    {"powerPaused", nullptr, &MenuState::powerPaused},
    {"audioEnabled", nullptr, &MenuState::audioEnabled},
    {"awake", nullptr, &MenuState::awake},
    {"screenLocked", nullptr, &MenuState::screenLocked},
    {"systemAsleep", nullptr, &MenuState::systemAsleep},
    {"wallpaperVisible", nullptr, &MenuState::wallpaperVisible},
    {"switchPause", &ControlStatus::switchPause, nullptr},
    {"onBattery", &ControlStatus::onBattery, nullptr},
    {"powerSaver", &ControlStatus::powerSaver, nullptr},
};

// Same pattern as Flag, with metric pointing into menu.metrics.
struct Number {
  const char* key;
  uint32_t ControlStatus::*outer;
  uint32_t ProcessMetrics::*metric;
};
constexpr Number kNumbers[] = {
    {"frameCap", &ControlStatus::frameCapHz, nullptr},
    {"fps", nullptr, &ProcessMetrics::fps},
    {"memoryMb", nullptr, &ProcessMetrics::memoryMb},
    {"memoryPerMille", nullptr, &ProcessMetrics::memoryPerMille},
    {"cpuPerMille", nullptr, &ProcessMetrics::cpuPerMille},
    {"width", nullptr, &ProcessMetrics::pixelWidth},
    {"height", nullptr, &ProcessMetrics::pixelHeight},
};

// Returns a reference, so one lookup serves both reading (controlStatusToVariant) and writing
// (controlStatusFromVariant); outer is used when it is non-null, otherwise inner.
bool& flagOf(ControlStatus& status, const Flag& flag) {
  return flag.outer != nullptr ? status.*flag.outer : status.menu.*flag.inner;
}
uint32_t& numberOf(ControlStatus& status, const Number& number) {
  return number.outer != nullptr ? status.*number.outer : status.menu.metrics.*number.metric;
}

}  // namespace

GVariant* controlStatusToVariant(const ControlStatus& status) {
  // flagOf and numberOf take a non-const ControlStatus, so the const argument is read through a
  // local copy.
  ControlStatus copy = status;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const Flag& flag : kFlags)
    g_variant_builder_add(&builder, "{sv}", flag.key, g_variant_new_boolean(flagOf(copy, flag)));
  for (const Number& number : kNumbers)
    g_variant_builder_add(&builder, "{sv}", number.key,
                          g_variant_new_uint32(numberOf(copy, number)));
  g_variant_builder_add(&builder, "{sv}", "audioStatus",
                        g_variant_new_uint32(status.menu.audioStatus));
  // The builder's result is floating, so the tuple built around it in onMethodCall takes ownership
  // without an extra unref.
  return g_variant_builder_end(&builder);
}

std::optional<ControlStatus> controlStatusFromVariant(GVariant* dictionary) {
  // Null, or a value of any other type such as an a{ss} dictionary, gives nullopt.
  if (dictionary == nullptr || !g_variant_is_of_type(dictionary, G_VARIANT_TYPE_VARDICT))
    return std::nullopt;
  ControlStatus status;
  // A key the other side does not know keeps its default: an older or newer program still
  // answers with what it has.
  for (const Flag& flag : kFlags) {
    gboolean value = FALSE;
    // g_variant_lookup fails both for an absent key and for a value of another type, and either
    // way the field keeps its default.
    if (g_variant_lookup(dictionary, flag.key, "b", &value)) flagOf(status, flag) = value != FALSE;
  }
  for (const Number& number : kNumbers) {
    guint32 value = 0;
    if (g_variant_lookup(dictionary, number.key, "u", &value)) numberOf(status, number) = value;
  }
  guint32 audioStatus = 0;
  if (g_variant_lookup(dictionary, "audioStatus", "u", &audioStatus))
    status.menu.audioStatus = audioStatus;
  return status;
}

ControlBus::ControlBus(GDBusConnection* connection, ControlActions actions)
    : actions_(std::move(actions)) {
  // Without a connection, object_ stays unexported and no call can reach onMethodCall.
  if (connection == nullptr) return;
  static const GDBusInterfaceVTable vtable = {&ControlBus::onMethodCall, nullptr, nullptr, {}};
  std::string why;
  // this is the user data that onMethodCall casts back to reach actions_. A failed export is only
  // logged; the wallpaper keeps running without remote control.
  if (!object_.exportAt(connection, kControlPath, kIntrospection, vtable, this, &why)) {
    log::target("quillmere_dezaz_native::control")
        ->warn("the control interface was not exported: {}", why);
  }
}

void ControlBus::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self) {
  const ControlActions& actions = static_cast<ControlBus*>(self)->actions_;
  const std::string_view name(method);
  GVariant* reply = nullptr;
  // One callback serves both methods, with the boolean chosen by the name; reply stays null, so an
  // empty tuple is sent.
  if (name == "Pause" || name == "Resume") {
    actions.setPaused(name == "Pause");
  } else if (name == "Toggle") {
    // paused() is read again after the change, so the reply reports the new state: false before
    // the call gives true in the reply.
    actions.setPaused(!actions.paused());
    reply = g_variant_new("(b)", actions.paused());
  } else if (name == "SetAudio") {
    gboolean enabled = FALSE;
    g_variant_get(parameters, "(b)", &enabled);
    actions.setAudio(enabled != FALSE);
  } else if (name == "Status") {
    GVariant* status = controlStatusToVariant(actions.status());
    // Method replies are tuples, so the dictionary is wrapped in a one-element tuple, which takes
    // the floating dictionary.
    reply = g_variant_new_tuple(&status, 1);
  } else if (name == "Quit") {
    // Answered before the loop is asked to end, so the caller hears back.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    actions.quit();
    return;
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  // A null reply sends an empty tuple.
  g_dbus_method_invocation_return_value(invocation, reply);
}

}  // namespace qd
