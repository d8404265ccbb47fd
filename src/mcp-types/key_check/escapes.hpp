// The escapes a text's encodings write a key's characters in, undone one
// at a time: a string's backslash escapes (JSON's, C's and JavaScript's),
// percent and form encoding, HTML's character references,
// quoted-printable and CSS's escapes. The scan (secret_content.cpp) finds
// where escapes stand near key text and undoes the stretch around them
// into a layer of its own; what a stretch is read as (quoted-printable or not, form
// encoding or not, CSS or not) is told from the stretch itself, and where
// it cannot be told each reading is judged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/key_check/key_shapes.hpp"

namespace qx::types::escapes {

// A hex digit's value, or -1.
[[gnu::always_inline]] inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// A hex digit in capitals, as quoted-printable writes them.
[[gnu::always_inline]] inline bool is_upper_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
// Whether "=XX" at `i` is quoted-printable's escape of a byte an encoder
// writes so: every encoder writes a letter, a digit, '+' and '/' (the bytes
// of key text) as they are, so an "=50" beside key text is base64's
// padding before "50", read neither as a sign of quoted-printable nor
// undone.
inline bool quoted_printable_escape_at(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size() || text[i] != '=' || !is_upper_hex(text[i + 1]) ||
      !is_upper_hex(text[i + 2])) {
    return false;
  }
  return !key_shapes::is_base64(
      static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
}
// Whether an '=' at `i` ending a line may be quoted-printable's soft break:
// an encoder writes every '=' of its text as "=3D", so one after another
// '=' ends a run of them (a heading's rule, base64's padding) and joins
// nothing.
inline bool soft_break_may_end(std::string_view text, std::size_t i) {
  return i == 0 || text[i - 1] != '=';
}
// The code point `cp` in UTF-8, appended to `out`.
void append_utf8(std::string& out, std::uint32_t cp);

// How a stretch is read, where the same bytes stand for different things
// in different encodings.
struct Reading {
  // "=XX" in capitals and an '=' ending a line, which joins it to the next.
  bool quoted_printable = false;
  // '+' for a space.
  bool form = false;
  // CSS's '\' and one to six hex digits (and the one blank that may end
  // them) for a code point, and '\' before any other character for it.
  bool css = false;
  // A code point below 0x100 (a "\u0082", a "&#130;", CSS's "\82 ") for
  // the one byte it numbers rather than its UTF-8, as code keeps binary
  // bytes one a code point.
  bool bytes = false;
  // Every backslash as it stands, the other escapes undone (where
  // backslashes_kept_windows tells).
  bool backslashes_kept = false;
};

// A string's escape of one character at `i` ("\n", "\"", "\\", ...)
// undone as undo_escape undoes it in every reading: 2, or 0 where none
// begins there. Told here, where the scan's loops inline it, as such an
// escape stands every line of a JSON string.
inline std::size_t undo_string_escape(std::string_view text, std::size_t i, std::string& out) {
  if (text[i] != '\\' || i + 1 >= text.size()) return 0;
  char meant = text[i + 1];
  switch (meant) {
    case 'n': meant = '\n'; break;
    case 'r': meant = '\r'; break;
    case 't': meant = '\t'; break;
    case '"':
    case '\\':
    case '/':
    case '\'': break;
    default: return 0;
  }
  out.push_back(meant);
  return 2;
}

// A string's backspace or form feed at `i` ("\\b", "\\f") undone: 2, or 0
// where neither begins there. A string's view takes them so, as JSON, C
// and their kin write them; a text's readings leave them, as CSS's bare
// escapes hold both letters as hex digits.
inline std::size_t undo_string_control_escape(std::string_view text, std::size_t i,
                                              std::string& out) {
  if (text[i] != '\\' || i + 1 >= text.size()) return 0;
  if (text[i + 1] != 'b' && text[i + 1] != 'f') return 0;
  out.push_back(text[i + 1] == 'b' ? '\b' : '\f');
  return 2;
}

// undo_escape of any escape, the rarer ones (a '\u', CSS's, an entity,
// quoted-printable's soft break) among them.
std::size_t undo_any_escape(std::string_view text, std::size_t i, const Reading& reading,
                            std::string& out);

// The escape at `i` undone as `reading` reads it: how many bytes it takes
// (0 where none begins there) and what it stands for, appended to `out`.
// Those a stretch holds through megabytes (a string's, a percent's,
// quoted-printable's "=XX", form's '+') are undone inline.
[[gnu::always_inline]] inline std::size_t undo_escape(std::string_view text, std::size_t i,
                                                      const Reading& reading,
                                                      std::string& out) {
  const char c = text[i];
  const char next = i + 1 < text.size() ? text[i + 1] : '\0';
  const char second = i + 2 < text.size() ? text[i + 2] : '\0';
  if (c == '\\') {
    const std::size_t taken = undo_string_escape(text, i, out);
    return taken != 0 ? taken : undo_any_escape(text, i, reading, out);
  }
  if (c == '+' && reading.form) {
    out.push_back(' ');
    return 1;
  }
  if (c == '%') {
    const int hi = hex_value(next);
    const int lo = hex_value(second);
    if (hi < 0 || lo < 0) return 0;
    out.push_back(static_cast<char>(hi * 16 + lo));
    return 3;
  }
  if (c == '=' && reading.quoted_printable && is_upper_hex(next) && is_upper_hex(second)) {
    if (!quoted_printable_escape_at(text, i)) return 0;
    out.push_back(static_cast<char>(hex_value(next) * 16 + hex_value(second)));
    return 3;
  }
  return undo_any_escape(text, i, reading, out);
}

// Whether the escape at `i` writes a code point as a number: a '\u',
// CSS's (where `reading` reads them), a numeric reference.
bool is_point_escape(std::string_view text, std::size_t i, const Reading& reading);

// The code point the escape at `i` numbers, where it is one of a code
// point and undo_escape undoes it: CSS's "\0 " numbers 0, which its text
// reads as U+FFFD.
std::optional<std::uint32_t> numbered_point(std::string_view text, std::size_t i,
                                            const Reading& reading);

// Whether the escape undo_escape undid at `i` is one of a string's own
// (JSON's, C's), which the rows' view of a string undoes too.
bool is_string_escape(std::string_view text, std::size_t i, const Reading& reading);

// escape_matters of an entity's '&' or quoted-printable's '=' at `i`.
bool entity_or_break_matters(std::string_view text, std::size_t i);

// Whether an escape begins at `i` that a decoded layer needs: one that can
// hide a mark or a run of key text. A string's "\n" alone leaves both
// readable where they are. Inline, as the layer's walk asks it at every
// backslash and percent.
inline bool escape_matters(std::string_view text, std::size_t i) {
  const char next = i + 1 < text.size() ? text[i + 1] : '\0';
  switch (text[i]) {
    case '\\':
      return next == '"' || next == '\\' || next == 'u' || next == '/';
    case '%':
      return hex_value(next) >= 0 && i + 2 < text.size() && hex_value(text[i + 2]) >= 0;
    case '=':
      // An "=3D" here; a soft break, which looks at the byte before, there.
      // Of the bytes key text holds, quoted-printable writes '=' alone
      // escaped: another "=XX" stands for a byte no key text holds, and
      // undone hides nothing that was readable where it stood, but where
      // it stands beside a value's characters: as it stands, its '=' after
      // one reads as the value's padding, which ends its line, and its two
      // digits before one as the value's own, out of step; the byte it
      // stands for is one a line's gutter may hold ("$" where `cat -A`
      // shows each line's end), past which the value goes on.
      if (next != '\n' && next != '\r' && next != '\\') {
        if (text.compare(i, 3, "=3D") == 0) return true;
        const auto value_char = [&](std::size_t k) {
          return k < text.size() && key_shapes::is_base64(static_cast<unsigned char>(text[k]));
        };
        return ((i > 0 && value_char(i - 1)) || value_char(i + 3)) &&
               quoted_printable_escape_at(text, i);
      }
      return entity_or_break_matters(text, i);
    case '&':
      return entity_or_break_matters(text, i);
    default:
      return false;
  }
}

// Whether an escape some reading undoes begins at `i`, whether or not it
// matters: the reference judge reads the stretch around each, and a '%',
// '=' or '&' that begins none ("100%", "=3" at a text's end, "&x") is no
// escape to read a stretch around.
bool begins_escape(std::string_view text, std::size_t i);

// Whether `c` may begin an escape undo_escape undoes: the bytes between
// two such go as they are.
inline bool may_open_escape(char c) {
  return c == '\\' || c == '%' || c == '&' || c == '=' || c == '+';
}

// The readings of text[from, to) that are judged, each a layer of its
// own: first the one its evidence points to, then each that differs from
// it in one choice where that choice rests on little. A stretch of
// percent escapes and '+' is read as form encoding and as percent alone,
// since nothing in it tells which wrote it (a path escaper leaves '+'
// as it is); and where CSS's escapes stand, the stretch is read with them
// undone too, as a '\' before a hex digit means something else in a C or
// JSON string.
struct Readings {
  std::array<Reading, 3> each{};
  std::size_t count = 0;
};
Readings readings_of(std::string_view text, std::size_t from, std::size_t to);

// Where text[from, to) is read again with every backslash as it stands and
// its percent escapes and entities undone: as far as `reach` around each
// string's escaped backslash before what would begin a byte's escape
// without it ("\\x20", "\\060"), where a percent escape or an entity is
// in reach too. The same text a JSON string holds is read so once the
// string is undone, as the text undone whole is not: there the pair is a
// backslash that escape begins with.
std::vector<std::pair<std::size_t, std::size_t>> backslashes_kept_windows(std::string_view text,
                                                                          std::size_t from,
                                                                          std::size_t to,
                                                                          std::size_t reach);

// Whether a CSS escape of a code point begins at the backslash at `i`:
// a hex digit follows, and the backslash is no second one of a pair.
bool css_escape_at(std::string_view text, std::size_t i);

// Whether the backslash at `i` begins what looks like CSS's escape of a
// code point rather than a C string's or a pattern's ("\0", "\d", "\b"):
// two hex digits or more, or one before a blank or the next backslash,
// as CSS writes them. One whose backslash a string escaped ("\\2d " in
// JSON) counts where the blank that ends it or six digits tell CSS, as
// the layer of the string undone holds it.
bool looks_like_css_escape(std::string_view text, std::size_t i);

}  // namespace qx::types::escapes
