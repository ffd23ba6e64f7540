// Lock and sleep from D-Bus: the ScreenSaver service's ActiveChanged on the session bus, and
// logind's session Lock / Unlock and PrepareForSleep on the system bus (DBUS_SYSTEM_BUS_ADDRESS
// is honoured). Each bus gets a private connection owned by the watcher, so a test's private bus
// daemons and a second watch never meet a stale shared connection. A missing bus or service is
// one log line; the rest of the watcher works without it.

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "common/log.h"
#include "desktop/bus_address.h"
#include "desktop/quillmere_desktop.h"
#include "desktop/watcher.h"

namespace qd::desktop {
namespace {

constexpr std::string_view kLogTarget = "quillmere_dezaz_native::desktop";

constexpr char kScreenSaverName[] = "org.freedesktop.ScreenSaver";
constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindSessionInterface[] = "org.freedesktop.login1.Session";
constexpr char kLogindManagerInterface[] = "org.freedesktop.login1.Manager";
constexpr char kLogindPath[] = "/org/freedesktop/login1";

struct BusWatch {
  GDBusConnection* connection = nullptr;
  guint subscriptions[3] = {};
  GCancellable* cancellable = nullptr;  // the name check still in flight
};

BusWatch sessionBus;  // main thread only
BusWatch systemBus;   // main thread only

// logind's object path of the session named by XDG_SESSION_ID, escaped as logind does (every byte
// other than a letter or digit becomes _ and two hex digits). Empty when the variable is unset:
// Lock and Unlock of any session are taken then.
std::string ownSessionPath() {
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id == nullptr || *id == 0) return {};
  std::string path = std::string(kLogindPath) + "/session/";
  for (const char* c = id; *c != 0; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (g_ascii_isalnum(byte)) {
      path += char(byte);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      path += '_';
      path += kHex[byte >> 4];
      path += kHex[byte & 15];
    }
  }
  return path;
}

bool booleanArgument(GVariant* parameters, bool* value) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return false;
  gboolean flag = FALSE;
  g_variant_get(parameters, "(b)", &flag);
  *value = flag != FALSE;
  return true;
}

void onScreenSaver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant* parameters, gpointer) {
  bool active = false;
  if (booleanArgument(parameters, &active))
    deliverEvent(active ? QUILLMERE_EVENT_LOCKED : QUILLMERE_EVENT_UNLOCKED);
}

void onSessionLock(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                   GVariant*, gpointer) {
  deliverEvent(g_strcmp0(member, "Lock") == 0 ? QUILLMERE_EVENT_LOCKED : QUILLMERE_EVENT_UNLOCKED);
}

void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) {
  bool sleeping = false;
  if (booleanArgument(parameters, &sleeping))
    deliverEvent(sleeping ? QUILLMERE_EVENT_WILL_SLEEP : QUILLMERE_EVENT_DID_WAKE);
}

void onNameChecked(GObject* source, GAsyncResult* result, gpointer name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      log::target(kLogTarget)
          ->info("could not ask the bus for {}: {}", static_cast<const char*>(name),
                 error->message);
    g_error_free(error);
    return;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned)
    log::target(kLogTarget)
        ->info("{} is not on its bus; its lock and sleep signals will not be seen",
               static_cast<const char*>(name));
}

bool connect(BusWatch& watch, GBusType type, const char* what) {
  GError* error = nullptr;
  gchar* address = busAddress(type, &error);
  if (address != nullptr) {
    watch.connection = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (watch.connection == nullptr) {
    log::target(kLogTarget)
        ->info("no {} bus ({}); its lock and sleep signals will not be seen", what,
               error != nullptr ? error->message : "no address");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  g_dbus_connection_set_exit_on_close(watch.connection, FALSE);
  return true;
}

void checkName(BusWatch& watch, const char* name) {
  watch.cancellable = g_cancellable_new();
  g_dbus_connection_call(watch.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                         G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, watch.cancellable,
                         onNameChecked, const_cast<char*>(name));
}

void stop(BusWatch& watch) {
  if (watch.cancellable != nullptr) {
    g_cancellable_cancel(watch.cancellable);
    g_object_unref(watch.cancellable);
    watch.cancellable = nullptr;
  }
  if (watch.connection == nullptr) return;
  for (guint& id : watch.subscriptions) {
    if (id != 0) g_dbus_connection_signal_unsubscribe(watch.connection, id);
    id = 0;
  }
  g_dbus_connection_close(watch.connection, nullptr, nullptr, nullptr);
  g_object_unref(watch.connection);
  watch.connection = nullptr;
}

}  // namespace

void startBusWatch() {
  stopBusWatch();
  if (connect(sessionBus, G_BUS_TYPE_SESSION, "session")) {
    sessionBus.subscriptions[0] = g_dbus_connection_signal_subscribe(
        sessionBus.connection, kScreenSaverName, kScreenSaverName, "ActiveChanged", nullptr,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onScreenSaver, nullptr, nullptr);
    checkName(sessionBus, kScreenSaverName);
  }
  if (connect(systemBus, G_BUS_TYPE_SYSTEM, "system")) {
    const std::string session = ownSessionPath();
    for (int i = 0; i < 2; ++i) {
      systemBus.subscriptions[i] = g_dbus_connection_signal_subscribe(
          systemBus.connection, kLogindName, kLogindSessionInterface, i == 0 ? "Lock" : "Unlock",
          session.empty() ? nullptr : session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          onSessionLock, nullptr, nullptr);
    }
    systemBus.subscriptions[2] = g_dbus_connection_signal_subscribe(
        systemBus.connection, kLogindName, kLogindManagerInterface, "PrepareForSleep", kLogindPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPrepareForSleep, nullptr, nullptr);
    checkName(systemBus, kLogindName);
  }
}

void stopBusWatch() {
  stop(sessionBus);
  stop(systemBus);
}

}  // namespace qd::desktop
