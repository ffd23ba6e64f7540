#pragma once
// The program's status item: an org.kde.StatusNotifierItem whose menu is a com.canonical.dbusmenu
// (dbus_menu.h), on the session bus through GDBus. It registers with the panel's
// org.kde.StatusNotifierWatcher once there is something to show, and again whenever a watcher
// appears later (panels start after programs at login, and restart), and again when the watcher
// drops it while both are still there (GNOME's AppIndicator extension sometimes gives up on an
// item it was setting up). Without a session bus it
// logs one warning and does nothing. UI thread only (the thread owning GLib's default context).

#include <cstdint>
#include <string>
#include <vector>

#include "framework/dbus_menu.h"
#include "framework/icon_pixmaps.h"
#include "framework/session_bus.h"
#include "framework/shortcut.h"

namespace qd::framework {

struct StatusItemDescription {
  std::string title;
  std::string iconDataUrl;  // "data:image/svg+xml;utf8,..." drawn as a template image
  std::vector<MenuItemDescription> items;
  // A theme icon panels draw in their own text colour (e.g. "name-symbolic"); offered only while
  // an icon of that name is installed in the hicolor theme, else panels fall back to the pixmaps.
  std::string iconName;
};

class StatusItem {
 public:
  // Connects and exports the item (its menu still empty). Blocks for the bus handshake only.
  explicit StatusItem(std::string id);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // True once the item is exported on the bus.
  bool launched() const;
  // Hands the menu over (DBusMenu::replace announces what changed in it) and replaces the title
  // and icon when they changed. The icon is drawn only when its URL changes. The first call
  // registers with the watcher.
  void publish(StatusItemDescription description);

  // The well-known name the item is registered under; empty without a bus.
  const std::string& busName() const { return busName_; }
  uint32_t menuRevision() const { return menu_ ? menu_->revision() : 0; }

 private:
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar* sender, const gchar* path,
                                 const gchar* interface, const gchar* property, GError** error,
                                 gpointer self);
  static void onWatcherAppeared(GDBusConnection*, const gchar* name, const gchar* owner,
                                gpointer self);
  static void onWatcherVanished(GDBusConnection*, const gchar* name, gpointer self);
  static void onUnregistered(GDBusConnection*, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* signal, GVariant* parameters,
                             gpointer self);
  static gboolean onRegisterAgain(gpointer self);

  void registerWithWatcher();
  void updateIcon(const std::string& url);
  GVariant* pixmapsVariant() const;

  // All fields: UI thread only.
  std::string id_;
  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<GCancellable> cancellable_;  // pending watcher registrations, cancelled on exit
  std::string busName_;
  ExportedObject item_;
  std::unique_ptr<DBusMenu> menu_;
  guint watcherWatch_ = 0;
  guint unregisteredSubscription_ = 0;
  guint registerAgain_ = 0;     // a pending timeout, 0 for none
  int registrationsAgain_ = 0;  // since the watcher appeared; bounded, so two never loop
  bool watcherPresent_ = false;
  bool published_ = false;
  std::string title_;
  std::string iconUrl_;   // the URL `pixmaps_` were drawn from
  std::string iconName_;  // empty unless the theme has it
  std::vector<IconPixmap> pixmaps_;
};

}  // namespace qd::framework
