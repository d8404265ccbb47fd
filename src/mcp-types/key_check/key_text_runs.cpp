#include "mcp-types/key_check/key_text_runs.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdint>

#include "mcp-types/key_check/escapes.hpp"
#include "mcp-types/key_check/key_shapes.hpp"
#include "mcp-types/runtime/cpu_features.hpp"

namespace qx::types::key_text_runs {

namespace {

using key_shapes::is_base64;

// Two blocks' masks side by side, so that a run across their edge is seen.
__extension__ typedef unsigned __int128 Window;

#if defined(__x86_64__) || defined(__i386__)
#define QX_RUNS_AVX512 1
using cpu::has_avx512bw;

// The 64 bytes from `at` classed in one compare each, where the processor
// has AVX-512: most of a body's bytes are classed here.
__attribute__((target("avx512f,avx512bw"))) std::uint64_t base64_mask_64(const char* at) {
  const __m512i v = _mm512_loadu_si512(at);
  const __m512i folded = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  const std::uint64_t letter =
      _mm512_cmplt_epu8_mask(_mm512_sub_epi8(folded, _mm512_set1_epi8('a')), _mm512_set1_epi8(26));
  const std::uint64_t digit =
      _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
  const std::uint64_t sign = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('+')) |
                             _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('/'));
  return letter | digit | sign;
}
#endif

// Bit k: whether text[at + k] is base64, for the 64 bytes from `at` (none
// past the text's end).
std::uint64_t base64_mask(std::string_view text, std::size_t at) {
#if defined(QX_RUNS_AVX512)
  if (at + 64 <= text.size() && has_avx512bw()) return base64_mask_64(text.data() + at);
#endif
  std::uint64_t mask = 0;
  std::size_t k = 0;
#if defined(__SSE2__)
  const auto in_range = [](__m128i v, char low, char count) {
    // Unsigned v - low < count, as signed compares after a shift by 128.
    const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - low)));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + count)));
  };
  for (; k < 64 && at + k + 16 <= text.size(); k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + k));
    __m128i hit = _mm_or_si128(in_range(v, 'A', 26), in_range(v, 'a', 26));
    hit = _mm_or_si128(hit, in_range(v, '0', 10));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
    mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)) & 0xffffu)
            << k;
  }
#endif
  for (; k < 64 && at + k < text.size(); ++k) {
    if (is_base64(static_cast<unsigned char>(text[at + k]))) mask |= std::uint64_t{1} << k;
  }
  return mask;
}

// Where 20 bytes of base64 in a row begin among a window's first 64.
std::uint64_t runs_of_20(Window window) {
  Window long_runs = window & (window >> 1);
  long_runs &= long_runs >> 2;
  long_runs &= long_runs >> 4;
  long_runs &= long_runs >> 8;  // 16 in a row from each bit set
  long_runs &= long_runs >> 4;  // 20
  static_assert(kKeyLikeRun == 20);
  return static_cast<std::uint64_t>(long_runs);
}

// Where the last run that begins before `to` ends, as a read of each run
// would have left `checked`: the runs passed over were too short to be
// read, but reading them moves `checked` on. `last_end`: where the last
// run read ended, or the first byte read.
void settle_checked(std::string_view text, std::size_t to, std::size_t last_end,
                    std::size_t& checked) {
  std::size_t end = to;
  if (is_base64(static_cast<unsigned char>(text[to - 1]))) {
    while (end < text.size() && is_base64(static_cast<unsigned char>(text[end]))) ++end;
  } else {
    while (end > last_end && !is_base64(static_cast<unsigned char>(text[end - 1]))) --end;
  }
  if (end > last_end) checked = std::max(checked, end);
}

// The letters after a string escape's backslash at `b - 1` ("\x00",
// "\u00e9", "\n", "\101"): the escape's, no key text, though base64's. A
// byte string's name after its "\x00" ("\x00Africa/KinshasaUT") was taken
// for a run of key text with them, and the stretch around every escape of
// the string read again.
std::size_t escape_letters_at(std::string_view text, std::size_t b) {
  if (b == 0 || b >= text.size() || text[b - 1] != '\\') return 0;
  std::size_t slashes = 0;
  while (slashes < b && text[b - 1 - slashes] == '\\') ++slashes;
  if (slashes % 2 == 0) return 0;  // the backslash is itself escaped
  const auto digits = [&](std::size_t from, std::size_t most, bool octal) {
    std::size_t n = 0;
    while (n < most && from + n < text.size()) {
      const char c = text[from + n];
      if (octal ? c < '0' || c > '7' : escapes::hex_value(c) < 0) break;
      ++n;
    }
    return n;
  };
  switch (text[b]) {
    case 'x': {
      const std::size_t n = digits(b + 1, 2, false);
      return n == 0 ? 0 : 1 + n;
    }
    case 'u':
      return digits(b + 1, 4, false) == 4 ? 5 : 0;
    case 'U':
      return digits(b + 1, 8, false) == 8 ? 9 : 0;
    case 'n':
    case 'r':
    case 't':
    case 'b':
    case 'f':
    case 'a':
    case 'v':
      return 1;
    default:
      return digits(b, 3, true);
  }
}

}  // namespace

bool key_like_run_at(std::string_view text, std::size_t at, std::size_t& checked) {
  if (at < checked) return false;
  std::size_t b = at;
  while (b > checked && is_base64(static_cast<unsigned char>(text[b - 1]))) --b;
  // A run that begins with a string escape's letters begins past them.
  b += escape_letters_at(text, b);
  std::size_t e = std::max(at, b);
  unsigned kinds = 0;
  while (e < text.size() && is_base64(static_cast<unsigned char>(text[e]))) {
    const char c = text[e++];
    kinds |= c >= 'A' && c <= 'Z' ? 1u : c >= 'a' && c <= 'z' ? 2u : c >= '0' && c <= '9' ? 4u : 0u;
  }
  for (std::size_t i = b; i < at; ++i) {
    const char c = text[i];
    kinds |= c >= 'A' && c <= 'Z' ? 1u : c >= 'a' && c <= 'z' ? 2u : c >= '0' && c <= '9' ? 4u : 0u;
  }
  checked = e;
  return e - b >= kKeyLikeRun && kinds == 7;
}

bool key_like_run_in_each(std::string_view text, std::size_t from, std::size_t to,
                          std::size_t& checked) {
  for (std::size_t i = std::max(from, checked); i < to;) {
    if (!is_base64(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    if (key_like_run_at(text, i, checked)) return true;
    i = std::max(i + 1, checked);
  }
  return false;
}

bool key_like_run_in(std::string_view text, std::size_t from, std::size_t to,
                     std::size_t& checked) {
  std::size_t i = std::max(from, checked);
  if (i >= to) return false;
  // The run `i` stands in may reach back before it, as far as `checked`.
  if (is_base64(static_cast<unsigned char>(text[i]))) {
    if (key_like_run_at(text, i, checked)) return true;
    i = checked;
  }
  // Every run from here begins at or after `i`: only where 20 bytes of the
  // alphabet stand together is one read.
  std::size_t last_end = i;  // where the last run read ended, or the first byte read
  // A window's second block is the next window's first, where no run read
  // took the walk past it: its mask is kept, not taken again.
  std::size_t kept_at = std::string_view::npos;
  std::uint64_t kept = 0;
  while (i < to) {
    const std::uint64_t first = kept_at == i ? kept : base64_mask(text, i);
    kept_at = i + 64;
    kept = base64_mask(text, kept_at);
    std::uint64_t starts = runs_of_20(first | (static_cast<Window>(kept) << 64));
    if (to - i < 64) starts &= (std::uint64_t{1} << (to - i)) - 1;
    while (starts != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(starts));
      if (key_like_run_at(text, at, checked)) return true;
      last_end = checked;
      // The run at `at` was read whatever `checked` says of it, so the
      // loop goes on even were the mask ever to differ from the byte test.
      starts &= starts - 1;
      starts = checked - i >= 64 ? 0 : starts & (~std::uint64_t{0} << (checked - i));
    }
    i = std::max(i + 64, checked);
  }
  settle_checked(text, to, last_end, checked);
  return false;
}

std::size_t KeyRunStarts::next(std::size_t from, std::size_t to) const {
  // A run begins 19 bytes before the byte it ends 20 at: those ends are
  // found in each block's mask by itself, and those a block's first run
  // makes of the run the block before ends with, as the walk's masks of
  // whole blocks and past them the bytes classed tell.
  constexpr std::size_t reach = kKeyLikeRun - 1;
  static_assert(kKeyLikeRun == 20);
  const std::size_t walked = stop_ / 64;
  const auto mask = [&](std::size_t block) {
    return block < walked ? blocks_[block] : base64_mask(text_, block * 64);
  };
  const std::size_t first = (from + reach) / 64;
  std::uint64_t before = first == 0 ? 0 : mask(first - 1);
  for (std::size_t block = first; block * 64 < to + reach; ++block) {
    const std::uint64_t bits = mask(block);
    std::uint64_t ends = bits & bits << 1;
    ends &= ends << 2;
    ends &= ends << 4;
    ends &= ends << 8;
    ends &= ends << 4;
    const auto carried = static_cast<unsigned>(std::min<int>(reach, std::countl_one(before)));
    const auto lead = static_cast<unsigned>(std::min<int>(reach, std::countr_one(bits)));
    const auto below = [](unsigned n) { return (std::uint64_t{1} << n) - 1; };
    ends |= below(lead) & ~below(reach - carried);
    if (block == first) ends &= ~std::uint64_t{0} << ((from + reach) % 64);
    if (ends != 0) {
      const std::size_t at = block * 64 + static_cast<std::size_t>(__builtin_ctzll(ends)) - reach;
      return at < to ? at : std::string_view::npos;
    }
    before = bits;
  }
  return std::string_view::npos;
}

bool key_like_run_in(std::string_view text, std::size_t from, std::size_t to, std::size_t& checked,
                     const KeyRunStarts& starts) {
  if (!starts.walked()) return key_like_run_in(text, from, to, checked);
  std::size_t i = std::max(from, checked);
  if (i >= to) return false;
  if (is_base64(static_cast<unsigned char>(text[i]))) {
    if (key_like_run_at(text, i, checked)) return true;
    i = checked;
  }
  // The runs of 20 from here on, in order, each past the one read before
  // (and past its start, whatever `checked` says of it, as above).
  std::size_t last_end = i;
  for (std::size_t at = starts.next(i, to); at != std::string_view::npos;
       at = starts.next(std::max(checked, at + 1), to)) {
    if (key_like_run_at(text, at, checked)) return true;
    last_end = checked;
  }
  settle_checked(text, to, last_end, checked);
  return false;
}

}  // namespace qx::types::key_text_runs
