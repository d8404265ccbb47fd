/*
 * Shortens input for error texts and escapes it for log lines, keeping well-formed multi-byte
 * characters whole in both.
 */
#include "mcp-types/text/echoed_input.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {

namespace {

bool escaped_in_logs(char32_t c) {
  return is_control_code_point(c) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string cut_echoed_input(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // `text[cut]` is the first byte left out; while it is a continuation byte, the cut would split a
  // character. With a limit of 4, "abc€" steps back from 4 to 3 and gives "abc…". The ellipsis
  // comes on top of the limit, adding three bytes.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\u2026";
  return out;
}

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8_at(text, i);
    // Only one byte is consumed, so decoding resumes at the very next byte and a good character
    // there is kept.
    if (c.length == 0) {
      out += fmt::format("\\x{:02x}", byte);
      ++i;
      continue;
    }
    if (!escaped_in_logs(c.code_point)) {
      out.append(text.substr(i, c.length));
    } else if (c.code_point == '\n') {
      out += "\\n";
    } else if (c.code_point == '\r') {
      out += "\\r";
    } else if (c.code_point == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c.code_point));
    }
    i += c.length;
  }
  return out;
}

}  // namespace qx::types
