#include "framework/dbus_menu.h"

#include <algorithm>
#include <memory>

#include "common/log.h"

namespace qd::framework {
namespace {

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

gboolean runAction(gpointer action) {
  (*static_cast<std::function<void()>*>(action))();
  return G_SOURCE_REMOVE;
}

void deleteAction(gpointer action) {
  delete static_cast<std::function<void()>*>(action);
}

}  // namespace

DBusMenu::DBusMenu(GDBusConnection* connection, const char* path) {
  static const GDBusInterfaceVTable vtable{
      &DBusMenu::onMethodCall, &DBusMenu::onGetProperty, nullptr, {}};
  std::string why;
  if (!object_.exportAt(connection, path, kIntrospection, vtable, this, &why)) {
    qd::log::target(kStatusItemLogTarget)->warn("the menu could not be exported: {}", why);
  }
}

void DBusMenu::replace(const std::vector<MenuItemDescription>& items) {
  items_.clear();
  for (const MenuItemDescription& description : items) {
    Item item{description.label, description.enabled, description.separator, std::nullopt,
              description.action};
    // The shell refuses a bad key equivalent when it builds the menu; one that gets here anyway
    // is left off rather than logged on every publish.
    if (!description.keyEquivalent.empty())
      item.shortcut = parseShortcut(description.keyEquivalent);
    items_.push_back(std::move(item));
  }
  ++revision_;
  object_.emit("LayoutUpdated", g_variant_new("(ui)", revision_, 0));
}

GVariant* DBusMenu::properties(int32_t id, const std::vector<std::string>& names) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  const auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name)) {
      g_variant_builder_add(&builder, "{sv}", name, value);
    } else {
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&builder);
  }
  const Item& item = items_[id - 1];
  add("visible", g_variant_new_boolean(TRUE));
  if (item.separator) {
    add("type", g_variant_new_string("separator"));
    return g_variant_builder_end(&builder);
  }
  add("type", g_variant_new_string("standard"));
  add("label", g_variant_new_string(item.label.c_str()));
  add("enabled", g_variant_new_boolean(item.enabled));
  if (item.shortcut) {
    GVariantBuilder keys;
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
    for (int32_t id = 1; id <= static_cast<int32_t>(items_.size()); ++id) {
      GVariant* empty = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
      g_variant_builder_add(&children, "v",
                            g_variant_new("(i@a{sv}@av)", id, properties(id, names), empty));
    }
  }
  return g_variant_new("(i@a{sv}av)", parentId, properties(parentId, names), &children);
}

bool DBusMenu::handleEvent(int32_t id, const char* eventId) const {
  if (!known(id)) return false;
  if (id == 0 || g_strcmp0(eventId, "clicked") != 0) return true;
  const Item& item = items_[id - 1];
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
    if (wantedIds.empty()) {
      for (int32_t id = 0; id <= static_cast<int32_t>(menu.items_.size()); ++id) {
        wantedIds.push_back(id);
      }
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    for (const int32_t id : wantedIds) {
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
    GVariantPtr all(g_variant_ref_sink(menu.properties(id, {property})));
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
    g_variant_get(parameters, "(i&svu)", &id, &eventId, nullptr, nullptr);
    if (!menu.handleEvent(id, eventId)) return returnUnknownId(invocation, id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<int32_t> errors;
    int32_t id = 0;
    const gchar* eventId = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &eventId, nullptr, nullptr)) {
      if (!menu.handleEvent(id, eventId)) errors.push_back(id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", intArray(errors)));
  } else if (name == "AboutToShow") {
    int32_t id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!menu.known(id)) return returnUnknownId(invocation, id);
    // Everything is current: the menu is replaced whenever what it shows changes.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    std::vector<int32_t> errors;
    for (const int32_t id : idList(ids)) {
      if (!menu.known(id)) errors.push_back(id);
    }
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", intArray({}), intArray(errors)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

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
