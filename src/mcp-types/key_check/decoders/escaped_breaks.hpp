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

// The bytes of a string's escaped tab at `i` ("\t", "\u0009"), which is
// the blank it stands for; 0 where none stands there.
inline std::size_t escaped_tab_at(std::string_view text, std::size_t i) {
  if (text.compare(i, 2, "\\t") == 0) return 2;
  return text.compare(i, 6, "\\u0009") == 0 ? 6 : 0;
}

// The letters of a string's escape of a control character whose
// backslash stands at `slash` ("\n", "\r", "\t", JSON's "\b" and "\f", or
// "\u0000" to "\u001f", as JSON's writers spell every control), which are
// no letters of an encoded value, as the control they stand for is none; 0
// where none stands there.
inline std::size_t control_escape_letters(std::string_view text, std::size_t slash) {
  if (slash + 1 >= text.size() || text[slash] != '\\') return 0;
  const char c = text[slash + 1];
  if (c == 'u') {
    if (slash + 5 >= text.size() || text.compare(slash + 2, 2, "00") != 0) return 0;
    const char high = text[slash + 4];
    const char low = static_cast<char>(text[slash + 5] | 0x20);
    const bool control =
        (high == '0' || high == '1') && ((low >= '0' && low <= '9') || (low >= 'a' && low <= 'f'));
    return control ? 5 : 0;
  }
  return c == 'n' || c == 'r' || c == 't' || c == 'b' || c == 'f' ? 1 : 0;
}

// Past the letters of such an escape whose backslash stands right before
// `i`: where a run that begins right after one ("\nMIIE") begins.
inline std::size_t past_control_escape(std::string_view text, std::size_t i) {
  return i > 0 && text[i - 1] == '\\' ? i + control_escape_letters(text, i - 1) : i;
}

}  // namespace qx::types::decoders
