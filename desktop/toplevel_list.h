#pragma once
// What wlroots' foreign-toplevel list (zwlr_foreign_toplevel_manager_v1) says, kept as plain
// state: each toplevel's states and the outputs it is on, taken as a whole at its done event. A
// full-screen or maximised toplevel that is not minimised covers every output it is on; another
// toplevel becoming the active one is a switch. The protocol gives no geometry, so windows that
// only together fill an output are not seen as covering it. Pure: fixed tables, no I/O.

#include <cstddef>
#include <cstdint>

namespace qd::desktop {

// The protocol's state values (zwlr_foreign_toplevel_handle_v1.state).
inline constexpr uint32_t kToplevelMaximized = 0;
inline constexpr uint32_t kToplevelMinimized = 1;
inline constexpr uint32_t kToplevelActivated = 2;
inline constexpr uint32_t kToplevelFullscreen = 3;

struct ToplevelStates {
  bool maximized = false;
  bool minimized = false;
  bool activated = false;
  bool fullscreen = false;
  bool operator==(const ToplevelStates&) const = default;
};

// The state event's array of 32-bit values; unknown values are ignored.
ToplevelStates decodeToplevelStates(const uint32_t* values, size_t count);

class ToplevelList {
 public:
  static constexpr size_t kMaxToplevels = 128;
  static constexpr size_t kMaxOutputsEach = 4;
  static constexpr size_t kMaxName = 64;
  using Id = uintptr_t;  // the handle's address; never 0

  // Pending until done(), as the protocol asks.
  void states(Id toplevel, const ToplevelStates& states);
  void outputEnter(Id toplevel, const char* output);
  void outputLeave(Id toplevel, const char* output);
  // Applies what is pending; true when this made another toplevel the active one.
  bool done(Id toplevel);
  void closed(Id toplevel);
  void clear() {
    count_ = 0;
    active_ = 0;
    seenActive_ = false;
  }

  // Calls `visit(id)` for every toplevel followed.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (size_t i = 0; i < count_; ++i) visit(entries_[i].id);
  }

  // Whether a full-screen or maximised toplevel, not minimised, is on the output.
  bool covers(const char* output) const;

 private:
  struct Entry {
    Id id = 0;
    ToplevelStates current;
    ToplevelStates pending;
    char outputs[kMaxOutputsEach][kMaxName] = {};
    size_t outputCount = 0;
  };
  Entry* find(Id toplevel, bool add);

  Entry entries_[kMaxToplevels];
  size_t count_ = 0;
  Id active_ = 0;
  bool seenActive_ = false;
};

// zwlr_output_power_v1's mode event: 0 is off, a screen that shows nothing.
inline constexpr uint32_t kOutputPowerOff = 0;
inline bool outputPowerHides(uint32_t mode) {
  return mode == kOutputPowerOff;
}

// X11 DPMS as DPMSInfo reports it: every screen is off when the extension is there, DPMS is
// enabled and the power level is other than on (standby, suspend and off all blank the screen).
inline constexpr uint16_t kDpmsModeOn = 0;
inline bool dpmsScreensOff(bool extensionPresent, bool enabled, uint16_t powerLevel) {
  return extensionPresent && enabled && powerLevel != kDpmsModeOn;
}

}  // namespace qd::desktop
