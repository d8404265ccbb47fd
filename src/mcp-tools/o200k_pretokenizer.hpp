// The o200k_base pre-tokenizer, hand-written. It reproduces, chunk for chunk,
// what the reference pattern engines find with the published split pattern
// (alternatives one a line):
// clang-format off
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   \p{N}{1,3}
//    ?[^\s\p{L}\p{N}]+[\r\n/]*
//   \s*[\r\n]+
//   \s+(?!\S)
//   \s+
// clang-format on
// with every backtracking choice of that pattern resolved by forward scans
// that remember the one earlier position a backtrack could return to.
// Internal to the encoder; included by its sources and tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp-tools/o200k_unicode_tables.hpp"

namespace qx::tools::o200k_detail {

using Mask = std::uint32_t;
constexpr Mask bit(O200kClass c) { return Mask{1} << static_cast<unsigned>(c); }

// Upper-case letter run, lower-case letter run, either (letters that have no
// case and marks), the optional leading character of a word, punctuation.
constexpr Mask kUpperRun =
    bit(O200kClass::kUpper) | bit(O200kClass::kLetter) | bit(O200kClass::kMark);
constexpr Mask kLowerRun =
    bit(O200kClass::kLower) | bit(O200kClass::kLetter) | bit(O200kClass::kMark);
constexpr Mask kEitherRun = bit(O200kClass::kLetter) | bit(O200kClass::kMark);
constexpr Mask kWordLead =
    bit(O200kClass::kOther) | bit(O200kClass::kMark) | bit(O200kClass::kSpace);
constexpr Mask kPunct = bit(O200kClass::kOther) | bit(O200kClass::kMark);
constexpr Mask kWhite = bit(O200kClass::kSpace) | bit(O200kClass::kNewline);

struct Scanner {
  const std::uint8_t* s;
  std::size_t n;

  // Class of the character at i and the index after it. Malformed UTF-8
  // counts as one punctuation-like byte.
  O200kClass at(std::size_t i, std::size_t& next) const {
    const std::uint8_t b0 = s[i];
    if (b0 < 0x80) {
      next = i + 1;
      return ascii_class(b0);
    }
    char32_t cp;
    std::size_t len;
    if (b0 >= 0xC2 && b0 < 0xE0) {
      cp = b0 & 0x1Fu;
      len = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
      cp = b0 & 0x0Fu;
      len = 3;
    } else if (b0 >= 0xF0 && b0 < 0xF5) {
      cp = b0 & 0x07u;
      len = 4;
    } else {
      next = i + 1;
      return O200kClass::kOther;
    }
    if (i + len > n) {
      next = i + 1;
      return O200kClass::kOther;
    }
    for (std::size_t k = 1; k < len; ++k) {
      const std::uint8_t b = s[i + k];
      if ((b & 0xC0u) != 0x80u) {
        next = i + 1;
        return O200kClass::kOther;
      }
      cp = (cp << 6) | (b & 0x3Fu);
    }
    next = i + len;
    return o200k_class_of(cp);
  }

  static O200kClass ascii_class(std::uint8_t b) {
    static constexpr auto table = [] {
      struct T {
        O200kClass c[128]{};
      } t;
      for (int ch = 'a'; ch <= 'z'; ++ch) t.c[ch] = O200kClass::kLower;
      for (int ch = 'A'; ch <= 'Z'; ++ch) t.c[ch] = O200kClass::kUpper;
      for (int ch = '0'; ch <= '9'; ++ch) t.c[ch] = O200kClass::kNumber;
      for (int ch : {'\t', '\v', '\f', ' '}) t.c[ch] = O200kClass::kSpace;
      t.c[static_cast<int>('\n')] = O200kClass::kNewline;
      t.c[static_cast<int>('\r')] = O200kClass::kNewline;
      return t;
    }();
    return table.c[b];
  }

  bool in(std::size_t i, Mask m, std::size_t& next) const {
    return i < n && (bit(at(i, next)) & m) != 0;
  }

  // [upper run]*[lower run]+ from i: the end, or 0 when it does not match
  // (a match never ends at 0). When the lower run cannot follow the upper
  // run, the pattern backtracks into the upper run to its last caseless
  // letter or mark, which then forms the lower run alone.
  std::size_t upper_star_lower_plus(std::size_t i) const {
    std::size_t j = i, next = 0, after_either = 0;
    for (O200kClass c; j < n && (bit(c = at(j, next)) & kUpperRun) != 0; j = next) {
      if ((bit(c) & kEitherRun) != 0) after_either = next;
    }
    if (j < n && at(j, next) == O200kClass::kLower) {
      for (j = next; in(j, kLowerRun, next); j = next) {
      }
      return j;
    }
    return after_either;
  }

  // [upper run]+[lower run]*: end, or 0.
  std::size_t upper_plus_lower_star(std::size_t i) const {
    std::size_t j = i, next = 0;
    while (in(j, kUpperRun, next)) j = next;
    if (j == i) return 0;
    while (in(j, kLowerRun, next)) j = next;
    return j;
  }

  // (?i:'s|'t|'re|'ve|'m|'ll|'d)? at i. Case-insensitive matching also lets
  // U+017F (long s) stand for s.
  std::size_t contraction(std::size_t i) const {
    if (i >= n || s[i] != '\'') return i;
    const std::size_t rest = n - i - 1;
    if (rest == 0) return i;
    const std::uint8_t a = s[i + 1] | 0x20u;
    if (a == 's' || a == 't' || a == 'm' || a == 'd') return i + 2;
    if (s[i + 1] == 0xC5 && rest >= 2 && s[i + 2] == 0xBF) return i + 3;
    if (rest >= 2) {
      const std::uint8_t b = s[i + 2] | 0x20u;
      if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return i + 3;
    }
    return i;
  }

  // End of the chunk that starts at i (i < n).
  std::size_t chunk_end(std::size_t i) const {
    std::size_t next = 0;
    const O200kClass c = at(i, next);
    const Mask m = bit(c);
    const std::size_t after_c = next;

    // Words: with the optional leading character first, then without it.
    if ((m & (kUpperRun | kLowerRun | kWordLead)) != 0) {
      std::size_t e = 0;
      if ((m & kWordLead) != 0 && after_c < n) e = upper_star_lower_plus(after_c);
      if (e == 0) e = upper_star_lower_plus(i);
      if (e == 0 && (m & kWordLead) != 0 && after_c < n) e = upper_plus_lower_star(after_c);
      if (e == 0) e = upper_plus_lower_star(i);
      if (e != 0) return contraction(e);
    }

    if (c == O200kClass::kNumber) {
      std::size_t j = after_c;
      for (int k = 1; k < 3 && in(j, bit(O200kClass::kNumber), next); ++k) j = next;
      return j;
    }

    // Punctuation, optionally after one space, then any CR, LF and '/'.
    std::size_t p = i;
    if (s[i] == ' ' && in(after_c, kPunct, next)) p = after_c;
    if ((bit(at(p, next)) & kPunct) != 0) {
      std::size_t j = next;
      while (in(j, kPunct, next)) j = next;
      while (j < n && (s[j] == '\r' || s[j] == '\n' || s[j] == '/')) ++j;
      return j;
    }

    // White space: up to its last line break; else all of it at the end of
    // the text; else all but its last character, which joins what follows;
    // else (a single character) itself.
    std::size_t j = i, last_start = i, after_newline = 0;
    for (O200kClass w; j < n && (bit(w = at(j, next)) & kWhite) != 0; j = next) {
      last_start = j;
      if (w == O200kClass::kNewline) after_newline = next;
    }
    if (after_newline != 0) return after_newline;
    if (j == n || last_start == i) return j > i ? j : after_c;
    return last_start;
  }
};

template <class F>
void for_each_chunk(std::string_view text, F&& chunk) {
  const Scanner sc{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  for (std::size_t i = 0; i < sc.n;) {
    const std::size_t e = sc.chunk_end(i);
    chunk(i, e);
    i = e;
  }
}

}  // namespace qx::tools::o200k_detail
