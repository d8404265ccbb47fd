#include "mcp-types/text/unicode_alphanumeric.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

namespace qx::types {
namespace {

// The packaged library is older than the table's Unicode 16.0, so the check
// runs one way for each side: letters and numbers it knows must be in the
// table, and punctuation, separators, controls and most symbols out of it.
TEST(UnicodeAlphanumeric, AgreesWithTheGeneralCategories) {
  int letters_or_numbers = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_ND:
      case UTF8PROC_CATEGORY_NL:
      case UTF8PROC_CATEGORY_NO:
        ++letters_or_numbers;
        ASSERT_TRUE(is_unicode_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
        break;
      case UTF8PROC_CATEGORY_PC:
      case UTF8PROC_CATEGORY_PD:
      case UTF8PROC_CATEGORY_PS:
      case UTF8PROC_CATEGORY_PE:
      case UTF8PROC_CATEGORY_PI:
      case UTF8PROC_CATEGORY_PF:
      case UTF8PROC_CATEGORY_PO:
      case UTF8PROC_CATEGORY_SM:
      case UTF8PROC_CATEGORY_SC:
      case UTF8PROC_CATEGORY_SK:
      case UTF8PROC_CATEGORY_ZS:
      case UTF8PROC_CATEGORY_ZL:
      case UTF8PROC_CATEGORY_ZP:
      case UTF8PROC_CATEGORY_CC:
      case UTF8PROC_CATEGORY_CF:
      case UTF8PROC_CATEGORY_CS:
      case UTF8PROC_CATEGORY_CO:
        ASSERT_FALSE(is_unicode_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
        break;
      default:  // marks and other symbols: only some are alphabetic
        break;
    }
  }
  EXPECT_GT(letters_or_numbers, 130000);
}

TEST(UnicodeAlphanumeric, AlphabeticMarksAndSymbols) {
  // Vowel signs and the circled letters carry Other_Alphabetic; a combining
  // accent, a plain symbol and an emoji do not.
  for (char32_t c : {U'\u093F', U'\u0902', U'\u24B6', U'\u05B0', U'\u3007'}) {
    EXPECT_TRUE(is_unicode_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'\u0301', U'\u0307', U'\u00A9', U'\U0001F680', U'_', char32_t{0x110000}}) {
    EXPECT_FALSE(is_unicode_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace qx::types
