#pragma once
// What sway's tree (the reply to GET_TREE of its i3-compatible IPC) says about each output: is
// its rectangle covered by the windows that can be seen on it? Those are the windows of the
// output's current workspace: its tiled windows (of a tabbed or stacked container only the one in
// front), its floating ones and a full-screen one. Windows in the scratchpad and on other
// workspaces are not seen. Pure: no I/O.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "desktop/geometry.h"

namespace qd::desktop {

struct SwayOutputCover {
  char name[64] = {};
  PixelRect rect;
  bool covered = false;
};

struct SwayCoverage {
  static constexpr size_t kMaxOutputs = 16;
  SwayOutputCover outputs[kMaxOutputs];
  size_t count = 0;
};

// Reads the tree into *out; false (nothing known) when it is not a tree sway would send.
bool decodeSwayTree(const nlohmann::json& tree, SwayCoverage* out);
// The same from the reply's text; false for text that is not JSON.
bool decodeSwayTreeText(std::string_view text, SwayCoverage* out);

// Whether an event of the IPC (its type with the high bit cleared, and its payload) is a switch
// the activity policy pauses for: another window focused, or another workspace.
bool swayEventIsSwitch(uint32_t eventType, const nlohmann::json& payload);

// Message types of the IPC, and the events with the high bit set.
inline constexpr uint32_t kSwaySubscribe = 2;
inline constexpr uint32_t kSwayGetTree = 4;
inline constexpr uint32_t kSwayEventBit = 0x80000000u;
inline constexpr uint32_t kSwayWorkspaceEvent = 0;
inline constexpr uint32_t kSwayOutputEvent = 1;
inline constexpr uint32_t kSwayWindowEvent = 3;

}  // namespace qd::desktop
