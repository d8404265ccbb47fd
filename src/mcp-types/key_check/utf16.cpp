#include "mcp-types/key_check/utf16.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::types::utf16 {

namespace {

// Whether the bytes are all ASCII, eight at a time.
bool all_ascii(std::string_view bytes) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ull) == 0;
}

bool utf16_text_units(std::string_view sample, std::size_t low) {
  std::size_t units = 0;
  for (std::size_t i = 0; i + 1 < sample.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(sample[i + low]);
    const auto hi = static_cast<unsigned char>(sample[i + 1 - low]);
    const unsigned unit = lo | (hi << 8);
    if (unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r') return false;
    if (unit >= 0xfffe) return false;
    if (unit >= 0xd800 && unit < 0xdc00) {
      if (i + 3 >= sample.size()) break;
      const unsigned next = static_cast<unsigned char>(sample[i + 2 + low]) |
                            (static_cast<unsigned char>(sample[i + 3 - low]) << 8);
      if (next < 0xdc00 || next >= 0xe000) return false;
      i += 2;
    } else if (unit >= 0xdc00 && unit < 0xe000) {
      return false;
    }
    ++units;
  }
  return units >= 16;
}

// Whether every unit of four in the sample is a character of text, its
// low byte at `low` (0 little-endian, 3 big-endian).
bool utf32_text_units(std::string_view sample, std::size_t low) {
  std::size_t units = 0;
  for (std::size_t i = 0; i + 3 < sample.size(); i += 4, ++units) {
    std::uint32_t point = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t at = low == 0 ? i + 3 - k : i + k;
      point = point << 8 | static_cast<unsigned char>(sample[at]);
    }
    if (point < 0x20 && point != '\t' && point != '\n' && point != '\r') return false;
    if (point > 0x10ffff || (point >= 0xd800 && point < 0xe000) || point == 0xfffe ||
        point == 0xffff) {
      return false;
    }
  }
  return units >= 16;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (more == 9) return false;
    if (i + more >= bytes.size()) return true;  // a character cut by the sample's end
    for (std::size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

// Which byte of each pair may be the low one (0 or 1), none where the bytes
// are no UTF-16 text; or of each unit of four (0 or 3, `unit` then 4)
// where they are UTF-32. `skip`: the mark's bytes. Text of a script
// without spaces in a pair's high byte may read as text in either order:
// both are judged then.
std::vector<std::size_t> text_orders(std::string_view bytes, std::size_t& skip, std::size_t& unit,
                                     bool reference = false) {
  skip = 0;
  unit = 2;
  // UTF-32's marks first: little-endian's begins as UTF-16's does.
  const auto marked = [&](const char(&mark)[5]) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), mark, 4) == 0;
  };
  if (marked("\xff\xfe\0\0") || marked("\0\0\xfe\xff")) {
    skip = unit = 4;
    return {bytes[0] == '\0' ? std::size_t{3} : std::size_t{0}};
  }
  if (bytes.starts_with("\xff\xfe")) {
    skip = 2;
    return {0};
  }
  if (bytes.starts_with("\xfe\xff")) {
    skip = 2;
    return {1};
  }
  const std::string_view sample = bytes.substr(0, 1024);
  if (sample.size() < 32) return {};
  // Text in one byte a character (ASCII, UTF-8), as nearly every file is,
  // is told in one look.
  const bool zeros = std::memchr(sample.data(), 0, sample.size()) != nullptr;
  if (!reference && !zeros && all_ascii(sample)) return {};
  // Every character of UTF-32 holds a zero byte: text without one is none.
  if (zeros || reference) {
    for (const std::size_t low : {std::size_t{0}, std::size_t{3}}) {
      if (utf32_text_units(sample.substr(0, sample.size() / 4 * 4), low)) {
        unit = 4;
        return {low};
      }
    }
  }
  std::size_t zero[2] = {0, 0};
  for (std::size_t i = 0; i + 1 < sample.size(); i += 2) {
    zero[0] += sample[i] == '\0';
    zero[1] += sample[i + 1] == '\0';
  }
  const std::size_t pairs = sample.size() / 2;
  if (zero[1] * 8 >= pairs && zero[0] * 32 <= pairs) return {0};
  if (zero[0] * 8 >= pairs && zero[1] * 32 <= pairs) return {1};
  if (is_utf8(sample)) return {};
  std::vector<std::size_t> orders;
  for (std::size_t low : {0, 1}) {
    if (utf16_text_units(sample, low)) orders.push_back(low);
  }
  return orders;
}

}  // namespace

std::vector<View> as_bytes(std::string_view bytes, bool reference) {
  std::size_t skip = 0;
  std::size_t unit = 2;
  std::vector<View> views;
  for (const std::size_t low : text_orders(bytes, skip, unit, reference)) {
    View view{{}, unit};
    view.text.reserve(bytes.size() / unit);
    for (std::size_t i = skip; i + unit <= bytes.size(); i += unit) {
      // The low byte's, where every other byte of the unit is zero.
      bool ascii = static_cast<unsigned char>(bytes[i + low]) < 0x80;
      for (std::size_t k = 0; k < unit && ascii; ++k) ascii = k == low || bytes[i + k] == '\0';
      view.text.push_back(ascii ? bytes[i + low] : '\x80');
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace qx::types::utf16
