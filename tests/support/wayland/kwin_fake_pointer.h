#pragma once
// A pointer for a test's KWin, through KWin's fake-input protocol (org_kde_kwin_fake_input, the
// one KDE Connect and the KWin tests use): the pointer moves and clicks as a real one would,
// reaching whichever window KWin finds under it. KWin offers that global only to clients it
// trusts; the test's KWin trusts every client (KwinOptions::desktop). Positions are pixels of the
// output at scale 1. Every call returns once KWin has handled it.

#include <cstdint>
#include <string>

struct wl_display;
struct wl_proxy;
struct wl_registry;

namespace qd::test {

class KwinFakePointer {
 public:
  KwinFakePointer() = default;
  ~KwinFakePointer();
  KwinFakePointer(const KwinFakePointer&) = delete;
  KwinFakePointer& operator=(const KwinFakePointer&) = delete;

  // Connects to the compositor at this socket path. False with the reason in *why.
  bool connect(const std::string& socketPath, std::string* why);
  bool moveTo(double x, double y);
  // Presses and releases a button (linux/input-event-codes.h: BTN_LEFT, BTN_RIGHT) where the
  // pointer is.
  bool click(uint32_t button);

  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);

 private:
  bool settle();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_proxy* fakeInput_ = nullptr;
};

}  // namespace qd::test
