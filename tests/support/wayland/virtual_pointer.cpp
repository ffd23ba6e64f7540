/*
 * Adds a pointer device to a wlroots compositor for a test. connect binds the first wl_seat and
 * zwlr_virtual_pointer_manager_v1 it sees and creates a virtual pointer on that seat. moveTo and
 * click then send their events, each followed by frame, and end with a roundtrip. connect stores
 * the layout extent that moveTo sends with every absolute motion, and time_ gives each event a
 * larger timestamp than the one before.
 */
#include "support/wayland/virtual_pointer.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <string_view>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace qd::test {
namespace {

void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {&VirtualPointer::onGlobal, &onGlobalRemove};

}  // namespace

void VirtualPointer::onGlobal(void* data, wl_registry* registry, uint32_t name,
                              const char* interface, uint32_t) {
  auto* self = static_cast<VirtualPointer*>(data);
  const std::string_view kind(interface);
  // Both globals are bound at version 1, and only the first of each kind.
  if (kind == wl_seat_interface.name && !self->seat_)
    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (kind == zwlr_virtual_pointer_manager_v1_interface.name && !self->manager_)
    self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

VirtualPointer::~VirtualPointer() {
  if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
  if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) {
    // Flushes the destroy requests above and waits until the compositor has handled them, so the
    // device leaves the seat before the connection closes.
    wl_display_roundtrip(display_);
    wl_display_disconnect(display_);
  }
}

bool VirtualPointer::connect(const std::string& socketPath, uint32_t layoutWidth,
                             uint32_t layoutHeight, std::string* why) {
  layoutWidth_ = layoutWidth;
  layoutHeight_ = layoutHeight;
  display_ = wl_display_connect(socketPath.c_str());
  if (display_ == nullptr) {
    *why = "cannot connect to " + socketPath;
    return false;
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistry, this);
  if (wl_display_roundtrip(display_) < 0) {
    *why = "the compositor closed the connection";
    return false;
  }
  if (manager_ == nullptr) {
    *why = "the compositor does not offer zwlr_virtual_pointer_manager_v1";
    return false;
  }
  pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, seat_);
  // The roundtrip is where an error from creating the pointer would surface.
  if (!settle()) {
    *why = "the compositor refused the virtual pointer";
    return false;
  }
  return true;
}

// On a 640 × 400 layout, moveTo(320, 200) sends 320/640 and 200/400, which is the layout's middle
// pixel.
bool VirtualPointer::moveTo(uint32_t x, uint32_t y) {
  if (pointer_ == nullptr) return false;
  // The extent is the layout itself, so a position is a whole pixel and nothing is rounded.
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, ++time_, x, y, layoutWidth_, layoutHeight_);
  zwlr_virtual_pointer_v1_frame(pointer_);
  return settle();
}

bool VirtualPointer::click() {
  if (pointer_ == nullptr) return false;
  // Each event takes its own timestamp, and a frame after each keeps the press and the release as
  // separate groups.
  zwlr_virtual_pointer_v1_button(pointer_, ++time_, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  zwlr_virtual_pointer_v1_button(pointer_, ++time_, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  return settle();
}

bool VirtualPointer::settle() {
  return wl_display_roundtrip(display_) >= 0;
}

}  // namespace qd::test
