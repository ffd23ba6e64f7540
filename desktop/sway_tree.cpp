#include "desktop/sway_tree.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

namespace qd::desktop {
namespace {

using nlohmann::json;

// Sway lays windows out in logical pixels; at a fractional scale neighbours can land a pixel
// apart. Each window counts as reaching this far past its edges.
constexpr int kRoundingSlack = 1;
// Rectangles of one workspace taken into account; more windows than this count as hiding nothing.
constexpr size_t kMaxCovers = 128;

struct Covers {
  PixelRect rects[kMaxCovers];
  size_t count = 0;
  bool fullScreen = false;
  void add(const PixelRect& rect) {
    if (count == kMaxCovers || rect.empty()) return;
    rects[count++] = {rect.x - kRoundingSlack, rect.y - kRoundingSlack,
                      rect.width + 2 * kRoundingSlack, rect.height + 2 * kRoundingSlack};
  }
};

bool rectOf(const json& node, PixelRect* out) {
  const auto found = node.find("rect");
  if (found == node.end() || !found->is_object()) return false;
  const json& rect = *found;
  for (const char* key : {"x", "y", "width", "height"})
    if (!rect.contains(key) || !rect[key].is_number()) return false;
  *out = {rect["x"].get<int>(), rect["y"].get<int>(), rect["width"].get<int>(),
          rect["height"].get<int>()};
  return true;
}

const json& childrenOf(const json& node, const char* key) {
  static const json kNone = json::array();
  const auto found = node.find(key);
  return found != node.end() && found->is_array() ? *found : kNone;
}

// The child in front: the first id of the container's focus list, else the first child.
const json* frontChild(const json& node) {
  const json& children = childrenOf(node, "nodes");
  if (children.empty()) return nullptr;
  const json& focus = childrenOf(node, "focus");
  if (!focus.empty() && focus[0].is_number()) {
    for (const json& child : children)
      if (child.value("id", json()) == focus[0]) return &child;
  }
  return &children[0];
}

std::string_view stringOf(const json& node, const char* key) {
  const auto found = node.find(key);
  return found != node.end() && found->is_string()
             ? std::string_view(found->get_ref<const std::string&>())
             : std::string_view();
}

// A container that can be seen, and everything in it that can.
void collect(const json& node, Covers* covers) {
  if (!node.is_object()) return;
  // Sway says of each window whether it is visible; a hidden one hides nothing.
  const auto visible = node.find("visible");
  if (visible != node.end() && visible->is_boolean() && !visible->get<bool>()) return;
  const std::string_view type = stringOf(node, "type");
  const bool container = type == "con" || type == "floating_con";
  // Workspaces say full-screen mode 1 too, as i3's do; only a window's counts.
  const auto mode = node.find("fullscreen_mode");
  if (container && mode != node.end() && mode->is_number() && mode->get<int>() != 0)
    covers->fullScreen = true;
  const json& children = childrenOf(node, "nodes");
  if (children.empty()) {
    PixelRect rect;
    // A container without children is a window; an empty workspace is no window.
    if (container && rectOf(node, &rect)) covers->add(rect);
  } else {
    const std::string_view layout = stringOf(node, "layout");
    if (layout == "tabbed" || layout == "stacked") {
      if (const json* front = frontChild(node)) collect(*front, covers);
    } else {
      for (const json& child : children) collect(child, covers);
    }
  }
  for (const json& floating : childrenOf(node, "floating_nodes")) collect(floating, covers);
}

// The workspace on show: the one sway marks visible, else the first in the output's focus list.
const json* currentWorkspace(const json& output) {
  const json& workspaces = childrenOf(output, "nodes");
  for (const json& workspace : workspaces) {
    const auto visible = workspace.find("visible");
    if (visible != workspace.end() && visible->is_boolean() && visible->get<bool>())
      return &workspace;
  }
  return frontChild(output);
}

bool decodeTree(const json& tree, SwayCoverage* out) {
  if (!tree.is_object() || stringOf(tree, "type") != "root") return false;
  for (const json& output : childrenOf(tree, "nodes")) {
    const std::string_view name = stringOf(output, "name");
    // The scratchpad lives on a pseudo-output that is never shown.
    if (stringOf(output, "type") != "output" || name.empty() || name == "__i3") continue;
    if (out->count == SwayCoverage::kMaxOutputs) break;
    SwayOutputCover& cover = out->outputs[out->count];
    if (!rectOf(output, &cover.rect)) continue;
    std::memcpy(cover.name, name.data(), std::min(name.size(), sizeof cover.name - 1));
    static Covers covers;  // main thread only
    covers = Covers{};
    if (const json* workspace = currentWorkspace(output)) collect(*workspace, &covers);
    cover.covered = covers.fullScreen || fullyCovered(cover.rect, covers.rects, covers.count);
    ++out->count;
  }
  return true;
}

}  // namespace

bool decodeSwayTree(const json& tree, SwayCoverage* out) {
  *out = SwayCoverage{};
  // A field of an unexpected type makes the whole tree unknown rather than half read.
  try {
    if (decodeTree(tree, out)) return true;
  } catch (const json::exception&) {
  }
  *out = SwayCoverage{};
  return false;
}

bool decodeSwayTreeText(std::string_view text, SwayCoverage* out) {
  const json tree = json::parse(text, nullptr, false);
  if (tree.is_discarded()) {
    *out = SwayCoverage{};
    return false;
  }
  return decodeSwayTree(tree, out);
}

bool swayEventIsSwitch(uint32_t eventType, const json& payload) {
  if (eventType != kSwayWindowEvent && eventType != kSwayWorkspaceEvent) return false;
  return payload.is_object() && stringOf(payload, "change") == "focus";
}

}  // namespace qd::desktop
