/*
 * Tests splitWgslDeclarations and pruneUnreachableWgsl. A sample module is split into top-level
 * declarations, each with a name and a root flag. Pruning must keep whatever the roots reach,
 * directly or through constants, and drop the rest along with the comments above it. Further cases
 * check that a duplicate name is rejected, that malformed text is reported with its line number,
 * and that nested block comments and hex literals do not break the split.
 */
#include "shaders/wgsl_prune.h"

#include <gtest/gtest.h>

#include <string>

namespace qd::shaders {
namespace {

// The sample is built so that orphan and b are unreached, `u.b` must not count as a use of fn b,
// and SCALE is reached only through a helper.
constexpr std::string_view kSource = R"(// header
enable f16;

struct Used { a: f32, }
struct Unused { b: f32, }

@group(0) @binding(0) var<uniform> block: Used;

// helper for the entry
fn helper(v: f32) -> f32 { return v * block.a; }

// nobody calls this
fn orphan() -> f32 { return 1.0; }

const SCALE: f32 = 2.0e-1;

fn reachedOnlyThroughConst() -> f32 { return SCALE; }

@fragment
fn fs_main() -> @location(0) vec4f {
  let u = Unused(1.0);
  return vec4f(helper(u.b) + reachedOnlyThroughConst());
}

fn b() -> f32 { return 0.0; }
)";

TEST(WgslPrune, SplitsTopLevelDeclarationsWithTheirRoles) {
  std::vector<WgslDeclaration> declarations;
  std::string error;
  ASSERT_TRUE(splitWgslDeclarations(kSource, declarations, &error)) << error;
  std::vector<std::string> names;
  std::vector<bool> roots;
  for (const auto& d : declarations) {
    names.push_back(d.name);
    roots.push_back(d.root);
  }
  // The empty name is the unnamed leading entry for the header comment and enable directive; that
  // entry, the uniform variable and the fragment entry are the three roots.
  EXPECT_EQ(names, (std::vector<std::string>{"", "Used", "Unused", "block", "helper", "orphan",
                                             "SCALE", "reachedOnlyThroughConst", "fs_main", "b"}));
  EXPECT_EQ(roots,
            (std::vector<bool>{true, false, false, true, false, false, false, false, true, false}));
}

TEST(WgslPrune, KeepsWhatTheRootsReachAndDropsTheRestWithItsComments) {
  const PruneResult result = pruneUnreachableWgsl(kSource);
  ASSERT_TRUE(result.ok) << result.error;
  for (std::string_view kept :
       {"enable f16;", "struct Used", "struct Unused", "var<uniform> block",
        "// helper for the entry", "fn helper", "const SCALE: f32 = 2.0e-1;",
        "fn reachedOnlyThroughConst", "fn fs_main"}) {
    EXPECT_NE(result.text.find(kept), std::string::npos) << kept;
  }
  // Pruning orphan must also remove the comment line directly above it.
  EXPECT_EQ(result.text.find("orphan"), std::string::npos);
  EXPECT_EQ(result.text.find("nobody calls this"), std::string::npos);
  // `u.b` is a member access, not a use of fn b.
  EXPECT_EQ(result.text.find("fn b()"), std::string::npos);
}

TEST(WgslPrune, RejectsADeclarationThatTwoModulesShare) {
  const PruneResult result =
      pruneUnreachableWgsl("fn twice() {}\n@fragment fn fs_main() { twice(); }\nfn twice() {}\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "'twice' is declared twice");
}

TEST(WgslPrune, ReportsTheLineOfMalformedText) {
  struct Case {
    std::string_view source;
    std::string_view error;
  };
  const Case cases[] = {
      {"fn ok() {}\n\nlet x = 1;\n", "line 3: unexpected 'let' at module scope"},
      {"fn open() {\n  return;\n", "line 1: unterminated body"},
      {"const A = 1\n", "line 1: missing ';'"},
      {"/* never closed\n", "line 1: unterminated comment"},
  };
  for (const Case& c : cases) {
    const PruneResult result = pruneUnreachableWgsl(c.source);
    EXPECT_FALSE(result.ok) << c.source;
    EXPECT_EQ(result.error, c.error) << c.source;
  }
}

// The `fn hidden` inside the nested comment must not be split out as a declaration, and `0x1p-3`
// must not end the entry early; MASK is kept because the root main uses it.
TEST(WgslPrune, NestedBlockCommentsAndHexLiteralsDoNotConfuseTheSplit) {
  const PruneResult result = pruneUnreachableWgsl(
      "/* outer /* inner */ still comment; fn hidden() {} */\n"
      "const MASK = 0x7feb352du;\n"
      "@compute @workgroup_size(1) fn main() { let m = MASK ^ 0x1p-3; }\n");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_NE(result.text.find("const MASK"), std::string::npos);
}

}  // namespace
}  // namespace qd::shaders
