/*
 * Implements the command-line client. It parses the command word into a ControlCommand and
 * connects to the already running session bus. It then makes one synchronous call on the running
 * instance's Control interface, and prints a Status reply as text or JSON. The exit status is 2
 * for a parse failure, 1 for no bus or a failed call, and 0 otherwise. Every error goes to stderr.
 */
#include "lib/control_command.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "desktop/bus_address.h"
#include "framework/session_bus.h"
#include "lib/app.h"
#include "lib/control_bus.h"
#include "lib/control_status.h"
#include "lib/usage.h"

namespace qd {

namespace {

struct Word {
  const char* word;
  ControlCommand command;
};
// `audio` and `status` are finished by the argument after them.
constexpr Word kWords[] = {
    {"pause", ControlCommand::Pause},   {"resume", ControlCommand::Resume},
    {"toggle", ControlCommand::Toggle}, {"audio", ControlCommand::AudioOn},
    {"quit", ControlCommand::Quit},     {"status", ControlCommand::Status},
};

// A running wallpaper answers at once; this bounds one whose UI thread is stuck.
constexpr int kCallTimeoutMs = 10000;

// Returns an empty pointer with *why set on failure. The two flags make GDBus authenticate and
// register with the bus, so the connection gets a unique name and can call a well-known name.
framework::GObjectPtr<GDBusConnection> connectSessionBus(std::string* why) {
  // Only an existing bus will do: where a new one would be started, no wallpaper can be running.
  GError* error = nullptr;
  gchar* address = desktop::busAddress(G_BUS_TYPE_SESSION, &error);
  if (address == nullptr) {
    *why = error->message;
    g_error_free(error);
    return nullptr;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection == nullptr) {
    *why = error->message;
    g_error_free(error);
  }
  return framework::GObjectPtr<GDBusConnection>(connection);
}

// replyType is the type GDBus checks the reply against; a reply of another type fails the call.
struct Call {
  const char* method;
  GVariant* arguments;  // floating, or null
  const char* replyType;
};

// Status and StatusJson make the same call and differ only in how the reply is printed. The return
// after the switch is reached only for a value outside the enum.
Call callFor(ControlCommand command) {
  switch (command) {
    case ControlCommand::Pause:
      return {"Pause", nullptr, "()"};
    case ControlCommand::Resume:
      return {"Resume", nullptr, "()"};
    case ControlCommand::Toggle:
      return {"Toggle", nullptr, "(b)"};
    case ControlCommand::AudioOn:
      // The floating argument tuple is consumed by g_dbus_connection_call_sync.
      return {"SetAudio", g_variant_new("(b)", TRUE), "()"};
    case ControlCommand::AudioOff:
      return {"SetAudio", g_variant_new("(b)", FALSE), "()"};
    case ControlCommand::Quit:
      return {"Quit", nullptr, "()"};
    case ControlCommand::Status:
    case ControlCommand::StatusJson:
      return {"Status", nullptr, "(a{sv})"};
  }
  return {"Status", nullptr, "(a{sv})"};
}

}  // namespace

std::optional<ControlCommand> parseControlCommand(int argc, const char* const* argv,
                                                  std::string* error) {
  // With no words, *error is left empty, so runControlCommand prints an empty reason before the
  // usage text.
  if (argc < 1) return std::nullopt;
  const std::string_view word = argv[0];
  if (word == "audio") {
    // `audio` alone gives "audio needs on or off"; `audio loud` gives `audio takes on or off, not
    // "loud"`.
    const std::string_view value = argc > 1 ? argv[1] : "";
    if (value == "on") return ControlCommand::AudioOn;
    if (value == "off") return ControlCommand::AudioOff;
    *error = value.empty() ? std::string("audio needs on or off")
                           : "audio takes on or off, not \"" + std::string(value) + "\"";
    return std::nullopt;
  }
  if (word == "status") {
    // --json may stand anywhere after the word: `status x --json` still gives StatusJson.
    for (int i = 1; i < argc; ++i)
      if (std::string_view(argv[i]) == "--json") return ControlCommand::StatusJson;
    return ControlCommand::Status;
  }
  for (const Word& entry : kWords)
    if (word == entry.word) return entry.command;
  *error = "unknown command " + std::string(word);
  return std::nullopt;
}

int runControlCommand(int argc, char** argv) {
  std::string error;
  const std::optional<ControlCommand> command = parseControlCommand(argc, argv, &error);
  if (!command) {
    // The usage text follows the reason line, and a parse failure exits with 2 rather than 1.
    std::fprintf(stderr, "quillmere-dedad: %s\n%s", error.c_str(), usageText().data());
    return 2;
  }
  std::string why;
  framework::GObjectPtr<GDBusConnection> bus = connectSessionBus(&why);
  if (!bus) {
    std::fprintf(stderr, "quillmere-dedad: no session bus: %s\n", why.c_str());
    return 1;
  }
  const Call call = callFor(*command);
  // With NO_AUTO_START, an unowned name fails at once instead of being activated; kCallTimeoutMs
  // bounds a wallpaper that does not answer.
  GError* failure = nullptr;
  // No auto-start: a command never starts a wallpaper.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), kInstanceBusName, kControlPath, kControlInterface, call.method, call.arguments,
      G_VARIANT_TYPE(call.replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
      &failure);
  if (reply == nullptr) {
    // Both errors mean nobody owns kInstanceBusName, which is reported as no wallpaper rather than
    // as a failed call.
    if (g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      std::fprintf(stderr, "quillmere-dedad: no wallpaper is running\n");
    } else {
      // This strips the remote error-name prefix from the message, so only the wallpaper's own
      // text is printed.
      g_dbus_error_strip_remote_error(failure);
      std::fprintf(stderr, "quillmere-dedad: the running wallpaper did not answer: %s\n",
                   failure->message);
    }
    g_error_free(failure);
    return 1;
  }
  if (*command == ControlCommand::Status || *command == ControlCommand::StatusJson) {
    // Child 0 of the "(a{sv})" tuple is the dictionary; the child comes back as a new reference,
    // hence the unref.
    GVariant* dictionary = g_variant_get_child_value(reply, 0);
    const std::optional<ControlStatus> status = controlStatusFromVariant(dictionary);
    g_variant_unref(dictionary);
    if (status) {
      if (*command == ControlCommand::StatusJson) {
        std::printf("%s\n", statusJson(*status).c_str());
      } else {
        std::fputs(statusText(*status).c_str(), stdout);
      }
    }
  }
  g_variant_unref(reply);
  framework::closeSessionBus(bus);
  return 0;
}

}  // namespace qd
