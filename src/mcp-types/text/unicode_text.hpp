// Small text routines shared across components: UTF-8 validity, trimming by
// the Unicode White_Space property, ASCII-only case folding, and counting
// scalar values of UTF-8 text; the quoted and optional forms that reply and
// error texts show values in.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types {

// True for the code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c) noexcept;

// `text` without White_Space code points at both ends (or only at the end).
// Invalid UTF-8 is never trimmed.
std::string_view trim_white_space(std::string_view text) noexcept;
std::string_view trim_white_space_end(std::string_view text) noexcept;
std::string_view trim_white_space_start(std::string_view text) noexcept;

// The lines of `text` without their line feeds (and a carriage return
// before one); no empty last line for a text that ends with a line feed.
std::vector<std::string_view> text_lines(std::string_view text);

// The code point that starts at byte `i` and its length in bytes; length 0
// when no well-formed sequence starts there.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
};
Utf8Char decode_utf8_at(std::string_view text, std::size_t i) noexcept;

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
constexpr bool is_control_code_point(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}
// Whether any code point of `text` is a control; bytes that start no
// well-formed sequence are judged by their own value.
bool has_control_character(std::string_view text) noexcept;

// Only A-Z change; every other byte, UTF-8 included, is kept.
std::string ascii_lowercase(std::string_view text);
// Full Unicode lower-casing (dotted capital I keeps its dot; capital sigma
// takes its final form at the end of a word); bytes that are not UTF-8 are
// kept as they are.
std::string unicode_lowercase(std::string_view text);

// Full Unicode upper-casing: besides the one-to-one mappings, the sharp s
// and the Latin ligatures become several letters ("ß" -> "SS"); bytes that
// are not UTF-8 are kept as they are.
std::string unicode_uppercase(std::string_view text);

// Letters that have a lower-case or an upper-case mapping of their own kind.
bool is_unicode_uppercase(char32_t c) noexcept;
bool is_unicode_lowercase(char32_t c) noexcept;
bool valid_utf8(std::string_view text) noexcept;
// For a scan that reads a text sixteen bytes at a time and judges it as
// UTF-8 on the way: a text is UTF-8 when each of its runs of bytes from
// 0x80 on is, as no sequence holds a byte below 0x80. The runs that begin
// in the block at `block` (its bytes from 0x80 on are the bits of `high`)
// at or past `judged` are judged whole, up to where they end past the
// block, and `judged` moves to the end of the last. After the last block,
// what is left from the later of `judged` and the block's end is judged by
// valid_utf8 alone.
bool utf8_runs_in_block_valid(const char* block, unsigned high, const char*& judged,
                              const char* end) noexcept;
// Invalid byte sequences replaced by U+FFFD, so the text is printable.
std::string utf8_lossy(std::string_view text);

// Number of Unicode scalar values of well-formed UTF-8 text.
std::size_t count_scalar_values(std::string_view utf8) noexcept;
// The first `count` scalar values of well-formed UTF-8 text (all of it when
// shorter), with nothing appended.
std::string take_first_chars(std::string_view utf8, std::size_t count);
// The longest prefix holding every character that starts before byte
// `limit`; a straddling character is kept whole.
std::string_view prefix_before_byte(std::string_view utf8, std::size_t limit);
// The longest prefix of at most `limit` bytes that ends on a character
// boundary; a straddling character is left out.
std::string_view prefix_within_bytes(std::string_view utf8, std::size_t limit);
// The text's White_Space-separated words joined by single blanks, then its
// first `n` scalar values.
std::string collapse_whitespace_prefix(std::string_view text, std::size_t n);

// The words between runs of White_Space (no empty words); bytes that are
// not UTF-8 belong to words.
std::vector<std::string_view> split_white_space(std::string_view text);

// Whether any code point of the text is White_Space; bytes that are not
// UTF-8 are none.
bool has_white_space(std::string_view text) noexcept;
// Whether the text holds an ASCII digit, or an ASCII letter.
bool has_ascii_digit(std::string_view text) noexcept;
bool has_ascii_letter(std::string_view text) noexcept;
// The value of an ASCII hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Whether any of `needles` occurs in `text`, byte for byte.
bool contains_any(std::string_view text, std::span<const std::string_view> needles) noexcept;
inline bool contains_any(std::string_view text,
                         std::initializer_list<std::string_view> needles) noexcept {
  return contains_any(text, std::span(needles.begin(), needles.size()));
}

// The quoted form: the text between double quotes, a backslash before a
// double quote and before a backslash, the escapes \t \n \r \0, and
// \u{hex} (lower-case hex) for every other character that is not printable
// (controls, format characters, separators other than the ASCII space,
// unassigned and private-use code points) or that is a mark joining the
// character before it. Every other character stands as it is; bytes that
// start no well-formed sequence are copied unchanged, so the form never
// loses a byte.
void append_quoted(std::string& out, std::string_view text);
std::string quoted_text(std::string_view text);

// The optional form: None when absent, else Some(...) holding a text in the
// quoted form or an integer in decimal.
void append_optional_form(std::string& out, const std::optional<std::string_view>& text);
inline void append_optional_form(std::string& out, const std::optional<std::string>& text) {
  append_optional_form(out, text ? std::optional<std::string_view>(*text) : std::nullopt);
}
template <std::integral T>
  requires(!std::same_as<T, bool>)
void append_optional_form(std::string& out, const std::optional<T>& number) {
  if (!number) {
    out += "None";
    return;
  }
  out += "Some(";
  out += std::to_string(*number);
  out += ')';
}
template <class T>
std::string optional_form(const std::optional<T>& value) {
  std::string out;
  append_optional_form(out, value);
  return out;
}

}  // namespace qx::types
