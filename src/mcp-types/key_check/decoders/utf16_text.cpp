#include "mcp-types/key_check/decoders/utf16_text.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "mcp-types/key_check/decoders/layer_index.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Whether a reading of units may begin at the zero at `z`: a text byte
// before it (little-endian) or after it (big-endian), two more zeros and
// a text byte after it (UTF-32, big-endian), or UTF-32's little-endian
// mark before it. From any other zero no unit is read, and the row goes on
// past it as it would have.
bool opens_units(const unsigned char* bytes, std::size_t n, std::size_t z) {
  const auto byte = [&](std::size_t at) { return at < n ? bytes[at] : 0x100u; };
  return (z >= 1 && utf16_text_byte(bytes[z - 1])) ||
         (z + 1 < n && utf16_text_byte(bytes[z + 1])) ||
         (byte(z + 1) == 0 && byte(z + 2) == 0 && z + 3 < n && utf16_text_byte(bytes[z + 3])) ||
         (z >= 2 && bytes[z - 2] == 0xff && bytes[z - 1] == 0xfe && byte(z + 1) == 0);
}

// The zeros that open units, a block of 64 bytes at a time, asked in
// order of place: a binary layer holds a zero in every few bytes, nearly
// half of them beside a byte of text, and each was a call to memchr and a
// reading of a unit or none; the others were a reading of none.
class OpeningZeros {
 public:
  OpeningZeros(const unsigned char* bytes, std::size_t n) : bytes_(bytes), n_(n) {}

  // The first at or after `from`, or n. The blocks are looked at from a
  // zero on, which memchr finds: a text holds none, and its blocks are
  // not looked at.
  std::size_t next(std::size_t from) {
    while (from < n_) {
      if (!built_ || from >= base_ + 64 || from < base_) {
        const void* zero = std::memchr(bytes_ + from, 0, n_ - from);
        if (zero == nullptr) return n_;
        from = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes_);
        base_ = from / 64 * 64;
        bits_ = opening_in(base_);
        built_ = true;
      }
      const std::uint64_t left = bits_ & (~std::uint64_t{0} << (from - base_));
      if (left != 0) return base_ + static_cast<std::size_t>(std::countr_zero(left));
      from = base_ + 64;
    }
    return n_;
  }

 private:
  std::uint64_t opening_in(std::size_t block) const {
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    if (block >= 2 && block + 67 <= n_) {
      for (unsigned part = 0; part < 4; ++part) {
        bits |= static_cast<std::uint64_t>(opening_16(block + 16 * part)) << (16 * part);
      }
      return bits;
    }
#endif
    for (std::size_t i = block; i < n_ && i < block + 64; ++i) {
      if (bytes_[i] == 0 && opens_units(bytes_, n_, i)) bits |= std::uint64_t{1} << (i - block);
    }
    return bits;
  }

#if defined(__SSE2__)
  // The zeros of the 16 bytes at `i` that open units, with the two bytes
  // before them and the three after in the layer.
  unsigned opening_16(std::size_t i) const {
    const auto load = [&](std::size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + at));
    };
    const __m128i zero = _mm_setzero_si128();
    const __m128i here = _mm_cmpeq_epi8(load(i), zero);
    if (_mm_movemask_epi8(here) == 0) return 0;
    const auto text = [](__m128i v) {
      const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)),
                                              _mm_cmplt_epi8(v, _mm_set1_epi8(0x7f)));
      return _mm_or_si128(printable,
                          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
    };
    const __m128i after = _mm_cmpeq_epi8(load(i + 1), zero);
    const __m128i wide =
        _mm_and_si128(_mm_and_si128(after, _mm_cmpeq_epi8(load(i + 2), zero)), text(load(i + 3)));
    const __m128i mark = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(load(i - 2), _mm_set1_epi8(static_cast<char>(0xff))),
                      _mm_cmpeq_epi8(load(i - 1), _mm_set1_epi8(static_cast<char>(0xfe)))),
        after);
    const __m128i opens = _mm_and_si128(
        here,
        _mm_or_si128(_mm_or_si128(text(load(i - 1)), text(load(i + 1))), _mm_or_si128(wide, mark)));
    return static_cast<unsigned>(_mm_movemask_epi8(opens));
  }
#endif

  const unsigned char* bytes_;
  std::size_t n_;
  std::size_t base_ = 0;
  std::uint64_t bits_ = 0;
  bool built_ = false;
};

// Whether the 32 bytes at `at` may lie inside a reading of 32 units or
// more: every byte of one parity is zero, as in UTF-16's units and in
// UTF-32's. Every such reading covers 64 bytes or more, so one such block
// of the layer, from no more than 31 bytes past its first.
bool may_lie_in_units(const unsigned char* bytes, std::size_t at) {
  std::uint32_t zeros = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (unsigned half = 0; half < 2; ++half) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16 * half));
    zeros |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) << (16 * half);
  }
#else
  for (unsigned k = 0; k < 32; ++k) zeros |= static_cast<std::uint32_t>(bytes[at + k] == 0) << k;
#endif
  return (zeros & 0x55555555u) == 0x55555555u || (zeros & 0xaaaaaaaau) == 0xaaaaaaaau;
}

// Where the row may go on from, past `pos`, as its reading of every zero
// from `pos` would have left it, and from where on that is asked again
// (`next`). Until 31 bytes before the first block that may lie inside a
// long reading nothing is handed on; and a byte that is neither zero nor
// text lies inside no reading, so the readings of the zeros before it end
// at it, and the row's next step is from the first zero past it whatever
// they were. Past the last block that may, nothing is handed on at all
// (n).
std::size_t past_quiet_bytes(const unsigned char* bytes, std::size_t n, std::size_t pos,
                             std::size_t& next) {
  // Only a block with a zero in it may: memchr finds the next, and a text,
  // which holds none, is passed over at once.
  std::size_t block = (pos + 31) / 32 * 32;
  for (;;) {
    const void* zero = block + 32 <= n ? std::memchr(bytes + block, 0, n - block) : nullptr;
    if (zero == nullptr) {
      next = n;
      return n;
    }
    const auto z = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes);
    if (z >= block + 32) {
      block = z / 32 * 32;
      continue;
    }
    if (may_lie_in_units(bytes, block)) break;
    block += 32;
  }
  next = block + 32;
  if (block < pos + 32) return pos;
  for (std::size_t x = block - 32; x > pos; --x) {
    const unsigned char b = bytes[x];
    if (b != 0 && !utf16_text_byte(b)) return x + 1;
  }
  return pos;
}

// Zero bytes are found by the row itself, which costs no more than the
// index and spares a binary layer, which only this row reads, from
// building it; the reference judge's reading stops at every zero.
void find_utf16(std::string_view text, const LayerIndex&, Sink& sink) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const bool plain = sink.reference();
  OpeningZeros opening(bytes, n);
  std::size_t pos = 0;
  std::size_t quiet_next = 0;
  while (pos < n) {
    if (!plain && pos >= quiet_next) pos = past_quiet_bytes(bytes, n, pos, quiet_next);
    if (pos >= n) return;
    std::size_t z = n;
    if (plain) {
      const void* zero = std::memchr(bytes + pos, 0, n - pos);
      if (zero != nullptr)
        z = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes);
    } else {
      z = opening.next(pos);
    }
    if (z == n) return;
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
