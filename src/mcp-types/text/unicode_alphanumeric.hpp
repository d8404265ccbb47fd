// Letters and digits in the Unicode sense: the Alphabetic property (letters,
// letter numbers and the marks that spell words, such as Indic vowel signs)
// and the number categories Nd, Nl and No. Unicode 16.0 tables, the version
// of the tokenizer's character classes.
#pragma once

#include <cstdint>

namespace qx::types {

namespace alphanumeric_table {
extern const std::uint8_t kStage1[0x1100];
extern const std::uint8_t kStage2[];
}  // namespace alphanumeric_table

constexpr bool is_ascii_alphanumeric(char32_t c) noexcept {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

inline bool is_unicode_alphanumeric(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_alphanumeric(c);
  if (c >= 0x110000) return false;
  const unsigned row = alphanumeric_table::kStage1[c >> 8];
  const unsigned byte = alphanumeric_table::kStage2[row * 32u + ((c & 0xFFu) >> 3)];
  return ((byte >> (c & 7u)) & 1u) != 0;
}

}  // namespace qx::types
