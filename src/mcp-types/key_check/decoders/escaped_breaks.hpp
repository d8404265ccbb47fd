// A line break as a string writes it escaped: "\n" and "\r", or JSON's
// other spelling of them, "\u000a" and "\u000d", which some writers use
// for every control character. The readers of a key's lines take a text
// whose lines stand in a string as they take its raw lines, and a writer's
// choice of spelling must not change what they read.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx::types::decoders {

// The bytes of the escaped line break at `i`; 0 where none stands there.
inline std::size_t escaped_break_at(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size() || text[i] != '\\') return 0;
  const char e = text[i + 1];
  if (e == 'n' || e == 'r') return 2;
  if (e != 'u' || i + 5 >= text.size() || text.compare(i + 2, 3, "000") != 0) return 0;
  const char d = static_cast<char>(text[i + 5] | 0x20);
  return d == 'a' || d == 'd' ? 6 : 0;
}

// Whether the escaped line break at `i` is a carriage return's.
inline bool escaped_return_at(std::string_view text, std::size_t i) {
  const std::size_t n = escaped_break_at(text, i);
  return (n == 2 && text[i + 1] == 'r') || (n == 6 && (text[i + 5] | 0x20) == 'd');
}

// Where the escaped line break that ends right before `end` begins;
// npos where none ends there.
inline std::size_t escaped_break_before(std::string_view text, std::size_t end) {
  if (end >= 2 && escaped_break_at(text, end - 2) == 2) return end - 2;
  if (end >= 6 && escaped_break_at(text, end - 6) == 6) return end - 6;
  return std::string_view::npos;
}

}  // namespace qx::types::decoders
