/*
 * Converts UUID text to 16 bytes and back, and makes random ids. Parsing picks a form by the
 * length and the wrapper of the text, and each form ends in the same loop over 32 hex digits. Only
 * when that fails is the text scanned a second time to word the reason, so valid input never pays
 * for the diagnosis.
 */
#include "mcp-types/digest/uuid.hpp"

#include <cstdio>
#include <cstdlib>

#include "mcp-types/digest/digest.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {
namespace {

// Needs at least 32 characters, since it indexes without a check; callers make sure of that. Each
// pair of digits makes one byte: "a7" gives 10 * 16 + 7 = 167. On failure `out` may be partly
// written.
bool parse_simple(std::string_view s, Uuid& out) {
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_digit_value(s[2 * i]);
    const int lo = hex_digit_value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

bool parse_hyphenated(std::string_view s, Uuid& out) {
  // The size is tested first, so that the four fixed positions can be indexed.
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::string digits;
  digits.reserve(32);
  for (char c : s) {
    if (c != '-') digits.push_back(c);
  }
  // A fifth hyphen elsewhere leaves fewer than 32 digits, which the loop would read past.
  return digits.size() == 32 && parse_simple(digits, out);
}

constexpr std::string_view kUrn = "urn:uuid:";

// Why the text failed, found the way a reader would look at it: the first
// bad character, then the shape of the hyphen groups.
std::string reason(std::string_view input) {
  std::string_view body = input;
  // Added back so that positions count from 1 in the whole input: the first character inside
  // braces is at 2.
  std::size_t offset = 0;
  bool simple = true;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.starts_with(kUrn)) {
    body = input.substr(kUrn.size());
    offset = kUrn.size();
    simple = false;
  }
  std::size_t hyphens = 0;
  std::size_t bounds[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      // A whole multi-byte character is shown.
      std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      return "invalid character: found `" + std::string(body.substr(i, len)) + "` at " +
             std::to_string(i + offset + 1);
    }
    if (c == '-') {
      // Further hyphens are counted but not stored, as the array holds four.
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hex_digit_value(static_cast<char>(c)) < 0) {
      return "invalid character: found `" + std::string(1, static_cast<char>(c)) + "` at " +
             std::to_string(i + offset + 1);
    }
  }
  // A braced or URN text without hyphens goes on to the group count instead, and reports 1 group
  // found.
  if (hyphens == 0 && simple) {
    return "invalid length: expected length 32 for simple format, found " +
           std::to_string(input.size());
  }
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  static constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
  std::size_t start = 0;
  for (std::size_t g = 0; g < 4; ++g) {
    // For "12345678-123-..." the second hyphen is at 12 and the group starts at 9, so group 1 has
    // length 3.
    const std::size_t len = bounds[g] - start;
    if (len != kLengths[g]) {
      return "invalid group length in group " + std::to_string(g) + ": expected " +
             std::to_string(kLengths[g]) + ", found " + std::to_string(len);
    }
    start = bounds[g] + 1;
  }
  // With the other groups right and every digit valid, only the last length can have made the
  // parse fail.
  return "invalid group length in group 4: expected 12, found " +
         std::to_string(body.size() - start);
}

}  // namespace

qx::Result<Uuid, std::string> Uuid::parse(std::string_view text) {
  Uuid out;
  bool ok = false;
  if (text.size() == 32) {
    ok = parse_simple(text, out);
  } else if (text.size() == 36) {
    ok = parse_hyphenated(text, out);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    ok = parse_hyphenated(text.substr(1, 36), out);
  } else if (text.size() == 45 && text.starts_with(kUrn)) {
    ok = parse_hyphenated(text.substr(9), out);
  }
  if (ok) return out;
  return qx::err(reason(text));
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  // Filled with hyphens beforehand, so skipping a position before bytes 4, 6, 8 and 10 leaves one
  // at 8, 13, 18 and 23.
  std::string out(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
    out[at++] = kHex[bytes[i] >> 4];
    out[at++] = kHex[bytes[i] & 15];
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

Uuid Uuid::new_v4() {
  Uuid id;
  if (!random_bytes(id.bytes.data(), id.bytes.size())) {
    // A predictable id would be worse than none.
    std::fputs("fatal: the kernel's random generator failed\n", stderr);
    std::abort();
  }
  // The high four bits become the version, 4 (0xAB turns into 0x4B), and the top two bits of byte
  // 8 the variant, binary 10; the other 122 bits stay random.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::optional<Uuid> Uuid::parse_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace qx::types
