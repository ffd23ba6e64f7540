#pragma once
// The tests' client of the program's session bus: its instance name, its status item's exported
// menu (read and clicked as a panel does) and the debug counters that QUILLMERE_DEBUG_BUS=1
// exports. One connection per object; failures are reported as gtest failures or empty answers.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bus_connection.h"
#include "support/child_process.h"

namespace qd::test {

inline constexpr char kBusName[] = "sh.quillmere.dezaz";

struct MenuEntry {
  int32_t id;
  std::string label;
  bool enabled;
};

// A client connection to the private session bus.
class BusClient {
 public:
  explicit BusClient(const std::string& address) {
    std::string why;
    connection_ = connectToBus(address, &why);
    if (!connection_) ADD_FAILURE() << why;
  }
  ~BusClient() {
    if (connection_) g_object_unref(connection_);
  }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // The reply, or null when the call failed.
  GVariant* call(const char* destination, const char* path, const char* interface,
                 const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, destination, path, interface, method, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
      lastError_ = error->message;
      g_error_free(error);
    }
    return reply;
  }

  std::optional<std::string> ownerOf(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", name));
    if (!reply) return std::nullopt;
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
  }

  // The object path of the status item's menu.
  std::optional<std::string> menuPath(const std::string& owner) {
    GVariant* reply = call(owner.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::string path = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return path;
  }

  // The top level of the menu, in order; separators carry the label "---". The layout's
  // revision, which every rebuild of the menu raises, goes to *revision.
  std::vector<MenuEntry> layout(const std::string& owner, const std::string& path,
                                uint32_t* revision = nullptr) {
    std::vector<MenuEntry> entries;
    GVariant* reply = call(owner.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return entries;
    if (revision) g_variant_get_child(reply, 0, "u", revision);
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry{};
      GVariant* properties = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
      const gchar* type = nullptr;
      const gchar* label = nullptr;
      gboolean enabled = TRUE;
      g_variant_lookup(properties, "type", "&s", &type);
      g_variant_lookup(properties, "label", "&s", &label);
      g_variant_lookup(properties, "enabled", "b", &enabled);
      entry.label = type && std::string(type) == "separator" ? "---" : (label ? label : "");
      entry.enabled = enabled;
      entries.push_back(entry);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
  }

  bool click(const std::string& owner, const std::string& path, int32_t id) {
    GVariant* reply = call(owner.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

  const std::string& lastError() const { return lastError_; }

 private:
  GDBusConnection* connection_ = nullptr;
  std::string lastError_;
};

inline std::optional<int32_t> idOf(const std::vector<MenuEntry>& entries,
                                   const std::string& label) {
  for (const MenuEntry& e : entries) {
    if (e.label == label) return e.id;
  }
  return std::nullopt;
}

// The program's own counters, through the debug interface that QUILLMERE_DEBUG_BUS=1 exports.
struct DebugCounters {
  uint64_t frames = 0;
  uint64_t devices = 0;
  uint64_t loopPasses = 0;
};

inline std::optional<DebugCounters> debugCounters(BusClient& bus) {
  GVariant* reply =
      bus.call(kBusName, "/sh/quillmere/dezaz", "sh.quillmere.dezaz.Debug", "Counters", nullptr);
  if (!reply) return std::nullopt;
  DebugCounters counters;
  guint64 frames = 0, devices = 0, loopPasses = 0;
  g_variant_get(reply, "(ttdutt)", &frames, &devices, nullptr, nullptr, &loopPasses, nullptr);
  counters.frames = frames;
  counters.devices = devices;
  counters.loopPasses = loopPasses;
  g_variant_unref(reply);
  return counters;
}

// Waits until the program `pid` owns the instance name and its status item shows a menu; returns
// the item's bus name (the form panels are told about) and the menu's path in *path, or an empty
// name when that did not happen within the deadline.
inline std::string waitForStatusMenu(BusClient& bus, pid_t pid, std::string* path) {
  using namespace std::chrono_literals;
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
  std::optional<std::string> menu;
  const bool ready = waitUntil(
      [&] {
        if (!bus.ownerOf(kBusName) || !bus.ownerOf(item.c_str())) return false;
        menu = bus.menuPath(item);
        return menu && !bus.layout(item, *menu).empty();
      },
      60s, 50ms);
  if (!ready) return {};
  *path = *menu;
  return item;
}

}  // namespace qd::test
