#include "mcp-types/key_check/decoders/utf16_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "mcp-types/key_check/decoders/layer_index.hpp"

namespace qx::types::decoders {

// Sources compile in batches: the row's helpers keep to a namespace of
// their own, away from the other decoders' files.
namespace utf16_text {
namespace {

// ASCII text in UTF-16 inside other bytes: a file read as bytes, the
// value of a string whose "\u0000" escapes were undone, or the ASCII part
// of a text in another script. Every other byte is zero; the text is the
// others, each placed at its own byte. A stretch that begins with its
// zero is big-endian. ASCII text in UTF-32 likewise, three zeros beside
// each of its bytes.

bool utf16_text_byte(unsigned char b) {
  return (b >= 0x20 && b < 0x7f) || b == '\t' || b == '\n' || b == '\r';
}

// Where the units of kWidth bytes from `begin` that each hold a text byte
// at `lead` and zeros elsewhere end.
template <std::size_t kWidth>
std::size_t units_end(const unsigned char* bytes, std::size_t n, std::size_t begin,
                      std::size_t lead) {
  std::size_t unit = begin;
  for (; unit + kWidth <= n && utf16_text_byte(bytes[unit + lead]); unit += kWidth) {
    bool zeros = true;
    for (std::size_t k = 0; k < kWidth; ++k) zeros = zeros && (k == lead || bytes[unit + k] == 0);
    if (!zeros) break;
  }
  return unit;
}

// Zero bytes are found by memchr, which costs no more than the index and
// spares a binary layer, which only this row reads, from building it.
void find_utf16(std::string_view text, const LayerIndex&, Sink& sink) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n) {
    const void* zero = std::memchr(bytes + pos, 0, n - pos);
    if (zero == nullptr) return;
    const auto z = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes);
    const bool little = z > pos && utf16_text_byte(bytes[z - 1]);
    // Units from `begin`: (text, 0) little-endian, (0, text) big-endian.
    std::size_t width = 2;
    std::size_t begin = little ? z - 1 : z;
    std::size_t lead = little ? 0 : 1;  // the text byte's place in its unit
    std::size_t unit = begin;
    // UTF-32's units hold three zeros beside each text byte, which no
    // two of UTF-16's do; its little-endian mark (ff fe 0 0) begins as
    // UTF-16's, and its text is read from past the mark. Where no text of
    // UTF-32 stands there, UTF-16's is read as ever.
    const bool marked =
        z >= 2 && z + 1 < n && bytes[z - 2] == 0xff && bytes[z - 1] == 0xfe && bytes[z + 1] == 0;
    if (marked || (z + 2 < n && bytes[z + 1] == 0 && bytes[z + 2] == 0)) {
      const std::size_t wide_begin = marked ? z + 2 : begin;
      const std::size_t wide_lead = marked || little ? 0 : 3;
      const std::size_t wide_end = units_end<4>(bytes, n, wide_begin, wide_lead);
      if ((wide_end - wide_begin) / 4 >= kLeastDecoded) {
        width = 4;
        begin = wide_begin;
        lead = wide_lead;
        unit = wide_end;
      }
    }
    if (width == 2) unit = units_end<2>(bytes, n, begin, lead);
    const std::size_t units = (unit - begin) / width;
    pos = std::max(unit, z + 1);
    if (units < kLeastDecoded) continue;
    if (units > sink.room()) {
      sink.not_judged(begin);
      return;
    }
    Segment segment;
    segment.begin = begin;
    segment.end = unit;
    segment.bytes.reserve(units);
    segment.starts.reserve(units);
    segment.ends.reserve(units);
    // Each character is placed at its own byte, not its unit: the same
    // bytes read from another first zero (a string's quote before a text
    // that begins with its zero) pair them the other way round, and a mark
    // must take the same bytes however they were paired.
    for (std::size_t u = begin; u < unit; u += width) {
      segment.bytes.push_back(static_cast<char>(bytes[u + lead]));
      segment.starts.push_back(static_cast<std::uint32_t>(u + lead));
      segment.ends.push_back(static_cast<std::uint32_t>(u + lead + 1));
    }
    if (!sink.take(std::move(segment))) return;
  }
}

}  // namespace
}  // namespace utf16_text

const Decoder& utf16_text_decoder() {
  static constexpr Decoder kRow{"utf16", true, utf16_text::find_utf16};
  return kRow;
}

}  // namespace qx::types::decoders
