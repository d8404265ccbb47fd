#include "mcp-types/files/decoders/layer_index.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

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
  // '\\', '+', '%', and "0x", "0X", "=?", "<~", "be" and "GI" at their first byte.
  std::uint64_t marks = 0;
};

bool opens_mark(char c, char next) {
  switch (c) {
    case '\\':
    case '+':
    case '%':
      return true;
    case '0':
      return (next | 0x20) == 'x';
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
    const std::size_t next = from + i + 1;
    if (opens_mark(c, next < text.size() ? text[next] : '\0')) out.marks |= bit;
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
          std::array<std::vector<MarkBlock>, kMarks>& marks)
      : text_(text), runs_(runs), marks_(marks) {}

  [[gnu::always_inline]] void take(std::size_t from, const Classes& classes) {
    runs_of<RunAlphabet::Base32>(from, classes.runs[0]);
    runs_of<RunAlphabet::Url>(from, classes.runs[1]);
    runs_of<RunAlphabet::Printable>(from, classes.runs[2]);
    runs_of<RunAlphabet::HexDigits>(from, classes.runs[3]);
    const std::size_t block = from / 64;
    // A digit begins a list where what stands before it (before its '-',
    // where it has one) is no word: the block before gives the first bytes
    // theirs.
    const std::uint64_t minus_before = classes.minus << 1 | last_minus_ >> 63;
    const std::uint64_t word_before = classes.word << 1 | last_word_ >> 63;
    const std::uint64_t word_two_before = classes.word << 2 | last_word_ >> 62;
    put(Mark::ListDigit, block,
        classes.digit & ((minus_before & ~word_two_before) | ~(minus_before | word_before)));
    last_minus_ = classes.minus;
    last_word_ = classes.word;
    if ((classes.marks | next_prefix_) != 0) marks_of(from, classes.marks);
  }

  // The runs the layer's end closes.
  void finish() {
    for (std::size_t a = 0; a < kRunAlphabets; ++a) {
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
    const std::uint64_t starts = run_starts<least>(bits);
    const auto lead = static_cast<std::size_t>(__builtin_ctzll(~bits));
    if (carried + lead < least && starts == 0) {
      carried = static_cast<std::size_t>(__builtin_clzll(~bits));
      return;
    }
    long_runs(alphabet, from, bits, starts, lead);
  }

  // The long runs a block ends or holds, found by where they begin.
  [[gnu::noinline]] void long_runs(RunAlphabet alphabet, std::size_t from, std::uint64_t bits,
                                   std::uint64_t starts, std::size_t lead) {
    const auto a = static_cast<std::size_t>(alphabet);
    std::size_t& carried = carried_[a];
    std::vector<AlphabetRun>& out = runs_[a];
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
    carried = static_cast<std::size_t>(__builtin_clzll(~bits));
  }

  [[gnu::noinline]] void marks_of(std::size_t from, std::uint64_t marks) {
    const std::size_t block = from / 64;
    std::uint64_t backslash = 0;
    std::uint64_t plus = 0;
    std::uint64_t percent = 0;
    std::uint64_t prefix = next_prefix_;
    next_prefix_ = 0;
    std::uint64_t encoded = 0;
    std::uint64_t ascii85 = 0;
    std::uint64_t uuencode = 0;
    std::uint64_t git = 0;
    for (; marks != 0; marks &= marks - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(marks));
      const std::uint64_t bit = std::uint64_t{1} << i;
      switch (text_[from + i]) {
        case '\\':
          backslash |= bit;
          break;
        case '+':
          plus |= bit;
          break;
        case '%':
          percent |= bit;
          break;
        case '0':
          // The 'x' is the mark, which may begin the next block.
          if (i == 63) {
            next_prefix_ = 1;
          } else {
            prefix |= bit << 1;
          }
          break;
        case '=':
          encoded |= bit;
          break;
        case '<':
          ascii85 |= bit;
          break;
        case 'b':
          if (stands_at(text_, from + i, "begin ")) uuencode |= bit;
          break;
        default:
          if (stands_at(text_, from + i, "GIT binary patch")) git |= bit;
          break;
      }
    }
    put(Mark::Backslash, block, backslash);
    put(Mark::Plus, block, plus);
    put(Mark::Percent, block, percent);
    put(Mark::HexPrefix, block, prefix);
    put(Mark::EncodedWord, block, encoded);
    put(Mark::Ascii85, block, ascii85);
    put(Mark::Uuencode, block, uuencode);
    put(Mark::GitPatch, block, git);
  }

  void put(Mark mark, std::size_t block, std::uint64_t bits) {
    if (bits != 0) marks_[static_cast<std::size_t>(mark)].push_back({block, bits});
  }

  std::string_view text_;
  std::array<std::vector<AlphabetRun>, kRunAlphabets>& runs_;
  std::array<std::vector<MarkBlock>, kMarks>& marks_;
  std::array<std::size_t, kRunAlphabets> carried_{};  // each alphabet's bytes before the block
  std::uint64_t last_minus_ = 0;
  std::uint64_t last_word_ = 0;
  std::uint64_t next_prefix_ = 0;  // the 'x' of a "0x" across a block's end
};

#if defined(QX_LAYER_VECTORS)
// The bytes the walk compares with, each in every byte of a vector. There
// are more of them than registers: the walk puts them together once, where
// the compiler cannot see what they hold, so that it reads them from the
// stack where it runs short rather than putting each together again in
// every block.
#define QX_SPLATS_OF(NAME, VEC)                                                                    \
  struct NAME {                                                                                    \
    VEC low, a, letters, hex_letters, zero, digits, bang, printables, equals, minus, under, space, \
        tab, dot, backslash, plus, percent, x, question, less, tilde, b, e, g, i;                  \
  };
QX_SPLATS_OF(Splats16, __m128i)
QX_SPLATS_OF(Splats32, __m256i)
#undef QX_SPLATS_OF

#define QX_SPLATS(SET1)                                                                           \
  {                                                                                               \
    SET1(0x20), SET1('a'), SET1(25), SET1(5), SET1('0'), SET1(9), SET1('!'), SET1('~' - '!'),     \
        SET1('='), SET1('-'), SET1('_'), SET1(' '), SET1('\t'), SET1('.'), SET1('\\'), SET1('+'), \
        SET1('%'), SET1('x'), SET1('?'), SET1('<'), SET1('~'), SET1('b'), SET1('e'), SET1('G'),   \
        SET1('I')                                                                                 \
  }

// The classes of WIDTH bytes at `p` (and the byte after them), put at
// `shift` of the block's masks. A byte is in a range where it less the
// range's lowest, wrapped, is at most its span.
#define QX_LAYER_PART(NAME, TARGET, VEC, SPLATS, LOADU, CMPEQ, AND, OR, SUB, SUBS, ZERO, MOVEMASK) \
  TARGET __attribute__((always_inline)) inline void NAME(const char* p, unsigned shift,            \
                                                         const SPLATS& k, Classes& classes) {      \
    const VEC v = LOADU(reinterpret_cast<const VEC*>(p));                                          \
    const VEC next = LOADU(reinterpret_cast<const VEC*>(p + 1));                                   \
    const VEC from_a = SUB(OR(v, k.low), k.a);                                                     \
    const VEC letter = CMPEQ(SUBS(from_a, k.letters), ZERO());                                     \
    const VEC hex_letter = CMPEQ(SUBS(from_a, k.hex_letters), ZERO());                             \
    const VEC digit = CMPEQ(SUBS(SUB(v, k.zero), k.digits), ZERO());                               \
    const VEC printable = CMPEQ(SUBS(SUB(v, k.bang), k.printables), ZERO());                       \
    const VEC equals = CMPEQ(v, k.equals);                                                         \
    const VEC minus = CMPEQ(v, k.minus);                                                           \
    const VEC under = CMPEQ(v, k.under);                                                           \
    const VEC alnum = OR(letter, digit);                                                           \
    const VEC base32 = OR(alnum, equals);                                                          \
    const VEC blank = OR(CMPEQ(v, k.space), CMPEQ(v, k.tab));                                      \
    const VEC singles = OR(OR(CMPEQ(v, k.backslash), CMPEQ(v, k.plus)), CMPEQ(v, k.percent));      \
    const VEC pairs =                                                                              \
        OR(OR(AND(CMPEQ(v, k.zero), CMPEQ(OR(next, k.low), k.x)),                                  \
              AND(equals, CMPEQ(next, k.question))),                                               \
           OR(AND(CMPEQ(v, k.less), CMPEQ(next, k.tilde)),                                         \
              OR(AND(CMPEQ(v, k.b), CMPEQ(next, k.e)), AND(CMPEQ(v, k.g), CMPEQ(next, k.i)))));    \
    classes.runs[0] |= QX_BITS(MOVEMASK(base32));                                                  \
    classes.runs[1] |= QX_BITS(MOVEMASK(OR(base32, OR(minus, under))));                            \
    classes.runs[2] |= QX_BITS(MOVEMASK(printable));                                               \
    classes.runs[3] |= QX_BITS(MOVEMASK(OR(OR(digit, hex_letter), blank)));                        \
    classes.digit |= QX_BITS(MOVEMASK(digit));                                                     \
    classes.word |= QX_BITS(MOVEMASK(OR(OR(alnum, under), CMPEQ(v, k.dot))));                      \
    classes.minus |= QX_BITS(MOVEMASK(minus));                                                     \
    classes.marks |= QX_BITS(MOVEMASK(OR(singles, pairs)));                                        \
  }
#define QX_BITS(mask) (static_cast<std::uint64_t>(static_cast<std::uint32_t>(mask)) << shift)

QX_LAYER_PART(part_16, , __m128i, Splats16, _mm_loadu_si128, _mm_cmpeq_epi8, _mm_and_si128,
              _mm_or_si128, _mm_sub_epi8, _mm_subs_epu8, _mm_setzero_si128, _mm_movemask_epi8)
QX_LAYER_PART(part_32, __attribute__((target("avx2"))), __m256i, Splats32, _mm256_loadu_si256,
              _mm256_cmpeq_epi8, _mm256_and_si256, _mm256_or_si256, _mm256_sub_epi8,
              _mm256_subs_epu8, _mm256_setzero_si256, _mm256_movemask_epi8)
#undef QX_LAYER_PART
#undef QX_BITS

// The blocks of `text` from its start, sixteen bytes (SSE2) or thirty-two
// (AVX2, where the processor has it) at a time, while a whole block and the
// byte after it lie in the text; where the blocks stopped.
std::size_t layer_blocks_16(std::string_view text, Builder& builder) {
  Splats16 k = QX_SPLATS(_mm_set1_epi8);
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

__attribute__((target("avx2"))) std::size_t layer_blocks_32(std::string_view text,
                                                            Builder& builder) {
  Splats32 k = QX_SPLATS(_mm256_set1_epi8);
  __asm__("" : "+m"(k));
  std::size_t from = 0;
  for (; from + 65 <= text.size(); from += 64) {
    Classes classes;
    const char* p = text.data() + from;
    part_32(p, 0, k, classes);
    part_32(p + 32, 32, k, classes);
    builder.take(from, classes);
  }
  return from;
}
#undef QX_SPLATS

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace
}  // namespace layer_walk

void LayerIndex::build() const {
  using namespace layer_walk;
  built_ = true;
  Builder builder(layer_, runs_, marks_);
  std::size_t from = 0;
#if defined(QX_LAYER_VECTORS)
  from = has_avx2() ? layer_blocks_32(layer_, builder) : layer_blocks_16(layer_, builder);
#endif
  for (; from < layer_.size(); from += 64) builder.take(from, classes_of(layer_, from));
  builder.finish();
}

AlphabetRun RunCursor::next(std::size_t from) {
  const auto short_of = [&](const AlphabetRun& run) { return run.end < from + least_; };
  if (from < last_from_) {
    at_ = static_cast<std::size_t>(std::partition_point(runs_.begin(), runs_.end(), short_of) -
                                   runs_.begin());
  }
  last_from_ = from;
  while (at_ < runs_.size() && short_of(runs_[at_])) ++at_;
  if (at_ == runs_.size()) return {std::string_view::npos, std::string_view::npos};
  return {std::max(runs_[at_].begin, from), runs_[at_].end};
}

std::size_t MarkCursor::next(std::size_t from) {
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

}  // namespace qx::types::decoders
