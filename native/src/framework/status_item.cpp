/*
 * Publishes the app on the session bus as a StatusNotifierItem whose menu is a DBusMenu: the
 * constructor claims a bus name, exports the item and menu, and watches for the watcher. publish()
 * feeds in title, icon and menu items, storing what onGetProperty later answers and emitting the
 * change signals. Registration with the watcher needs both a published item and a present watcher,
 * so it comes from whichever of publish() or onWatcherAppeared happens second. A drop by the
 * watcher is answered by a delayed re-registration, a bounded number of times.
 */
#include "framework/status_item.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "common/log.h"

namespace qd::framework {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

std::shared_ptr<spdlog::logger> logger() {
  return qd::log::target(kStatusItemLogTarget);
}

// Where icon themes live (XDG base directories), read from the environment on each call so a
// theme installed while we run is found at the next icon change.
std::vector<std::filesystem::path> dataDirectories() {
  std::vector<std::filesystem::path> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  // An empty XDG_DATA_HOME counts as unset; HOME then supplies the default.
  if (home != nullptr && *home != 0) {
    dirs.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user != nullptr) {
    dirs.emplace_back(std::filesystem::path(user) / ".local/share");
  }
  const char* system = std::getenv("XDG_DATA_DIRS");
  std::string_view list =
      (system != nullptr && *system != 0) ? system : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const size_t colon = list.find(':');
    // Empty entries are skipped: "/a::/b" gives "/a" and "/b"; the last entry, with no colon after
    // it, is taken whole before the loop breaks.
    if (colon != 0) dirs.emplace_back(std::string(list.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

bool themeHasIcon(const std::string& name) {
  // An empty name is never looked up, so IconName is then served empty.
  if (name.empty()) return false;
  std::error_code error;
  for (const auto& dir : dataDirectories()) {
    for (const char* folder : {"scalable/apps", "symbolic/apps"}) {
      // Only hicolor SVGs count; the error_code form makes an unreadable path count as absent
      // instead of throwing.
      if (std::filesystem::exists(dir / "icons/hicolor" / folder / (name + ".svg"), error)) {
        return true;
      }
    }
  }
  return false;
}

void onRegistered(GObject* connection, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    logger()->debug("registered with the status notifier watcher");
    return;
  }
  // Cancellation comes from the destructor cancelling cancellable_, so it is not worth a warning.
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    logger()->warn("the status notifier watcher refused the item: {}", error->message);
  }
  g_error_free(error);
}

std::string uniqueBusName() {
  // The counter gives each StatusItem in one process its own name, ending in the pid and then 1, 2
  // and so on.
  static std::atomic<unsigned> counter{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

StatusItem::StatusItem(std::string id) : id_(std::move(id)) {
  std::string why;
  connection_ = openSessionBus(&why);
  // From here on any early return leaves launched() false, and publish() then does nothing.
  if (!connection_) {
    logger()->warn("no session bus, running without a status item: {}", why);
    return;
  }
  cancellable_.reset(g_cancellable_new());
  // Watchers find items by a well-known name in this form; the unique name serves when the bus
  // refuses it.
  busName_ = uniqueBusName();
  const auto reply = requestName(connection_.get(), busName_, kNameFlagDoNotQueue, &why);
  // Anything but owning the name, including a failed call, falls back to the connection's unique
  // name, which the watcher call and signal filter use from then on.
  if (!reply || (*reply != kNameReplyPrimaryOwner && *reply != kNameReplyAlreadyOwner)) {
    busName_ = g_dbus_connection_get_unique_name(connection_.get());
  }
  menu_ = std::make_unique<DBusMenu>(connection_.get(), kMenuPath);
  static const GDBusInterfaceVTable vtable{
      &StatusItem::onMethodCall, &StatusItem::onGetProperty, nullptr, {}};
  if (!item_.exportAt(connection_.get(), kItemPath, kIntrospection, vtable, this, &why)) {
    logger()->warn("the status item could not be exported: {}", why);
    return;
  }
  // Filtered on the signal's first argument being our bus name, so drops of other items are not
  // seen.
  unregisteredSubscription_ = g_dbus_connection_signal_subscribe(
      connection_.get(), kWatcherName, kWatcherName, "StatusNotifierItemUnregistered", kWatcherPath,
      busName_.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, &StatusItem::onUnregistered, this, nullptr);
  // GLib calls onWatcherAppeared or onWatcherVanished soon after this for the watcher's current
  // state, so registration does not depend on the watcher starting after us.
  watcherWatch_ = g_bus_watch_name_on_connection(
      connection_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      &StatusItem::onWatcherAppeared, &StatusItem::onWatcherVanished, this, nullptr);
}

StatusItem::~StatusItem() {
  // Watch, subscription and retry timer go first, so none of their callbacks can reach this object
  // once it is gone; cancelling then stops a pending RegisterStatusNotifierItem call.
  if (watcherWatch_ != 0) g_bus_unwatch_name(watcherWatch_);
  if (unregisteredSubscription_ != 0)
    g_dbus_connection_signal_unsubscribe(connection_.get(), unregisteredSubscription_);
  if (registerAgain_ != 0) g_source_remove(registerAgain_);
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  item_.unexport();
  menu_.reset();
  closeSessionBus(connection_);
}

bool StatusItem::launched() const {
  return item_.exported() && menu_ && menu_->exported();
}

void StatusItem::publish(StatusItemDescription description) {
  if (!launched()) return;
  // Decoding happens only when the URL changes; iconUrl_ still holds the old URL until the
  // assignment below, which is what iconChanged compares against.
  if (description.iconDataUrl != iconUrl_) updateIcon(description.iconDataUrl);
  const std::string iconName =
      themeHasIcon(description.iconName) ? description.iconName : std::string();
  const bool iconChanged = description.iconDataUrl != iconUrl_ || iconName != iconName_;
  iconUrl_ = std::move(description.iconDataUrl);
  iconName_ = iconName;
  const bool titleChanged = description.title != title_;
  title_ = std::move(description.title);
  // The menu is replaced on every publish, changed or not.
  menu_->replace(description.items);
  if (titleChanged) {
    item_.emit("NewTitle", nullptr);
    // The tooltip carries the title, so it changes with it.
    item_.emit("NewToolTip", nullptr);
  }
  if (iconChanged) item_.emit("NewIcon", nullptr);
  if (!published_) {
    published_ = true;
    // Without a watcher yet, onWatcherAppeared does the first registration.
    if (watcherPresent_) registerWithWatcher();
  }
}

void StatusItem::updateIcon(const std::string& url) {
  // Cleared first, so a bad or undrawable icon shows nothing rather than the previous picture.
  pixmaps_.clear();
  const auto svg = decodeSvgDataUrl(url);
  if (!svg) {
    logger()->warn("the status icon is not an SVG data URL; the item shows no picture");
    return;
  }
  std::string why;
  pixmaps_ = rasteriseTemplateIcon(*svg, kStatusIconSizes, &why);
  if (pixmaps_.empty()) logger()->warn("the status icon could not be drawn: {}", why);
}

GVariant* StatusItem::pixmapsVariant() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const IconPixmap& pixmap : pixmaps_) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  // A valid a(iiay) even with no pixmaps, then empty.
  return g_variant_builder_end(&builder);
}

void StatusItem::registerWithWatcher() {
  // Asynchronous, with the default timeout; onRegistered logs the outcome and is given no pointer
  // to this item.
  g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), &onRegistered,
                         nullptr);
}

void StatusItem::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto& item = *static_cast<StatusItem*>(self);
  item.watcherPresent_ = true;
  // A new watcher starts with a fresh allowance of re-registrations.
  item.registrationsAgain_ = 0;
  if (item.published_) item.registerWithWatcher();
}

void StatusItem::onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<StatusItem*>(self)->watcherPresent_ = false;
}

void StatusItem::onUnregistered(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant*, gpointer self) {
  auto& item = *static_cast<StatusItem*>(self);
  constexpr int kMostRegistrationsAgain = 3;
  // Ignored before publish(), with no watcher to register with, or while a re-registration is
  // already waiting.
  if (!item.published_ || !item.watcherPresent_ || item.registerAgain_ != 0) return;
  if (item.registrationsAgain_ >= kMostRegistrationsAgain) {
    // The counter moves past the limit once, so the warning is logged only on the first drop
    // beyond it: with a limit of 3, the fourth drop logs and sets 4, and later drops stay silent.
    if (item.registrationsAgain_++ == kMostRegistrationsAgain)
      logger()->warn("the status notifier watcher keeps dropping the item; it stays unshown");
    return;
  }
  ++item.registrationsAgain_;
  // A moment later, not at once: the watcher drops an item while it tears its view of it down.
  item.registerAgain_ = g_timeout_add(1000, &StatusItem::onRegisterAgain, self);
}

gboolean StatusItem::onRegisterAgain(gpointer self) {
  auto& item = *static_cast<StatusItem*>(self);
  // Zeroed before returning G_SOURCE_REMOVE, since GLib destroys the source then and the
  // destructor must not remove it again.
  item.registerAgain_ = 0;
  // The watcher may have vanished during the second; its reappearance registers the item anyway.
  if (item.watcherPresent_) {
    logger()->info("the status notifier watcher dropped the item; registering it again");
    item.registerWithWatcher();
  }
  return G_SOURCE_REMOVE;
}

void StatusItem::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                              gpointer) {
  const std::string_view name(method);
  // The item is a menu (ItemIsMenu): panels open the menu themselves, so clicks and scrolls on
  // the icon have nothing more to do.
  if (name == "ContextMenu" || name == "Activate" || name == "SecondaryActivate" ||
      name == "Scroll") {
    // A null value sends an empty reply, matching the methods' lack of out arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "no method %s", method);
}

GVariant* StatusItem::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError** error, gpointer self) {
  const auto& item = *static_cast<const StatusItem*>(self);
  const std::string_view name(property);
  // Each property is built fresh from stored state and returned as a new floating value.
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(item.id_.c_str());
  if (name == "Title") return g_variant_new_string(item.title_.c_str());
  // Active, not Passive: panels hide passive items behind an expander.
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (name == "IconName") return g_variant_new_string(item.iconName_.c_str());
  if (name == "IconPixmap") return item.pixmapsVariant();
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    // Empty arrays, not absent values: each property must still match its introspected a(iiay)
    // type.
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }
  if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "ToolTip") {
    // Fields are icon name, icon pixmaps, title and description; only the title is filled.
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         item.title_.c_str(), "");
  }
  // A name outside the list above gets an UnknownProperty error and a null value.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace qd::framework
