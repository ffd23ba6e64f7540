#pragma once
// A flat menu exported as com.canonical.dbusmenu: the panel reads its layout and item properties
// and sends clicks back. The whole menu is replaced at once; each replacement is a new layout
// revision announced with LayoutUpdated. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/session_bus.h"
#include "framework/shortcut.h"

namespace qd::framework {

// The log target of the status item and its menu.
inline constexpr std::string_view kStatusItemLogTarget = "quillmere_dezaz_native::status_item";

struct MenuItemDescription {
  std::string label;
  bool enabled = true;
  bool separator = false;
  std::string keyEquivalent;     // framework syntax, e.g. "mod+q"; empty for none
  std::function<void()> action;  // UI thread
};

class DBusMenu {
 public:
  // Exports the (still empty) menu at `path`. False from exported() when the bus refused it.
  DBusMenu(GDBusConnection* connection, const char* path);
  DBusMenu(const DBusMenu&) = delete;
  DBusMenu& operator=(const DBusMenu&) = delete;

  bool exported() const { return object_.exported(); }
  // Replaces every item, raises the revision and emits LayoutUpdated(revision, 0).
  void replace(const std::vector<MenuItemDescription>& items);
  uint32_t revision() const { return revision_; }

 private:
  struct Item {
    std::string label;
    bool enabled = true;
    bool separator = false;
    std::optional<Shortcut> shortcut;
    std::function<void()> action;
  };

  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar* sender, const gchar* path,
                                 const gchar* interface, const gchar* property, GError** error,
                                 gpointer self);

  GVariant* layout(int32_t parentId, int32_t depth, const std::vector<std::string>& names) const;
  GVariant* properties(int32_t id, const std::vector<std::string>& names) const;
  bool known(int32_t id) const { return id >= 0 && id <= static_cast<int32_t>(items_.size()); }
  // Runs a "clicked" item's action after the reply has gone out; false for an unknown id.
  bool handleEvent(int32_t id, const char* eventId) const;

  // UI thread only. Item ids are positions (1-based; 0 is the root), so a menu a panel has open
  // updates in place when the replacement has the same shape, instead of closing.
  std::vector<Item> items_;
  uint32_t revision_ = 0;
  ExportedObject object_;
};

}  // namespace qd::framework
