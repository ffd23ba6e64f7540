// Key equivalents in the framework's syntax, as the menu shows them.

#include <gtest/gtest.h>

#include "framework/shortcut.h"

namespace qd::framework {
namespace {

struct Accepted {
  const char* text;
  std::vector<std::string> tokens;
};

TEST(StatusItemShortcut, ParsesModifiersAndOneKey) {
  // Case and modifier spelling are both ignored, and mod and ctrl both give Control. Modifiers
  // come out in a fixed order, so shift+mod+5 yields Control then Shift. A letter key is
  // lowercased, f5 becomes F5 and a comma is named comma.
  const Accepted cases[] = {
      {"mod+q", {"Control", "q"}},
      {"Mod+Q", {"Control", "q"}},
      {"q", {"q"}},
      {"shift+mod+5", {"Control", "Shift", "5"}},
      {"alt+super+f5", {"Alt", "Super", "F5"}},
      {"ctrl+escape", {"Control", "Escape"}},
      {"mod+,", {"Control", "comma"}},
  };
  for (const auto& c : cases) {
    const auto shortcut = parseShortcut(c.text);
    ASSERT_TRUE(shortcut.has_value()) << c.text;
    EXPECT_EQ(shortcut->dbusmenuTokens(), c.tokens) << c.text;
  }
}

TEST(StatusItemShortcut, RejectsGarbage) {
  // Mod and ctrl both mean Control, so naming both counts as a repeated modifier. A key must be
  // one known name, and f13 is refused even though f5 is accepted.
  for (const char* text : {"", "mod+", "+q", "mod", "mod+qq", "cmd+q", "mod+mod+q", "mod+ctrl+q",
                           "mod q", "mod+q+", "mod++", "mod+\xe9", "mod+f13"}) {
    EXPECT_FALSE(parseShortcut(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace qd::framework
