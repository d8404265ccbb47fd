#include "mcp-types/json/json_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/runtime/cpu_features.hpp"
#include "mcp-types/text/escape_bits.hpp"
#include "mcp-types/text/unicode_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qx::types {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The quick reading of plain text. Most large texts hold nothing but ASCII
// strings without escapes, integers and plain decimals, nested a few levels
// deep; this accepts only such text, all of which value() accepts too, and
// leaves everything else (and every error, with its text and place) to the
// exact reading.
constexpr int kQuickDepth = 64;
constexpr std::size_t kQuickNumberDigits = 300;  // never past a double's range

[[gnu::always_inline]] inline bool quick_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

[[gnu::always_inline]] inline char quick_at(std::string_view t, std::size_t at) { return at < t.size() ? t[at] : '\0'; }

[[gnu::always_inline]] inline std::size_t quick_skip_space(std::string_view t, std::size_t at) {
  while (at < t.size() && quick_space(t[at])) ++at;
  return at;
}

// Past the closing quote of a string whose opening quote ends at `at`; npos
// for a string with an escape, a control character or a byte past ASCII.
// Unlike plain_run_end it stops at the first byte past ASCII, so the quick
// road never needs the UTF-8 check.
[[gnu::always_inline]] inline std::size_t quick_string(std::string_view t, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  const std::size_t n = t.size();
  while (at + sizeof(std::uint64_t) <= n) {
    std::uint64_t w = 0;
    std::memcpy(&w, t.data() + at, sizeof w);
    const std::uint64_t stop = has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
                               ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs);
    if (stop != 0) {
      // The lowest flag is exact (a borrow only runs upwards), and in
      // little-endian order it marks the first byte that ends the run.
      if constexpr (std::endian::native == std::endian::little) {
        at += static_cast<std::size_t>(std::countr_zero(stop)) / 8;
        return t[at] == '"' ? at + 1 : std::string_view::npos;
      }
      break;
    }
    at += sizeof w;
  }
  for (; at < n; ++at) {
    const auto c = static_cast<unsigned char>(t[at]);
    if (c == '"') return at + 1;
    if (c == '\\' || c < 0x20 || c >= 0x80) return std::string_view::npos;
  }
  return std::string_view::npos;
}

[[gnu::always_inline]] inline bool quick_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t quick_number(std::string_view t, std::size_t at) {
  const std::size_t begin = at;
  if (quick_at(t, at) == '-') ++at;
  const char first = quick_at(t, at);
  if (first == '0') {
    ++at;
    if (quick_digit(quick_at(t, at))) return std::string_view::npos;
  } else if (first >= '1' && first <= '9') {
    while (quick_digit(quick_at(t, at))) ++at;
  } else {
    return std::string_view::npos;
  }
  if (quick_at(t, at) == '.') {
    ++at;
    if (!quick_digit(quick_at(t, at))) return std::string_view::npos;
    while (quick_digit(quick_at(t, at))) ++at;
  }
  const char next = quick_at(t, at);
  if (next == 'e' || next == 'E' || at - begin > kQuickNumberDigits) return std::string_view::npos;
  return at;
}

// Past a member name and its colon, the name starting at `at`; npos when
// either is not there in the plain form.
[[gnu::always_inline]] inline std::size_t quick_name(std::string_view t, std::size_t at) {
  if (quick_at(t, at) != '"') return std::string_view::npos;
  at = quick_string(t, at + 1);
  if (at == std::string_view::npos) return at;
  at = quick_skip_space(t, at);
  if (quick_at(t, at) != ':') return std::string_view::npos;
  return at + 1;
}

// Past the value at `at` (white space before it skipped), or npos; nested
// at most `max_depth` containers deep.
std::size_t quick_value(std::string_view t, std::size_t at, int max_depth) {
  constexpr std::size_t npos = std::string_view::npos;
  char open[kQuickDepth];
  max_depth = std::min(max_depth, kQuickDepth);
  int depth = 0;
  for (;;) {
    at = quick_skip_space(t, at);
    const char c = quick_at(t, at);
    if (c == '{' || c == '[') {
      if (depth >= max_depth) return npos;
      open[depth++] = c;
      at = quick_skip_space(t, at + 1);
      if (quick_at(t, at) == (c == '{' ? '}' : ']')) {
        --depth;
        ++at;
      } else if (c == '{') {
        at = quick_name(t, at);
        if (at == npos) return npos;
        continue;
      } else {
        continue;
      }
    } else if (c == '"') {
      at = quick_string(t, at + 1);
    } else if (c == '-' || quick_digit(c)) {
      at = quick_number(t, at);
    } else if (t.substr(at, 4) == "true" || t.substr(at, 4) == "null") {
      at += 4;
    } else if (t.substr(at, 5) == "false") {
      at += 5;
    } else {
      return npos;
    }
    if (at == npos) return npos;
    // Close what ends here, then stop before the next element or member.
    for (;;) {
      if (depth == 0) return at;
      at = quick_skip_space(t, at);
      const char d = quick_at(t, at);
      const bool object = open[depth - 1] == '{';
      if (d == (object ? '}' : ']')) {
        --depth;
        ++at;
        continue;
      }
      if (d != ',') return npos;
      ++at;
      if (object) {
        at = quick_name(t, quick_skip_space(t, at));
        if (at == npos) return npos;
      }
      break;
    }
  }
}

// Where the run of bytes a string holds as they are ends: at a quote, a
// backslash, a control character or the end of the text. Eight bytes at a
// time, as strings make up most of a large text; `beyond_ascii` is set
// when the run may hold a byte past ASCII (it can also be set by the bytes
// just after the run).
std::size_t plain_run_end(std::string_view text, std::size_t at, bool& beyond_ascii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  const std::size_t n = text.size();
  std::uint64_t seen = 0;
  while (at + sizeof(std::uint64_t) <= n) {
    std::uint64_t w = 0;
    std::memcpy(&w, text.data() + at, sizeof w);
    seen |= w;
    const std::uint64_t stop = has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
                               ((w - kOnes * 0x20) & ~w & kHighs);
    if (stop != 0) {
      // The lowest flag marks the first stopping byte exactly (flags above
      // it may be false), so on a little-endian machine it is the run's end.
      if constexpr (std::endian::native == std::endian::little) {
        if ((seen & kHighs) != 0) beyond_ascii = true;
        return at + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
      }
      break;
    }
    at += sizeof w;
  }
  for (; at < n; ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    seen |= c;
  }
  if ((seen & kHighs) != 0) beyond_ascii = true;
  return at;
}

// The double of a number's text; false when it overflows to infinity.
bool to_double(std::string_view text, double& out) {
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec == std::errc()) return true;
  // Out of range: tell overflow from underflow the slow way.
  const std::string copy(text);
  const double v = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(v)) return false;
  out = v;
  return true;
}

}  // namespace

std::string DecodeError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool JsonReader::fail_at(std::string message, std::size_t at) {
  if (failed_) return false;
  failed_ = true;
  error_ = DecodeError{std::move(message), 0, 0};
  place_at(at);
  return false;
}

bool JsonReader::fail_unplaced(std::string message) {
  if (failed_) return false;
  failed_ = true;
  error_ = DecodeError{std::move(message), 0, 0};
  return false;
}

void JsonReader::place_error() {
  if (error_unplaced()) place_at(pos_);
}

void JsonReader::place_at(std::size_t at) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_.line = line;
  error_.column = at - line_start;
}

bool JsonReader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_++] != expected) return fail("expected ident");
  }
  return true;
}

bool JsonReader::hex4(std::uint16_t& out) {
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    return fail("EOF while parsing a string");
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_digit_value(text_[pos_++]);
    if (v < 0) return fail("invalid escape");
    n = (n << 4) | static_cast<unsigned>(v);
  }
  out = static_cast<std::uint16_t>(n);
  return true;
}

bool JsonReader::unicode_escape(std::string& out) {
  std::uint16_t n = 0;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(out, n);
    return true;
  }
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    if (text_[pos_++] != expected) return fail("unexpected end of hex escape");
  }
  std::uint16_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
  push_utf8(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u);
  return true;
}

namespace {
// What each short escape's letter stands for; 0 for the others.
constexpr std::array<char, 256> kShortEscapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();
}  // namespace

bool JsonReader::escape(std::string& out) {
  if (pos_ >= text_.size()) return fail("EOF while parsing a string");
  const char letter = text_[pos_++];
  if (const char undone = kShortEscapes[static_cast<unsigned char>(letter)]; undone != 0) {
    out.push_back(undone);
    return true;
  }
  if (letter == 'u') return unicode_escape(out);
  return fail("invalid escape");
}

bool read_array_elements(JsonReader& reader, const std::function<bool(std::size_t)>& element,
                         bool* is_array) {
  const bool array = reader.peek_ws() == '[';
  if (is_array != nullptr) *is_array = array;
  if (!array) return reader.skip_value(true);
  if (!reader.enter()) return false;
  reader.eat();
  for (std::size_t index = 0;; ++index) {
    int c = reader.peek_ws();
    if (c == ']') break;
    if (index != 0) {
      if (c != ',') return false;
      reader.eat();
      if (reader.peek_ws() == ']') return false;
    }
    if (!element(index)) return false;
  }
  reader.eat();
  reader.leave();
  return true;
}

std::optional<ReplyObjectEnd> read_reply_object(
    std::string_view text, const std::function<bool(std::string_view, JsonReader&)>& member) {
  JsonReader reader(text);
  ReplyObjectEnd end;
  if (reader.peek_ws() != '{' || !reader.enter()) return std::nullopt;
  reader.eat();
  for (bool first = true;; first = false) {
    std::string_view key;
    const auto step = reader.next_member(first, key);
    if (step == JsonReader::MemberStep::End) break;
    if (step == JsonReader::MemberStep::Malformed || !member(key, reader)) return std::nullopt;
    end.has_members = true;
  }
  // At the closing brace, which the last step ate.
  end.members_end = reader.offset() - 1;
  reader.leave();
  if (!reader.finish()) return std::nullopt;
  return end;
}

JsonReader::MemberStep JsonReader::next_member(bool first, std::string_view& key) {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return MemberStep::End;
  }
  if (!first) {
    if (c != ',') return MemberStep::Malformed;
    eat();
    c = peek_ws();
  }
  if (c != '"') return MemberStep::Malformed;
  eat();
  if (!string(key) || peek_ws() != ':') return MemberStep::Malformed;
  eat();
  return MemberStep::Member;
}

bool JsonReader::string(std::string_view& out) {
  if (failed_) return false;
  std::size_t start = pos_;
  bool copied = false;
  bool beyond_ascii = false;
  const std::size_t n = text_.size();
  for (;;) {
    pos_ = plain_run_end(text_, pos_, beyond_ascii);
    if (pos_ == n) return fail("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      if (copied) {
        scratch_.append(text_.substr(start, pos_ - start));
        out = scratch_;
      } else {
        out = text_.substr(start, pos_ - start);
      }
      ++pos_;
      // Escapes only ever add whole, valid sequences, so pure ASCII bytes
      // around them need no second look.
      if (beyond_ascii && !valid_utf8(out)) return fail("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
#if defined(__SSE2__)
      // The string from its first escape on is undone a block at a time.
      return escaped_string(start, beyond_ascii, out);
#else
      if (!copied) scratch_.clear();
      copied = true;
      scratch_.append(text_.substr(start, pos_ - start));
      ++pos_;
      if (!escape(scratch_)) return false;
      start = pos_;
      continue;
#endif
    }
    ++pos_;
    return fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// How many blocks undo_short_escaped_blocks is given room for at once.
constexpr std::size_t kShortEscapedBlocks = 64;
// How far past a stop of theirs the blocks wait: a stop ("\u") comes
// again soon in text that has one, and a block that stops soon costs more
// than sixteen bytes at a time do.
constexpr std::ptrdiff_t kShortEscapedWait = 256;
const bool kCompresses = cpu::has_avx512vbmi2();

// Whether the sixteen bytes of `text` from `at` on hold six backslashes or
// more: text escaped again and again, which the blocks are for. Other
// strings keep the reading they had, which the blocks' branch in it slowed
// by some per cent.
bool dense_escapes(std::string_view text, std::size_t at) {
  if (text.size() - at < 64) return false;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
  const auto slashes =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return std::popcount(slashes) >= 6;
}

// A string's text from a whole escape on, 64 bytes a block where the
// processor compresses bytes, for text escaped again and again (a key's
// JSON inside a JSON string inside a request), where nearly every other
// byte begins an escape and a stop at each cost more than the rest of the
// reading: each block's escapes are told from its backslashes by how many
// stand in a row, their letters put in place and their backslashes left
// out in one compress. It stops before the first byte the caller must read
// itself: a quote or a control byte no escape holds, or the backslash of
// an escape that is not a short one ("\u", or one that is no escape), so
// that every error is the caller's, told and placed as before. At most
// `blocks` blocks, each whole in the text, with room for 64 bytes a block
// at `to`; `from` and `to` are moved past what was read and written, and
// `high` is set where a kept byte is past ASCII. Whether it stopped.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) bool undo_short_escaped_blocks(
    const char*& from, std::size_t blocks, char*& to, unsigned& high) {
  const __m512i slash = _mm512_set1_epi8('\\');
  const __m512i quote = _mm512_set1_epi8('"');
  const __m512i controls_end = _mm512_set1_epi8(0x1F);
  for (; blocks != 0; --blocks) {
    const __m512i v = _mm512_loadu_si512(from);
    const std::uint64_t slashes = _mm512_cmpeq_epi8_mask(v, slash);
    const std::uint64_t quotes = _mm512_cmpeq_epi8_mask(v, quote);
    const std::uint64_t controls = _mm512_cmple_epu8_mask(v, controls_end);
    const std::uint64_t highs = _mm512_movepi8_mask(v);
    if ((slashes | quotes | controls) == 0) {
      _mm512_storeu_si512(to, v);
      high |= static_cast<unsigned>(highs != 0);
      from += 64;
      to += 64;
      continue;
    }
    // The block begins past a whole escape.
    auto [starts, length] = block_escapes(slashes);
    const std::uint64_t letters = starts << 1;
    const std::uint64_t b = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('b')) & letters;
    const std::uint64_t f = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('f')) & letters;
    const std::uint64_t n = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('n')) & letters;
    const std::uint64_t r = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('r')) & letters;
    const std::uint64_t t = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('t')) & letters;
    const std::uint64_t same =
        (slashes | quotes | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('/'))) & letters;
    const std::uint64_t others = letters & ~(b | f | n | r | t | same);
    const std::uint64_t stops = ((quotes | controls) & ~letters) | (others >> 1);
    if (stops != 0) length = std::min(length, static_cast<std::size_t>(std::countr_zero(stops)));
    const std::uint64_t in_block =
        length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    const std::uint64_t kept = ~starts & in_block;
    __m512i undone = _mm512_mask_mov_epi8(v, b, _mm512_set1_epi8('\b'));
    undone = _mm512_mask_mov_epi8(undone, f, _mm512_set1_epi8('\f'));
    undone = _mm512_mask_mov_epi8(undone, n, _mm512_set1_epi8('\n'));
    undone = _mm512_mask_mov_epi8(undone, r, _mm512_set1_epi8('\r'));
    undone = _mm512_mask_mov_epi8(undone, t, _mm512_set1_epi8('\t'));
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(kept, undone));
    high |= static_cast<unsigned>((highs & kept) != 0);
    from += length;
    to += std::popcount(kept);
    if (stops != 0) return true;
  }
  return false;
}

}  // namespace
#endif

#if defined(__x86_64__) || defined(__i386__)
// Out of escaped_string's loop, which reads other strings as fast as it
// did only while it stays as small as it was.
[[gnu::noinline]] bool JsonReader::undo_escaped_blocks(const char*& from, const char* end,
                                                       std::size_t& at, unsigned& high) {
  const std::size_t blocks =
      std::min(static_cast<std::size_t>(end - from) / 64, kShortEscapedBlocks);
  if (const std::size_t bytes = 64 * blocks + 17; undone_size_ - at < bytes) {
    const std::size_t size = std::max(2 * undone_size_, at + bytes + 64);
    auto bigger = std::make_unique_for_overwrite<char[]>(size);
    if (at != 0) std::memcpy(bigger.get(), undone_.get(), at);
    undone_ = std::move(bigger);
    undone_size_ = size;
  }
  char* const first = undone_.get();
  char* written = first + at;
  const bool stopped = undo_short_escaped_blocks(from, blocks, written, high);
  at = static_cast<std::size_t>(written - first);
  return stopped;
}
#endif

#if defined(__SSE2__)

// A string from its first escape on (at pos_), undone into a buffer
// sixteen bytes at a time: a file's text or a message of code holds
// an escape every few dozen bytes, and copying the run before each one by
// itself cost more than reading the string. Each block is stored as it is
// before it is looked at; an escape then overwrites from its backslash on.
// Errors are those, and placed where, the byte-by-byte reading gives them.
bool JsonReader::escaped_string(std::size_t start, bool beyond_ascii, std::string_view& out) {
#if defined(__x86_64__) || defined(__i386__)
  if (kCompresses && dense_escapes(text_, pos_))
    return escaped_string_as<true>(start, beyond_ascii, out);
#endif
  return escaped_string_as<false>(start, beyond_ascii, out);
}

template <bool kBlocks>
bool JsonReader::escaped_string_as(std::size_t start, bool beyond_ascii, std::string_view& out) {
  const char* const data = text_.data();
  const char* const end = data + text_.size();
  const char* from = data + pos_;
  // A buffer of its own, written through a pointer that no store of a byte
  // can alias as it could a string's size, and grown without filling it
  // first. What is undone is never longer than what was read, so it grows
  // to the string's size at most twice over.
  std::size_t at = 0;
  char* to = undone_.get();
  std::size_t room = undone_size_;
  const auto make_room = [&](std::size_t bytes) {
    if (room - at >= bytes) return;
    const std::size_t size = std::max(2 * room, at + bytes + 64);
    auto bigger = std::make_unique_for_overwrite<char[]>(size);
    if (at != 0) std::memcpy(bigger.get(), to, at);
    undone_ = std::move(bigger);
    to = undone_.get();
    room = undone_size_ = size;
  };
  const auto before = static_cast<std::size_t>(from - (data + start));
  make_room(before + 17);
  std::memcpy(to, data + start, before);
  at = before;
  const __m128i controls_end = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  unsigned high = 0;
  // Where the blocks may go on after a stop of theirs.
  [[maybe_unused]] const char* compress_from = data + pos_;
  for (;;) {
    if (end - from >= 16) {
      make_room(17);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), v);
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, controls_end), controls_end);
      const __m128i special = _mm_or_si128(
          control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      const auto stops = static_cast<unsigned>(_mm_movemask_epi8(special));
      const auto highs = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (stops == 0) {
        high |= highs;
        from += 16;
        at += 16;
        continue;
      }
      const auto plain = static_cast<unsigned>(std::countr_zero(stops));
      high |= highs & ((1u << plain) - 1);
      from += plain;
      at += plain;
    } else {
      while (from < end) {
        const auto c = static_cast<unsigned char>(*from);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c & 0x80;
        make_room(1);
        to[at++] = static_cast<char>(c);
        ++from;
      }
      if (from == end) {
        pos_ = text_.size();
        return fail("EOF while parsing a string");
      }
      make_room(1);
    }
    // Room for one byte stands at `at` here.
    const char c = *from;
    if (c == '"') {
      pos_ = static_cast<std::size_t>(from - data) + 1;
      out = std::string_view(to, at);
      if ((beyond_ascii || high != 0) && !valid_utf8(out))
        return fail("invalid unicode code point");
      return true;
    }
    if (c != '\\') {
      pos_ = static_cast<std::size_t>(from - data) + 1;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (end - from < 2) {
      pos_ = text_.size();
      return fail("EOF while parsing a string");
    }
    const char letter = from[1];
    if (const char undone = kShortEscapes[static_cast<unsigned char>(letter)]; undone != 0) {
      to[at++] = undone;
      from += 2;
#if defined(__x86_64__) || defined(__i386__)
      if constexpr (kBlocks) {
        if (from >= compress_from && end - from >= 64) {
          const bool stopped = undo_escaped_blocks(from, end, at, high);
          to = undone_.get();
          room = undone_size_;
          if (stopped) compress_from = from + kShortEscapedWait;
        }
      }
#endif
      continue;
    }
    pos_ = static_cast<std::size_t>(from - data) + 2;
    if (letter != 'u') return fail("invalid escape");
    scratch_.clear();
    if (!unicode_escape(scratch_)) return false;
    make_room(scratch_.size());
    std::memcpy(to + at, scratch_.data(), scratch_.size());
    at += scratch_.size();
    from = data + pos_;
  }
}
#endif

bool JsonReader::skip_string() {
  const std::size_t n = text_.size();
  const std::size_t begin = pos_;
  bool beyond_ascii = false;
  for (;;) {
    pos_ = plain_run_end(text_, pos_, beyond_ascii);
    if (pos_ == n) return fail("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      if (beyond_ascii && !valid_utf8(text_.substr(begin, pos_ - 1 - begin))) {
        return fail("invalid unicode code point");
      }
      return true;
    }
    if (c != '\\') {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++pos_;
    // Escapes are checked as strictly as when the text is kept.
    scratch_.clear();
    if (!escape(scratch_)) return false;
  }
}

bool JsonReader::number(JsonNumber& out) {
  if (failed_) return false;
  return number_impl(out, true);
}

bool JsonReader::number_impl(JsonNumber& out, bool convert) {
  const std::size_t begin = pos_;
  const bool positive = peek() != '-';
  if (!positive) ++pos_;
  if (pos_ >= text_.size()) return fail("EOF while parsing a value");
  const char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool long_integer = false;
  if (first == '0') {
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (significand > (UINT64_MAX - digit) / 10) {
        long_integer = true;
        while (is_digit(peek())) ++pos_;
        break;
      }
      significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail("invalid number");
  }
  bool fraction = long_integer;
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) {
      return fail_peek(peek() == kEnd ? "EOF while parsing a value" : "invalid number");
    }
    while (is_digit(peek())) ++pos_;
    fraction = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (!is_digit(static_cast<unsigned char>(text_[pos_++]))) return fail("invalid number");
    while (is_digit(peek())) ++pos_;
    fraction = true;
  }
  if (!fraction) {
    if (positive) {
      out.kind = JsonNumber::Kind::unsigned_int;
      out.u = significand;
      return true;
    }
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      out.kind = JsonNumber::Kind::signed_int;
      out.i = significand == (std::uint64_t{1} << 63) ? INT64_MIN
                                                      : -static_cast<std::int64_t>(significand);
      return true;
    }
    // -0 and integers below the signed range are read as fractions.
  }
  out.kind = JsonNumber::Kind::fraction;
  if (convert && !to_double(text_.substr(begin, pos_ - begin), out.f))
    return fail("number out of range");
  return true;
}

bool JsonReader::skip_number() {
  // Same grammar and texts; the value itself is not needed.
  JsonNumber ignored;
  return number_impl(ignored, false);
}

bool JsonReader::skip_value(bool as_read) {
  if (failed_) return false;
  // Quick numbers are never out of a double's range.
  const int plain_depth = as_read ? depth_left_ - 1 : kQuickDepth;
  if (const std::size_t end = quick_value(text_, pos_, plain_depth); end != std::string_view::npos) {
    pos_ = end;
    return true;
  }
  // Open containers, innermost last. The error texts are those of value(),
  // so a skipped member fails the way a read one does.
  std::vector<char> frames;
  for (;;) {
    const int c = peek_ws();
    bool opened = false;
    switch (c) {
      case kEnd:
        return fail_peek("EOF while parsing a value");
      case 'n':
        eat();
        if (!ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!ident("alse")) return false;
        break;
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        if (as_read && !enter()) return false;
        eat();
        frames.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          JsonNumber number;
          if (!(as_read ? this->number(number) : skip_number())) return false;
          break;
        }
        return fail_peek("expected value");
    }
    // Close what ends here, then stop before the next element or member.
    for (;;) {
      if (frames.empty()) return true;
      const bool list = frames.back() == '[';
      const char close = list ? ']' : '}';
      int d = peek_ws();
      if (d == kEnd)
        return fail_peek(list ? "EOF while parsing a list" : "EOF while parsing an object");
      if (d == close) {
        eat();
        frames.pop_back();
        if (as_read) leave();
        opened = false;
        continue;
      }
      if (!opened) {
        if (d != ',') return fail_peek(list ? "expected `,` or `]`" : "expected `,` or `}`");
        eat();
        d = peek_ws();
        if (d == close) return fail_peek("trailing comma");
        if (d == kEnd) return fail_peek("EOF while parsing a value");
      }
      if (!list) {
        if (d != '"') return fail_peek("key must be a string");
        eat();
        if (!skip_string()) return false;
        const int colon = peek_ws();
        if (colon == kEnd) return fail_peek("EOF while parsing an object");
        if (colon != ':') return fail_peek("expected `:`");
        eat();
      }
      break;
    }
  }
}

bool JsonReader::value(nlohmann::json& out) {
  if (failed_) return false;
  const int c = peek_ws();
  switch (c) {
    case kEnd:
      return fail_peek("EOF while parsing a value");
    case 'n':
      eat();
      if (!ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      eat();
      if (!ident("rue")) return false;
      out = true;
      return true;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      out = false;
      return true;
    case '"': {
      eat();
      std::string_view s;
      if (!string(s)) return false;
      out = std::string(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      eat();
      out = nlohmann::json::array();
      const void* key = list_key(out);
      std::size_t count = 0;
      for (;;) {
        int d = peek_ws();
        if (d == kEnd) return fail_peek("EOF while parsing a list");
        if (d == ']') break;
        if (count != 0) {
          if (d != ',') return fail_peek("expected `,` or `]`");
          eat();
          d = peek_ws();
          if (d == ']') return fail_peek("trailing comma");
          if (d == kEnd) return fail_peek("EOF while parsing a value");
        }
        if (list_bound_ != nullptr && count >= list_bound_->keep) {
          nlohmann::json element;
          if (!value(element)) return false;
          ++list_bound_->dropped;
          if (list_bound_->past) list_bound_->past(key, count, std::move(element));
        } else {
          out.push_back(nullptr);
          if (repeated_ != nullptr) path_.push_back(PathStep{nullptr, count});
          if (!value(out.back())) return false;
          if (repeated_ != nullptr) path_.pop_back();
        }
        ++count;
      }
      eat();
      leave();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      out = nlohmann::json::object();
      auto& members = out.get_ref<nlohmann::json::object_t&>();
      bool first = true;
      for (;;) {
        int d = peek_ws();
        if (d == kEnd) return fail_peek("EOF while parsing an object");
        if (d == '}') break;
        if (!first) {
          if (d != ',') return fail_peek("expected `,` or `}`");
          eat();
          d = peek_ws();
        }
        first = false;
        if (d == '}') return fail_peek("trailing comma");
        if (d == kEnd) return fail_peek("EOF while parsing a value");
        if (d != '"') return fail_peek("key must be a string");
        eat();
        std::string_view key_view;
        if (!string(key_view)) return false;
        std::string key(key_view);
        const int colon = peek_ws();
        if (colon == kEnd) return fail_peek("EOF while parsing an object");
        if (colon != ':') return fail_peek("expected `:`");
        eat();
        // Names often come in order already; then the member goes in at the
        // end without a search. A repeated name's value is read over the
        // earlier one.
        auto at = members.end();
        if (members.empty() || members.rbegin()->first < key) {
          at = members.emplace_hint(members.end(), std::move(key), nullptr);
        } else {
          bool added = false;
          std::tie(at, added) = members.try_emplace(std::move(key), nullptr);
          if (!added && repeated_ != nullptr) note_repeated_name(at->first);
        }
        if (repeated_ == nullptr) {
          if (!value(at->second)) return false;
          continue;
        }
        path_.push_back(PathStep{&at->first, 0});
        if (!value(at->second)) return false;
        path_.pop_back();
      }
      eat();
      leave();
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        JsonNumber num;
        if (!number_impl(num, true)) return false;
        switch (num.kind) {
          case JsonNumber::Kind::unsigned_int:
            out = num.u;
            break;
          case JsonNumber::Kind::signed_int:
            out = num.i;
            break;
          case JsonNumber::Kind::fraction:
            out = num.f;
            break;
        }
        return true;
      }
      return fail_peek("expected value");
  }
}

bool JsonReader::member_value(const std::string& name, nlohmann::json& out) {
  if (repeated_ == nullptr) return value(out);
  path_.push_back(PathStep{&name, 0});
  if (!value(out)) return false;
  path_.pop_back();
  return true;
}

bool JsonReader::fail_invalid_type(std::string_view expected) {
  if (failed_) return false;
  std::string found;
  const int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string_view s;
      if (!string(s)) return false;
      found = json::found_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        JsonNumber num;
        if (!number_impl(num, true)) return false;
        found = json::found_number(num);
        break;
      }
      return fail_peek("expected value");
  }
  return fail(json::invalid_type(found, expected));
}

bool JsonReader::finish() {
  if (failed_) return false;
  if (peek_ws() != kEnd) return fail_peek("trailing characters");
  return true;
}

void JsonReader::close_object_after_error() {
  if (peek_ws() == '}') eat();
}

void JsonReader::close_array_after_error() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    peek_ws();
  }
}

const void* list_key(const nlohmann::json& list) {
  return list.is_array() ? list.get_ptr<const nlohmann::json::array_t*>() : nullptr;
}

void JsonReader::note_repeated_name(const std::string& name) {
  if (repeated_->found.size() >= repeated_->keep) return;
  std::string pointer;
  for (const PathStep& step : path_) {
    pointer.push_back('/');
    if (step.name == nullptr) {
      pointer += std::to_string(step.index);
      continue;
    }
    for (const char c : *step.name) {
      if (c == '~') {
        pointer += "~0";
      } else if (c == '/') {
        pointer += "~1";
      } else {
        pointer.push_back(c);
      }
    }
  }
  repeated_->found.push_back(RepeatedNames::Found{std::move(pointer), name});
}

qx::Result<nlohmann::json, DecodeError> parse_json(std::string_view text, ListBound* bound,
                                                   RepeatedNames* repeated) {
  JsonReader reader(text);
  reader.set_list_bound(bound);
  reader.set_repeated_names(repeated);
  nlohmann::json out;
  if (!reader.value(out) || !reader.finish()) return qx::err(reader.take_error());
  return out;
}

namespace json {

std::string found_string(std::string_view text) {
  std::string out = "string ";
  append_quoted(out, text);
  return out;
}

std::string found_number(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::unsigned_int:
      return "integer `" + std::to_string(number.u) + "`";
    case JsonNumber::Kind::signed_int:
      return "integer `" + std::to_string(number.i) + "`";
    case JsonNumber::Kind::fraction:
      break;
  }
  return "floating point `" + float_display(number.f) + "`";
}

std::string found_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + float_display(value.get<double>()) + "`";
    case T::string:
      return found_string(value.get_ref<const std::string&>());
    case T::array:
    case T::binary:
      return "sequence";
    case T::object:
      return "map";
  }
  return "null";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  std::string out = "invalid length ";
  out.append(std::to_string(count)).append(", expected ").append(expected);
  return out;
}

}  // namespace json
}  // namespace qx::types
