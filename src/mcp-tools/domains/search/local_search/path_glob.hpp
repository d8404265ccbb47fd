// The glob of the pattern-mode path search, with the common defaults of glob
// libraries: case-sensitive, '*' and '?' also match '/', '\' escapes the
// next character, "[...]" classes ('!' or '^' negates), "{a,b}" alternates,
// and "**/" at the start, "/**/" inside and "/**" at the end spanning
// folders ("**/x" also matches a top-level "x").
#pragma once

#include <optional>
#include <utility>
#include <string_view>
#include <vector>

namespace qx::tools {

class PathGlob {
 public:
  // None for a pattern that does not compile: an unclosed class or
  // alternation, a nested alternation, a trailing '\', or too many
  // alternatives.
  static std::optional<PathGlob> compile(std::string_view pattern);

  bool matches(std::string_view text) const;

  struct Token {
    // Folders: nothing, or any text ending in '/'.
    enum class Kind { Literal, AnyChar, Class, Star, Folders } kind = Kind::Literal;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

 private:
  std::vector<std::vector<Token>> alternatives_;
};

}  // namespace qx::tools
