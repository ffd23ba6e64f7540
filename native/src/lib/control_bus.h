#pragma once
// The public interface of the running wallpaper on the session bus, on the connection that holds
// the program's bus name, for `quillmere-dedad pause` and its siblings, scripts and key bindings.
// The menu and these methods change the same signals, so each shows what the other did. UI thread
// only. Separate from the debug interface (debug_bus.h), which an ordinary run does not export.
//
//   sh.quillmere.dezaz.Control at /sh/quillmere/dezaz
//     Pause()   Resume()   Toggle() -> (b paused)
//     SetAudio(b enabled)
//     Quit()
//     Status() -> (a{sv} status)

#include <gio/gio.h>

#include <functional>
#include <optional>

#include "framework/session_bus.h"
#include "lib/control_status.h"

namespace qd {

inline constexpr char kControlPath[] = "/sh/quillmere/dezaz";
inline constexpr char kControlInterface[] = "sh.quillmere.dezaz.Control";

// What the methods do, in the application's terms.
struct ControlActions {
  std::function<void(bool)> setPaused;
  std::function<bool()> paused;
  std::function<void(bool)> setAudio;
  std::function<void()> quit;
  std::function<ControlStatus()> status;
};

class ControlBus {
 public:
  // Does nothing without a connection.
  ControlBus(GDBusConnection* connection, ControlActions actions);
  ControlBus(const ControlBus&) = delete;
  ControlBus& operator=(const ControlBus&) = delete;

 private:
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);

  ControlActions actions_;
  framework::ExportedObject object_;
};

// Status() as it travels: a floating a{sv}, and back (nullopt for a value of another type).
GVariant* controlStatusToVariant(const ControlStatus& status);
std::optional<ControlStatus> controlStatusFromVariant(GVariant* dictionary);

}  // namespace qd
