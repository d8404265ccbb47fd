// Small text helpers shared across components.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::types {

bool valid_utf8(std::string_view text);
// Invalid byte sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);
// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_white_space(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace qx::types
