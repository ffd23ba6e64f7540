/*
 * Turns a WGSL text into identifier, number and one-character punctuation tokens, dropping
 * whitespace and comments. It then cuts the tokens into top-level declarations, each with its
 * name, a root flag and the identifiers it mentions. A declaration's text starts where the
 * previous one ended, so the comments and blank lines before it stay with it. Pruning marks the
 * roots, follows references by name through a work list, and writes out the marked declarations in
 * source order.
 */
#include "shaders/wgsl_prune.h"

#include <cctype>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>

namespace qd::shaders {
namespace {

// Operators are split one character at a time, so "->" becomes two Punct tokens; the splitter only
// ever compares single characters.
enum class TokenKind { Identifier, Number, Punct };

struct Token {
  TokenKind kind;
  // Byte offsets into the source, with the end exclusive; token text is recovered with substr, so
  // the source must outlive the tokens.
  std::size_t begin;
  std::size_t end;
};

bool isIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool isIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Gives a 1-based line number by counting newlines before the offset, which is clamped at the end
// of the source; it is used only in error messages.
std::size_t lineOf(std::string_view source, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < source.size(); ++i) {
    if (source[i] == '\n') ++line;
  }
  return line;
}

bool tokenize(std::string_view s, std::vector<Token>& tokens, std::string* error) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // Block comments nest in WGSL.
      const std::size_t start = i;
      int depth = 0;
      do {
        if (s.compare(i, 2, "/*") == 0) {
          ++depth;
          i += 2;
        } else if (s.compare(i, 2, "*/") == 0) {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0 && i < s.size());
      // Reached only when the text ends inside a comment; the error names the line where that
      // comment opened.
      if (depth > 0) {
        if (error) *error = "line " + std::to_string(lineOf(s, start)) + ": unterminated comment";
        return false;
      }
    } else if (isIdentStart(c)) {
      const std::size_t start = i;
      while (i < s.size() && isIdentChar(s[i])) ++i;
      tokens.push_back({TokenKind::Identifier, start, i});
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 ||
               (c == '.' && i + 1 < s.size() &&
                std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      const std::size_t start = i;
      // Hex literals use 'p' as the exponent marker because 'e' is a hex digit. So "1e-3" stays
      // one token, and so does "0x1p+4", but "0xe+1" stops before the '+'.
      const bool hex = s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0;
      const char exponent = hex ? 'p' : 'e';
      while (i < s.size()) {
        const char d = s[i];
        // Suffixes and hex digits are identifier characters, so "1.5f" and "0x1Fu" are each one
        // token.
        if (isIdentChar(d) || d == '.') {
          ++i;
        } else if ((d == '+' || d == '-') &&
                   std::tolower(static_cast<unsigned char>(s[i - 1])) == exponent) {
          ++i;
        } else {
          break;
        }
      }
      tokens.push_back({TokenKind::Number, start, i});
    } else {
      tokens.push_back({TokenKind::Punct, i, i + 1});
      ++i;
    }
  }
  return true;
}

// Walks the tokens once with a single cursor, pos_. Each round of run() reads any attributes and
// one keyword, then skips the declaration by its shape: through the braces for fn and struct, and
// to the semicolon for everything else.
class Splitter {
 public:
  Splitter(std::string_view source, const std::vector<Token>& tokens)
      : source_(source), tokens_(tokens) {}

  bool run(std::vector<WgslDeclaration>& out, std::string* error) {
    // The byte offset just past the previous declaration's last token. Text after the last
    // declaration falls into no span.
    std::size_t spanStart = 0;
    while (pos_ < tokens_.size()) {
      const std::size_t first = pos_;
      WgslDeclaration declaration;
      if (!readAttributes(declaration, error)) return false;
      if (pos_ >= tokens_.size()) return fail(first, "attributes without a declaration", error);
      const std::string_view keyword = text(pos_);
      // A stray ';' is consumed without moving spanStart, so its character becomes part of the
      // next declaration's text.
      if (keyword == ";") {
        ++pos_;
        continue;
      }
      ++pos_;
      if (keyword == "fn" || keyword == "struct") {
        if (!readName(declaration, error)) return false;
        if (!skipToBlockEnd(error)) return false;
        if (keyword == "struct" && pos_ < tokens_.size() && text(pos_) == ";") ++pos_;
      } else if (keyword == "var" || keyword == "const" || keyword == "override" ||
                 keyword == "alias") {
        // Skips an address space such as var<uniform> before the name; the scan stops at the first
        // '>', and the increment steps past it.
        if (keyword == "var" && pos_ < tokens_.size() && text(pos_) == "<") {
          while (pos_ < tokens_.size() && text(pos_) != ">") ++pos_;
          ++pos_;
        }
        if (!readName(declaration, error)) return false;
        if (!skipToSemicolon(error)) return false;
      } else if (keyword == "const_assert" || keyword == "enable" || keyword == "requires" ||
                 keyword == "diagnostic") {
        // These have no name, so nothing can reference them; marking them as roots keeps them in
        // every pruned output.
        declaration.root = true;
        if (!skipToSemicolon(error)) return false;
      } else {
        return fail(first, "unexpected '" + std::string(keyword) + "' at module scope", error);
      }
      const std::size_t end = tokens_[pos_ - 1].end;
      declaration.text = source_.substr(spanStart, end - spanStart);
      collectReferences(first, pos_, declaration);
      spanStart = end;
      out.push_back(std::move(declaration));
    }
    return true;
  }

 private:
  std::string_view text(std::size_t index) const {
    const Token& t = tokens_[index];
    return source_.substr(t.begin, t.end - t.begin);
  }

  bool fail(std::size_t tokenIndex, const std::string& message, std::string* error) const {
    if (error) {
      const std::size_t offset =
          tokenIndex < tokens_.size() ? tokens_[tokenIndex].begin : source_.size();
      *error = "line " + std::to_string(lineOf(source_, offset)) + ": " + message;
    }
    return false;
  }

  bool readAttributes(WgslDeclaration& declaration, std::string* error) {
    while (pos_ < tokens_.size() && text(pos_) == "@") {
      ++pos_;
      if (pos_ >= tokens_.size() || tokens_[pos_].kind != TokenKind::Identifier) {
        return fail(pos_, "attribute without a name", error);
      }
      const std::string_view name = text(pos_);
      // Only stage and binding attributes make a root; others, such as workgroup_size or location,
      // leave the flag unchanged.
      if (name == "vertex" || name == "fragment" || name == "compute" || name == "group" ||
          name == "binding") {
        declaration.root = true;
      }
      ++pos_;
      if (pos_ < tokens_.size() && text(pos_) == "(") {
        int depth = 0;
        do {
          if (text(pos_) == "(") ++depth;
          if (text(pos_) == ")") --depth;
          ++pos_;
        } while (depth > 0 && pos_ < tokens_.size());
        if (depth > 0) return fail(pos_, "unbalanced attribute arguments", error);
      }
    }
    return true;
  }

  bool readName(WgslDeclaration& declaration, std::string* error) {
    if (pos_ >= tokens_.size() || tokens_[pos_].kind != TokenKind::Identifier) {
      return fail(pos_, "declaration without a name", error);
    }
    declaration.name = std::string(text(pos_));
    ++pos_;
    return true;
  }

  bool skipToBlockEnd(std::string* error) {
    const std::size_t start = pos_;
    // Everything before the first '{' is the signature; meeting ';' or '}' first means the
    // declaration has no body.
    while (pos_ < tokens_.size() && text(pos_) != "{") {
      if (text(pos_) == ";" || text(pos_) == "}") return fail(pos_, "expected a body", error);
      ++pos_;
    }
    int depth = 0;
    while (pos_ < tokens_.size()) {
      const std::string_view t = text(pos_);
      ++pos_;
      if (t == "{") ++depth;
      // The opening brace takes depth to 1, so the loop ends on its matching '}', which is
      // consumed.
      if (t == "}" && --depth == 0) return true;
    }
    return fail(start, "unterminated body", error);
  }

  bool skipToSemicolon(std::string* error) {
    const std::size_t start = pos_;
    while (pos_ < tokens_.size()) {
      const std::string_view t = text(pos_);
      ++pos_;
      if (t == ";") return true;
    }
    return fail(start, "missing ';'", error);
  }

  // An identifier counts as a reference unless it follows '.', '@', let, var or const, or is
  // followed by ':' (a member or parameter). Each name is listed once, without the declaration's
  // own name. Built-in names are listed as well, and pruning ignores names that nothing declares.
  void collectReferences(std::size_t first, std::size_t last, WgslDeclaration& declaration) {
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = first; i < last; ++i) {
      if (tokens_[i].kind != TokenKind::Identifier) continue;
      // Member accesses, attribute names and names being declared (members, parameters,
      // locals) are not references to module-scope declarations.
      if (i > first) {
        const std::string_view previous = text(i - 1);
        if (previous == "." || previous == "@" || previous == "let" || previous == "var" ||
            previous == "const") {
          continue;
        }
      }
      if (i + 1 < last && text(i + 1) == ":") continue;
      const std::string_view name = text(i);
      if (name == declaration.name || !seen.insert(name).second) continue;
      declaration.references.emplace_back(name);
    }
  }

  std::string_view source_;
  const std::vector<Token>& tokens_;
  std::size_t pos_ = 0;
};

}  // namespace

bool splitWgslDeclarations(std::string_view source, std::vector<WgslDeclaration>& declarations,
                           std::string* error) {
  std::vector<Token> tokens;
  if (!tokenize(source, tokens, error)) return false;
  return Splitter(source, tokens).run(declarations, error);
}

PruneResult pruneUnreachableWgsl(std::string_view source) {
  PruneResult result;
  std::vector<WgslDeclaration> declarations;
  if (!splitWgslDeclarations(source, declarations, &result.error)) return result;

  // Unnamed declarations are not indexed. A repeated name fails the whole prune, and ok stays
  // false.
  std::unordered_map<std::string_view, std::size_t> byName;
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const std::string& name = declarations[i].name;
    if (name.empty()) continue;
    if (!byName.emplace(name, i).second) {
      result.error = "'" + name + "' is declared twice";
      return result;
    }
  }

  // Roots start marked and on the stack. Each popped declaration marks and pushes the unmarked
  // declarations it names, so each one is visited at most once and cycles end.
  std::vector<bool> kept(declarations.size(), false);
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    if (declarations[i].root) {
      kept[i] = true;
      pending.push_back(i);
    }
  }
  while (!pending.empty()) {
    const std::size_t index = pending.back();
    pending.pop_back();
    for (const std::string& reference : declarations[index].references) {
      const auto found = byName.find(reference);
      if (found != byName.end() && !kept[found->second]) {
        kept[found->second] = true;
        pending.push_back(found->second);
      }
    }
  }

  // Output follows source order, not the order of discovery, and one newline is added after the
  // last kept span.
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    if (kept[i]) result.text.append(declarations[i].text);
  }
  result.text.push_back('\n');
  result.ok = true;
  return result;
}

}  // namespace qd::shaders
