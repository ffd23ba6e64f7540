/*
 * Opens its own connection to the system bus and asynchronously asks for one proxy for UPower and
 * one for each power-profiles name. Each request carries a heap record naming the impl and the
 * slot to fill. When a proxy arrives it is stored in its slot, its property-change and
 * owner-change signals are connected to the impl, and the reading is recomputed. Each
 * recomputation reads all cached properties afresh and calls the callback only when the combined
 * result differs from the last one reported. The destructor cancels requests still in flight,
 * disconnects and releases the proxies, and closes the connection.
 */
#include "lib/power_watch.h"

#include <gio/gio.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "common/log.h"

namespace qd {

namespace {

constexpr std::string_view kLogTarget = "quillmere_dezaz_native::power";

struct Service {
  const char* name;
  const char* path;
  const char* interface;
};

constexpr Service kUPower = {"org.freedesktop.UPower", "/org/freedesktop/UPower",
                             "org.freedesktop.UPower"};
// power-profiles-daemon owns both names from 0.20 on, only the first before.
constexpr Service kProfiles[] = {
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
     "org.freedesktop.UPower.PowerProfiles"},
};
// One slot per service: UPower plus each profiles name, three with the two names above.
constexpr size_t kServices = 1 + std::size(kProfiles);

// The cached property of that type, or null when the service (or the property) is not there.
GVariant* cachedProperty(GDBusProxy* proxy, const char* name, const GVariantType* type) {
  // A proxy that has not arrived, or whose creation failed, leaves its slot null, and that reads
  // as the property being absent.
  if (proxy == nullptr) return nullptr;
  GVariant* value = g_dbus_proxy_get_cached_property(proxy, name);
  // A property of the wrong type counts as missing; the reference the cache handed out is dropped
  // first, so nothing leaks.
  if (value != nullptr && !g_variant_is_of_type(value, type)) {
    g_variant_unref(value);
    return nullptr;
  }
  return value;
}

}  // namespace

struct PowerWatch::Impl {
  std::function<void(PowerSource)> changed;
  GDBusConnection* connection = nullptr;
  GCancellable* cancellable = nullptr;
  // Filled only by onProxyMade; a slot stays null if its proxy never arrives.
  GDBusProxy* proxies[kServices] = {};  // kUPower first, then kProfiles
  PowerSource reported;                 // mains until a service says otherwise

  static const Service& service(size_t index) {
    return index == 0 ? kUPower : kProfiles[index - 1];
  }

  PowerSource read() const {
    PowerSource source;
    // With UPower missing, or its cached value absent or not a boolean, onBattery keeps its
    // default of false.
    if (GVariant* onBattery = cachedProperty(proxies[0], "OnBattery", G_VARIANT_TYPE_BOOLEAN)) {
      source.onBattery = g_variant_get_boolean(onBattery) != FALSE;
      g_variant_unref(onBattery);
    }
    // Both profile names are read independently, and one reporting power-saver is enough; a
    // missing one is skipped.
    for (size_t i = 1; i < kServices; ++i) {
      GVariant* profile = cachedProperty(proxies[i], "ActiveProfile", G_VARIANT_TYPE_STRING);
      if (profile == nullptr) continue;
      if (std::strcmp(g_variant_get_string(profile, nullptr), "power-saver") == 0)
        source.powerSaver = true;
      g_variant_unref(profile);
    }
    return source;
  }

  void update() {
    const PowerSource now = read();
    // Deduplication: a signal that leaves both flags as they were, such as a change of some
    // unrelated property, neither logs nor calls the callback.
    if (now == reported) return;
    reported = now;
    log::target(kLogTarget)
        ->info("power source: {}{}", now.onBattery ? "battery" : "mains",
               now.powerSaver ? ", power-saver profile" : "");
    changed(now);
  }

  // Every handler funnels into update, which rereads all cached properties instead of parsing the
  // changed-properties payload.
  static void onChange(GDBusProxy*, gpointer self) { static_cast<Impl*>(self)->update(); }
  static void onPropertiesChanged(GDBusProxy* proxy, GVariant*, GStrv, gpointer self) {
    onChange(proxy, self);
  }
  // An owner change covers a service appearing or disappearing; rereading the cache then gives the
  // new state, for example back to mains when UPower goes away.
  static void onOwnerChanged(GObject* proxy, GParamSpec*, gpointer self) {
    onChange(G_DBUS_PROXY(proxy), self);
  }

  // Heap record given to each proxy request so the completion knows which slot to fill.
  // onProxyMade deletes it on both the failure path and the success path.
  struct Pending {
    Impl* impl;
    size_t index;
  };

  static void onProxyMade(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_finish(result, &error);
    // Failure, a cancelled request included, leaves the slot null; only failures other than
    // cancellation are logged.
    if (proxy == nullptr) {
      // Cancelled: the watch is gone, and so may be everything the pending record points at.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        log::target(kLogTarget)
            ->info("{} cannot be watched: {}", service(pending->index).name, error->message);
      g_error_free(error);
      delete pending;
      return;
    }
    Impl& impl = *pending->impl;
    impl.proxies[pending->index] = proxy;
    // Handlers get the impl as user data; the destructor disconnects them by that same pointer
    // before dropping the proxy.
    g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(&onPropertiesChanged), &impl);
    g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(&onOwnerChanged), &impl);
    delete pending;
    // First reading once this proxy is in place. It runs from the main context rather than from
    // the constructor, which is why the callback never fires during construction.
    impl.update();
  }
};

// The impl lives on the heap, so its address, handed to every request and signal handler, stays
// fixed for the life of the watch.
PowerWatch::PowerWatch(std::function<void(PowerSource)> changed) : impl_(std::make_unique<Impl>()) {
  impl_->changed = std::move(changed);
  GError* error = nullptr;
  // A separate connection instead of the shared bus singleton, so closing it in the destructor
  // affects no other user of the bus.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address != nullptr) {
    impl_->connection = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  // Either step failing ends here with no proxies and no cancellable, so changed is never called
  // and the destructor has nothing to cancel.
  if (impl_->connection == nullptr) {
    log::target(kLogTarget)
        ->info("no system bus ({}); running as on mains power",
               error != nullptr ? error->message : "no address");
    if (error != nullptr) g_error_free(error);
    return;
  }
  // A bus disconnect must not end the process; the watch just stops seeing changes.
  g_dbus_connection_set_exit_on_close(impl_->connection, FALSE);
  impl_->cancellable = g_cancellable_new();
  // A service that is not running is not started for us: its absence means mains power.
  const auto flags = GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START |
                                     G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS);
  // Creation is asynchronous: each completion arrives on the thread-default main context in
  // whatever order the services answer, each with its own Pending record.
  for (size_t i = 0; i < kServices; ++i) {
    const Service& service = Impl::service(i);
    g_dbus_proxy_new(impl_->connection, flags, nullptr, service.name, service.path,
                     service.interface, impl_->cancellable, &Impl::onProxyMade,
                     new Impl::Pending{impl_.get(), i});
  }
}

PowerWatch::~PowerWatch() {
  if (impl_->cancellable != nullptr) {
    // Cancelling first makes requests still in flight complete with the cancelled error, and that
    // path frees only the Pending record and does not touch the impl.
    g_cancellable_cancel(impl_->cancellable);
    g_object_unref(impl_->cancellable);
  }
  for (GDBusProxy* proxy : impl_->proxies) {
    if (proxy == nullptr) continue;
    // Handlers are removed before the reference is dropped, so a later signal from the proxy
    // cannot reach the freed impl.
    g_signal_handlers_disconnect_by_data(proxy, impl_.get());
    g_object_unref(proxy);
  }
  if (impl_->connection != nullptr) {
    // Closed without waiting and without a callback; the reference is dropped right after.
    g_dbus_connection_close(impl_->connection, nullptr, nullptr, nullptr);
    g_object_unref(impl_->connection);
  }
}

}  // namespace qd
