/*
 * Serves a flat menu over a session-bus connection under the dbusmenu interface. The GDBus vtable
 * routes panel method calls to onMethodCall and property reads to onGetProperty, and both answer
 * from items_ and revision_. replace rebuilds items_ from descriptions and reuses ids by key, then
 * announceChangedProperties diffs each kept item's property dictionary against its old one. A
 * LayoutUpdated signal follows only when the id sequence moved. Clicks that arrive through Event
 * or EventGroup are queued as idle callbacks, so an action runs after the reply is sent.
 */
#include "framework/dbus_menu.h"

#include <algorithm>
#include <memory>

#include "common/log.h"

namespace qd::framework {
namespace {

// The introspection data handed to exportAt. It declares the methods, properties and signals that
// onMethodCall, onGetProperty and object_.emit must match in name and signature.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

constexpr uint32_t kProtocolVersion = 3;

// Copies every string out of an "as" variant. The "&s" format borrows each string from the
// variant, so the copy must happen before the caller unrefs it.
std::vector<std::string> stringList(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
  return out;
}

std::vector<int32_t> idList(GVariant* array) {
  std::vector<int32_t> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  int32_t id = 0;
  while (g_variant_iter_next(&iter, "i", &id)) out.push_back(id);
  return out;
}

// Returns a floating "ai" variant holding a copy of the values. Callers pass it through an "@ai"
// format, which consumes the floating reference.
GVariant* intArray(const std::vector<int32_t>& values) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values.data(), values.size(),
                                   sizeof(int32_t));
}

// An empty list asks for every property.
bool wanted(const std::vector<std::string>& names, const char* name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

void returnUnknownId(GDBusMethodInvocation* invocation, int32_t id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "no menu item with id %d", id);
}

// Idle callback: runs the queued copy of an item's action once, because returning G_SOURCE_REMOVE
// drops the source. GLib then calls deleteAction to free the copy.
gboolean runAction(gpointer action) {
  (*static_cast<std::function<void()>*>(action))();
  return G_SOURCE_REMOVE;
}

void deleteAction(gpointer action) {
  delete static_cast<std::function<void()>*>(action);
}

}  // namespace

DBusMenu::DBusMenu(GDBusConnection* connection, const char* path) {
  // Static so the table stays valid for as long as the object is exported. `this` goes to the bus
  // as user data, so the callbacks reach this instance directly and it must stay at its address.
  static const GDBusInterfaceVTable vtable{
      &DBusMenu::onMethodCall, &DBusMenu::onGetProperty, nullptr, {}};
  std::string why;
  // A failed export is only logged. The object is still usable, and exported() reports false.
  if (!object_.exportAt(connection, path, kIntrospection, vtable, this, &why)) {
    qd::log::target(kStatusItemLogTarget)->warn("the menu could not be exported: {}", why);
  }
}

void DBusMenu::replace(const std::vector<MenuItemDescription>& items) {
  // The old items are moved aside so ids can be matched against them and their properties diffed
  // after items_ is rebuilt.
  std::vector<Item> before = std::move(items_);
  items_.clear();
  items_.reserve(items.size());
  for (size_t position = 0; position < items.size(); ++position) {
    const MenuItemDescription& description = items[position];
    Item item{0,
              description.key,
              description.label,
              description.enabled,
              description.separator,
              std::nullopt,
              description.action};
    const bool taken = std::any_of(items_.begin(), items_.end(),
                                   [&](const Item& other) { return other.key == item.key; });
    // Empty or repeated keys are made distinct with the position, e.g. keys "", "a", "a" become
    // "#0", "a", "a#2". A stable position then keeps the same id across replacements.
    if (item.key.empty() || taken) item.key += "#" + std::to_string(position);
    // An item that turns from a separator into an entry (or back) is a different item to panels
    // that read the type only with the layout.
    const auto kept = std::find_if(before.begin(), before.end(), [&](const Item& old) {
      return old.key == item.key && old.separator == item.separator;
    });
    // Only an item with the same key and kind as before keeps its id. Anything else takes a fresh
    // id from nextId_, which only grows, so an id is never reused for a different item.
    item.id = kept != before.end() ? kept->id : nextId_++;
    // The shell refuses a bad key equivalent when it builds the menu; one that gets here anyway
    // is left off rather than logged on every publish.
    if (!description.keyEquivalent.empty())
      item.shortcut = parseShortcut(description.keyEquivalent);
    items_.push_back(std::move(item));
  }
  // Property changes go out before any LayoutUpdated, so a panel that re-reads the layout already
  // has the updated values for ids it knows.
  announceChangedProperties(before);
  // Compares only the id sequences. For example, ids 1,2 then 1,2 means no new layout, while 2,1
  // or 1,2,3 raises the revision.
  const bool sameLayout = std::equal(before.begin(), before.end(), items_.begin(), items_.end(),
                                     [](const Item& a, const Item& b) { return a.id == b.id; });
  // The first replace always bumps the revision from 0 to 1, even when both lists are empty, so
  // panels get an initial LayoutUpdated.
  if (sameLayout && revision_ != 0) return;
  ++revision_;
  object_.emit("LayoutUpdated", g_variant_new("(ui)", revision_, 0));
}

void DBusMenu::announceChangedProperties(const std::vector<Item>& before) {
  GVariantBuilder updated;
  GVariantBuilder removed;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
  bool any = false;
  // Items whose id was in `before` are diffed one by one. Each changed or added property goes into
  // one a{sv} entry, and each property absent now goes into a name list.
  for (const Item& item : items_) {
    const auto old = std::find_if(before.begin(), before.end(),
                                  [&](const Item& candidate) { return candidate.id == item.id; });
    if (old == before.end()) continue;  // new to panels: they ask for all of it
    // Both full dictionaries are built with an empty name list (meaning every property) and sunk,
    // so the lookups below can borrow from them.
    GVariantPtr was(g_variant_ref_sink(itemProperties(*old, {})));
    GVariantPtr now(g_variant_ref_sink(itemProperties(item, {})));
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool anyChanged = false;
    GVariantIter iter;
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, now.get());
    // Each value from the iterator is a new reference, released at the end of the loop body
    // whether or not it was added.
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
      GVariantPtr previous(g_variant_lookup_value(was.get(), name, nullptr));
      if (!previous || !g_variant_equal(previous.get(), value)) {
        g_variant_builder_add(&changed, "{sv}", name, value);
        anyChanged = true;
      }
      g_variant_unref(value);
    }
    // The names point into `was`, which outlives their use here.
    std::vector<const gchar*> gone;
    g_variant_iter_init(&iter, was.get());
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
      GVariantPtr current(g_variant_lookup_value(now.get(), name, nullptr));
      if (!current) gone.push_back(name);
      g_variant_unref(value);
    }
    if (anyChanged) {
      g_variant_builder_add(&updated, "(i@a{sv})", item.id, g_variant_builder_end(&changed));
      any = true;
    } else {
      // Builders that end up with no entries are cleared rather than ended, which releases what
      // they allocated.
      g_variant_builder_clear(&changed);
    }
    if (!gone.empty()) {
      g_variant_builder_add(&removed, "(i@as)", item.id,
                            g_variant_new_strv(gone.data(), static_cast<gssize>(gone.size())));
      any = true;
    }
  }
  // When nothing changed, no signal is emitted at all.
  if (!any) {
    g_variant_builder_clear(&updated);
    g_variant_builder_clear(&removed);
    return;
  }
  // Passing the builder addresses to the tuple format ends both builders inside g_variant_new.
  object_.emit("ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})a(ias))", &updated, &removed));
}

// Linear search by id. Returns null for an unknown id, including 0, which is the root and never
// stored in items_.
const DBusMenu::Item* DBusMenu::find(int32_t id) const {
  const auto it =
      std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.id == id; });
  return it == items_.end() ? nullptr : &*it;
}

GVariant* DBusMenu::properties(int32_t id, const std::vector<std::string>& names) const {
  // Callers check known(id) first, because an unknown non-root id would make find return null
  // here.
  if (id != 0) return itemProperties(*find(id), names);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // The root is the only node with children, and the only property it reports is children-display
  // set to "submenu".
  if (wanted(names, "children-display")) {
    g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
  }
  return g_variant_builder_end(&builder);
}

// Returns a floating a{sv} of the properties named in `names`, or all of them when `names` is
// empty.
GVariant* DBusMenu::itemProperties(const Item& item, const std::vector<std::string>& names) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  const auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name)) {
      g_variant_builder_add(&builder, "{sv}", name, value);
    } else {
      // A value that is not wanted is still floating. Sinking and then unreffing it frees it.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  add("visible", g_variant_new_boolean(TRUE));
  // A separator reports only visible and type.
  if (item.separator) {
    add("type", g_variant_new_string("separator"));
    return g_variant_builder_end(&builder);
  }
  add("type", g_variant_new_string("standard"));
  add("label", g_variant_new_string(item.label.c_str()));
  add("enabled", g_variant_new_boolean(item.enabled));
  if (item.shortcut) {
    GVariantBuilder keys;
    // The shortcut is an array of key combinations, and here it is always exactly one inner array
    // of tokens.
    g_variant_builder_init(&keys, G_VARIANT_TYPE("aas"));
    g_variant_builder_open(&keys, G_VARIANT_TYPE("as"));
    for (const std::string& token : item.shortcut->dbusmenuTokens()) {
      g_variant_builder_add(&keys, "s", token.c_str());
    }
    g_variant_builder_close(&keys);
    add("shortcut", g_variant_builder_end(&keys));
  }
  return g_variant_builder_end(&builder);
}

GVariant* DBusMenu::layout(int32_t parentId, int32_t depth,
                           const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // The menu is flat: only the root has children, and any depth but 0 reaches them all.
  if (parentId == 0 && depth != 0) {
    for (const Item& item : items_) {
      // Every item is a leaf, so its child list is an empty array of variants.
      GVariant* empty = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
      g_variant_builder_add(
          &children, "v",
          g_variant_new("(i@a{sv}@av)", item.id, itemProperties(item, names), empty));
    }
  }
  // For a non-root parent the children array is empty and only that item's own properties are
  // returned.
  return g_variant_new("(i@a{sv}av)", parentId, properties(parentId, names), &children);
}

bool DBusMenu::handleEvent(int32_t id, const char* eventId) const {
  // False only for an unknown id, which the callers turn into an error reply or an idGerrors
  // entry.
  if (!known(id)) return false;
  // Events on the root, and any event other than "clicked" (e.g. "hovered"), are accepted and
  // ignored.
  if (id == 0 || g_strcmp0(eventId, "clicked") != 0) return true;
  const Item& item = *find(id);
  // Clicks on separators, disabled items or items without an action are accepted but do nothing.
  if (item.separator || !item.enabled || !item.action) return true;
  // Later, not now: the action may replace this very menu or end the program.
  g_idle_add_full(G_PRIORITY_DEFAULT, &runAction, new std::function<void()>(item.action),
                  &deleteAction);
  return true;
}

void DBusMenu::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self) {
  const auto& menu = *static_cast<const DBusMenu*>(self);
  const std::string_view name(method);
  if (name == "GetLayout") {
    int32_t parentId = 0;
    int32_t depth = 0;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parentId, &depth, &names);
    const std::vector<std::string> wantedNames = stringList(names);
    g_variant_unref(names);
    // Checked before layout(), which reaches properties() and would dereference a missing item.
    if (!menu.known(parentId)) return returnUnknownId(invocation, parentId);
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(u@(ia{sv}av))", menu.revision_, menu.layout(parentId, depth, wantedNames)));
  } else if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    std::vector<int32_t> wantedIds = idList(ids);
    const std::vector<std::string> wantedNames = stringList(names);
    g_variant_unref(ids);
    g_variant_unref(names);
    // An empty id list means every node, the root first and then each item in menu order.
    if (wantedIds.empty()) {
      wantedIds.push_back(0);
      for (const Item& item : menu.items_) wantedIds.push_back(item.id);
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    for (const int32_t id : wantedIds) {
      // Unknown ids are skipped silently rather than failing the whole call.
      if (menu.known(id)) {
        g_variant_builder_add(&builder, "(i@a{sv})", id, menu.properties(id, wantedNames));
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
  } else if (name == "GetProperty") {
    int32_t id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    if (!menu.known(id)) return returnUnknownId(invocation, id);
    // Building the dictionary with just the requested name, then looking it up, yields the same
    // values GetLayout reports. A name this item does not have gets the error below.
    GVariantPtr all(g_variant_ref_sink(menu.properties(id, {property})));
    // The lookup returns a new reference, which is released after the "(v)" reply has taken its
    // own.
    GVariant* value = g_variant_lookup_value(all.get(), property, nullptr);
    if (value == nullptr) {
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                   G_DBUS_ERROR_INVALID_ARGS,
                                                   "menu item %d has no property %s", id, property);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    int32_t id = 0;
    const gchar* eventId = nullptr;
    // The event data and timestamp are not read. Null pointers tell g_variant_get to skip those
    // values.
    g_variant_get(parameters, "(i&svu)", &id, &eventId, nullptr, nullptr);
    if (!menu.handleEvent(id, eventId)) return returnUnknownId(invocation, id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<int32_t> errors;
    int32_t id = 0;
    const gchar* eventId = nullptr;
    // Every event in the group is handled, and the ids that were unknown are collected and
    // returned.
    while (g_variant_iter_next(events, "(i&svu)", &id, &eventId, nullptr, nullptr)) {
      if (!menu.handleEvent(id, eventId)) errors.push_back(id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", intArray(errors)));
  } else if (name == "AboutToShow") {
    int32_t id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!menu.known(id)) return returnUnknownId(invocation, id);
    // Everything is current: every change is announced when the menu is handed over.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    std::vector<int32_t> errors;
    for (const int32_t id : idList(ids)) {
      if (!menu.known(id)) errors.push_back(id);
    }
    g_variant_unref(ids);
    // No item ever needs updating, so updatesNeeded is always empty and only unknown ids are
    // reported.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", intArray({}), intArray(errors)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// The bus-level properties are constant: protocol version 3, left-to-right text, normal status and
// no icon theme path. Any other name sets an UnknownProperty error and returns null.
GVariant* DBusMenu::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError** error, gpointer) {
  const std::string_view name(property);
  if (name == "Version") return g_variant_new_uint32(kProtocolVersion);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace qd::framework
