#pragma once
// Key equivalents in the framework's syntax: modifiers and one key joined by "+", e.g. "mod+q".
// "mod" is the platform's primary modifier, Control here. Modifier names and letters are
// case-insensitive ("Mod+Q" is the same as "mod+q", as in common accelerator syntaxes).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd::framework {

struct Shortcut {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // an X keysym name as desktop menus show it: "q", "5", "F5", "Escape", "comma"

  // The one key combination as com.canonical.dbusmenu's "shortcut" property lists it:
  // modifiers first ("Control", "Alt", "Shift", "Super"), the key last.
  std::vector<std::string> dbusmenuTokens() const;
  bool operator==(const Shortcut&) const = default;
};

// Nullopt for anything but modifiers (each at most once) followed by exactly one known key.
std::optional<Shortcut> parseShortcut(std::string_view text);

}  // namespace qd::framework
