// The one owner of the program's X connections and of Xlib's process-wide error handlers (see
// quillmere_open_x_display in quillmere_desktop.h). Xlib has one error handler and one I/O error
// handler per process, so two modules installing their own would chain by the order they ran in.

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/log.h"
#include "desktop/quillmere_desktop.h"
#include "desktop/x_connection.h"

namespace qd::desktop {
namespace {

constexpr std::string_view kLogTarget = "quillmere_dezaz_native::desktop";

// The framework's connection, the host's main and pointer connections, and a spare for a test
// that opens one of its own; a fixed table keeps the error handler free of locks and allocation.
constexpr int kMaxConnections = 8;

struct OpenDisplay {
  std::atomic<Display*> display{nullptr};
  std::atomic<uint64_t> errors{0};
};

OpenDisplay openDisplays[kMaxConnections];
std::atomic<uint64_t> allErrors{0};
XErrorHandler previousHandler = nullptr;

OpenDisplay* find(Display* display) {
  if (display == nullptr) return nullptr;
  for (OpenDisplay& open : openDisplays)
    if (open.display.load(std::memory_order_acquire) == display) return &open;
  return nullptr;
}

// Called with the connection locked: no Xlib calls here, only the codes.
int survive(Display* display, XErrorEvent* error) {
  OpenDisplay* open = find(display);
  if (open == nullptr) return previousHandler != nullptr ? previousHandler(display, error) : 0;
  open->errors.fetch_add(1, std::memory_order_relaxed);
  allErrors.fetch_add(1, std::memory_order_relaxed);
  // One line per kind: a driver racing a destroyed window can repeat the same error every frame.
  // The kinds are few (a request code and an error code, each a byte), so a bit table holds them.
  static std::atomic<uint64_t> seen[256 * 256 / 64];
  const unsigned kind = (unsigned(error->request_code) << 8) | unsigned(error->error_code);
  const uint64_t bit = uint64_t{1} << (kind % 64);
  if ((seen[kind / 64].fetch_or(bit, std::memory_order_relaxed) & bit) == 0) {
    log::target(kLogTarget)
        ->warn("X error {} on request {}.{} for resource {:#x}; ignored",
               static_cast<int>(error->error_code), static_cast<int>(error->request_code),
               static_cast<int>(error->minor_code), error->resourceid);
  }
  return 0;
}

int serverWentAway(Display* display) {
  const char* name = display != nullptr ? DisplayString(display) : "";
  std::string line = "Quillmere Dedad: lost the connection to the X server";
  if (name != nullptr && *name != '\0') line += std::string(" ") + name;
  line += "; exiting\n";
  fflush(stdout);
  fflush(stderr);
  // write(2) rather than stdio: another thread may hold stdio's lock.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  _exit(1);
}

}  // namespace

uint32_t openXDisplayCount() {
  uint32_t count = 0;
  for (const OpenDisplay& open : openDisplays)
    if (open.display.load(std::memory_order_acquire) != nullptr) ++count;
  return count;
}

}  // namespace qd::desktop

using namespace qd::desktop;

extern "C" struct _XDisplay* quillmere_open_x_display(const char* name) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before the first connection: every connection may be used from more than one thread.
    XInitThreads();
    previousHandler = XSetErrorHandler(survive);
    XSetIOErrorHandler(serverWentAway);
  });
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return nullptr;
  for (OpenDisplay& open : openDisplays) {
    Display* expected = nullptr;
    if (open.display.compare_exchange_strong(expected, display, std::memory_order_acq_rel)) {
      open.errors.store(0, std::memory_order_relaxed);
      return display;
    }
  }
  XCloseDisplay(display);
  return nullptr;
}

extern "C" void quillmere_close_x_display(struct _XDisplay* display) {
  OpenDisplay* open = find(display);
  if (open == nullptr) return;
  XCloseDisplay(display);
  open->display.store(nullptr, std::memory_order_release);
}

extern "C" uint64_t quillmere_x_error_count(struct _XDisplay* display) {
  if (display == nullptr) return allErrors.load(std::memory_order_relaxed);
  const OpenDisplay* open = find(display);
  return open != nullptr ? open->errors.load(std::memory_order_relaxed) : 0;
}
