// Character classes of the o200k pre-tokenizer for every code point, from
// Unicode 16.0 (newer than the tables of the packaged regex and Unicode
// libraries). Two-stage table: 256-code-point blocks, shared when equal.
#pragma once

#include <cstdint>

namespace qx::tools {

enum class O200kClass : std::uint8_t {
  kOther = 0,
  kUpper = 1,    // Lu, Lt
  kLower = 2,    // Ll
  kLetter = 3,   // Lm, Lo: both the upper and the lower letter runs take them
  kMark = 4,     // M: like kLetter in runs, but not a letter
  kNumber = 5,   // N
  kSpace = 6,    // White_Space other than CR and LF (U+0085 in, U+FEFF out)
  kNewline = 7,  // CR, LF
};

namespace o200k_tables {
extern const std::uint8_t kStage1[0x1100];
extern const std::uint8_t kStage2[];
}  // namespace o200k_tables

inline O200kClass o200k_class_of(char32_t cp) {
  if (cp >= 0x110000) return O200kClass::kOther;
  return static_cast<O200kClass>(
      o200k_tables::kStage2[o200k_tables::kStage1[cp >> 8] * 256u + (cp & 0xFFu)]);
}

}  // namespace qx::tools
