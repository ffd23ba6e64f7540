/*
 * Parses key equivalents such as "Mod+Shift+Q" into a Shortcut and lists one as dbusmenu tokens:
 * parseShortcut peels off each "+"-terminated prefix as a modifier, then keyName maps what remains
 * to a keysym name.
 */
#include "framework/shortcut.h"

#include <array>
#include <cctype>
#include <utility>

namespace qd::framework {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Through unsigned char, since tolower on a negative char is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Keys besides single letters and digits, by their name in the framework's syntax.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kNamedKeys{{
    {"f1", "F1"},         {"f2", "F2"},         {"f3", "F3"},         {"f4", "F4"},
    {"f5", "F5"},         {"f6", "F6"},         {"f7", "F7"},         {"f8", "F8"},
    {"f9", "F9"},         {"f10", "F10"},       {"f11", "F11"},       {"f12", "F12"},
    {"escape", "Escape"}, {"esc", "Escape"},    {"tab", "Tab"},       {"space", "space"},
    {"enter", "Return"},  {"return", "Return"}, {"delete", "Delete"}, {"backspace", "BackSpace"},
    {",", "comma"},       {".", "period"},      {"-", "minus"},       {"=", "equal"},
    {"/", "slash"},
}};

std::optional<std::string> keyName(std::string_view token) {
  const std::string name = lower(token);
  // A lone letter or digit is its own keysym name once lowercased: "Q" gives "q", "5" stays "5".
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) return name;
  for (const auto& [text, keysym] : kNamedKeys) {
    // Matched after lowercasing, so "F5" and "ESC" find "f5" and "esc".
    if (name == text) return std::string(keysym);
  }
  return std::nullopt;
}

// Sets the modifier a token names; false when it names none or one already set.
bool applyModifier(std::string_view token, Shortcut& shortcut) {
  const std::string name = lower(token);
  bool* flag = nullptr;
  if (name == "mod" || name == "ctrl" || name == "control") flag = &shortcut.control;
  if (name == "alt") flag = &shortcut.alt;
  if (name == "shift") flag = &shortcut.shift;
  if (name == "super") flag = &shortcut.super;
  // A repeat is refused, so "ctrl+control+q" fails because both words set control.
  if (flag == nullptr || *flag) return false;
  *flag = true;
  return true;
}

}  // namespace

std::vector<std::string> Shortcut::dbusmenuTokens() const {
  std::vector<std::string> tokens;
  if (control) tokens.emplace_back("Control");
  if (alt) tokens.emplace_back("Alt");
  if (shift) tokens.emplace_back("Shift");
  if (super) tokens.emplace_back("Super");
  tokens.push_back(key);
  return tokens;
}

std::optional<Shortcut> parseShortcut(std::string_view text) {
  Shortcut shortcut;
  while (true) {
    const size_t plus = text.find('+');
    if (plus == std::string_view::npos) break;
    // Every piece before a "+" must be a modifier. Trace "Mod+Shift+Q": "Mod" sets control,
    // "Shift" sets shift, and "Q" is left for the key.
    if (!applyModifier(text.substr(0, plus), shortcut)) return std::nullopt;
    text.remove_prefix(plus + 1);
  }
  auto key = keyName(text);
  // An empty remainder, as in "mod+", or an unknown name ends here as nullopt.
  if (!key) return std::nullopt;
  shortcut.key = std::move(*key);
  return shortcut;
}

}  // namespace qd::framework
