#include "mcp-types/files/text_decoders.hpp"

#include <vector>

#include "mcp-types/files/decoders/numeric_notations.hpp"
#include "mcp-types/files/decoders/radix_encodings.hpp"

namespace qx::types::decoders {

std::span<const Decoder> text_decoders() {
  // UTF-16 first: what it narrows is text the other rows read in turn.
  static const std::vector<Decoder> table = [] {
    std::vector<Decoder> rows;
    for (const Decoder& row : radix_encoding_decoders()) {
      if (row.in_binary) rows.push_back(row);
    }
    for (const Decoder& row : numeric_notation_decoders()) rows.push_back(row);
    for (const Decoder& row : radix_encoding_decoders()) {
      if (!row.in_binary) rows.push_back(row);
    }
    return rows;
  }();
  return table;
}

}  // namespace qx::types::decoders
