// A hex digit's value by its byte, -1 for any other byte: the rows that
// read hex (byte lists, dumps, hex text, hex records) look each digit up
// here, one load a byte.
#pragma once

#include <array>
#include <cstddef>

namespace qx::types::decoders {

inline constexpr std::array<signed char, 256> kHexValues = [] {
  std::array<signed char, 256> table{};
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
    table[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<signed char>(c - 'a' + 10);
  }
  return table;
}();

}  // namespace qx::types::decoders
