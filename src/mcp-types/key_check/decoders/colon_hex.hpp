// Bytes as pairs of hex digits with a ':' or a '-' between each two
// ("30:82:04:a4", as openssl, keytool and packet tools print them), on one
// line or on lines of a few bytes each: a line may end in its separator,
// and the next may stand behind an indent, a quote's '>' or a listing's
// line number. Hex text's row reads them as bytes, and the key scan reads
// the numbers of openssl's text form of a key by them.
#pragma once

#include <cstddef>
#include <string_view>

#include "mcp-types/key_check/decoders/escaped_breaks.hpp"
#include "mcp-types/key_check/decoders/hex_digits.hpp"

namespace qx::types::decoders::colon_hex {

inline bool hex_at(std::string_view text, std::size_t i) {
  return i < text.size() && kHexValues[static_cast<unsigned char>(text[i])] >= 0;
}
inline bool word_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return false;
  const char c = text[i];
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
inline bool at_is(std::string_view text, std::size_t i, char c) {
  return i < text.size() && text[i] == c;
}
inline unsigned pair_value(std::string_view text, std::size_t i) {
  return static_cast<unsigned>(kHexValues[static_cast<unsigned char>(text[i])] * 16 +
                               kHexValues[static_cast<unsigned char>(text[i + 1])]);
}

// Whether a pair stands at `i` and `sep` after it, as every pair but a
// line's last has.
inline bool pair_then(std::string_view text, std::size_t i, char sep) {
  return hex_at(text, i) && hex_at(text, i + 1) && i + 2 < text.size() && text[i + 2] == sep;
}

// Whether a pair stands alone at `i`: two digits, and no word's byte after
// them ("ab" but not "abc" or "add").
inline bool lone_pair(std::string_view text, std::size_t i) {
  return hex_at(text, i) && hex_at(text, i + 1) && !word_at(text, i + 2);
}

// Past a line's indent and gutter from its first byte at `i`: blanks, the
// '>' of a quote, comment marks, a line number with a '|' or a tab after it.
// A pair is two digits a separator follows, never a line number. A tab may
// be escaped ("\t"), as in a JSON string that keeps the lines.
inline std::size_t past_gutter(std::string_view text, std::size_t i) {
  const std::size_t limit = text.size() < i + 24 ? text.size() : i + 24;
  const auto tab = [&](std::size_t k) {
    return k < limit && (text[k] == '\t' || (text[k] == '\\' && at_is(text, k + 1, 't')))
               ? (text[k] == '\t' ? 1 : 2)
               : 0;
  };
  const auto indent = [](char c) {
    return c == ' ' || c == '>' || c == '#' || c == '/' || c == ';' || c == '!' || c == '*';
  };
  for (;;) {
    if (i < limit && indent(text[i])) {
      ++i;
    } else if (const int t = tab(i); t != 0) {
      i += static_cast<std::size_t>(t);
    } else {
      break;
    }
  }
  std::size_t k = i;
  while (k < limit && text[k] >= '0' && text[k] <= '9') ++k;
  if (k > i) {
    std::size_t after = k;
    while (after < limit && text[after] == ' ') ++after;
    if (after < limit && text[after] == '|') {
      i = after + 1;
    } else if (const int t = tab(after); t != 0) {
      i = after + static_cast<std::size_t>(t);
    } else {
      return i;
    }
    while (i < limit && text[i] == ' ') ++i;
    while (const int t = tab(i)) i += static_cast<std::size_t>(t);
  }
  return i;
}

// Past the line break at `i` ("\n", "\r\n", or either escaped in a
// string, as a JSON string keeps a text's lines); npos where none stands
// there.
inline std::size_t past_line_break(std::string_view text, std::size_t i) {
  if (at_is(text, i, '\r')) ++i;
  if (at_is(text, i, '\n')) return i + 1;
  if (escaped_return_at(text, i)) i += escaped_break_at(text, i);
  if (const std::size_t n = escaped_break_at(text, i); n != 0 && !escaped_return_at(text, i)) {
    return i + n;
  }
  return std::string_view::npos;
}

// The first pair of the line after the one a stretch's pairs end at
// `end` (past its separator, where the line ends in one), where the
// stretch goes on there: npos where it does not.
inline std::size_t next_line_pair(std::string_view text, std::size_t end, char sep) {
  std::size_t k = end;
  if (k < text.size() && text[k] == sep) ++k;
  k = past_line_break(text, k);
  if (k == std::string_view::npos) return k;
  k = past_gutter(text, k);
  return pair_then(text, k, sep) || lone_pair(text, k) ? k : std::string_view::npos;
}

// Reads the pairs from `start` (a pair's first digit) on, over the lines
// the stretch goes on to, handing each to `put(value, begin, end)` until
// it returns false; where the reading ended, past the last pair.
template <class Put>
std::size_t read_pairs(std::string_view text, std::size_t start, char sep, Put&& put) {
  std::size_t i = start;
  for (;;) {
    if (!put(pair_value(text, i), i, i + 2)) return i + 2;
    if (pair_then(text, i, sep) && hex_at(text, i + 3) && hex_at(text, i + 4) &&
        (at_is(text, i + 5, sep) || !word_at(text, i + 5))) {
      i += 3;
      continue;
    }
    const std::size_t next = next_line_pair(text, i + 2, sep);
    if (next == std::string_view::npos) return i + 2;
    i = next;
  }
}

}  // namespace qx::types::decoders::colon_hex
