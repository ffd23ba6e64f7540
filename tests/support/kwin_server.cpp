#include "support/kwin_server.h"

#include <elf.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/bus_connection.h"
#include "support/screen_picture.h"
#include "support/text_file.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kSocket[] = "wayland-kwin";
constexpr char kScreenShotName[] = "org.kde.KWin.ScreenShot2";

std::string onPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The dynamic loader a program names in its ELF header. The package gives kwin_wayland a file
// capability (CAP_SYS_RESOURCE); where the container's bounding set lacks it, exec'ing the file
// fails with EPERM, while the loader runs it as an ordinary program, without the capability, which
// a virtual output does not need.
std::string interpreterOf(const std::string& program) {
  std::ifstream in(program, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  if (!in || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64)
    return {};
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(std::streamoff(header.e_phoff + uint64_t(i) * header.e_phentsize));
    in.read(reinterpret_cast<char*>(&segment), sizeof segment);
    if (!in) return {};
    if (segment.p_type != PT_INTERP) continue;
    std::string path(segment.p_filesz, '\0');
    in.seekg(std::streamoff(segment.p_offset));
    in.read(path.data(), std::streamsize(path.size()));
    if (!in) return {};
    path.resize(std::strlen(path.c_str()));
    return path;
  }
  return {};
}

bool nameHasOwner(GDBusConnection* connection, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Everything written to the pipe until its last writer closes it, or what came by the deadline.
std::vector<uint8_t> drain(int fd, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> bytes;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  uint8_t buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

uint32_t lookupUint(GVariant* results, const char* key) {
  uint32_t value = 0;
  g_variant_lookup(results, key, "u", &value);
  return value;
}

// QImage::Format values ScreenShot2 may answer with, by where red, green and blue sit in a pixel
// (the 32-bit ARGB formats are words, so blue comes first in memory on little-endian machines).
struct PixelLayout {
  uint32_t format;
  int red, green, blue;
};
constexpr PixelLayout kLayouts[] = {
    {4, 2, 1, 0},   // RGB32
    {5, 2, 1, 0},   // ARGB32
    {6, 2, 1, 0},   // ARGB32_Premultiplied; opaque on a screen, so the same values
    {16, 0, 1, 2},  // RGBX8888
    {17, 0, 1, 2},  // RGBA8888
    {18, 0, 1, 2},  // RGBA8888_Premultiplied
};

}  // namespace

bool KwinServer::start(const KwinOptions& options, std::string* why) {
  const std::string program = onPath("kwin_wayland");
  if (program.empty()) {
    *why = "kwin_wayland is not on PATH; tools/setup installs the kwin-wayland package";
    return false;
  }
  const std::string loader = interpreterOf(program);
  if (loader.empty()) {
    *why = "cannot read the ELF interpreter of " + program;
    return false;
  }
  if (!bus_.start(why, options.desktop ? DBusDaemon::Kind::Desktop : DBusDaemon::Kind::Session))
    return false;
  logPath_ = home_.path() + "/kwin.log";
  std::vector<std::string> argv = {"env"};
  // Nothing of the test's own display or configuration reaches it.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    argv.insert(argv.end(), {"-u", name});
  // KWin's own Qt platform plugin, so no other one is needed; and ScreenShot2 without the
  // permission it would otherwise look up in the caller's desktop file, which a test has not.
  argv.insert(argv.end(), {"HOME=" + home_.path(), "XDG_RUNTIME_DIR=" + runtime_.path(),
                           "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(), "KWIN_FORCE_OWN_QPA=1",
                           "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1"});
  if (options.desktop) argv.push_back("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1");
  // A session of its own (setsid execs in place, so KWin keeps this process id): whatever KWin
  // starts is found and ended with it.
  argv.insert(argv.end(), {"setsid", loader, program, "--virtual"});
  // KWin takes the size in logical pixels and multiplies it by the scale.
  argv.insert(argv.end(), {"--width", std::to_string(options.width / options.scale), "--height",
                           std::to_string(options.height / options.scale), "--scale",
                           std::to_string(options.scale)});
  argv.insert(argv.end(), {"--socket", kSocket, "--no-lockscreen", "--no-global-shortcuts"});
  if (!options.desktop) argv.push_back("--no-kactivities");
  kwin_ = ChildProcess::start(argv, {}, logPath_);
  session_ = kwin_.pid();
  stopped_ = false;

  GDBusConnection* connection = connectToBus(bus_.address(), why);
  if (!connection) {
    stop();
    return false;
  }
  const std::string socket = runtime_.path() + "/" + kSocket;
  const bool up = waitUntil(
      [&] {
        if (!kwin_.running()) return true;
        return fs::exists(socket) && nameHasOwner(connection, kScreenShotName);
      },
      120s, 100ms);
  g_object_unref(connection);
  if (!up || !kwin_.running()) {
    *why = "kwin_wayland did not come up:\n" + readTextFile(logPath_);
    stop();
    return false;
  }
  return true;
}

void KwinServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  kwin_.stop();
  endSession(session_);
  bus_.stop();
}

void KwinServer::kill() {
  if (kwin_.pid() > 0) ::kill(kwin_.pid(), SIGKILL);
  kwin_.stop();
}

std::vector<std::string> KwinServer::clientEnvironment() const {
  return {std::string("WAYLAND_DISPLAY=") + kSocket, "XDG_RUNTIME_DIR=" + runtime_.path()};
}

bool KwinServer::screenshot(const std::string& path, std::string* why) const {
  const auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  GDBusConnection* connection = connectToBus(bus_.address(), why);
  if (!connection) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    g_object_unref(connection);
    return fail("pipe2 failed");
  }
  // KWin writes the image from a thread of its own, after or before its reply; read it meanwhile
  // so a full pipe cannot hold either side.
  std::vector<uint8_t> bytes;
  std::thread reader([&] { bytes = drain(fds[0], 60s); });

  GUnixFDList* fdList = g_unix_fd_list_new_from_array(&fds[1], 1);  // owns the write end now
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection, kScreenShotName, "/org/kde/KWin/ScreenShot2", kScreenShotName,
      "CaptureActiveScreen", g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, 30000, fdList, nullptr, nullptr, &error);
  g_object_unref(fdList);
  g_object_unref(connection);
  reader.join();
  close(fds[0]);
  if (!reply) {
    const std::string message = error ? error->message : "no reply";
    if (error) g_error_free(error);
    return fail("CaptureActiveScreen: " + message);
  }
  GVariant* results = g_variant_get_child_value(reply, 0);
  const uint32_t width = lookupUint(results, "width");
  const uint32_t height = lookupUint(results, "height");
  const uint32_t stride = lookupUint(results, "stride");
  const uint32_t format = lookupUint(results, "format");
  const gchar* type = nullptr;
  g_variant_lookup(results, "type", "&s", &type);
  const std::string kind = type ? type : "";
  g_variant_unref(results);
  g_variant_unref(reply);

  if (kind != "raw") return fail("CaptureActiveScreen answered type \"" + kind + "\"");
  const PixelLayout* layout = nullptr;
  for (const PixelLayout& candidate : kLayouts)
    if (candidate.format == format) layout = &candidate;
  if (!layout) return fail("CaptureActiveScreen answered image format " + std::to_string(format));
  if (width == 0 || height == 0 || stride < width * 4 || bytes.size() < size_t(stride) * height)
    return fail("CaptureActiveScreen sent " + std::to_string(bytes.size()) + " bytes for " +
                std::to_string(width) + "x" + std::to_string(height) + " stride " +
                std::to_string(stride));
  Picture picture;
  picture.width = int(width);
  picture.height = int(height);
  picture.rgb.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* in = &bytes[size_t(y) * stride + size_t(x) * 4];
      uint8_t* out = &picture.rgb[(size_t(y) * width + x) * 3];
      out[0] = in[layout->red];
      out[1] = in[layout->green];
      out[2] = in[layout->blue];
    }
  }
  if (!writePpm(path, picture)) return fail("cannot write " + path);
  return true;
}

namespace {

// Where a test's KWin script sends its reports: an object on the test's own connection to KWin's
// bus, which the script reaches through callDBus.
constexpr char kReportPath[] = "/qd/KwinScript";
constexpr char kReportInterface[] = "qd.test.KwinScript";
constexpr char kReportXml[] =
    "<node><interface name='qd.test.KwinScript'>"
    "<method name='Report'><arg type='s' direction='in'/></method>"
    "<method name='Done'/></interface></node>";

struct ScriptReports {
  std::vector<std::string> lines;
  bool done = false;
};

void onReportCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* reports = static_cast<ScriptReports*>(data);
  if (std::strcmp(method, "Report") == 0) {
    const gchar* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    reports->lines.emplace_back(text ? text : "");
  } else {
    reports->done = true;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* callKwin(GDBusConnection* connection, const char* path, const char* interface,
                   const char* method, GVariant* parameters, std::string* why) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, "org.kde.KWin", path, interface, method, parameters,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply && why) *why = std::string(method) + ": " + (error ? error->message : "no reply");
  if (error) g_error_free(error);
  return reply;
}

}  // namespace

std::optional<std::vector<std::string>> KwinServer::runScript(const std::string& body,
                                                              std::chrono::milliseconds timeout,
                                                              std::string* why) const {
  // The reports arrive on a context of this call's own, so nothing else is dispatched meanwhile.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  ScriptReports reports;
  std::optional<std::vector<std::string>> result;
  GDBusConnection* connection = connectToBus(bus_.address(), why);
  if (connection) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kReportXml, nullptr);
    const GDBusInterfaceVTable vtable = {&onReportCall, nullptr, nullptr, {}};
    const guint object = g_dbus_connection_register_object(
        connection, kReportPath, node->interfaces[0], &vtable, &reports, nullptr, nullptr);
    static int counter = 0;
    const std::string plugin =
        "qd-test-script-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    const std::string path = home_.path() + "/" + plugin + ".js";
    const std::string unique = g_dbus_connection_get_unique_name(connection);
    const std::string call =
        "callDBus(\"" + unique + "\", \"" + kReportPath + "\", \"" + kReportInterface + "\", ";
    std::ofstream(path) << "function report(text) { " << call << "\"Report\", String(text)); }\n"
                        << body << "\n"
                        << call << "\"Done\");\n";
    GVariant* loaded = callKwin(connection, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                g_variant_new("(ss)", path.c_str(), plugin.c_str()), why);
    int32_t id = -1;
    if (loaded) {
      g_variant_get(loaded, "(i)", &id);
      g_variant_unref(loaded);
      if (id < 0 && why) *why = "KWin refused the script";
    }
    // start() runs every loaded script that is not running yet: this one.
    GVariant* started = id < 0 ? nullptr
                               : callKwin(connection, "/Scripting", "org.kde.kwin.Scripting",
                                          "start", nullptr, why);
    if (started) {
      g_variant_unref(started);
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      while (!reports.done && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(5ms);
      if (reports.done)
        result = reports.lines;
      else if (why)
        *why = "the script did not finish; KWin's log:\n" + logTail();
    }
    if (id >= 0)
      if (GVariant* unloaded =
              callKwin(connection, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                       g_variant_new("(s)", plugin.c_str()), nullptr))
        g_variant_unref(unloaded);
    std::remove(path.c_str());
    g_dbus_connection_unregister_object(connection, object);
    g_dbus_node_info_unref(node);
    g_object_unref(connection);
  }
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

std::string KwinServer::logTail() const {
  std::ifstream log(logPath_);
  std::stringstream text;
  text << log.rdbuf();
  const std::string all = text.str();
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

}  // namespace qd::test
