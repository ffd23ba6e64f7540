// Top-level structure of a WGSL text, enough to drop what a program's entry points never reach.
// Used by the build tool that assembles the programs, and by tests that append their own entry
// points to a module. Not used at run time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qd::shaders {

struct WgslDeclaration {
  // Empty for directives and const_assert.
  std::string name;
  // The declaration with the comments and blank lines that precede it.
  std::string_view text;
  // Entry points, resource bindings, directives and assertions are always kept.
  bool root = false;
  // Identifiers the declaration mentions, member accesses excluded.
  std::vector<std::string> references;
};

// Splits source into its top-level declarations, in order. Returns false with a message naming
// the offending line when the text is not a sequence of WGSL declarations.
bool splitWgslDeclarations(std::string_view source, std::vector<WgslDeclaration>& declarations,
                           std::string* error);

struct PruneResult {
  bool ok = false;
  std::string text;
  std::string error;
};

// Keeps the roots and every declaration they reach, in their original order. Fails when two
// declarations share a name, so modules that meet in one program cannot shadow each other.
PruneResult pruneUnreachableWgsl(std::string_view source);

}  // namespace qd::shaders
