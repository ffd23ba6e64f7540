#include "framework/windows.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "common/log.h"

namespace qd::framework {
namespace {

constexpr std::string_view kLogTarget = "quillmere_dezaz_native::framework";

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
  const auto root = nlohmann::json::parse(json, nullptr, false);
  if (!root.is_object()) throw std::invalid_argument("capability declaration is not a JSON object");
  Capabilities caps;
  caps.application = root.value("application", false) == true;
  const auto windows = root.find("windows");
  if (windows == root.end() || !windows->is_object()) return caps;
  if (const auto kinds = windows->find("kinds"); kinds != windows->end())
    readNames(*kinds, caps.kinds, kindName, {WindowKind::Overlay, WindowKind::Normal});
  if (const auto levels = windows->find("levels"); levels != windows->end())
    readNames(*levels, caps.levels, levelName, {WindowLevel::DesktopIcon, WindowLevel::Normal});
  const auto overlay = windows->find("overlay");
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
  const auto it = windows_.find(key);
  return it == windows_.end() ? nullptr : it->second.host.get();
}

void KeyedWindows::rebuild(std::vector<WindowDescription> descriptions) {
  std::map<std::string, WindowDescription, std::less<>> wanted;
  std::set<std::string> refused;
  for (WindowDescription& description : descriptions) {
    if (wanted.contains(description.key) || refused.contains(description.key)) continue;
    const bool kindGranted = caps_.allowsKind(description.kind);
    if (!kindGranted || !caps_.allowsLevel(description.level)) {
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
    std::string key = description.key;
    wanted.emplace(std::move(key), std::move(description));
  }
  refused_ = std::move(refused);

  for (auto it = windows_.begin(); it != windows_.end();) {
    if (wanted.contains(it->first))
      ++it;
    else
      it = windows_.erase(it);
  }
  for (auto& [key, description] : wanted) {
    const auto existing = windows_.find(key);
    if (existing == windows_.end()) {
      auto host = factory_(description);
      if (host) windows_.emplace(key, Entry{std::move(description), std::move(host)});
    } else if (!(existing->second.description == description)) {
      existing->second.description = std::move(description);
      existing->second.host->update(existing->second.description);
    }
  }
}

}  // namespace qd::framework
