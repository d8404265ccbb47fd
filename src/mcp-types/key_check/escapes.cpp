#include "mcp-types/key_check/escapes.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "mcp-types/key_check/decoders/escaped_breaks.hpp"
#include "mcp-types/key_check/key_shapes.hpp"

namespace qx::types::escapes {

using key_shapes::at;
using key_shapes::is_alnum;

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

namespace {

// CSS's escape of a code point at the backslash at `i`: one to six hex
// digits, and the one blank (a CRLF counted as one) that ends them where
// what follows could go on with them. A code point no character has
// stands for U+FFFD, as CSS reads it.
std::size_t undo_css_point(std::string_view text, std::size_t i, bool bytes, std::string& out) {
  std::uint32_t cp = 0;
  std::size_t k = i + 1;
  while (k < text.size() && k < i + 7 && hex_value(text[k]) >= 0) {
    cp = cp * 16 + static_cast<std::uint32_t>(hex_value(text[k++]));
  }
  const char after = at(text, k);
  if (after == ' ' || after == '\t' || after == '\n' || after == '\f') {
    ++k;
  } else if (after == '\r') {
    k += at(text, k + 1) == '\n' ? 2 : 1;
  }
  if (bytes && cp < 0x100) {
    out.push_back(static_cast<char>(cp));
    return k - i;
  }
  if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
  append_utf8(out, cp);
  return k - i;
}

void append_point(std::string& out, std::uint32_t cp, bool bytes) {
  if (bytes && cp < 0x100) {
    out.push_back(static_cast<char>(cp));
  } else {
    append_utf8(out, cp);
  }
}

}  // namespace

std::size_t undo_any_escape(std::string_view text, std::size_t i, const Reading& reading,
                            std::string& out) {
  const bool quoted_printable = reading.quoted_printable;
  const bool form = reading.form;
  const char c = text[i];
  const char next = at(text, i + 1);
  if (c == '\\') {
    switch (next) {
      case 'n': out.push_back('\n'); return 2;
      case 'r': out.push_back('\r'); return 2;
      case 't': out.push_back('\t'); return 2;
      case '"':
      case '\\':
      case '/':
      case '\'': out.push_back(next); return 2;
      case 'u': {
        std::uint32_t cp = 0;
        for (std::size_t k = 2; k < 6; ++k) {
          const int v = hex_value(at(text, i + k));
          if (v < 0) return 0;
          cp = cp * 16 + static_cast<std::uint32_t>(v);
        }
        append_point(out, cp, reading.bytes);
        return 6;
      }
      // JSON's backspace and form feed, which a string of bytes holds as
      // often as any control byte, and text seldom does. CSS reads both
      // letters as hex digits.
      case 'b':
      case 'f':
        if (reading.bytes && !reading.css) {
          out.push_back(next == 'b' ? '\b' : '\f');
          return 2;
        }
        [[fallthrough]];
      default:
        if (!reading.css || (next == '\0' && i + 1 >= text.size())) return 0;
        if (hex_value(next) >= 0) return undo_css_point(text, i, reading.bytes, out);
        // A line break after the backslash continues a CSS string; any
        // other character stands for itself ("\ ", "\+", "\=").
        if (next == '\n') return 2;
        if (next == '\r') return at(text, i + 2) == '\n' ? 3 : 2;
        out.push_back(next);
        return 2;
    }
  }
  if (c == '+' && form) {
    out.push_back(' ');
    return 1;
  }
  if (c == '%') {
    const int hi = hex_value(next);
    const int lo = hex_value(at(text, i + 2));
    if (hi < 0 || lo < 0) return 0;
    out.push_back(static_cast<char>(hi * 16 + lo));
    return 3;
  }
  if (c == '=' && quoted_printable) {
    // Quoted-printable: "=XX" in capitals, and "=" ending a line, which
    // joins it to the next.
    if (is_upper_hex(next) && is_upper_hex(at(text, i + 2))) {
      if (!quoted_printable_escape_at(text, i)) return 0;
      out.push_back(static_cast<char>(hex_value(next) * 16 + hex_value(at(text, i + 2))));
      return 3;
    }
    if (!soft_break_may_end(text, i)) return 0;
    if (next == '\n') return 2;
    if (next == '\r' && at(text, i + 2) == '\n') return 3;
    // The same break inside a JSON string, decoded in the same pass.
    if (const std::size_t n = decoders::escaped_break_at(text, i + 1); n != 0) {
      if (!decoders::escaped_return_at(text, i + 1)) return 1 + n;
      const std::size_t after = i + 1 + n;
      const std::size_t m = decoders::escaped_break_at(text, after);
      if (m != 0 && !decoders::escaped_return_at(text, after)) return 1 + n + m;
    }
    return 0;
  }
  if (c == '&') {
    std::size_t j = i + 1;
    const std::size_t limit = std::min(text.size(), i + 12);
    while (j < limit && text[j] != ';' && text[j] != '&') ++j;
    if (j >= limit || text[j] != ';') return 0;
    const std::string_view name = text.substr(i + 1, j - i - 1);
    const std::size_t length = j + 1 - i;
    if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      std::uint32_t cp = 0;
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 6) return 0;
      for (char d : digits) {
        const int v = hex ? hex_value(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
        if (v < 0) return 0;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      }
      if (cp > 0x10ffff) return 0;
      append_point(out, cp, reading.bytes);
      return length;
    }
    struct Named {
      std::string_view name;
      char c;
    };
    static constexpr auto kNamed = std::to_array<Named>({
        {"NewLine", '\n'}, {"Tab", '\t'}, {"nbsp", ' '},  {"lt", '<'},    {"gt", '>'},
        {"amp", '&'},      {"quot", '"'}, {"apos", '\''}, {"sol", '/'},   {"plus", '+'},
        {"equals", '='},   {"dash", '-'}, {"hyphen", '-'}, {"colon", ':'}, {"num", '#'},
    });
    for (const Named& named : kNamed) {
      if (named.name == name) {
        out.push_back(named.c);
        return length;
      }
    }
    return 0;
  }
  return 0;
}

namespace {

// Whether the reference whose name begins at `at` (past its '&') matters:
// where what it stands for may be key text or join its lines, a number or
// a name for a line break, a blank or one of base64's and a mark's
// characters. "&lt;", "&quot;" and the like stand for bytes no key holds,
// and markup dense with entities is full of them; "&amp;" matters only
// before a reference that does, which it hides in a text escaped twice.
bool reference_matters(std::string_view text, std::size_t at, int depth) {
  const std::size_t limit = std::min(text.size(), at + 11);
  std::size_t j = at + (at < text.size() && text[at] == '#' ? 1 : 0);
  const std::size_t name_from = j;
  while (j < limit && is_alnum(static_cast<unsigned char>(text[j]))) ++j;
  if (j == name_from || j >= limit || text[j] != ';') return false;
  if (text[at] == '#') return true;
  const std::string_view name = text.substr(at, j - at);
  if (name == "amp") return depth > 0 && reference_matters(text, j + 1, depth - 1);
  static constexpr std::string_view kMatter[] = {"NewLine", "Tab",    "nbsp", "sol",
                                                 "plus",    "equals", "dash", "hyphen"};
  for (const std::string_view m : kMatter) {
    if (name == m) return true;
  }
  return false;
}

}  // namespace

bool entity_or_break_matters(std::string_view text, std::size_t i) {
  const char c = text[i];
  const char next = at(text, i + 1);
  switch (c) {
    case '&':
      return reference_matters(text, i + 1, 4);
    case '=':
      // A soft line break follows a line's last character, never a blank
      // (quoted-printable writes a trailing blank as "=20"), and may itself
      // be a string's escape.
      if (next == '\n' || (next == '\r' && at(text, i + 2) == '\n') ||
          decoders::escaped_break_at(text, i + 1) != 0) {
        return i > 0 && text[i - 1] != ' ' && text[i - 1] != '\t' && soft_break_may_end(text, i);
      }
      return is_upper_hex(next) && is_upper_hex(at(text, i + 2));
    default:
      return false;
  }
}

bool begins_escape(std::string_view text, std::size_t i) {
  const char next = at(text, i + 1);
  switch (text[i]) {
    case '\\':
    case '%':
      return escape_matters(text, i);
    case '=':
      return quoted_printable_escape_at(text, i) ||
             (soft_break_may_end(text, i) &&
              (next == '\n' || (next == '\r' && at(text, i + 2) == '\n') ||
               decoders::escaped_break_at(text, i + 1) != 0));
    case '&': {
      // A reference whose name undo_escape knows ("&y;" is none).
      std::string undone;
      return undo_any_escape(text, i, Reading{}, undone) != 0;
    }
    default:
      return false;
  }
}

bool is_point_escape(std::string_view text, std::size_t i, const Reading& reading) {
  const char next = at(text, i + 1);
  if (text[i] == '&') return next == '#';
  return text[i] == '\\' && (next == 'u' || (reading.css && css_escape_at(text, i)));
}

std::optional<std::uint32_t> numbered_point(std::string_view text, std::size_t i,
                                            const Reading& reading) {
  if (!is_point_escape(text, i, reading)) return std::nullopt;
  std::string point;
  Reading as_bytes = reading;
  as_bytes.bytes = true;
  if (undo_any_escape(text, i, as_bytes, point) == 0 || point.empty()) return std::nullopt;
  // One below 0x100 is its byte; one above, its UTF-8.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(point[k]) & 0xffu; };
  switch (point.size()) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
    case 3:
      return ((byte(0) & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) |
             (byte(3) & 0x3f);
  }
}

bool is_string_escape(std::string_view text, std::size_t i, const Reading& reading) {
  return text[i] == '\\' && !(reading.css && css_escape_at(text, i));
}

bool css_escape_at(std::string_view text, std::size_t i) {
  if (hex_value(at(text, i + 1)) < 0) return false;
  std::size_t before = 0;
  while (before < i && text[i - before - 1] == '\\') ++before;
  return before % 2 == 0;
}

bool looks_like_css_escape(std::string_view text, std::size_t i) {
  std::size_t digits = 0;
  while (digits < 6 && hex_value(at(text, i + 1 + digits)) >= 0) ++digits;
  if (digits == 0) return false;
  // A string's backspace or form feed before hex digits ("\fB", "\b0"),
  // read as CSS's, numbers a character no key text holds (U+000B,
  // U+000F, U+00B0 and up): it hides nothing, and taken for CSS it had a
  // body's string read as CSS where the text the string holds is not.
  if (text[i + 1] == 'b' || text[i + 1] == 'f') return false;
  const char after = at(text, i + 1 + digits);
  const bool blank = after == ' ' || after == '\t' || after == '\n' || after == '\r';
  // A backslash a string escaped stands before a C string's "\033" and
  // "\0" in every source text quoted as JSON: only the blank that ends
  // CSS's digits, or all six of them, tells CSS there.
  if (!css_escape_at(text, i)) return digits == 6 || blank;
  if (digits >= 2 || blank) return true;
  // One digit before the next escape: C's and Go's "\a", "\b", "\f" and
  // an octal digit's escape there ("\f\x00", "\0\x01", a string of a
  // file's bytes) are a string's, not CSS's.
  const char digit = text[i + 1];
  const bool string_escape = digit == 'a' || digit == 'b' || digit == 'f' || (digit >= '0' && digit <= '7');
  return after == '\\' && !string_escape;
}

namespace {

// Where `c` first stands in text[from, to), or `to`.
std::size_t find_in(std::string_view text, std::size_t from, std::size_t to, char c) {
  if (from >= to) return to;
  const void* hit = std::memchr(text.data() + from, c, to - from);
  return hit == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Quoted-printable's signs: an "=XX" escape, as it writes every '=' so,
// or a second soft break ending a line at its full width of 76. An '='
// ending a shorter line is base64's padding, which joins nothing.
bool reads_quoted_printable(std::string_view text, std::size_t from, std::size_t to) {
  // A line break as the text has it, or as a JSON string it stands in
  // writes it ("\\n"), where a body carries a mail's text: `at` is its
  // last byte.
  const auto escaped_break = [&](std::size_t k) {
    const std::size_t b = decoders::escaped_break_before(text, k + 1);
    return b != std::string_view::npos && b >= from && !decoders::escaped_return_at(text, b) &&
           !(b >= from + 1 && text[b - 1] == '\\');
  };
  std::size_t full_breaks = 0;
  for (std::size_t i = find_in(text, from, to, '='); i + 1 < to;
       i = find_in(text, i + 1, to, '=')) {
    if (i + 2 < to && quoted_printable_escape_at(text, i)) return true;
    const bool raw = text[i + 1] == '\n' || text[i + 1] == '\r';
    const bool in_string = decoders::escaped_break_at(text.substr(0, to), i + 1) != 0;
    if ((!raw && !in_string) || !soft_break_may_end(text, i)) continue;
    // Only the last 77 characters can hold the line's start for a full
    // width (a string's escape takes two bytes for one of them).
    const std::size_t reach = in_string ? 2 * 77 : 77;
    const std::size_t low = i > from + reach ? i - reach : from;
    std::size_t line = std::string_view::npos;
    for (std::size_t k = i; k > low; --k) {
      if (text[k - 1] == '\n' || (in_string && escaped_break(k - 1))) {
        line = k;
        break;
      }
    }
    if (line == std::string_view::npos && low != from) continue;
    if (line == std::string_view::npos) line = from;
    std::size_t width = i - line;
    if (in_string) {
      for (std::size_t k = line; k < i; ++k) {
        if (text[k] == '\\') {
          // "\u000a" stands for one character as "\n" does.
          const bool point = at(text, k + 1) == 'u';
          width -= point ? std::min<std::size_t>(width, 5) : 1;
          k += point ? 5 : 1;
        }
      }
    }
    if (width >= 70 && width <= 76 && ++full_breaks >= 2) return true;
  }
  return false;
}

// Whether a word of text[from, to) (a stretch without blanks, as an
// encoder writes a value) holds both a percent escape and a '+'. Each
// word is looked at once, from a percent escape in it.
bool a_word_reads_two_ways(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t looked = from;  // where the words looked at end
  for (std::size_t p = find_in(text, from, to, '%'); p < to; p = find_in(text, p + 1, to, '%')) {
    if (p < looked || hex_value(at(text, p + 1)) < 0 || hex_value(at(text, p + 2)) < 0) continue;
    std::size_t begin = p;
    while (begin > looked && !is_blank(text[begin - 1])) --begin;
    std::size_t end = p + 1;
    while (end < to && !is_blank(text[end])) ++end;
    if (find_in(text, begin, end, '+') < end) return true;
    looked = end;
  }
  return false;
}

// Whether a backslash in text[from, to) that is no second one of a pair
// begins what looks like CSS's escape of a code point (looks_like_css_escape,
// as the scan tells the escapes it reads a stretch for): a C string's "\8x"
// or "\0" is none, and read as CSS it would take the backslashes out of
// whatever stands beside them. Only a backslash before a hex digit is
// looked at, and back along the backslashes before it: a string escaped
// twice is a backslash every few bytes, each before a quote or another
// backslash.
bool holds_css_escape(std::string_view text, std::size_t from, std::size_t to) {
  const auto opens = [&](std::size_t i) {
    std::size_t before = 0;
    while (i - before > from && text[i - before - 1] == '\\') ++before;
    return before % 2 == 0;
  };
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i a = _mm_set1_epi8('a');
  const __m128i five = _mm_set1_epi8(5);
  const __m128i none = _mm_setzero_si128();
  for (; i + 16 <= to && i + 17 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 1));
    const __m128i digit = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(after, zero), nine), none);
    const __m128i letter = _mm_cmpeq_epi8(
        _mm_subs_epu8(_mm_sub_epi8(_mm_or_si128(after, lower), a), five), none);
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(v, slash), _mm_or_si128(digit, letter))));
    for (; hits != 0; hits &= hits - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(hits));
      if (opens(at) && looks_like_css_escape(text, at)) return true;
    }
  }
#endif
  for (; i < to; ++i) {
    if (text[i] == '\\' && hex_value(at(text, i + 1)) >= 0 && opens(i) &&
        looks_like_css_escape(text, i)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Whether text[from, to) holds a percent escape ("%2D") or a character
// reference that is undone, as the undoer tells them.
bool holds_percent_escape_or_entity(std::string_view text, std::size_t from, std::size_t to) {
  std::string scratch;
  for (const char sign : {'%', '&'}) {
    for (std::size_t i = find_in(text, from, to, sign); i < to;
         i = find_in(text, i + 1, to, sign)) {
      scratch.clear();
      if (undo_any_escape(text, i, Reading{}, scratch) != 0) return true;
    }
  }
  return false;
}

std::vector<std::pair<std::size_t, std::size_t>> backslashes_kept_windows(std::string_view text,
                                                                          std::size_t from,
                                                                          std::size_t to,
                                                                          std::size_t reach) {
  std::vector<std::pair<std::size_t, std::size_t>> windows;
  // Asked first: a body's strings escaped twice hold a backslash every few
  // bytes, and few of them a percent escape.
  if (!holds_percent_escape_or_entity(text, from, to)) return windows;
  for (std::size_t i = find_in(text, from, to, '\\'); i + 2 < to;
       i = find_in(text, i + 1, to, '\\')) {
    std::size_t run = 1;
    while (i + run < to && text[i + run] == '\\') ++run;
    const char after = i + run < to ? text[i + run] : '\0';
    if (run % 2 == 0 &&
        (after == 'x' || after == 'u' || after == 'U' || (after >= '0' && after <= '7'))) {
      const std::size_t pair = i + run - 2;
      const std::size_t begin = pair > from + reach ? pair - reach : from;
      const std::size_t end = std::min(to, pair + reach);
      if (!windows.empty() && begin <= windows.back().second) {
        windows.back().second = end;
      } else {
        windows.emplace_back(begin, end);
      }
    }
    i += run - 1;
  }
  std::erase_if(windows, [&](const auto& window) {
    return !holds_percent_escape_or_entity(text, window.first, window.second);
  });
  return windows;
}

Readings readings_of(std::string_view text, std::size_t from, std::size_t to) {
  // Each sign is sought on its own, at memchr's speed: a stretch is some
  // 16 KB of key text and prose about an escape, which holds few of them,
  // and a look at every byte cost the key check a tenth of its time there.
  const bool plus = find_in(text, from, to, '+') < to;
  const bool percent = find_in(text, from, to, '%') < to;
  const bool space = find_in(text, from, to, ' ') < to;
  Readings readings;
  Reading first;
  // One "=XX" was taken for quoted-printable, as was a second soft break.
  first.quoted_printable = reads_quoted_printable(text, from, to);
  // A text of percent escapes and '+' with no space in it was taken for
  // form encoding, which writes a space as '+' and base64's '+' as "%2B".
  first.form = plus && percent && !space;
  readings.each[readings.count++] = first;
  if (first.form || (plus && percent && a_word_reads_two_ways(text, from, to))) {
    Reading other = first;
    other.form = !first.form;
    readings.each[readings.count++] = other;
  }
  if (holds_css_escape(text, from, to)) {
    Reading other = first;
    other.css = true;
    readings.each[readings.count++] = other;
  }
  return readings;
}

}  // namespace qx::types::escapes
