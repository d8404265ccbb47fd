#include "mcp-types/key_check/decoders/layer_index.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string_view>

#include "mcp-types/runtime/cpu_features.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_LAYER_VECTORS 1
#endif

namespace qx::types::decoders {

// Sources compile in batches: the index's helpers keep to a namespace of
// their own.
namespace layer_walk {
namespace {

// What a block of 64 bytes holds, a bit a byte. The marks are rare in
// ordinary text and are told apart one by one, those of two bytes and more
// by their first two ("be" for "begin "), which are rare enough together.
struct Classes {
  std::array<std::uint64_t, kRunAlphabets> runs{};
  std::uint64_t digit = 0;
  std::uint64_t word = 0;  // letters, digits, '_' and '.': what may not stand before a list
  std::uint64_t minus = 0;
  // The marks of one byte, and "0x" or "0X" at its '0', told apart by the
  // vectors: code holds a "0x" in about a block in three, each of which
  // had its marks read again one by one. With them "#x" and "&H" at their
  // first byte, the other notations' byte prefixes, which the AVX2 walk
  // tells among the rare marks instead.
  std::uint64_t backslash = 0;
  std::uint64_t plus = 0;
  std::uint64_t percent = 0;
  std::uint64_t hex_zero = 0;
  // "=?", "<~", "be" and "GI" at their first byte, of which the vectors may
  // let through a few others ("Gi", "bE", "<^").
  std::uint64_t marks = 0;
  // The key scan's, where the walk takes them (ScanMarks).
  std::uint64_t anchors = 0;
  std::uint64_t escapes = 0;
  std::uint64_t base64 = 0;
};

bool opens_pair(char c, char next) {
  switch (c) {
    case '=':
      return next == '?';
    case '<':
      return next == '~';
    case 'b':
      return next == 'e';
    case 'G':
      return next == 'I';
    default:
      return false;
  }
}

// The classes of each byte, a bit each, in the order of Classes' fields.
enum ClassBit : std::uint16_t {
  kDigitBit = 1 << kRunAlphabets,
  kWordBit = kDigitBit << 1,
  kMinusBit = kWordBit << 1,
};

constexpr std::array<std::uint16_t, 256> kClassBits = [] {
  std::array<std::uint16_t, 256> table{};
  for (std::size_t a = 0; a < kRunAlphabets; ++a) {
    const ByteTable in = run_bytes(static_cast<RunAlphabet>(a));
    for (std::size_t c = 0; c < 256; ++c) {
      if (in[c]) table[c] = static_cast<std::uint16_t>(table[c] | (1u << a));
    }
  }
  for (std::size_t c = 0; c < 256; ++c) {
    const bool digit = c >= '0' && c <= '9';
    const bool word =
        digit || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.';
    std::uint16_t bits = table[c];
    if (digit) bits |= kDigitBit;
    if (word) bits |= kWordBit;
    if (c == '-') bits |= kMinusBit;
    table[c] = bits;
  }
  return table;
}();

// The last bytes of a layer, fewer than a vector's block and the byte after
// it, one by one; also the whole walk where there are no vectors.
Classes classes_of(std::string_view text, std::size_t from) {
  Classes out;
  const std::size_t count = std::min<std::size_t>(64, text.size() - from);
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[from + i];
    const std::uint16_t bits = kClassBits[static_cast<unsigned char>(c)];
    const std::uint64_t bit = std::uint64_t{1} << i;
    for (std::size_t a = 0; a < kRunAlphabets; ++a) {
      if ((bits >> a) & 1) out.runs[a] |= bit;
    }
    if (bits & kDigitBit) out.digit |= bit;
    if (bits & kWordBit) out.word |= bit;
    if (bits & kMinusBit) out.minus |= bit;
    const std::size_t at = from + i + 1;
    const char next = at < text.size() ? text[at] : '\0';
    if (c == '\\') out.backslash |= bit;
    if (c == '+') out.plus |= bit;
    if (c == '%') out.percent |= bit;
    if (((c == '0' || c == '#') && (next | 0x20) == 'x') || (c == '&' && (next | 0x20) == 'h')) {
      out.hex_zero |= bit;
    }
    if (opens_pair(c, next)) out.marks |= bit;
  }
  return out;
}

// Where `least` set bits in a row begin in `bits`, a bit each.
template <std::size_t least>
std::uint64_t run_starts(std::uint64_t bits) {
  static_assert(least == 16 || least == 24);
  bits &= bits >> 1;
  bits &= bits >> 2;
  bits &= bits >> 4;
  bits &= bits >> 8;
  if constexpr (least == 24) bits &= bits >> 8;
  return bits;
}

// Whether a run of 16 set bits or more may lie inside `bits`: every such
// run holds a whole byte of them, which the complement shows as a zero
// byte. Most blocks hold none, and this is cheaper than finding the runs.
inline bool may_hold_long_run(std::uint64_t bits) {
  const std::uint64_t none = ~bits;
  return ((none - 0x0101010101010101) & ~none & 0x8080808080808080) != 0;
}

// Whether the run of printable bytes a block's mask ends with, which is
// carried into the next, holds a digit; the mask is not whole.
inline bool ends_with_digit(std::uint64_t printable, std::uint64_t digits) {
  const int trail = std::countl_zero(~printable);
  return trail != 0 && (digits >> (64 - trail)) != 0;
}

// Whether `mark` stands at `at` of `text`.
bool stands_at(std::string_view text, std::size_t at, std::string_view mark) {
  if (text.size() - at < mark.size()) return false;
  for (std::size_t k = 0; k < mark.size(); ++k) {
    if (text[at + k] != mark[k]) return false;
  }
  return true;
}

// Puts the index together block by block, in order: a run that goes on
// across a block's end is carried into the next, and so are the bytes the
// marks of the next block look back at. What most blocks need is inlined
// into the walk; the rest (a long run, a mark of two bytes) is not.
class Builder {
 public:
  Builder(std::string_view text, std::array<std::vector<AlphabetRun>, kRunAlphabets>& runs,
          std::array<std::vector<MarkBlock>, kMarks>& marks, ScanMarks* scan)
      : text_(text), runs_(runs), marks_(marks), scan_(scan) {}

  // The scan's marks of a block, which are rare but for base64's.
  [[gnu::always_inline]] void take_scan(std::size_t from, const Classes& classes) {
    const std::size_t block = from / 64;
    if (classes.anchors != 0) scan_->anchors.push_back({block, classes.anchors});
    if (classes.escapes != 0) scan_->escapes.push_back({block, classes.escapes});
    // A stretch is whole where its 16 bits of the complement are none: the
    // sum carries into a stretch's top bit from any other of its bits, and
    // its own top bit stands for itself. The product gathers the four
    // stretches' bits into bits 45 to 48, none of its terms meeting another.
    const std::uint64_t none = ~classes.base64;
    const std::uint64_t some = ((none & 0x7fff7fff7fff7fff) + 0x7fff7fff7fff7fff) | none;
    const std::uint64_t firsts = (~some & 0x8000800080008000) >> 15;
    const std::uint64_t halves = (firsts * 0x0000200040008001) >> 45 & 0xf;
    if (halves != 0) scan_->base64.push_back({block, halves});
    // Kept whole: only the stretches around escapes are asked for runs of
    // key text's length, and they are found there, not in every block.
    scan_->base64_bytes.push_back(classes.base64);
  }

  [[gnu::always_inline]] void take(std::size_t from, const Classes& classes) {
    runs_of<RunAlphabet::Base32>(from, classes.runs[0]);
    runs_of<RunAlphabet::Url>(from, classes.runs[1]);
    printable_runs(from, classes.runs[2], classes.digit);
    runs_of<RunAlphabet::HexDigits>(from, classes.runs[3]);
    take_marks(from, classes);
  }

#if defined(QX_LAYER_VECTORS)
  // take's runs for the four alphabets at once, a lane each, where the
  // processor has AVX-512, the bytes each carries held in `carried` from
  // block to block. What a block carries on does not hang on the runs it
  // holds (the run it ends with, or one more block of the run it is in),
  // and most blocks end no long run and hold none: those lanes are done
  // with the carry, and the few others put their runs as take's road does.
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512cd"), always_inline)) void runs_in_lanes(
      std::size_t from, const Classes& classes, __m256i& carried) {
    static_assert(kRunAlphabets == 4);
    constexpr auto printable = static_cast<unsigned>(RunAlphabet::Printable);
    const __m256i bits = _mm256_set_epi64x(
        static_cast<long long>(classes.runs[3]), static_cast<long long>(classes.runs[2]),
        static_cast<long long>(classes.runs[1]), static_cast<long long>(classes.runs[0]));
    const __m256i ones = _mm256_set1_epi64x(-1);
    const auto whole = static_cast<unsigned>(_mm256_cmpeq_epi64_mask(bits, ones));
    const __m256i trail = _mm256_lzcnt_epi64(_mm256_xor_si256(bits, ones));
    // The ones below a mask's lowest zero and that zero make a mask of
    // lead + 1 bits: wrong only for a whole mask, which has no lead.
    const __m256i lead =
        _mm256_sub_epi64(_mm256_set1_epi64x(63),
                         _mm256_lzcnt_epi64(_mm256_xor_si256(bits, _mm256_sub_epi64(bits, ones))));
    const __m256i least =
        _mm256_set_epi64x(static_cast<long long>(least_run(RunAlphabet::HexDigits)),
                          static_cast<long long>(least_run(RunAlphabet::Printable)),
                          static_cast<long long>(least_run(RunAlphabet::Url)),
                          static_cast<long long>(least_run(RunAlphabet::Base32)));
    // run_starts in each lane, its last step where the least run is 24.
    __m256i starts = _mm256_and_si256(bits, _mm256_srli_epi64(bits, 1));
    starts = _mm256_and_si256(starts, _mm256_srli_epi64(starts, 2));
    starts = _mm256_and_si256(starts, _mm256_srli_epi64(starts, 4));
    starts = _mm256_and_si256(starts, _mm256_srli_epi64(starts, 8));
    starts = _mm256_and_si256(
        starts, _mm256_srlv_epi64(starts, _mm256_sub_epi64(least, _mm256_set1_epi64x(16))));
    const auto inside = static_cast<unsigned>(_mm256_test_epi64_mask(starts, starts));
    const auto reaches =
        static_cast<unsigned>(_mm256_cmpge_epu64_mask(_mm256_add_epi64(carried, lead), least));
    // The printable runs are put only where a digit stands in them.
    const bool digits = classes.digit != 0 || open_digit_;
    const unsigned slow = (inside | reaches) & ~whole & (digits ? 0xfu : ~(1u << printable) & 0xfu);
    const bool open = classes.runs[printable] == ~std::uint64_t{0}
                          ? digits
                          : ends_with_digit(classes.runs[printable], classes.digit);
    if (slow != 0) [[unlikely]] {
      std::array<std::size_t, kRunAlphabets> before;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(before.data()), carried);
      put_lanes(from, classes, slow, before);
    }
    open_digit_ = open;
    carried = _mm256_mask_blend_epi64(static_cast<__mmask8>(whole), trail,
                                      _mm256_add_epi64(carried, _mm256_set1_epi64x(64)));
  }
#endif

  // The runs of the lanes runs_in_lanes found a long run in, or the end of
  // one, with the bytes each alphabet carried into the block.
  [[gnu::noinline]] void put_lanes(std::size_t from, const Classes& classes, unsigned lanes,
                                   const std::array<std::size_t, kRunAlphabets>& carried) {
    for (std::size_t a = 0; a < kRunAlphabets; ++a) {
      if ((lanes >> a & 1) == 0) continue;
      const auto alphabet = static_cast<RunAlphabet>(a);
      const std::uint64_t bits = classes.runs[a];
      const auto lead = static_cast<std::size_t>(__builtin_ctzll(~bits));
      if (alphabet == RunAlphabet::Printable) {
        put_printable_runs(from, bits, classes.digit, carried[a], lead);
      } else {
        const std::uint64_t starts =
            alphabet == RunAlphabet::Url ? run_starts<24>(bits) : run_starts<16>(bits);
        put_long_runs(alphabet, from, bits, starts, lead, carried[a]);
      }
    }
  }

  std::array<std::size_t, kRunAlphabets>& carried() { return carried_; }

  // What take takes but the runs: the lists' digits and the marks.
  [[gnu::always_inline]] void take_marks(std::size_t from, const Classes& classes) {
    const std::size_t block = from / 64;
    // A digit begins a list where what stands before it (before its '-',
    // where it has one) is no word: the block before gives the first bytes
    // theirs.
    const std::uint64_t minus_before = classes.minus << 1 | last_minus_ >> 63;
    const std::uint64_t word_before = classes.word << 1 | last_word_ >> 63;
    const std::uint64_t word_two_before = classes.word << 2 | last_word_ >> 62;
    const std::uint64_t list_digits =
        classes.digit & ((minus_before & ~word_two_before) | ~(minus_before | word_before));
    last_minus_ = classes.minus;
    last_word_ = classes.word;
    // Where the vectors tell "#x" and "&H" among the rare marks, they are
    // told apart from those.
    std::uint64_t hex_zero = classes.hex_zero;
    if ((classes.backslash | classes.plus | classes.percent | classes.marks) != 0) {
      hex_zero |= marks_of(from, classes);
    }
    // The 'x' is the mark, which may begin the next block.
    const std::uint64_t prefixes = hex_zero << 1 | next_prefix_;
    next_prefix_ = hex_zero >> 63;
    const std::uint64_t wide = prefixes != 0 ? byte_prefixes(from, prefixes, classes) : 0;
    put(Mark::ListDigit, block, list_digits & ~(wide >> 1));
  }

  // The runs the layer's end closes.
  void finish() {
    for (std::size_t a = 0; a < kRunAlphabets; ++a) {
      if (a == static_cast<std::size_t>(RunAlphabet::Printable) && !open_digit_) continue;
      if (carried_[a] >= least_run(static_cast<RunAlphabet>(a))) {
        runs_[a].push_back({text_.size() - carried_[a], text_.size()});
      }
    }
  }

 private:
  // Most blocks hold no long run: a few shifts of the mask tell.
  template <RunAlphabet alphabet>
  [[gnu::always_inline]] void runs_of(std::size_t from, std::uint64_t bits) {
    constexpr std::size_t least = least_run(alphabet);
    std::size_t& carried = carried_[static_cast<std::size_t>(alphabet)];
    if (bits == ~std::uint64_t{0}) {
      carried += 64;
      return;
    }
    // Not all ones: the counts need no care for a mask of none.
    const auto lead = static_cast<std::size_t>(__builtin_ctzll(~bits));
    const bool inside = may_hold_long_run(bits);
    const std::uint64_t starts = inside ? run_starts<least>(bits) : 0;
    if (carried + lead >= least || starts != 0) {
      put_long_runs(alphabet, from, bits, starts, lead, carried);
    }
    carried = static_cast<std::size_t>(__builtin_clzll(~bits));
  }

  // The long runs a block ends or holds, found by where they begin.
  [[gnu::noinline]] void put_long_runs(RunAlphabet alphabet, std::size_t from, std::uint64_t bits,
                                       std::uint64_t starts, std::size_t lead,
                                       std::size_t carried) {
    std::vector<AlphabetRun>& out = runs_[static_cast<std::size_t>(alphabet)];
    if (carried + lead >= least_run(alphabet)) out.push_back({from - carried, from + lead});
    // A run that reaches the block's end is carried, however long.
    starts &= ~std::uint64_t{0} << lead;
    while (starts != 0) {
      const auto start = static_cast<std::size_t>(__builtin_ctzll(starts));
      const auto end = start + static_cast<std::size_t>(std::countr_one(bits >> start));
      if (end == 64) break;
      out.push_back({from + start, from + end});
      starts &= ~std::uint64_t{0} << end;
    }
  }

  // The printable runs that hold a digit: most blocks hold no digit, and
  // then only the run they end with is carried.
  [[gnu::always_inline]] void printable_runs(std::size_t from, std::uint64_t bits,
                                             std::uint64_t digits) {
    std::size_t& carried = carried_[static_cast<std::size_t>(RunAlphabet::Printable)];
    if (digits == 0 && !open_digit_) {
      carried = bits == ~std::uint64_t{0} ? carried + 64
                                          : static_cast<std::size_t>(__builtin_clzll(~bits));
      return;
    }
    if (bits == ~std::uint64_t{0}) {
      carried += 64;
      open_digit_ = true;
      return;
    }
    // Nor does a block of code, whose blanks part its printable bytes into
    // short runs, end a long run or hold one: only whether the run it ends
    // with holds a digit is carried.
    constexpr std::size_t least = least_run(RunAlphabet::Printable);
    const auto lead = static_cast<std::size_t>(__builtin_ctzll(~bits));
    if ((may_hold_long_run(bits) && run_starts<least>(bits) != 0) || carried + lead >= least) {
      put_printable_runs(from, bits, digits, carried, lead);
    }
    open_digit_ = ends_with_digit(bits, digits);
    carried = static_cast<std::size_t>(__builtin_clzll(~bits));
  }

  // Each run a digit stands in, found from the digit (digits are printable):
  // the one the block begins with, which may have begun before it, the one
  // it ends with, which is carried, and those between.
  [[gnu::noinline]] void put_printable_runs(std::size_t from, std::uint64_t bits,
                                            std::uint64_t digits, std::size_t carried,
                                            std::size_t lead) {
    constexpr std::size_t least = least_run(RunAlphabet::Printable);
    std::vector<AlphabetRun>& out = runs_[static_cast<std::size_t>(RunAlphabet::Printable)];
    const std::uint64_t in_lead = lead == 0 ? 0 : ~std::uint64_t{0} >> (64 - lead);
    if ((open_digit_ || (digits & in_lead) != 0) && carried + lead >= least) {
      out.push_back({from - carried, from + lead});
    }
    const auto trail = static_cast<std::size_t>(__builtin_clzll(~bits));
    const std::uint64_t in_trail = trail == 0 ? 0 : ~std::uint64_t{0} << (64 - trail);
    const std::uint64_t outside = ~bits;
    for (digits &= ~(in_lead | in_trail); digits != 0;) {
      const auto digit = static_cast<std::size_t>(__builtin_ctzll(digits));
      const std::uint64_t below = outside & ((std::uint64_t{1} << digit) - 1);
      const std::size_t start = 64 - static_cast<std::size_t>(__builtin_clzll(below));
      const auto end =
          static_cast<std::size_t>(__builtin_ctzll(outside & (~std::uint64_t{0} << digit)));
      if (end - start >= least) out.push_back({from + start, from + end});
      digits &= ~std::uint64_t{0} << end;
    }
  }

  // Those of a block's "0x" marks (and "#x", "&H") that one or two hex
  // digits follow, and then no third, put as the byte constants' marks;
  // those three or more follow (the wide constants) are given back. The
  // hex digits are the bytes of both hex's alphabet and base32's (which
  // holds no blank); those of the last few marks may lie in the next
  // block, and are read off the bytes.
  [[gnu::noinline]] std::uint64_t byte_prefixes(std::size_t from, std::uint64_t prefixes,
                                                const Classes& classes) {
    const std::uint64_t hex = classes.runs[3] & classes.runs[0];
    const std::uint64_t in_block = prefixes & hex >> 1 & ~std::uint64_t{0} >> 3;
    std::uint64_t bytes = in_block & ~(hex >> 2 & hex >> 3);
    std::uint64_t wide = in_block & hex >> 2 & hex >> 3;
    for (std::uint64_t last = prefixes >> 61; last != 0; last &= last - 1) {
      const std::size_t i = 61 + static_cast<std::size_t>(std::countr_zero(last));
      const auto is_hex = [&](std::size_t at) {
        const char c = at < text_.size() ? text_[at] : '\0';
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
      };
      const std::size_t x = from + i;
      if (!is_hex(x + 1)) continue;
      (is_hex(x + 2) && is_hex(x + 3) ? wide : bytes) |= std::uint64_t{1} << i;
    }
    put(Mark::HexByte, from / 64, bytes);
    return wide;
  }

  // The rare marks, those of two bytes and more told apart here; the byte
  // prefixes among them ("#x", "&H", where the vectors tell them so) are
  // given back.
  [[gnu::noinline]] std::uint64_t marks_of(std::size_t from, const Classes& classes) {
    const std::size_t block = from / 64;
    put(Mark::Backslash, block, classes.backslash);
    put(Mark::Plus, block, classes.plus);
    put(Mark::Percent, block, classes.percent);
    std::uint64_t marks = classes.marks;
    std::uint64_t encoded = 0;
    std::uint64_t ascii85 = 0;
    std::uint64_t uuencode = 0;
    std::uint64_t git = 0;
    std::uint64_t prefixes = 0;
    for (; marks != 0; marks &= marks - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(marks));
      const std::uint64_t bit = std::uint64_t{1} << i;
      switch (text_[from + i]) {
        case '=':
          if (text_[from + i + 1] == '?') encoded |= bit;
          break;
        case '<':
          if (text_[from + i + 1] == '~') ascii85 |= bit;
          break;
        case 'b':
          if (stands_at(text_, from + i, "begin ")) uuencode |= bit;
          break;
        case '#':
        case '&':
          prefixes |= bit;
          break;
        default:
          if (stands_at(text_, from + i, "GIT binary patch")) git |= bit;
          break;
      }
    }
    put(Mark::EncodedWord, block, encoded);
    put(Mark::Ascii85, block, ascii85);
    put(Mark::Uuencode, block, uuencode);
    put(Mark::GitPatch, block, git);
    return prefixes;
  }

  void put(Mark mark, std::size_t block, std::uint64_t bits) {
    if (bits != 0) marks_[static_cast<std::size_t>(mark)].push_back({block, bits});
  }

  std::string_view text_;
  std::array<std::vector<AlphabetRun>, kRunAlphabets>& runs_;
  std::array<std::vector<MarkBlock>, kMarks>& marks_;
  ScanMarks* scan_;
  std::array<std::size_t, kRunAlphabets> carried_{};  // each alphabet's bytes before the block
  std::uint64_t last_minus_ = 0;
  std::uint64_t last_word_ = 0;
  std::uint64_t next_prefix_ = 0;  // the 'x' of a "0x" across a block's end
  bool open_digit_ = false;        // whether the printable run carried holds a digit
};

#if defined(QX_LAYER_VECTORS)
// The bytes the SSE2 walk compares with, each in every byte of a vector.
// There are more of them than registers: the walk puts them together once,
// where the compiler cannot see what they hold, so that it reads them from
// the stack where it runs short rather than putting each together again in
// every block.
struct Splats16 {
  __m128i low, a, letters, hex_letters, zero, digits, bang, printables, equals, minus, under, space,
      tab, dot, backslash, plus, percent, x, question, less, tilde, b, e, g, i, hash, amp, h;
};

// The classes of 16 bytes at `p` (and the byte after them), put at `shift`
// of the block's masks. A byte is in a range where it less the range's
// lowest, wrapped, is at most its span.
inline void part_16(const char* p, unsigned shift, const Splats16& k, Classes& classes) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i zero = _mm_setzero_si128();
  const auto eq = [](__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); };
  const auto in_span = [&](__m128i from_low, __m128i span) {
    return eq(_mm_subs_epu8(from_low, span), zero);
  };
  const __m128i from_a = _mm_sub_epi8(_mm_or_si128(v, k.low), k.a);
  const __m128i letter = in_span(from_a, k.letters);
  const __m128i hex_letter = in_span(from_a, k.hex_letters);
  const __m128i digit = in_span(_mm_sub_epi8(v, k.zero), k.digits);
  const __m128i printable = in_span(_mm_sub_epi8(v, k.bang), k.printables);
  const __m128i equals = eq(v, k.equals);
  const __m128i minus = eq(v, k.minus);
  const __m128i under = eq(v, k.under);
  const __m128i alnum = _mm_or_si128(letter, digit);
  const __m128i base32 = _mm_or_si128(alnum, equals);
  const __m128i blank = _mm_or_si128(eq(v, k.space), eq(v, k.tab));
  const __m128i next_folded = _mm_or_si128(next, k.low);
  const __m128i hex_zero =
      _mm_or_si128(_mm_and_si128(_mm_or_si128(eq(v, k.zero), eq(v, k.hash)), eq(next_folded, k.x)),
                   _mm_and_si128(eq(v, k.amp), eq(next_folded, k.h)));
  const __m128i pairs =
      _mm_or_si128(_mm_and_si128(equals, eq(next, k.question)),
                   _mm_or_si128(_mm_and_si128(eq(v, k.less), eq(next, k.tilde)),
                                _mm_or_si128(_mm_and_si128(eq(v, k.b), eq(next, k.e)),
                                             _mm_and_si128(eq(v, k.g), eq(next, k.i)))));
  const auto bits = [shift](__m128i mask) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(mask))) << shift;
  };
  classes.runs[0] |= bits(base32);
  classes.runs[1] |= bits(_mm_or_si128(base32, _mm_or_si128(minus, under)));
  classes.runs[2] |= bits(printable);
  classes.runs[3] |= bits(_mm_or_si128(_mm_or_si128(digit, hex_letter), blank));
  classes.digit |= bits(digit);
  classes.word |= bits(_mm_or_si128(_mm_or_si128(alnum, under), eq(v, k.dot)));
  classes.minus |= bits(minus);
  classes.backslash |= bits(eq(v, k.backslash));
  classes.plus |= bits(eq(v, k.plus));
  classes.percent |= bits(eq(v, k.percent));
  classes.hex_zero |= bits(hex_zero);
  classes.marks |= bits(pairs);
}

// With AVX2 a byte's classes are looked up by its two halves: the table of
// its low four bits and that of its high four each give a bit for every
// class whose bytes those four bits can begin or end, and a class holds
// the bytes whose two lookups both have its bit. The classes below are such
// rectangles of the ASCII table; a run's alphabet is a few of them.
enum NibbleClass : std::uint8_t {
  kLettersAToO = 0x01,  // and a to o
  kLettersPToZ = 0x02,  // and p to z
  kEqualsClass = 0x04,
  kUnderClass = 0x08,
  kDotClass = 0x10,
  kHexLetterClass = 0x20,
  kMinusClass = 0x40,
  kDigitClass = 0x80,  // the sign bit: its mask is read off the lookup as it is
};

constexpr std::array<std::uint8_t, 16> kLowNibble = [] {
  std::array<std::uint8_t, 16> t{};
  for (unsigned lo = 0; lo < 16; ++lo) {
    unsigned bits = 0;
    if (lo >= 1) bits |= kLettersAToO;
    if (lo <= 10) bits |= kLettersPToZ;
    if (lo == 13) bits |= kEqualsClass | kMinusClass;
    if (lo == 15) bits |= kUnderClass;
    if (lo == 14) bits |= kDotClass;
    if (lo >= 1 && lo <= 6) bits |= kHexLetterClass;
    if (lo <= 9) bits |= kDigitClass;
    t[lo] = static_cast<std::uint8_t>(bits);
  }
  return t;
}();

constexpr std::array<std::uint8_t, 16> kHighNibble = [] {
  std::array<std::uint8_t, 16> t{};
  t[2] = kMinusClass | kDotClass;
  t[3] = kDigitClass | kEqualsClass;
  t[4] = kLettersAToO | kHexLetterClass;
  t[5] = kLettersPToZ | kUnderClass;
  t[6] = kLettersAToO | kHexLetterClass;
  t[7] = kLettersPToZ;
  return t;
}();

// A set of bytes whose low four bits all differ, looked up by them: the
// entry for each is the byte itself, and a byte is in the set where its
// entry is it. Other entries hold a byte whose low bits are not theirs.
constexpr std::array<std::uint8_t, 16> by_low_nibble(std::string_view bytes) {
  std::array<std::uint8_t, 16> t{};
  t[0] = 1;
  for (const char c : bytes) t[static_cast<unsigned char>(c) & 15] = static_cast<std::uint8_t>(c);
  return t;
}

// The first bytes of the marks of two bytes and more, and what each wants
// after it with 0x20 set; the few others this lets through ("Gi", "bE",
// "<^") are told apart as each mark is put. Lisp's "#x" and Visual Basic's
// "&H" are among them, rare in a block as they are, and put with the byte
// constants' "0x", which the vectors tell in every block.
constexpr std::array<std::uint8_t, 16> kMarkFirsts = by_low_nibble("=<bG#&");
constexpr std::array<std::uint8_t, 16> kMarkSeconds = [] {
  std::array<std::uint8_t, 16> t{};
  t['=' & 15] = '?';
  t['<' & 15] = '~';
  t['b' & 15] = 'e';
  t['G' & 15] = 'i';
  t['#' & 15] = 'x';
  t['&' & 15] = 'h';
  return t;
}();
constexpr std::array<std::uint8_t, 16> kSingles = by_low_nibble("\\+%");
constexpr std::array<std::uint8_t, 16> kBlanks = by_low_nibble(" \t");
// What may follow a backslash or an '=' for an escape the scan undoes; a
// capital hex digit after an '=' too ("=3D", an "=XX" after a value's
// characters), which is told by its range.
constexpr std::array<std::uint8_t, 16> kAfterBackslash = by_low_nibble("\"\\u/");
constexpr std::array<std::uint8_t, 16> kAfterEquals = by_low_nibble("\n\r\\");

__attribute__((target("avx2"))) inline __m256i table_32(const std::array<std::uint8_t, 16>& t) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
  return _mm256_broadcastsi128_si256(half);
}

// The tables and masks of the AVX2 walk, likewise hidden from the compiler.
struct Nibbles32 {
  __m256i low, high, low_bits, firsts, seconds, singles, blanks, set_0x20, bang, printables, base32,
      url, word, hex, digit_zero, lower_x;
  // The key scan's: its anchors' bytes, base64's letters and digits and
  // its two signs, the escapes' first bytes and what may follow them.
  __m256i alnum, upper_k, lower_k, lower_e, lower_t, plus, slash, percent, backslash, amp, equals,
      hash, lower_a, letters, after_backslash, after_equals, upper_a, nine, five;
};

// Where an HTML reference begins: an '&' before a '#' or a letter, as every
// name the scan undoes begins with one ("&NewLine;", "&sol;", "&amp;").
// The scan tells the rest, and passes over an address taken in code
// ("&name)") at the first byte no reference holds.
__attribute__((target("avx2"))) __attribute__((always_inline)) inline __m256i entity_32(
    __m256i v, __m256i next, __m256i next_folded, const Nibbles32& k) {
  const __m256i letter = _mm256_cmpeq_epi8(
      _mm256_subs_epu8(_mm256_sub_epi8(next_folded, k.lower_a), k.letters), _mm256_setzero_si256());
  return _mm256_and_si256(_mm256_cmpeq_epi8(v, k.amp),
                          _mm256_or_si256(_mm256_cmpeq_epi8(next, k.hash), letter));
}

// Where an '=' stands before what may follow it in an escape the scan
// undoes.
__attribute__((target("avx2"))) __attribute__((always_inline)) inline __m256i equals_escape_32(
    __m256i v, __m256i next, const Nibbles32& k) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i digit =
      _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(next, k.digit_zero), k.nine), zero);
  const __m256i letter =
      _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(next, k.upper_a), k.five), zero);
  const __m256i after =
      _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(k.after_equals, next), next),
                      _mm256_or_si256(digit, letter));
  return _mm256_and_si256(_mm256_cmpeq_epi8(v, k.equals), after);
}

// The marks a block holds but rarely, the key scan's among them, are told
// by one mask; the block is read again for them apart (rare_32) where it
// holds any, so that most blocks spend a mask on them rather than six.
template <bool kScan>
__attribute__((target("avx2"))) __attribute__((always_inline)) inline void part_32(
    const char* p, unsigned shift, const Nibbles32& k, Classes& classes, std::uint64_t& rare) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), k.low_bits);
  const __m256i c =
      _mm256_and_si256(_mm256_shuffle_epi8(k.low, v), _mm256_shuffle_epi8(k.high, high));
  const __m256i none_of_base32 = _mm256_cmpeq_epi8(_mm256_and_si256(c, k.base32), zero);
  const __m256i none_of_url = _mm256_cmpeq_epi8(_mm256_and_si256(c, k.url), zero);
  const __m256i none_of_word = _mm256_cmpeq_epi8(_mm256_and_si256(c, k.word), zero);
  const __m256i blank = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(k.blanks, v), v);
  const __m256i none_of_hex =
      _mm256_andnot_si256(blank, _mm256_cmpeq_epi8(_mm256_and_si256(c, k.hex), zero));
  const __m256i printable =
      _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(v, k.bang), k.printables), zero);
  const __m256i next_folded = _mm256_or_si256(next, k.set_0x20);
  const __m256i hex_zero = _mm256_and_si256(_mm256_cmpeq_epi8(v, k.digit_zero),
                                            _mm256_cmpeq_epi8(next_folded, k.lower_x));
  const __m256i plus = _mm256_cmpeq_epi8(v, k.plus);
  __m256i rare_marks = _mm256_or_si256(
      _mm256_cmpeq_epi8(_mm256_shuffle_epi8(k.singles, v), v),
      _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(k.firsts, v), v),
                       _mm256_cmpeq_epi8(_mm256_shuffle_epi8(k.seconds, v), next_folded)));
  // The lambdas hold no vectors: a lambda does not take the function's target.
  const auto bits = [shift](int mask) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(mask)) << shift;
  };
  const auto none = [shift](int mask) {
    return static_cast<std::uint64_t>(~static_cast<std::uint32_t>(mask)) << shift;
  };
  classes.runs[0] |= none(_mm256_movemask_epi8(none_of_base32));
  classes.runs[1] |= none(_mm256_movemask_epi8(none_of_url));
  classes.runs[2] |= bits(_mm256_movemask_epi8(printable));
  classes.runs[3] |= none(_mm256_movemask_epi8(none_of_hex));
  classes.digit |= bits(_mm256_movemask_epi8(c));
  classes.word |= none(_mm256_movemask_epi8(none_of_word));
  classes.minus |= bits(_mm256_movemask_epi8(_mm256_slli_epi16(c, 1)));
  classes.hex_zero |= bits(_mm256_movemask_epi8(hex_zero));
  if constexpr (kScan) {
    const __m256i signs = _mm256_or_si256(plus, _mm256_cmpeq_epi8(v, k.slash));
    const __m256i none_of_base64 =
        _mm256_andnot_si256(signs, _mm256_cmpeq_epi8(_mm256_and_si256(c, k.alnum), zero));
    classes.base64 |= none(_mm256_movemask_epi8(none_of_base64));
    const __m256i next_e = _mm256_cmpeq_epi8(next_folded, k.lower_e);
    const __m256i next_t = _mm256_cmpeq_epi8(next, k.lower_t);
    const __m256i anchors =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, k.upper_k), next_e),
                        _mm256_and_si256(_mm256_cmpeq_epi8(v, k.lower_k), next_t));
    // The escapes but for the soft line break lead with a single mark.
    const __m256i entity = entity_32(v, next, next_folded, k);
    const __m256i soft = equals_escape_32(v, next, k);
    rare_marks =
        _mm256_or_si256(rare_marks, _mm256_or_si256(anchors, _mm256_or_si256(entity, soft)));
  }
  rare |= bits(_mm256_movemask_epi8(rare_marks));
}

// The rare marks of 32 bytes at `p`, each apart.
template <bool kScan>
__attribute__((target("avx2"))) __attribute__((always_inline)) inline void rare_32(
    const char* p, unsigned shift, const Nibbles32& k, Classes& classes) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i next_folded = _mm256_or_si256(next, k.set_0x20);
  const __m256i first = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(k.firsts, v), v);
  const __m256i second = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(k.seconds, v), next_folded);
  const __m256i percent = _mm256_cmpeq_epi8(v, k.percent);
  const __m256i backslash = _mm256_cmpeq_epi8(v, k.backslash);
  const auto bits = [shift](int mask) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(mask)) << shift;
  };
  classes.backslash |= bits(_mm256_movemask_epi8(backslash));
  classes.plus |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, k.plus)));
  classes.percent |= bits(_mm256_movemask_epi8(percent));
  classes.marks |= bits(_mm256_movemask_epi8(_mm256_and_si256(first, second)));
  if constexpr (kScan) {
    const __m256i next_e = _mm256_cmpeq_epi8(next_folded, k.lower_e);
    const __m256i next_t = _mm256_cmpeq_epi8(next, k.lower_t);
    const __m256i anchors =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, k.upper_k), next_e),
                        _mm256_and_si256(_mm256_cmpeq_epi8(v, k.lower_k), next_t));
    classes.anchors |= bits(_mm256_movemask_epi8(anchors));
    const __m256i after_backslash =
        _mm256_cmpeq_epi8(_mm256_shuffle_epi8(k.after_backslash, next), next);
    const __m256i slash = _mm256_and_si256(backslash, after_backslash);
    const __m256i entity = entity_32(v, next, next_folded, k);
    const __m256i soft = equals_escape_32(v, next, k);
    const __m256i escapes =
        _mm256_or_si256(_mm256_or_si256(percent, slash), _mm256_or_si256(entity, soft));
    classes.escapes |= bits(_mm256_movemask_epi8(escapes));
  }
}

// Where a block holds any rare mark, which is taken from it apart.
template <bool kScan>
__attribute__((target("avx2"), noinline)) void rare_block_32(const char* p, const Nibbles32& k,
                                                             Classes& classes) {
  rare_32<kScan>(p, 0, k, classes);
  rare_32<kScan>(p + 32, 32, k, classes);
}

// The blocks of `text` from its start, sixteen bytes (SSE2) or thirty-two
// (AVX2, where the processor has it) at a time, while a whole block and the
// byte after it lie in the text; where the blocks stopped.
std::size_t layer_blocks_16(std::string_view text, Builder& builder) {
  Splats16 k{_mm_set1_epi8(0x20), _mm_set1_epi8('a'), _mm_set1_epi8(25),   _mm_set1_epi8(5),
             _mm_set1_epi8('0'),  _mm_set1_epi8(9),   _mm_set1_epi8('!'),  _mm_set1_epi8('~' - '!'),
             _mm_set1_epi8('='),  _mm_set1_epi8('-'), _mm_set1_epi8('_'),  _mm_set1_epi8(' '),
             _mm_set1_epi8('\t'), _mm_set1_epi8('.'), _mm_set1_epi8('\\'), _mm_set1_epi8('+'),
             _mm_set1_epi8('%'),  _mm_set1_epi8('x'), _mm_set1_epi8('?'),  _mm_set1_epi8('<'),
             _mm_set1_epi8('~'),  _mm_set1_epi8('b'), _mm_set1_epi8('e'),  _mm_set1_epi8('G'),
             _mm_set1_epi8('I'),  _mm_set1_epi8('#'), _mm_set1_epi8('&'),  _mm_set1_epi8('h')};
  __asm__("" : "+m"(k));
  std::size_t from = 0;
  for (; from + 65 <= text.size(); from += 64) {
    Classes classes;
    const char* p = text.data() + from;
    part_16(p, 0, k, classes);
    part_16(p + 16, 16, k, classes);
    part_16(p + 32, 32, k, classes);
    part_16(p + 48, 48, k, classes);
    builder.take(from, classes);
  }
  return from;
}

// Put together once, the first time a layer is walked: most layers the
// scan indexes are short (a string's view, a decoded segment), and the
// tables cost them as much as their one block does.
__attribute__((target("avx2"))) Nibbles32 nibbles_32() {
  constexpr auto splat = [](unsigned classes) { return static_cast<char>(classes); };
  return Nibbles32{
      table_32(kLowNibble),
      table_32(kHighNibble),
      _mm256_set1_epi8(15),
      table_32(kMarkFirsts),
      table_32(kMarkSeconds),
      table_32(kSingles),
      table_32(kBlanks),
      _mm256_set1_epi8(0x20),
      _mm256_set1_epi8('!'),
      _mm256_set1_epi8('~' - '!'),
      _mm256_set1_epi8(splat(kDigitClass | kLettersAToO | kLettersPToZ | kEqualsClass)),
      _mm256_set1_epi8(splat(kDigitClass | kLettersAToO | kLettersPToZ | kEqualsClass |
                             kMinusClass | kUnderClass)),
      _mm256_set1_epi8(splat(kDigitClass | kLettersAToO | kLettersPToZ | kUnderClass | kDotClass)),
      _mm256_set1_epi8(splat(kDigitClass | kHexLetterClass)),
      _mm256_set1_epi8('0'),
      _mm256_set1_epi8('x'),
      _mm256_set1_epi8(splat(kDigitClass | kLettersAToO | kLettersPToZ)),
      _mm256_set1_epi8('K'),
      _mm256_set1_epi8('k'),
      _mm256_set1_epi8('e'),
      _mm256_set1_epi8('t'),
      _mm256_set1_epi8('+'),
      _mm256_set1_epi8('/'),
      _mm256_set1_epi8('%'),
      _mm256_set1_epi8('\\'),
      _mm256_set1_epi8('&'),
      _mm256_set1_epi8('='),
      _mm256_set1_epi8('#'),
      _mm256_set1_epi8('a'),
      _mm256_set1_epi8('z' - 'a'),
      table_32(kAfterBackslash),
      table_32(kAfterEquals),
      _mm256_set1_epi8('A'),
      _mm256_set1_epi8(9),
      _mm256_set1_epi8(5)};
}

template <bool kScan = false>
__attribute__((target("avx2"))) std::size_t layer_blocks_32(std::string_view text,
                                                            Builder& builder,
                                                            std::size_t base = 0) {
  static const Nibbles32 tables = nibbles_32();
  const Nibbles32& k = tables;
  std::size_t from = 0;
  for (; from + 65 <= text.size(); from += 64) {
    Classes classes;
    const char* p = text.data() + from;
    std::uint64_t rare = 0;
    part_32<kScan>(p, 0, k, classes, rare);
    part_32<kScan>(p + 32, 32, k, classes, rare);
    if (rare != 0) rare_block_32<kScan>(p, k, classes);
    builder.take(base + from, classes);
    if constexpr (kScan) builder.take_scan(base + from, classes);
  }
  return from;
}

// The last block of a layer (and the whole of a short one, as most string
// literals and decoded segments are) through the vectors too, from a copy
// padded with zero bytes: a zero byte is of no class and opens no mark, and
// it is what the bytes past the end are taken for one by one.
__attribute__((target("avx2"))) void last_block_32(std::string_view text, std::size_t from,
                                                   Builder& builder) {
  alignas(32) char padded[65] = {};  // one block and the byte after it
  std::memcpy(padded, text.data() + from, text.size() - from);
  layer_blocks_32(std::string_view(padded, sizeof padded), builder, from);
}

// With AVX-512 a block is one vector, and each class's mask comes out of
// its comparison whole: the AVX2 walk's two halves and the moves that put
// their masks together are gone. The tables and classes are the AVX2
// walk's, each 16-byte table in every lane.
struct Nibbles64 {
  __m512i low, high, low_bits, firsts, seconds, singles, blanks, set_0x20, bang, printables, base32,
      url, word, hex, digit_zero, lower_x;
  __m512i alnum, upper_k, lower_k, lower_e, lower_t, plus, slash, percent, backslash, amp, equals,
      hash, lower_a, letters, after_backslash, after_equals, upper_a, nine, five;
};

__attribute__((target("avx512f,avx512bw"))) inline __m512i table_64(
    const std::array<std::uint8_t, 16>& t) {
  std::array<std::uint8_t, 64> lanes{};
  for (std::size_t i = 0; i < lanes.size(); ++i) lanes[i] = t[i % 16];
  return _mm512_loadu_si512(lanes.data());
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i splat(unsigned byte) {
  return _mm512_set1_epi8(static_cast<char>(byte));
}

__attribute__((target("avx512f,avx512bw"))) Nibbles64 nibbles_64() {
  return Nibbles64{
      table_64(kLowNibble),
      table_64(kHighNibble),
      splat(15),
      table_64(kMarkFirsts),
      table_64(kMarkSeconds),
      table_64(kSingles),
      table_64(kBlanks),
      splat(0x20),
      splat('!'),
      splat('~' - '!'),
      splat(kDigitClass | kLettersAToO | kLettersPToZ | kEqualsClass),
      splat(kDigitClass | kLettersAToO | kLettersPToZ | kEqualsClass | kMinusClass | kUnderClass),
      splat(kDigitClass | kLettersAToO | kLettersPToZ | kUnderClass | kDotClass),
      splat(kDigitClass | kHexLetterClass),
      splat('0'),
      splat('x'),
      splat(kDigitClass | kLettersAToO | kLettersPToZ),
      splat('K'),
      splat('k'),
      splat('e'),
      splat('t'),
      splat('+'),
      splat('/'),
      splat('%'),
      splat('\\'),
      splat('&'),
      splat('='),
      splat('#'),
      splat('a'),
      splat('z' - 'a'),
      table_64(kAfterBackslash),
      table_64(kAfterEquals),
      splat('A'),
      splat(9),
      splat(5)};
}

__attribute__((target("avx512f,avx512bw"))) __attribute__((always_inline)) inline std::uint64_t eq(
    __m512i a, __m512i b) {
  return _mm512_cmpeq_epi8_mask(a, b);
}

// The classes of the block at `p` (and the byte after it), as part_32 and
// rare_32 give them for its two halves.
template <bool kScan>
__attribute__((target("avx512f,avx512bw"))) __attribute__((always_inline)) inline Classes
classes_64(const char* p, const Nibbles64& k) {
  Classes classes;
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i next = _mm512_loadu_si512(p + 1);
  const __m512i high = _mm512_and_si512(_mm512_srli_epi16(v, 4), k.low_bits);
  const __m512i c =
      _mm512_and_si512(_mm512_shuffle_epi8(k.low, v), _mm512_shuffle_epi8(k.high, high));
  classes.runs[0] = _mm512_test_epi8_mask(c, k.base32);
  classes.runs[1] = _mm512_test_epi8_mask(c, k.url);
  classes.runs[2] = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, k.bang), k.printables);
  classes.runs[3] = _mm512_test_epi8_mask(c, k.hex) | eq(_mm512_shuffle_epi8(k.blanks, v), v);
  classes.digit = _mm512_movepi8_mask(c);
  classes.word = _mm512_test_epi8_mask(c, k.word);
  classes.minus = _mm512_movepi8_mask(_mm512_slli_epi16(c, 1));
  const __m512i next_folded = _mm512_or_si512(next, k.set_0x20);
  classes.hex_zero = eq(v, k.digit_zero) & eq(next_folded, k.lower_x);
  const std::uint64_t plus = eq(v, k.plus);
  const std::uint64_t pairs =
      eq(_mm512_shuffle_epi8(k.firsts, v), v) & eq(_mm512_shuffle_epi8(k.seconds, v), next_folded);
  std::uint64_t rare = eq(_mm512_shuffle_epi8(k.singles, v), v) | pairs;
  std::uint64_t anchors = 0;
  std::uint64_t entity = 0;
  std::uint64_t soft = 0;
  if constexpr (kScan) {
    classes.base64 = _mm512_test_epi8_mask(c, k.alnum) | plus | eq(v, k.slash);
    anchors =
        (eq(v, k.upper_k) & eq(next_folded, k.lower_e)) | (eq(v, k.lower_k) & eq(next, k.lower_t));
    entity =
        eq(v, k.amp) & (eq(next, k.hash) |
                        _mm512_cmple_epu8_mask(_mm512_sub_epi8(next_folded, k.lower_a), k.letters));
    soft = eq(v, k.equals) & (eq(_mm512_shuffle_epi8(k.after_equals, next), next) |
                              _mm512_cmple_epu8_mask(_mm512_sub_epi8(next, k.digit_zero), k.nine) |
                              _mm512_cmple_epu8_mask(_mm512_sub_epi8(next, k.upper_a), k.five));
    rare |= anchors | entity | soft;
  }
  if (rare == 0) return classes;
  const std::uint64_t percent = eq(v, k.percent);
  const std::uint64_t backslash = eq(v, k.backslash);
  classes.backslash = backslash;
  classes.plus = plus;
  classes.percent = percent;
  classes.marks = pairs;
  if constexpr (kScan) {
    classes.anchors = anchors;
    const std::uint64_t slash = backslash & eq(_mm512_shuffle_epi8(k.after_backslash, next), next);
    classes.escapes = percent | slash | entity | soft;
  }
  return classes;
}

template <bool kScan = false>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512cd"))) std::size_t layer_blocks_64(
    std::string_view text, Builder& builder, std::size_t base = 0) {
  static const Nibbles64 tables = nibbles_64();
  const Nibbles64& k = tables;
  __m256i carried = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(builder.carried().data()));
  std::size_t from = 0;
  for (; from + 65 <= text.size(); from += 64) {
    const Classes classes = classes_64<kScan>(text.data() + from, k);
    builder.runs_in_lanes(base + from, classes, carried);
    builder.take_marks(base + from, classes);
    if constexpr (kScan) builder.take_scan(base + from, classes);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(builder.carried().data()), carried);
  return from;
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512cd"))) void last_block_64(
    std::string_view text, std::size_t from, Builder& builder) {
  alignas(64) char padded[65] = {};  // one block and the byte after it
  std::memcpy(padded, text.data() + from, text.size() - from);
  layer_blocks_64(std::string_view(padded, sizeof padded), builder, from);
}

using cpu::has_avx2;
#endif

}  // namespace
}  // namespace layer_walk

namespace {
std::atomic<WalkVectors> g_widest{WalkVectors::Widest};
}  // namespace

void limit_walk_vectors(WalkVectors widest) { g_widest.store(widest, std::memory_order_relaxed); }

void LayerIndex::build_with(ScanMarks& scan) const { build(&scan); }

void LayerIndex::build(ScanMarks* scan) const {
  using namespace layer_walk;
  built_ = true;
  // The lists code fills most, a list's digit in about one block in five
  // and URL's and printable runs in one in eight, are given room for such a
  // layer at once rather than grown to it a copy at a time; a short layer,
  // which mostly holds none, is left without.
  if (layer_.size() >= 4096) {
    marks_[static_cast<std::size_t>(Mark::ListDigit)].reserve(layer_.size() / 256);
    runs_[static_cast<std::size_t>(RunAlphabet::Url)].reserve(layer_.size() / 512);
    runs_[static_cast<std::size_t>(RunAlphabet::Printable)].reserve(layer_.size() / 512);
  }
  if (scan != nullptr) scan->base64_bytes.reserve(layer_.size() / 64 + 1);
  Builder builder(layer_, runs_, marks_, scan);
  std::size_t from = 0;
#if defined(QX_LAYER_VECTORS)
  const WalkVectors widest = g_widest.load(std::memory_order_relaxed);
  if (widest == WalkVectors::Widest && cpu::has_avx512vl_cd()) {
    if (scan != nullptr) {
      from = scan->stop = layer_blocks_64<true>(layer_, builder);
    } else {
      from = layer_blocks_64(layer_, builder);
    }
    if (from < layer_.size()) last_block_64(layer_, from, builder);
    builder.finish();
    return;
  }
  if (widest <= WalkVectors::Avx2 && has_avx2()) {
    if (scan != nullptr) {
      from = scan->stop = layer_blocks_32<true>(layer_, builder);
    } else {
      from = layer_blocks_32(layer_, builder);
    }
    if (from < layer_.size()) last_block_32(layer_, from, builder);
    builder.finish();
    return;
  }
  if (widest <= WalkVectors::Sse2) from = layer_blocks_16(layer_, builder);
#endif
  for (; from < layer_.size(); from += 64) builder.take(from, classes_of(layer_, from));
  builder.finish();
}

namespace layer_walk {
namespace {

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

char byte_at(std::string_view text, std::size_t at) { return at < text.size() ? text[at] : '\0'; }

// Whether `mark` stands at text[at], read as the walk reads it: where the
// index of a view is taken from its layer's, the few places whose reading
// an escape or the stretch's edges change are read so again.
bool mark_read_at(std::string_view text, std::size_t at, Mark mark) {
  const char c = text[at];
  const auto word = [&](std::size_t i) {
    return (kClassBits[static_cast<unsigned char>(text[i])] & kWordBit) != 0;
  };
  switch (mark) {
    case Mark::Backslash:
      return c == '\\';
    case Mark::Plus:
      return c == '+';
    case Mark::Percent:
      return c == '%';
    case Mark::HexByte: {
      if (at == 0) return false;
      const char before = text[at - 1];
      const char letter = static_cast<char>(c | 0x20);
      const bool prefix =
          (letter == 'x' && (before == '0' || before == '#')) || (letter == 'h' && before == '&');
      return prefix && hex_digit(byte_at(text, at + 1)) &&
             !(hex_digit(byte_at(text, at + 2)) && hex_digit(byte_at(text, at + 3)));
    }
    case Mark::ListDigit: {
      if (c < '0' || c > '9') return false;
      // The walk leaves out the '0' of a wide constant only where its 'x'
      // stands in the same block.
      if (c == '0' && (byte_at(text, at + 1) | 0x20) == 'x' && (at + 1) % 64 != 0 &&
          hex_digit(byte_at(text, at + 2)) && hex_digit(byte_at(text, at + 3)) &&
          hex_digit(byte_at(text, at + 4))) {
        return false;
      }
      if (at > 0 && text[at - 1] == '-') return at == 1 || !word(at - 2);
      return at == 0 || !word(at - 1);
    }
    case Mark::EncodedWord:
      return text.substr(at).starts_with("=?");
    case Mark::Ascii85:
      return text.substr(at).starts_with("<~");
    case Mark::Uuencode:
      return text.substr(at).starts_with("begin ");
    case Mark::GitPatch:
      return text.substr(at).starts_with("GIT binary patch");
  }
  return false;
}

// The marks a byte may stand first in (a byte constant's mark at its
// letter), a bit each: most bytes begin none, and are not read again.
constexpr std::array<std::uint16_t, 256> kMayBegin = [] {
  std::array<std::uint16_t, 256> table{};
  const auto put = [&](unsigned char c, Mark mark) {
    table[c] = static_cast<std::uint16_t>(table[c] | 1u << static_cast<unsigned>(mark));
  };
  put('\\', Mark::Backslash);
  put('+', Mark::Plus);
  put('%', Mark::Percent);
  for (const char c : {'x', 'X', 'h', 'H'}) put(static_cast<unsigned char>(c), Mark::HexByte);
  for (char c = '0'; c <= '9'; ++c) put(static_cast<unsigned char>(c), Mark::ListDigit);
  put('=', Mark::EncodedWord);
  put('<', Mark::Ascii85);
  put('b', Mark::Uuencode);
  put('G', Mark::GitPatch);
  return table;
}();

bool may_begin(char c, Mark mark) {
  return (kMayBegin[static_cast<unsigned char>(c)] >> static_cast<unsigned>(mark) & 1) != 0;
}

// A mark's blocks put together from its places, asked in order.
class MarkWriter {
 public:
  explicit MarkWriter(std::vector<MarkBlock>& out) : out_(out) {}
  [[gnu::always_inline]] void set(std::size_t at) {
    if (at / 64 != block_) {
      flush();
      block_ = at / 64;
    }
    bits_ |= std::uint64_t{1} << (at % 64);
  }
  void flush() {
    if (bits_ != 0) out_.push_back({block_, bits_});
    bits_ = 0;
  }

 private:
  std::vector<MarkBlock>& out_;
  std::size_t block_ = 0;
  std::uint64_t bits_ = 0;
};

// The first of a mark's blocks that holds `from` or lies past it.
std::vector<MarkBlock>::const_iterator first_block_at(const std::vector<MarkBlock>& blocks,
                                                      std::size_t from) {
  return std::partition_point(blocks.begin(), blocks.end(),
                              [&](const MarkBlock& x) { return (x.block + 1) * 64 <= from; });
}

// What an escape's letter makes of it: none of the short ones that a view
// is taken across (a "\t", a "\u0041" stands there), a line break's, a
// backslash's, or a quote's, a slash's or an apostrophe's.
enum EscapeKind : std::uint8_t { kNotTaken = 0, kBreak, kDoubled, kSame };
constexpr std::array<std::uint8_t, 256> kEscapeKinds = [] {
  std::array<std::uint8_t, 256> kinds{};
  kinds['n'] = kinds['r'] = kBreak;
  kinds['\\'] = kDoubled;
  kinds['"'] = kinds['/'] = kinds['\''] = kSame;
  return kinds;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The escapes' backslashes in one block of the layer's stretch, a bit each,
// those of line breaks apart, and how many stand in the blocks before.
struct EscapeBlock {
  std::uint64_t starts = 0;
  std::uint64_t breaks = 0;
  std::uint64_t doubled = 0;  // a backslash's
  std::size_t before = 0;
};

// The escape whose backslash stands at text[at], in its block: whether its
// letter is one the view is taken across, and what kind; the bytes after a
// line break's letter that hold a digit are put in `again` (below).
bool take_escape(std::string_view text, std::size_t at, std::size_t to, EscapeBlock& block,
                 std::vector<std::size_t>& again) {
  const std::uint8_t kind = at + 1 < to ? kEscapeKinds[static_cast<unsigned char>(text[at + 1])]
                                        : static_cast<std::uint8_t>(kNotTaken);
  const std::uint64_t bit = std::uint64_t{1} << (at % 64);
  if (kind == kBreak) {
    block.breaks |= bit;
    for (const std::size_t after : {at + 2, at + 3}) {
      if (after < to && is_digit(text[after])) again.push_back(after);
    }
  } else if (kind == kDoubled) {
    block.doubled |= bit;
  }
  return kind != kNotTaken;
}

// The escapes of text[from, to), paired from `from` on as the view was
// undone, read off the layer's backslashes into `blocks` (one for each
// block from from / 64 on); with the places of the layer's bytes one or
// two past a line break's letter where a digit stands ("\n5", "\n-5"),
// whose reading as a list's may differ in the view, in `again` (a few
// more do no harm: each is read again). False where an escape is not one
// the view is taken across.
bool escapes_of(std::string_view text, const std::vector<MarkBlock>& slashes, std::size_t from,
                std::size_t to, std::vector<EscapeBlock>& blocks, std::vector<std::size_t>& again) {
  const std::size_t first = from / 64;
  std::size_t unpaired = from;
  for (auto b = first_block_at(slashes, from); b != slashes.end() && b->block * 64 < to; ++b) {
    EscapeBlock& block = blocks[b->block - first];
    for (std::uint64_t bits = b->bits; bits != 0; bits &= bits - 1) {
      const std::size_t at = b->block * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      if (at < unpaired) continue;
      if (at >= to) break;
      if (!take_escape(text, at, to, block, again)) return false;
      block.starts |= std::uint64_t{1} << (at % 64);
      unpaired = at + 2;
    }
  }
  return true;
}

#if defined(QX_LAYER_VECTORS)
// escapes_of a block at a time, where the processor compares 64 bytes at
// once: a body's strings hold an escape every line, and a look at each
// one's letter cost as much as the walk it spares. Each block's escapes are
// told from its backslashes by how many stand in a row, as the view's
// undoing tells them, and their letters by a compare of the block.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline std::uint64_t bytes_equal(
    __m512i v, char c) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}

__attribute__((target("avx512f,avx512bw"))) bool escapes_of_64(
    std::string_view text, const std::vector<MarkBlock>& slashes, std::size_t from, std::size_t to,
    std::vector<EscapeBlock>& blocks, std::vector<std::size_t>& again) {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  const std::size_t first = from / 64;
  // Where an escape begun at a block's last byte has its letter: the next
  // block's first byte, which begins none.
  std::size_t letter_at = std::string_view::npos;
  for (auto b = first_block_at(slashes, from); b != slashes.end() && b->block * 64 < to; ++b) {
    const std::size_t base = b->block * 64;
    std::uint64_t bits = b->bits;
    if (b->block == first) bits &= ~std::uint64_t{0} << (from % 64);
    if (base + 64 > to) bits &= (std::uint64_t{1} << (to - base)) - 1;
    if (letter_at == base) bits &= ~std::uint64_t{1};
    const std::uint64_t run_starts = bits & ~(bits << 1);
    const std::uint64_t odd_runs = (bits + (run_starts & kEven)) & bits;
    const std::uint64_t starts = ((bits & ~odd_runs) & kEven) | (odd_runs & ~kEven);
    if (starts == 0) continue;
    __m512i v;
    if (base + 64 <= text.size()) {
      v = _mm512_loadu_si512(text.data() + base);
    } else {
      alignas(64) char padded[64] = {};
      std::memcpy(padded, text.data() + base, text.size() - base);
      v = _mm512_load_si512(padded);
    }
    const std::uint64_t letters = starts << 1;
    const std::uint64_t breaks = (bytes_equal(v, 'n') | bytes_equal(v, 'r')) & letters;
    const std::uint64_t doubled = bytes_equal(v, '\\') & letters;
    const std::uint64_t same =
        doubled | ((bytes_equal(v, '"') | bytes_equal(v, '/') | bytes_equal(v, '\'')) & letters);
    // A letter at `to` or past it (the stretch ends in a backslash) is not
    // the view's either.
    if ((letters & ~(breaks | same)) != 0 || (base + 64 > to && (letters >> (to - base)) != 0)) {
      return false;
    }
    EscapeBlock& block = blocks[b->block - first];
    block.starts = starts;
    block.breaks = breaks >> 1;
    block.doubled = doubled >> 1;
    const __m512i digits = _mm512_set1_epi8(9);
    const std::uint64_t digit =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), digits);
    for (std::uint64_t near = (breaks << 1 | breaks << 2) & digit; near != 0; near &= near - 1) {
      again.push_back(base + static_cast<std::size_t>(std::countr_zero(near)));
    }
    // The letters and digits the next block holds, told one by one.
    if ((breaks >> 62) != 0) {
      for (const std::size_t after : {base + 64, base + 65}) {
        if (after < to && is_digit(text[after])) again.push_back(after);
      }
    }
    if ((starts >> 63) != 0) {
      letter_at = base + 64;
      if (!take_escape(text, base + 63, to, block, again)) return false;
    }
  }
  return true;
}
#endif

// The most bytes a mark reads from its first ("GIT binary patch"): the
// view's first two bytes (a list's digit looks two back) and its last
// kEdge are read again, as the layer's marks there read bytes the view
// does not hold.
constexpr std::size_t kEdge = 16;
constexpr std::size_t kHead = 2;

// LayerIndex::build_from's work, where the processor counts bits: each
// byte's place in the view is the escapes before it in its block, counted
// so, and in the blocks before.
__attribute__((target("popcnt"))) bool view_index(
    const LayerIndex& outer, std::size_t from, std::size_t to, std::string_view view,
    std::array<std::vector<AlphabetRun>, kRunAlphabets>& runs_out,
    std::array<std::vector<MarkBlock>, kMarks>& marks_out) {
  const std::string_view text = outer.layer();
  const std::size_t size = view.size();
  const std::size_t tail = size - kEdge;
  const std::size_t first = from / 64;
  std::vector<EscapeBlock> blocks((to - 1) / 64 - first + 1);
  std::vector<std::size_t> again;  // places of the layer to read a list's digit at again
  const std::vector<MarkBlock>& raw_slashes = outer.marks(Mark::Backslash);
#if defined(QX_LAYER_VECTORS)
  const bool vectors =
      g_widest.load(std::memory_order_relaxed) == WalkVectors::Widest && cpu::has_avx512bw();
  if (vectors ? !escapes_of_64(text, raw_slashes, from, to, blocks, again)
              : !escapes_of(text, raw_slashes, from, to, blocks, again)) {
    return false;
  }
#else
  if (!escapes_of(text, raw_slashes, from, to, blocks, again)) return false;
#endif
  std::size_t count = 0;
  for (EscapeBlock& block : blocks) {
    block.before = count;
    count += static_cast<std::size_t>(__builtin_popcountll(block.starts));
  }
  if (count == 0 || size != to - from - count) return false;
  const auto view_of = [&](std::size_t at) {
    const EscapeBlock& block = blocks[at / 64 - first];
    const std::uint64_t below = (std::uint64_t{1} << (at % 64)) - 1;
    return at - from - block.before -
           static_cast<std::size_t>(__builtin_popcountll(block.starts & below));
  };
  const auto escape_at = [&](std::size_t at) {
    return (blocks[at / 64 - first].starts >> (at % 64) & 1) != 0;
  };

  {
    // The view's backslashes are those of the doubled escapes.
    MarkWriter out(marks_out[static_cast<std::size_t>(Mark::Backslash)]);
    for (std::size_t v = 0; v < kHead; ++v) {
      if (view[v] == '\\') out.set(v);
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      for (std::uint64_t bits = blocks[b].doubled; bits != 0; bits &= bits - 1) {
        const std::size_t v =
            view_of((first + b) * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        if (v >= kHead && v < tail) out.set(v);
      }
    }
    for (std::size_t v = tail; v < size; ++v) {
      if (view[v] == '\\') out.set(v);
    }
    out.flush();
  }

  // The marks. An escape's backslash, letter and byte undone are none of a
  // mark's, nor a hex digit or an 'x' a mark reads after it, nor a word's
  // byte but a line break's letter: the marks the layer holds between the
  // view's edges are the view's, but a list's digit one or two past a line
  // break (after 'n' in the layer, after a line break in the view), and a
  // wide constant's '0' whose 'x' the view puts at a block's start or takes
  // off it.
  for (std::size_t m = 0; m < kMarks; ++m) {
    const auto mark = static_cast<Mark>(m);
    if (mark == Mark::ListDigit || mark == Mark::Backslash) continue;
    MarkWriter out(marks_out[m]);
    for (std::size_t v = 0; v < kHead; ++v) {
      if (may_begin(view[v], mark) && mark_read_at(view, v, mark)) out.set(v);
    }
    const std::vector<MarkBlock>& raw = outer.marks(mark);
    for (auto b = first_block_at(raw, from); b != raw.end() && b->block * 64 < to; ++b) {
      std::uint64_t bits = b->bits;
      if (b->block == first) bits &= ~std::uint64_t{0} << (from % 64);
      if (b->block == (to - 1) / 64 && to % 64 != 0) bits &= (std::uint64_t{1} << (to % 64)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t v =
            view_of(b->block * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        if (v >= kHead && v < tail) out.set(v);
      }
    }
    for (std::size_t v = tail; v < size; ++v) {
      if (may_begin(view[v], mark) && mark_read_at(view, v, mark)) out.set(v);
    }
    out.flush();
  }
  {
    std::vector<std::uint64_t> digits((size + 63) / 64);
    const auto put = [&](std::size_t v, bool on) {
      const std::uint64_t bit = std::uint64_t{1} << (v % 64);
      digits[v / 64] = on ? digits[v / 64] | bit : digits[v / 64] & ~bit;
    };
    const auto read_again = [&](std::size_t v) {
      put(v, may_begin(view[v], Mark::ListDigit) && mark_read_at(view, v, Mark::ListDigit));
    };
    const std::vector<MarkBlock>& raw = outer.marks(Mark::ListDigit);
    for (auto b = first_block_at(raw, from); b != raw.end() && b->block * 64 < to; ++b) {
      std::uint64_t bits = b->bits;
      if (b->block == first) bits &= ~std::uint64_t{0} << (from % 64);
      if (b->block == (to - 1) / 64 && to % 64 != 0) bits &= (std::uint64_t{1} << (to % 64)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
        const std::size_t v = view_of(b->block * 64 + bit);
        if (v < kHead || v >= tail) continue;
        // The layer keeps a wide constant's '0' here, where its 'x' begins
        // a block: the view may not.
        if (bit == 63) {
          read_again(v);
        } else {
          put(v, true);
        }
      }
    }
    for (const std::size_t at : again) {
      const std::size_t v = view_of(at);
      if (v >= kHead && v < tail) read_again(v);
    }
    for (std::size_t v = 63; v < tail; v += 64) {
      if (view[v] == '0') read_again(v);
    }
    for (std::size_t v = 0; v < kHead; ++v) read_again(v);
    for (std::size_t v = tail; v < size; ++v) read_again(v);
    std::vector<MarkBlock>& out = marks_out[static_cast<std::size_t>(Mark::ListDigit)];
    for (std::size_t block = 0; block < digits.size(); ++block) {
      if (digits[block] != 0) out.push_back({block, digits[block]});
    }
  }

  // The runs. No run of base32's, URL's or hex's alphabet holds a
  // backslash, nor the byte an escape undoes to: the layer's runs are the
  // view's, but for a line break's letter that begins one. A printable run
  // holds whole escapes, and a line break undone parts it.
  for (const RunAlphabet alphabet :
       {RunAlphabet::Base32, RunAlphabet::Url, RunAlphabet::HexDigits}) {
    const std::size_t least = least_run(alphabet);
    std::vector<AlphabetRun>& out = runs_out[static_cast<std::size_t>(alphabet)];
    const std::vector<AlphabetRun>& raw = outer.runs(alphabet);
    auto r = std::partition_point(raw.begin(), raw.end(),
                                  [&](const AlphabetRun& x) { return x.end <= from; });
    for (; r != raw.end() && r->begin < to; ++r) {
      std::size_t begin = std::max(r->begin, from);
      const std::size_t end = std::min(r->end, to);
      if (begin > from && escape_at(begin - 1)) ++begin;
      if (end - begin < least) continue;
      const std::size_t v = view_of(begin);
      out.push_back({v, v + (end - begin)});
    }
  }
  {
    constexpr std::size_t least = least_run(RunAlphabet::Printable);
    std::vector<AlphabetRun>& out = runs_out[static_cast<std::size_t>(RunAlphabet::Printable)];
    const std::vector<AlphabetRun>& raw = outer.runs(RunAlphabet::Printable);
    auto r = std::partition_point(raw.begin(), raw.end(),
                                  [&](const AlphabetRun& x) { return x.end <= from; });
    for (; r != raw.end() && r->begin < to; ++r) {
      const std::size_t begin = std::max(r->begin, from);
      const std::size_t end = std::min(r->end, to);
      std::size_t start = begin;
      std::size_t inner = 0;  // the escapes within the fragment from `start`
      const auto fragment = [&](std::size_t fragment_end) {
        const std::size_t length = fragment_end - start - inner;
        if (length < least) return;
        const std::string_view bytes = text.substr(start, fragment_end - start);
        if (std::none_of(bytes.begin(), bytes.end(), is_digit)) return;
        const std::size_t v = view_of(start);
        out.push_back({v, v + length});
      };
      for (std::size_t block = begin / 64; block * 64 < end; ++block) {
        const EscapeBlock& escapes = blocks[block - first];
        for (std::uint64_t bits = escapes.starts; bits != 0; bits &= bits - 1) {
          const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
          const std::size_t at = block * 64 + bit;
          if (at < begin) continue;
          if (at >= end) break;
          if ((escapes.breaks >> bit & 1) != 0) {
            fragment(at);
            start = at + 2;
            inner = 0;
          } else {
            ++inner;
          }
        }
      }
      fragment(end);
    }
  }
  return true;
}

}  // namespace
}  // namespace layer_walk

bool LayerIndex::build_from(const LayerIndex& outer, std::size_t from, std::size_t to) const {
  static const bool counts_bits = __builtin_cpu_supports("popcnt");
  if (built_ || layer_.size() < 8 * layer_walk::kEdge || !counts_bits) return false;
  if (!layer_walk::view_index(outer, from, to, layer_, runs_, marks_)) return false;
  built_ = true;
  return true;
}

AlphabetRun RunCursor::next_after(std::size_t from) {
  // Asked behind the last place: the run is found again from the start.
  const auto short_of = [&](const AlphabetRun& run) { return run.end < from + least_; };
  at_ = static_cast<std::size_t>(std::partition_point(runs_.begin(), runs_.end(), short_of) -
                                 runs_.begin());
  last_from_ = from;
  if (at_ == runs_.size()) return {std::string_view::npos, std::string_view::npos};
  return {std::max(runs_[at_].begin, from), runs_[at_].end};
}

std::size_t MarkCursor::next_after(std::size_t from) {
  const std::size_t block = from / 64;
  const auto before = [&](const MarkBlock& b) { return b.block < block; };
  if (from < last_from_) {
    at_ = static_cast<std::size_t>(std::partition_point(blocks_.begin(), blocks_.end(), before) -
                                   blocks_.begin());
  }
  last_from_ = from;
  while (at_ < blocks_.size() && before(blocks_[at_])) ++at_;
  for (; at_ < blocks_.size(); ++at_) {
    std::uint64_t bits = blocks_[at_].bits;
    if (blocks_[at_].block == block) bits &= ~std::uint64_t{0} << (from % 64);
    if (bits != 0)
      return blocks_[at_].block * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  }
  return std::string_view::npos;
}

PlainViews::PlainViews(const LayerIndex& index)
    : layer_(index.layer()),
      base32_(index, RunAlphabet::Base32),
      url_(index, RunAlphabet::Url),
      hex_(index, RunAlphabet::HexDigits),
      plus_(index, Mark::Plus),
      percent_(index, Mark::Percent),
      encoded_(index, Mark::EncodedWord),
      ascii85_(index, Mark::Ascii85),
      uuencode_(index, Mark::Uuencode),
      git_(index, Mark::GitPatch) {
  for (const RunAlphabet a : {RunAlphabet::Base32, RunAlphabet::Url, RunAlphabet::HexDigits}) {
    any_run_ = any_run_ || !index.runs(a).empty();
  }
  for (const Mark m : {Mark::Plus, Mark::Percent, Mark::EncodedWord, Mark::Ascii85,
                       Mark::Uuencode, Mark::GitPatch}) {
    any_mark_ = any_mark_ || !index.marks(m).empty();
  }
}

std::size_t PlainViews::none_in(std::size_t from, std::size_t to) {
  constexpr std::size_t npos = std::string_view::npos;
  // The bytes: no digit, and each backslash an escape of one of the bytes
  // that undo to none of an alphabet's or a mark's; the last byte no
  // backslash, whose escape would reach past the stretch.
  std::size_t escapes = 0;
  const auto plain_escape = [&](std::size_t at) {
    if (at + 1 >= to) return false;
    const char next = layer_[at + 1];
    return next == 'n' || next == 'r' || next == '"' || next == '/' || next == '\'';
  };
  std::size_t i = from;
#if defined(QX_LAYER_VECTORS)
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i slash = _mm_set1_epi8('\\');
  while (i + 16 <= to) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer_.data() + i));
    const __m128i digit = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, zero), nine),
                                         _mm_setzero_si128());
    if (_mm_movemask_epi8(digit) != 0) return npos;
    // An escape's second byte is neither a backslash nor a digit, so each
    // backslash is told alone.
    auto slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, slash)));
    for (; slashes != 0; slashes &= slashes - 1) {
      if (!plain_escape(i + static_cast<std::size_t>(__builtin_ctz(slashes)))) return npos;
      ++escapes;
    }
    i += 16;
  }
#endif
  for (; i < to; ++i) {
    const char c = layer_[i];
    if (c >= '0' && c <= '9') return npos;
    if (c == '\\') {
      if (!plain_escape(i)) return npos;
      ++escapes;
    }
  }
  if (escapes == 0) return npos;
  // The runs and marks: a run of the view lies in one of the layer's, as
  // long within the stretch; a mark of the view stands in the layer too.
  if (any_run_) {
    for (RunCursor* runs : {&base32_, &url_, &hex_}) {
      const AlphabetRun run = runs->next(from);
      if (run.begin != npos && run.begin < to && std::min(run.end, to) - run.begin >= 16) {
        return npos;
      }
    }
  }
  if (any_mark_) {
    for (MarkCursor* marks : {&plus_, &percent_, &encoded_, &ascii85_, &uuencode_, &git_}) {
      if (marks->next(from) < to) return npos;
    }
  }
  return to - from - escapes;
}

}  // namespace qx::types::decoders
