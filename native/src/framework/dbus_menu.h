#pragma once
// A flat menu exported as com.canonical.dbusmenu: the panel reads its layout and item properties
// and sends clicks back. The whole menu is handed over at once, and what changed is announced as
// narrowly as the protocol allows: new labels or enabled flags on items that stay as
// ItemsPropertiesUpdated, a change in which items there are (or their order) as a new layout
// revision with LayoutUpdated. Some panels (GNOME's AppIndicator extension) re-read only the item
// types on LayoutUpdated, so a label that changed under an id they already know reaches them only
// through ItemsPropertiesUpdated. UI thread only.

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
  // What the item is, e.g. "pause". An item whose key was in the previous menu keeps its id there;
  // a key new to the menu gets an id never used before, so panels that cache items by id read it
  // afresh. Empty: the item's position stands for its key. Keys are unique within one menu.
  std::string key;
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
  // Replaces every item. Items kept (same key, same kind) keep their ids, and their changed or
  // removed properties go out in one ItemsPropertiesUpdated; when the sequence of ids differs from
  // the last one, the revision rises and LayoutUpdated(revision, 0) follows.
  void replace(const std::vector<MenuItemDescription>& items);
  uint32_t revision() const { return revision_; }

 private:
  struct Item {
    int32_t id = 0;
    std::string key;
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
  static GVariant* itemProperties(const Item& item, const std::vector<std::string>& names);
  const Item* find(int32_t id) const;
  bool known(int32_t id) const { return id == 0 || find(id) != nullptr; }
  // Emits ItemsPropertiesUpdated for what differs between kept items of `before` and items_.
  void announceChangedProperties(const std::vector<Item>& before);
  // Runs a "clicked" item's action after the reply has gone out; false for an unknown id.
  bool handleEvent(int32_t id, const char* eventId) const;

  // UI thread only. Ids start at 1 (0 is the root) and are never handed out twice, so a panel's
  // open menu updates in place while its items stay, instead of closing.
  std::vector<Item> items_;
  int32_t nextId_ = 1;
  uint32_t revision_ = 0;
  ExportedObject object_;
};

}  // namespace qd::framework
