#pragma once
// The session bus as the status item and the single-instance claim use it: a private connection
// each, not GLib's shared one, so losing the bus never ends the process (the shared connection
// exits on close) and a test can point each object at its own daemon.

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qd::framework {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Connects to the session bus named by the environment (DBUS_SESSION_BUS_ADDRESS, or GLib's own
// fallbacks). Blocks for the handshake only. Null with the reason in *why when there is none.
GObjectPtr<GDBusConnection> openSessionBus(std::string* why);

// Closes the connection, flushing what is queued, so the bus drops our names before we return.
void closeSessionBus(GObjectPtr<GDBusConnection>& connection);

// org.freedesktop.DBus.RequestName, answered synchronously: 1 primary owner, 2 queued, 3 exists
// (refused), 4 already the owner. Nullopt with the reason in *why when the call fails.
inline constexpr uint32_t kNameFlagDoNotQueue = 4;
inline constexpr uint32_t kNameReplyPrimaryOwner = 1;
inline constexpr uint32_t kNameReplyExists = 3;
inline constexpr uint32_t kNameReplyAlreadyOwner = 4;
std::optional<uint32_t> requestName(GDBusConnection* connection, const std::string& name,
                                    uint32_t flags, std::string* why);
// org.freedesktop.DBus.ReleaseName; failures are ignored (the name goes with the connection
// anyway).
void releaseName(GDBusConnection* connection, const std::string& name);

// One interface exported at one object path, unregistered when this goes away. Method calls and
// property reads reach the vtable on the main context that was the thread's default when exported.
class ExportedObject {
 public:
  ExportedObject() = default;
  ~ExportedObject() { unexport(); }
  ExportedObject(const ExportedObject&) = delete;
  ExportedObject& operator=(const ExportedObject&) = delete;

  // `introspectionXml` holds one node with the one interface to export.
  bool exportAt(GDBusConnection* connection, const char* path, const char* introspectionXml,
                const GDBusInterfaceVTable& vtable, void* userData, std::string* why);
  void unexport();
  bool exported() const { return registration_ != 0; }
  // Emits one of the interface's signals to every listener; `arguments` is consumed if floating.
  void emit(const char* signal, GVariant* arguments) const;

 private:
  GObjectPtr<GDBusConnection> connection_;
  GDBusNodeInfo* node_ = nullptr;
  std::string path_;
  guint registration_ = 0;
};

}  // namespace qd::framework
