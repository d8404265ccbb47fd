/*
 * Checks, repairs, trims, splits, cuts, re-cases and quotes UTF-8 text. Scanning functions share
 * one strict decoder that returns length zero for a malformed sequence, and each caller then
 * stops, skips the byte, copies it or replaces it. The two Unicode case mappers step with utf8proc
 * instead and copy malformed bytes unchanged. Returned string views, alone or in vectors, point
 * into the caller's text, which must outlive them.
 */
#include "mcp-types/text/unicode_text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qx::types {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;  // 0 when the bytes are not a well-formed sequence
};

// Needs `i` below the size of the text, since the first byte is read without a check.
Decoded decode_at(std::string_view s, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return {0, 0};
  }
  if (i + len > s.size()) return {0, 0};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong =
      (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  // Surrogates are refused although their bit pattern is regular: ED A0 80 decodes to 0xD800 and
  // yields length 0.
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// Length of the White_Space sequence that ends at byte `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) noexcept {
  std::size_t start = end;
  // Looks back for the byte that starts the last sequence. Four bytes are the longest UTF-8 form,
  // so a long run of stray continuation bytes is not scanned to its beginning.
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    const auto b = static_cast<unsigned char>(s[end - back]);
    if ((b & 0xC0) != 0x80) {
      start = end - back;
      break;
    }
  }
  if (start == end) return 0;
  const Decoded d = decode_at(s, start);
  // The decoded length must fill the whole gap up to `end`. For E3 80 80 the start is found three
  // bytes back and the length is 3, so U+3000 is accepted; a space followed by a stray 80 has
  // length 1 against a gap of 2 and is not.
  if (d.len != end - start || !is_unicode_white_space(d.cp)) return 0;
  return d.len;
}

}  // namespace

bool is_unicode_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space_start(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (d.len == 0 || !is_unicode_white_space(d.cp)) break;
    begin += d.len;
  }
  return text.substr(begin);
}

std::string_view trim_white_space(std::string_view text) noexcept {
  return trim_white_space_end(trim_white_space_start(text));
}

Utf8Char decode_utf8_at(std::string_view text, std::size_t i) noexcept {
  const Decoded d = decode_at(text, i);
  return {d.cp, d.len};
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  // Branch-free, so that long texts fold in vector lanes.
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // The difference is narrowed to an unsigned byte, so one comparison covers both ends of the
    // range. 'C' gives 2 and gains the 0x20 bit; '@' wraps to 255 and stays, as do the bytes of
    // multi-byte characters.
    c = static_cast<char>(b | (static_cast<unsigned char>(b - 'A') < 26 ? 0x20 : 0));
  }
  return out;
}

std::size_t count_scalar_values(std::string_view utf8) noexcept {
  std::size_t n = 0;
  for (const char c : utf8) {
    // Counts the bytes that are not continuation bytes, one for each character of valid text.
    // Malformed text is not detected, only counted by the same rule.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string take_first_chars(std::string_view utf8, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; end < utf8.size(); ++end) {
    // Continuation bytes are passed over before the count is tested, so the last character taken
    // keeps all its bytes. For "é1" and a count of 1, the loop stops at index 2, after both bytes
    // of the first character.
    if ((static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) continue;
    if (taken == count) break;
    ++taken;
  }
  return std::string(utf8.substr(0, end));
}

// Rounds up to a whole character, so the result can be longer than `limit`: "a€" with a limit of 2
// comes back whole, 4 bytes long.
std::string_view prefix_before_byte(std::string_view utf8, std::size_t limit) {
  if (utf8.size() <= limit) return utf8;
  std::size_t end = limit;
  // Continuation bytes (10xxxxxx) belong to the character that started
  // before them.
  while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
  return utf8.substr(0, end);
}

// Rounds down instead: "a€" with a limit of 2 gives "a". The early return keeps the read at
// `limit` inside the text.
std::string_view prefix_within_bytes(std::string_view utf8, std::size_t limit) {
  if (utf8.size() <= limit) return utf8;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

// Turns each run of white space into one blank and stops after `n` output characters. A blank is
// only noted when seen and written before the next visible character, so leading and trailing
// white space leave nothing behind.
std::string collapse_whitespace_prefix(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t chars = 0;
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size() && chars < n;) {
    const Decoded d = decode_at(text, i);
    // A malformed byte is copied as it stands and counts as one character.
    const std::size_t len = d.len == 0 ? 1 : d.len;
    if (d.len != 0 && is_unicode_white_space(d.cp)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) {
        out.push_back(' ');
        pending_blank = false;
        // The blank itself may take the last place: "a  b" with `n` 2 gives "a ", ending in the
        // blank.
        if (++chars == n) break;
      }
      out.append(text.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return out;
}

bool valid_utf8(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    // Eight ASCII bytes at a time: most checkout text is ASCII.
    std::uint64_t word = 0;
    while (i + sizeof word <= text.size()) {
      // Copied instead of read through a cast pointer, because the text may start at any
      // alignment.
      std::memcpy(&word, text.data() + i, sizeof word);
      // A set top bit in any of the eight bytes marks non-ASCII, whatever the byte order. `i`
      // stays at the start of the word, and the steps below move on from there.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += sizeof word;
    }
    if (i == text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode_at(text, i);
    if (d.len == 0) return false;
    i += d.len;
  }
  return true;
}

// Bit k of `high` stands for `block[k]` and is set where that byte is 0x80 or above, in a block of
// 16. `judged` carries over between calls as the end of what has been validated. A run at bytes 14
// to 17 moves it to 18, so the call for the next block starts with 2 bytes done and masks off its
// two lowest bits.
bool utf8_runs_in_block_valid(const char* block, unsigned high, const char*& judged,
                              const char* end) noexcept {
  for (;;) {
    const std::ptrdiff_t done = judged - block;
    // Also keeps the shift below under the width of `high`.
    if (done >= 16) return true;
    if (done > 0) high &= ~0U << done;
    // Must come before the bit scan, whose result is undefined for zero.
    if (high == 0) return true;
    const char* first = block + __builtin_ctz(high);
    // The run is followed past the block, up to `end`, so that a character lying across two blocks
    // is judged whole. Runs can be judged one by one because no multi-byte sequence contains an
    // ASCII byte.
    const char* last = first;
    while (last < end && static_cast<unsigned char>(*last) >= 0x80) ++last;
    if (!valid_utf8(std::string_view(first, static_cast<std::size_t>(last - first)))) {
      return false;
    }
    judged = last;
  }
}

std::string utf8_lossy(std::string_view text) {
  // Nearly every text is valid, and that check runs a word at a time.
  if (valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (d.len == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(text.substr(i, d.len));
      i += d.len;
    }
  }
  return out;
}

bool has_control_character(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    if (c.length == 0) {
      // A malformed byte is tested by its own value instead of being passed over.
      if (is_control_code_point(static_cast<unsigned char>(text[i]))) return true;
      ++i;
      continue;
    }
    if (is_control_code_point(c.code_point)) return true;
    i += c.length;
  }
  return false;
}

namespace {

void append_code_point(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_cased_letter(utf8proc_int32_t cp) {
  const auto category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
         category == UTF8PROC_CATEGORY_LT;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  // The character before the current one, or -1 at the start and after a malformed byte. The sigma
  // rule below depends on it.
  utf8proc_int32_t previous = -1;
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(bytes, left, &cp);
    if (n <= 0) {
      // Not UTF-8: kept byte for byte (JSON texts never get here).
      out.push_back(static_cast<char>(*bytes));
      ++bytes;
      --left;
      previous = -1;
      continue;
    }
    if (cp == 0x130) {
      // Capital I with dot above keeps its dot as a combining mark.
      append_code_point(out, 'i');
      // The two bytes of U+0130 become three here, so the output can outgrow the reserved size.
      append_code_point(out, 0x307);
    } else if (cp == 0x3A3) {
      // Capital sigma ends a word as the final form.
      utf8proc_int32_t next = -1;
      // `next` stays -1 at the end of the text, which counts as no letter following.
      if (left > n) utf8proc_iterate(bytes + n, left - n, &next);
      // Final means a cased letter before and none after: the last sigma of "ΟΔΟΣ" becomes ς,
      // while a sigma standing alone becomes σ. Only the direct neighbours are looked at.
      const bool final_form =
          previous >= 0 && is_cased_letter(previous) && !(next >= 0 && is_cased_letter(next));
      append_code_point(out, final_form ? 0x3C2 : 0x3C3);
    } else {
      append_code_point(out, utf8proc_tolower(cp));
    }
    previous = cp;
    bytes += n;
    left -= n;
  }
  return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  // The value npos means that the scan is between words.
  std::size_t word_start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char ch = decode_utf8_at(text, i);
    // A malformed byte is not blank, so it belongs to the word around it.
    const bool blank = ch.length != 0 && is_unicode_white_space(ch.code_point);
    if (blank && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!blank && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += ch.length == 0 ? 1 : ch.length;
  }
  // A word that runs to the end of the text has no blank after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

bool has_white_space(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8_at(text, i);
    if (ch.length == 0) {
      ++i;
      continue;
    }
    if (is_unicode_white_space(ch.code_point)) return true;
    i += ch.length;
  }
  return false;
}

bool has_ascii_digit(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_ascii_letter(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// An empty needle is found in any text, while an empty list of needles gives false.
bool contains_any(std::string_view text, std::span<const std::string_view> needles) noexcept {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

namespace {

// The unconditional one-to-many upper-case mappings of the Latin script
// (the one-to-one ones come from the character database).
std::string_view special_uppercase(utf8proc_int32_t cp) {
  switch (cp) {
    case 0xDF:
      return "SS";
    case 0x149:
      return "\u02BCN";
    case 0x1F0:
      return "J\u030C";
    case 0x1E96:
      return "H\u0331";
    case 0x1E97:
      return "T\u0308";
    case 0x1E98:
      return "W\u030A";
    case 0x1E99:
      return "Y\u030A";
    case 0x1E9A:
      return "A\u02BE";
    case 0xFB00:
      return "FF";
    case 0xFB01:
      return "FI";
    case 0xFB02:
      return "FL";
    case 0xFB03:
      return "FFI";
    case 0xFB04:
      return "FFL";
    case 0xFB05:
      return "ST";
    case 0xFB06:
      return "ST";
    // The empty view tells the caller to use the one-to-one mapping.
    default:
      return {};
  }
}

}  // namespace

bool is_unicode_uppercase(char32_t c) noexcept {
  // The range test comes first, so a value too large for the signed type is never cast or looked
  // up.
  return c < 0x110000 && utf8proc_isupper(static_cast<utf8proc_int32_t>(c)) != 0;
}

bool is_unicode_lowercase(char32_t c) noexcept {
  return c < 0x110000 && utf8proc_islower(static_cast<utf8proc_int32_t>(c)) != 0;
}

std::string unicode_uppercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(bytes, left, &cp);
    if (n <= 0) {
      out.push_back(static_cast<char>(*bytes));
      ++bytes;
      --left;
      continue;
    }
    // Asked before the one-to-one mapping, which can return just one code point: "straße" has to
    // grow to "STRASSE".
    const std::string_view special = special_uppercase(cp);
    if (!special.empty()) {
      out += special;
    } else {
      append_code_point(out, utf8proc_toupper(cp));
    }
    bytes += n;
    left -= n;
  }
  return out;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A line feed ends a line and does not open another: "a\r\nb\n" gives "a" and "b", and an empty
  // text gives no lines. When no line feed is left, `start` ends up past the size, which stops the
  // loop.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Removes a single carriage return; others before it stay in the line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

namespace {

// Code points shown escaped in the quoted form: everything outside the
// printable categories, and the marks that would otherwise merge with the
// quote or the escape before them.
bool quoted_form_escapes(char32_t c) noexcept {
  // The plain space is in category Zs like the other spaces escaped below, so it has to be let
  // through first.
  if (c == U' ') return false;
  const auto cp = static_cast<utf8proc_int32_t>(c);
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    case UTF8PROC_CATEGORY_SK:
      // Emoji skin-tone modifiers extend a grapheme but are symbols of their own.
      return false;
    default:
      return utf8proc_get_property(cp)->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
  }
}

void quoted_form_append_hex(std::string& out, char32_t c) {
  static constexpr char kQuotedHex[] = "0123456789abcdef";
  char digits[8];
  std::size_t n = 0;
  do {
    digits[n++] = kQuotedHex[c & 0xF];
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('}');
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    switch (ch) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default:
        break;
    }
    const Decoded d = decode_at(text, i);
    if (d.len == 0) {
      // Malformed bytes go out unchanged, so the quoted form is valid UTF-8 only if the input was.
      out.push_back(ch);
      ++i;
      continue;
    }
    if (quoted_form_escapes(d.cp)) {
      quoted_form_append_hex(out, d.cp);
    } else {
      out.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  out.push_back('"');
}

std::string quoted_text(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

// Keeps an absent text apart from an empty one: the first gives None, the second Some("").
void append_optional_form(std::string& out, const std::optional<std::string_view>& text) {
  if (!text) {
    out += "None";
    return;
  }
  out += "Some(";
  append_quoted(out, *text);
  out += ')';
}

}  // namespace qx::types
