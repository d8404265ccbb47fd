/*
 * Maps short item codes to numeric kinds, by a switch for single letters and a table scan for the
 * rest.
 */
#include "mcp-types/service/context_items.hpp"

namespace qx::types {

int classify_item_code(std::string_view code) noexcept {
  if (code.size() == 1) {
    switch (code[0]) {
      case 'P':
      case 'W':
        return 0;
      case 'L':
        return 1;
      case 'D':
        return 2;
      case 'M':
      case 'T':
        return 3;
      case 'N':
        return 4;
      case 'C':
        return 5;
      case 'F':
        return 6;
      case 'G':
        return 7;
      case 'I':
        return 8;
      default:
        return ITEM_KIND_UNKNOWN;
    }
  }
  struct Pair {
    std::string_view code;
    int kind;
  };
  static constexpr Pair kTwoLetter[] = {
      {"TS", 9},  {"WN", 10}, {"SY", 11}, {"PK", 12}, {"SR", 13},
      {"VC", 14}, {"PR", 15}, {"SK", 16}, {"TN", 17},
  };
  // Whole codes are compared, so "ts", "TSX" and the empty code match nothing and fall through to
  // the unknown kind.
  for (const auto& p : kTwoLetter) {
    if (p.code == code) return p.kind;
  }
  return ITEM_KIND_UNKNOWN;
}

}  // namespace qx::types
