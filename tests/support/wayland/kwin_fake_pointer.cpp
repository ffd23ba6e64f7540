/*
 * Drives KWin's pointer from a test over a Wayland connection of its own. connect binds the first
 * org_kde_kwin_fake_input global offered at version 3 or later, authenticates, and waits for a
 * roundtrip. The interface is a hand-built wl_interface, so every request goes out through
 * wl_proxy_marshal_flags by opcode, followed by a roundtrip. connect must succeed before moveTo or
 * click, which use the proxy it binds.
 */
#include "support/wayland/kwin_fake_pointer.h"

#include <wayland-client.h>

#include <cstring>

namespace qd::test {
namespace {

// The protocol's requests in their order (the opcode is the index), as KWin 5.27 speaks it at
// version 4, described by hand: no Debian package carries its definition. Only authenticate,
// button and pointer_motion_absolute are sent; the others are listed to keep the opcodes.
constexpr uint32_t kAuthenticate = 0;
constexpr uint32_t kButton = 2;
constexpr uint32_t kPointerMotionAbsolute = 9;
constexpr uint32_t kVersion = 3;  // pointer_motion_absolute came with 3
const wl_interface* kNoTypes[3] = {nullptr, nullptr, nullptr};
// In each signature a leading digit is the version the request arrived in: the touch requests need
// 2 and pointer_motion_absolute needs 3. No request creates an object, so every types entry stays
// null.
const wl_message kRequests[] = {
    {"authenticate", "ss", kNoTypes}, {"pointer_motion", "ff", kNoTypes},
    {"button", "uu", kNoTypes},       {"axis", "uf", kNoTypes},
    {"touch_down", "2uff", kNoTypes}, {"touch_motion", "2uff", kNoTypes},
    {"touch_up", "2u", kNoTypes},     {"touch_cancel", "2", kNoTypes},
    {"touch_frame", "2", kNoTypes},   {"pointer_motion_absolute", "3ff", kNoTypes},
};
const wl_interface kFakeInputInterface = {
    "org_kde_kwin_fake_input", 4, int(std::size(kRequests)), kRequests, 0, nullptr};

const wl_registry_listener kRegistryListener = {&KwinFakePointer::onGlobal,
                                                [](void*, wl_registry*, uint32_t) {}};

}  // namespace

// Proxies go before the display, the reverse of how connect made them; any of them may still be
// null after a failed connect.
KwinFakePointer::~KwinFakePointer() {
  if (fakeInput_) wl_proxy_destroy(fakeInput_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

void KwinFakePointer::onGlobal(void* data, wl_registry* registry, uint32_t name,
                               const char* interface, uint32_t version) {
  auto* self = static_cast<KwinFakePointer*>(data);
  // Skips other interfaces, any second fake-input global once one is bound, and versions below 3,
  // so the first suitable global wins.
  if (std::strcmp(interface, kFakeInputInterface.name) != 0 || self->fakeInput_ ||
      version < kVersion)
    return;
  self->fakeInput_ =
      static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kFakeInputInterface, kVersion));
}

bool KwinFakePointer::connect(const std::string& socketPath, std::string* why) {
  display_ = wl_display_connect(socketPath.c_str());
  if (!display_) {
    *why = "cannot connect to " + socketPath;
    return false;
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  if (wl_display_roundtrip(display_) < 0) {
    *why = "the compositor closed the connection";
    return false;
  }
  if (!fakeInput_) {
    *why = "the compositor offers no org_kde_kwin_fake_input at version 3 or later";
    return false;
  }
  // The two strings are the application name and the reason given to KWin; the settle below makes
  // connect return only once KWin has taken the authentication.
  wl_proxy_marshal_flags(fakeInput_, kAuthenticate, nullptr, kVersion, 0, "qd-test",
                         "moves and clicks the pointer for a test");
  return settle();
}

bool KwinFakePointer::moveTo(double x, double y) {
  // wl_fixed_from_double keeps 8 fraction bits: 100.5 becomes 25728 (100.5 × 256).
  wl_proxy_marshal_flags(fakeInput_, kPointerMotionAbsolute, nullptr, kVersion, 0,
                         wl_fixed_from_double(x), wl_fixed_from_double(y));
  return settle();
}

bool KwinFakePointer::click(uint32_t button) {
  wl_proxy_marshal_flags(fakeInput_, kButton, nullptr, kVersion, 0, button,
                         uint32_t(WL_POINTER_BUTTON_STATE_PRESSED));
  // The press is handled before the release is sent, so the two never reach KWin in one batch.
  if (!settle()) return false;
  wl_proxy_marshal_flags(fakeInput_, kButton, nullptr, kVersion, 0, button,
                         uint32_t(WL_POINTER_BUTTON_STATE_RELEASED));
  return settle();
}

bool KwinFakePointer::settle() {
  return wl_display_roundtrip(display_) >= 0;
}

}  // namespace qd::test
