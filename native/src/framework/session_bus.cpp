/*
 * Wraps GDBus for a private session-bus connection: openSessionBus connects and authenticates,
 * callBus makes synchronous calls on the bus daemon for requestName and releaseName, and
 * ExportedObject registers one interface and emits its signals. Each failure path turns its GError
 * into text through takeMessage and hands that text to the caller's optional *why.
 */
#include "framework/session_bus.h"

namespace qd::framework {
namespace {

// The bus daemon answers at once; this only bounds a daemon that has stopped answering.
constexpr int kBusCallTimeoutMs = 5000;

// Takes ownership of `error` and frees it; a null error yields "unknown error", so a failing
// caller still gets some text in *why.
std::string takeMessage(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

GVariantPtr callBus(GDBusConnection* connection, const char* method, GVariant* arguments,
                    const GVariantType* replyType, std::string* why) {
  GError* error = nullptr;
  // GDBus sinks a floating `arguments`, and a reply whose type differs from `replyType` comes back
  // as an error, so callers can read the reply with their own format string.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      arguments, replyType, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    const std::string message = takeMessage(error);
    if (why != nullptr) *why = message;
  }
  // Null on failure; *why is written only then, so a success leaves it as the caller set it.
  return GVariantPtr(reply);
}

}  // namespace

GObjectPtr<GDBusConnection> openSessionBus(std::string* why) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    const std::string message = takeMessage(error);
    if (why != nullptr) *why = message;
    return nullptr;
  }
  // MESSAGE_BUS_CONNECTION makes the handshake include the bus Hello, so the connection has a
  // unique name before it is returned.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection == nullptr) {
    const std::string message = takeMessage(error);
    if (why != nullptr) *why = message;
    return nullptr;
  }
  // Losing the daemon then only closes this connection instead of ending the process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return GObjectPtr<GDBusConnection>(connection);
}

void closeSessionBus(GObjectPtr<GDBusConnection>& connection) {
  if (!connection) return;
  // An already closed connection is not closed again; the reset then drops our reference either
  // way.
  if (!g_dbus_connection_is_closed(connection.get())) {
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  }
  connection.reset();
}

std::optional<uint32_t> requestName(GDBusConnection* connection, const std::string& name,
                                    uint32_t flags, std::string* why) {
  GVariantPtr reply = callBus(connection, "RequestName", g_variant_new("(su)", name.c_str(), flags),
                              G_VARIANT_TYPE("(u)"), why);
  if (!reply) return std::nullopt;
  uint32_t code = 0;
  g_variant_get(reply.get(), "(u)", &code);
  return code;
}

void releaseName(GDBusConnection* connection, const std::string& name) {
  callBus(connection, "ReleaseName", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
          nullptr);
}

bool ExportedObject::exportAt(GDBusConnection* connection, const char* path,
                              const char* introspectionXml, const GDBusInterfaceVTable& vtable,
                              void* userData, std::string* why) {
  // Any earlier registration is dropped first, so calling again re-exports rather than registering
  // twice.
  unexport();
  GError* error = nullptr;
  node_ = g_dbus_node_info_new_for_xml(introspectionXml, &error);
  if (node_ != nullptr) {
    // Only the node's first interface is registered; when parsing fails this is skipped,
    // registration_ stays 0 from unexport, and `error` holds the parser's reason.
    registration_ = g_dbus_connection_register_object(connection, path, node_->interfaces[0],
                                                      &vtable, userData, nullptr, &error);
  }
  if (registration_ == 0) {
    const std::string message = takeMessage(error);
    if (why != nullptr) *why = message;
    unexport();
    return false;
  }
  // Its own reference, so unregistering and emitting can use the connection for as long as the
  // export lasts.
  connection_.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
  path_ = path;
  return true;
}

void ExportedObject::unexport() {
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
  registration_ = 0;
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
  node_ = nullptr;
  connection_.reset();
}

void ExportedObject::emit(const char* signal, GVariant* arguments) const {
  if (registration_ == 0) {
    // Sinking and then unreffing frees a floating `arguments` that no emit will consume.
    if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  g_dbus_connection_emit_signal(connection_.get(), nullptr, path_.c_str(),
                                node_->interfaces[0]->name, signal, arguments, nullptr);
}

}  // namespace qd::framework
