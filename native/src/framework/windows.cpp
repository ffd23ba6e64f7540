/*
 * Turns a JSON capability declaration into sets of granted window kinds and levels, and keeps a
 * list of live windows in step with a reactive list of descriptions. KeyedWindows wraps the
 * description source in an Effect; each run reads the list and hands it to rebuild(). rebuild()
 * filters the list by the capabilities, destroys windows whose keys are gone, then walks the
 * wanted list in order. It reuses, updates or creates each window so that windows_ ends up in
 * description order.
 */
#include "framework/windows.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "common/log.h"

namespace qd::framework {
namespace {

constexpr std::string_view kLogTarget = "quillmere_dezaz_native::framework";

// Only Overlay maps to "overlay"; these names serve both the parsing and the refusal log.
std::string_view kindName(WindowKind kind) {
  return kind == WindowKind::Overlay ? "overlay" : "normal";
}

std::string_view levelName(WindowLevel level) {
  return level == WindowLevel::DesktopIcon ? "desktopIcon" : "normal";
}

// The declaration's names; unknown names grant nothing.
template <class T>
void readNames(const nlohmann::json& list, std::set<T>& into, std::string_view (*name)(T),
               std::initializer_list<T> all) {
  // A non-array grants nothing, and non-string entries are skipped; repeated names collapse in the
  // set.
  if (!list.is_array()) return;
  for (const auto& entry : list) {
    if (!entry.is_string()) continue;
    for (const T value : all) {
      if (entry.get<std::string>() == name(value)) into.insert(value);
    }
  }
}

}  // namespace

Capabilities Capabilities::parse(std::string_view json) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so it
  // throws here too.
  const auto root = nlohmann::json::parse(json, nullptr, false);
  if (!root.is_object()) throw std::invalid_argument("capability declaration is not a JSON object");
  Capabilities caps;
  caps.application = root.value("application", false) == true;
  const auto windows = root.find("windows");
  // Without a "windows" object no kind or level is granted; only the application flag can be set.
  if (windows == root.end() || !windows->is_object()) return caps;
  if (const auto kinds = windows->find("kinds"); kinds != windows->end())
    readNames(*kinds, caps.kinds, kindName, {WindowKind::Overlay, WindowKind::Normal});
  if (const auto levels = windows->find("levels"); levels != windows->end())
    readNames(*levels, caps.levels, levelName, {WindowLevel::DesktopIcon, WindowLevel::Normal});
  const auto overlay = windows->find("overlay");
  // Only a JSON true grants overlays: "true" or 1 leave it false.
  caps.overlay = overlay != windows->end() && overlay->is_boolean() && overlay->get<bool>();
  return caps;
}

bool Capabilities::allowsKind(WindowKind kind) const {
  if (kind == WindowKind::Overlay && !overlay) return false;
  return kinds.contains(kind);
}

bool Capabilities::allowsLevel(WindowLevel level) const {
  return levels.contains(level);
}

KeyedWindows::KeyedWindows(const Capabilities& caps,
                           std::function<std::vector<WindowDescription>()> descriptions,
                           WindowFactory factory)
    : caps_(caps), descriptions_(std::move(descriptions)), factory_(std::move(factory)) {
  effect_ = std::make_unique<Effect>([this] {
    std::vector<WindowDescription> wanted = descriptions_();
    // Building and updating windows is not part of what the list depends on.
    untracked([&] { rebuild(std::move(wanted)); });
  });
}

KeyedWindows::~KeyedWindows() {
  effect_.reset();
  windows_.clear();
}

WindowHost* KeyedWindows::find(std::string_view key) const {
  const auto it = std::find_if(windows_.begin(), windows_.end(),
                               [&](const Entry& e) { return e.description.key == key; });
  return it == windows_.end() ? nullptr : it->host.get();
}

std::vector<std::string> KeyedWindows::keys() const {
  std::vector<std::string> keys;
  keys.reserve(windows_.size());
  for (const Entry& e : windows_) keys.push_back(e.description.key);
  return keys;
}

void KeyedWindows::rebuild(std::vector<WindowDescription> descriptions) {
  std::vector<WindowDescription> wanted;
  std::set<std::string, std::less<>> wantedKeys;
  std::set<std::string> refused;
  for (WindowDescription& description : descriptions) {
    // The first description of a key decides; for [X(refused), X(granted)] the second X is skipped
    // as well.
    if (wantedKeys.contains(description.key) || refused.contains(description.key)) continue;
    const bool kindGranted = caps_.allowsKind(description.kind);
    if (!kindGranted || !caps_.allowsLevel(description.level)) {
      // refused_ holds only the previous rebuild's refusals, so a key that disappears and later
      // returns refused is logged and counted again.
      if (!refused_.contains(description.key)) {
        ++refusals_;
        log::target(kLogTarget)
            ->error("window \"{}\" refused: the capability declaration does not grant {} \"{}\"",
                    description.key, kindGranted ? "the level" : "the kind",
                    kindGranted ? levelName(description.level) : kindName(description.kind));
      }
      refused.insert(description.key);
      continue;
    }
    wantedKeys.insert(description.key);
    wanted.push_back(std::move(description));
  }
  refused_ = std::move(refused);

  // Windows of vanished or newly refused keys are destroyed before any window is created or
  // updated.
  std::erase_if(windows_, [&](const Entry& e) { return !wantedKeys.contains(e.description.key); });
  // Every window in windows_ stays whole while the factory and update() run: windows before
  // `placed` are in list order, the rest wait to be moved forward.
  size_t placed = 0;
  for (WindowDescription& description : wanted) {
    const auto existing =
        std::find_if(windows_.begin() + placed, windows_.end(),
                     [&](const Entry& e) { return e.description.key == description.key; });
    if (existing != windows_.end()) {
      // Moves the match to position `placed`. Example: windows [A,C], wanted [C,A]: C at index 1
      // rotates to the front, giving [C,A]; then A is already at index 1.
      std::rotate(windows_.begin() + placed, existing, existing + 1);
      Entry& moved = windows_[placed++];
      if (!(moved.description == description)) {
        moved.description = std::move(description);
        moved.host->update(moved.description);
      }
    } else if (auto host = factory_(description)) {
      windows_.insert(windows_.begin() + placed++, Entry{std::move(description), std::move(host)});
    }
  }
}

}  // namespace qd::framework
