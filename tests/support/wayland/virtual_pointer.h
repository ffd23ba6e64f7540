#pragma once
// A pointer device for a test's compositor, through wlroots' virtual-pointer protocol: a headless
// sway has no input device of its own, so its seat offers no pointer until one is made. Positions
// are pixels of the compositor's layout; every call returns once the compositor has handled it.

#include <cstdint>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace qd::test {

class VirtualPointer {
 public:
  VirtualPointer() = default;
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // Connects to the compositor at this socket path and adds the pointer to its first seat.
  // `layoutWidth` x `layoutHeight` is the layout the absolute positions fall in. False with the
  // reason in *why.
  bool connect(const std::string& socketPath, uint32_t layoutWidth, uint32_t layoutHeight,
               std::string* why);
  // Puts the pointer at this pixel of the layout.
  bool moveTo(uint32_t x, uint32_t y);
  // Presses and releases the left button where the pointer is.
  bool click();

  // For the registry's listener.
  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);

 private:
  bool settle();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  uint32_t layoutWidth_ = 0;
  uint32_t layoutHeight_ = 0;
  uint32_t time_ = 0;  // the events' timestamps, in ms; only their order matters
};

}  // namespace qd::test
