#include "mcp-types/key_check/decoders/row.hpp"

#include <optional>
#include <vector>

#include "mcp-types/key_check/decoders/base32.hpp"
#include "mcp-types/key_check/decoders/base64url.hpp"
#include "mcp-types/key_check/decoders/base85.hpp"
#include "mcp-types/key_check/decoders/encoded_words.hpp"
#include "mcp-types/key_check/decoders/numeric_notations.hpp"
#include "mcp-types/key_check/decoders/record_formats.hpp"
#include "mcp-types/key_check/decoders/utf16_text.hpp"
#include "mcp-types/key_check/decoders/uuencode.hpp"

namespace qx::types::decoders {

std::span<const Decoder> text_decoders() {
  // UTF-16 first: what it narrows is text the other rows read in turn.
  // Base64's row (base64.hpp) is none of these: the scan asks it on its
  // own, before it undoes a layer's escapes (the budget is spent in that
  // order), in binary layers too, and not in a string's views, which these
  // rows read again.
  static const std::vector<Decoder> table = [] {
    std::vector<Decoder> rows{utf16_text_decoder()};
    for (const Decoder& row : numeric_notation_decoders()) rows.push_back(row);
    for (const Decoder& row : record_format_decoders()) rows.push_back(row);
    for (const Decoder* row : {&base32_decoder(), &base85_decoder(), &uuencode_decoder(),
                               &encoded_word_decoder(), &base64url_decoder()}) {
      rows.push_back(*row);
    }
    return rows;
  }();
  return table;
}

void find_all(std::string_view layer, bool binary, Sink& sink, bool with_binary_rows) {
  find_all(LayerIndex(layer), binary, sink, with_binary_rows);
}

void find_all(const LayerIndex& index, bool binary, Sink& sink, bool with_binary_rows) {
  // Every row but UTF-16's reads only at the index's candidates; a layer
  // with none is asked of the index once, not of each row.
  // The rows passed over are passed over before the sink is asked: a
  // string's views are many and short, and most are passed over whole.
  std::optional<bool> candidates;
  for (const Decoder& decoder : text_decoders()) {
    if (binary && !decoder.in_binary) continue;
    if (!with_binary_rows && decoder.in_binary) continue;
    if (!decoder.in_binary && !sink.reference()) {
      if (!candidates) candidates = index.holds_candidates();
      if (!*candidates) continue;
    }
    if (sink.stopped()) return;
    decoder.find(index.layer(), index, sink);
  }
}

}  // namespace qx::types::decoders
