#include "mcp-types/json/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "mcp-types/runtime/cpu_features.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::types::json {
namespace {

// Shortest round-trip digits of a finite, non-zero |value| and the decimal
// exponent of the first digit: value = 0.d1d2d3... * 10^(point).
struct Digits {
  char digits[32];
  int count = 0;
  int point = 0;  // position of the decimal point relative to the digits
};

template <class F>
Digits shortest(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  if (p < res.ptr) {
    const char* q = p + 1;
    if (*q == '+') ++q;
    std::from_chars(q, res.ptr, exponent);
  }
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  d.point = exponent + 1;
  return d;
}

// The escape of each byte that needs one, padded to eight bytes so that it
// is stored whole, and its length; zero for the bytes that need none.
struct EscapeForm {
  std::array<char, 8> text{};
  std::uint8_t length = 0;
};
constexpr std::array<EscapeForm, 256> kEscapeForms = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<EscapeForm, 256> forms{};
  for (std::size_t c = 0; c < 0x20; ++c) {
    forms[c] = {{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]}, 6};
  }
  const auto short_form = [&](unsigned char c, char letter) { forms[c] = {{'\\', letter}, 2}; };
  short_form('"', '"');
  short_form('\\', '\\');
  short_form('\n', 'n');
  short_form('\r', 'r');
  short_form('\t', 't');
  short_form('\b', 'b');
  short_form('\f', 'f');
  return forms;
}();

// Writes eight bytes at `to`, the caller has room for them; the end of the
// escape.
inline char* put_escape(char* to, unsigned char c) {
  const EscapeForm& form = kEscapeForms[c];
  std::memcpy(to, form.text.data(), form.text.size());
  return to + form.length;
}

bool needs_escape(unsigned char c) { return kEscapeForms[c].length != 0; }

#if defined(__SSE2__)
// For each eight bytes' escapes, the order that spreads them out: a
// backslash (lane 8) before each escaped byte, and how many bytes that
// adds.
struct ShortEscapeOrder {
  alignas(16) std::array<std::uint8_t, 16> lanes{};
  std::uint8_t added = 0;
};
constexpr std::array<ShortEscapeOrder, 256> kShortEscapeOrders = [] {
  std::array<ShortEscapeOrder, 256> orders{};
  for (std::size_t mask = 0; mask < orders.size(); ++mask) {
    ShortEscapeOrder& order = orders[mask];
    order.lanes.fill(0x80);
    std::size_t at = 0;
    for (std::uint8_t lane = 0; lane < 8; ++lane) {
      if (((mask >> lane) & 1) != 0) {
        order.lanes[at++] = 8;
        ++order.added;
      }
      order.lanes[at++] = lane;
    }
  }
  return orders;
}();

// The control bytes of `v` (`control`) that take six bytes: all but the
// short escapes, 8 to 13 but 11 ('\v').
inline __m128i long_escapes(__m128i v, __m128i control) {
  const __m128i from_first = _mm_sub_epi8(v, _mm_set1_epi8('\b'));
  const __m128i short_control = _mm_andnot_si128(
      _mm_cmpeq_epi8(v, _mm_set1_epi8('\v')),
      _mm_cmpeq_epi8(_mm_min_epu8(from_first, _mm_set1_epi8('\r' - '\b')), from_first));
  return _mm_andnot_si128(short_control, control);
}

bool shuffles_bytes() { return cpu::has_ssse3(); }

// A block whose escapes are all two bytes long, written whole in two
// shuffles: source text has one every dozen bytes or so, and one at a time
// each waited on the one before. Writes up to 32 bytes at `to`; the end
// of the block's text.
__attribute__((target("ssse3"), always_inline)) inline char* spread_short_escapes(char* to,
                                                                                  __m128i v,
                                                                                  unsigned mask) {
  // The letter of each short escape by the low half of its byte: \b \t
  // \n \f \r; '"' and '\\' stand for themselves.
  const __m128i letters = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0);
  const __m128i controls_end = _mm_set1_epi8(0x1F);
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, controls_end), controls_end);
  const __m128i text = _mm_or_si128(_mm_and_si128(control, _mm_shuffle_epi8(letters, v)),
                                    _mm_andnot_si128(control, v));
  const __m128i backslashes = _mm_set1_epi8('\\');
  const ShortEscapeOrder& low = kShortEscapeOrders[mask & 0xFF];
  const ShortEscapeOrder& high = kShortEscapeOrders[mask >> 8];
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(to),
      _mm_shuffle_epi8(_mm_unpacklo_epi64(text, backslashes),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(low.lanes.data()))));
  to += 8 + low.added;
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(to),
      _mm_shuffle_epi8(_mm_unpackhi_epi64(text, backslashes),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(high.lanes.data()))));
  return to + 8 + high.added;
}

// The same for a block written on its own.
__attribute__((target("ssse3"))) char* put_short_escapes(char* to, __m128i v, unsigned mask) {
  return spread_short_escapes(to, v, mask);
}

// The blocks from `from` on that need nothing but short escapes (and, with
// `kAsciiOnly`, hold no byte from 0x80 on), while a whole block more lies
// past each and `room` bytes past `to` are left; stops at the first other
// block. Each is written alike whether it has escapes or not: source text
// has them too often and too unevenly for a branch on them to be foreseen.
template <bool kAsciiOnly>
__attribute__((target("ssse3"))) void put_short_escaped_blocks(const char*& from, const char* end,
                                                               char*& to, const char* limit,
                                                               std::ptrdiff_t room) {
  const __m128i controls_end = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const char* f = from;
  char* t = to;
  while (end - f >= 32 && limit - t >= room) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, controls_end), controls_end);
    __m128i stop = long_escapes(v, control);
    if constexpr (kAsciiOnly) stop = _mm_or_si128(stop, v);
    if (_mm_movemask_epi8(stop) != 0) break;
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    t = spread_short_escapes(t, v, static_cast<unsigned>(_mm_movemask_epi8(special)));
    f += 16;
  }
  from = f;
  to = t;
}
#endif

// The inside of a string literal, written straight into `out` in one scan:
// file contents pass through here whole, most of their bytes need no
// escape, and source text has one every few dozen bytes. Each 16-byte block
// is stored as it is before it is looked at; each escape in it then
// overwrites from its first special byte on, and the block's bytes after it
// are stored again past the escape, read from the text: where each escape
// began the next block's reading, every block waited on the one before.
// `out` grows in steps of about the input left, so a text without escapes
// is sized once.
// With `kUtf8Only` the same scan judges the text as UTF-8 too, so that a
// text that must be UTF-8 to be written so is read once, not twice; false,
// with `out` as it was, when it is not.
template <bool kUtf8Only>
bool append_escaped_as(std::string& out, std::string_view text) {
  // A block writes six bytes for each of its sixteen at the most, and its
  // last store sixteen past where it ends.
  constexpr std::size_t kSlack = 16 * 6 + 16;
  const char* from = text.data();
  const char* const end = from + text.size();
  const std::size_t before = out.size();
  // The bytes before it lie in runs of bytes from 0x80 on already judged.
  [[maybe_unused]] const char* judged = from;
  std::size_t at = out.size();
  const auto room_for = [&](std::size_t left) { return left + left / 8 + kSlack; };
  out.resize(at + room_for(text.size()));
  char* to = out.data() + at;
  char* limit = out.data() + out.size();
  const auto grow = [&] {
    at = static_cast<std::size_t>(to - out.data());
    out.resize(out.size() + room_for(static_cast<std::size_t>(end - from)));
    to = out.data() + at;
    limit = out.data() + out.size();
  };
#if defined(__SSE2__)
  const __m128i controls_end = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const bool shuffle = shuffles_bytes();
  bool run_again = true;
  // A block's bytes after an escape are read from the text, sixteen of
  // them, so a whole block more must lie in it.
  while (end - from >= 32) {
    if (limit - to < static_cast<std::ptrdiff_t>(kSlack)) grow();
    // Text of many bytes from 0x80 on goes block by block here: a run of
    // one block would cost a call each.
    if (shuffle && run_again) {
      put_short_escaped_blocks<kUtf8Only>(from, end, to, limit, kSlack);
      if (end - from < 32) break;
      if (limit - to < static_cast<std::ptrdiff_t>(kSlack)) grow();
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, controls_end), controls_end);
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if constexpr (kUtf8Only) {
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (high != 0 && !utf8_runs_in_block_valid(from, high, judged, end)) {
        out.resize(before);
        return false;
      }
      run_again = high == 0;
    }
    if (mask == 0) {
      from += 16;
      to += 16;
      continue;
    }
    if (shuffle) {
      if (_mm_movemask_epi8(long_escapes(v, control)) == 0) {
        to = put_short_escapes(to, v, mask);
        from += 16;
        continue;
      }
    }
    unsigned done = 0;  // the block's bytes written
    do {
      const auto plain = static_cast<unsigned>(__builtin_ctz(mask));
      to = put_escape(to + (plain - done), static_cast<unsigned char>(from[plain]));
      done = plain + 1;
      mask &= mask - 1;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done)));
    } while (mask != 0);
    to += 16 - done;
    from += 16;
  }
#endif
  if constexpr (kUtf8Only) {
    // What the blocks left starts after a judged run or after a byte below
    // 0x80, so it is judged on its own.
    const char* rest = std::max(from, judged);
    if (!valid_utf8(std::string_view(rest, static_cast<std::size_t>(end - rest)))) {
      out.resize(before);
      return false;
    }
  }
  for (; from < end; ++from) {
    if (limit - to < static_cast<std::ptrdiff_t>(kSlack)) grow();
    const auto c = static_cast<unsigned char>(*from);
    if (needs_escape(c)) {
      to = put_escape(to, c);
    } else {
      *to++ = static_cast<char>(c);
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return true;
}

void append_escaped(std::string& out, std::string_view text) {
  append_escaped_as<false>(out, text);
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text);
  out.push_back('"');
}

bool write_utf8_string(std::string& out, std::string_view text) {
  out.push_back('"');
  if (!append_escaped_as<true>(out, text)) {
    out.pop_back();
    return false;
  }
  out.push_back('"');
  return true;
}

void write_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

namespace {
template <class F>
void write_fraction(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.append("0.0");
    return;
  }
  const Digits d = shortest(value);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  const int k = d.point - d.count;  // value = digits * 10^k
  if (k >= 0 && d.point <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (d.point > 0 && d.point <= 16) {
    out.append(digits.substr(0, static_cast<std::size_t>(d.point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(d.point)));
  } else if (d.point > -5 && d.point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    write_int(out, d.point - 1);
  }
}
}  // namespace

void write_double(std::string& out, double value) { write_fraction(out, value); }
void write_float_shortest(std::string& out, float value) { write_fraction(out, value); }

std::string float_display(double value) {
  std::string out;
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) return out + "0.0";
  const Digits d = shortest(value);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  if (d.point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(digits);
  } else if (d.point >= d.count) {
    out.append(digits);
    out.append(static_cast<std::size_t>(d.point - d.count), '0');
    out.append(".0");
  } else {
    out.append(digits.substr(0, static_cast<std::size_t>(d.point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(d.point)));
  }
  return out;
}

void write_value(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      out.append("null");
      return;
    case T::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case T::number_integer:
      write_int(out, value.get<std::int64_t>());
      return;
    case T::number_unsigned:
      write_uint(out, value.get<std::uint64_t>());
      return;
    case T::number_float:
      write_double(out, value.get<double>());
      return;
    case T::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, name);
        out.push_back(':');
        write_value(out, member);
      }
      out.push_back('}');
      return;
    }
    case T::binary:
      out.append("null");
      return;
  }
}

std::string dump(const nlohmann::json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

namespace {

// Extra bytes the writer spends on a byte below 0x80 beyond the byte itself.
constexpr std::array<std::uint8_t, 128> kEscapeExtra = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;  // \u00XX
  for (char c : {'"', '\\', '\n', '\r', '\t', '\b', '\f'}) t[static_cast<unsigned char>(c)] = 1;
  return t;
}();

class LengthCounter {
 public:
  explicit LengthCounter(std::uint64_t cap) : cap_(cap) {}

  // False once the cap is passed.
  bool add(std::uint64_t n) {
    if (exceeded_) return false;
    if (cap_ - count_ < n) {
      count_ = cap_ == std::numeric_limits<std::uint64_t>::max() ? cap_ : cap_ + 1;
      exceeded_ = true;
      return false;
    }
    count_ += n;
    return true;
  }

  bool value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
      case T::null:
      case T::discarded:
      case T::binary:
        return add(4);
      case T::boolean:
        return add(v.get<bool>() ? 4 : 5);
      case T::number_integer:
      case T::number_unsigned:
      case T::number_float: {
        std::string digits;
        if (v.is_number_float()) {
          write_double(digits, v.get<double>());
        } else if (v.is_number_unsigned()) {
          write_uint(digits, v.get<std::uint64_t>());
        } else {
          write_int(digits, v.get<std::int64_t>());
        }
        return add(digits.size());
      }
      case T::string:
        return add(string_written_length(v.get_ref<const std::string&>()));
      case T::array: {
        if (!add(2 + (v.empty() ? 0 : v.size() - 1))) return false;
        for (const auto& element : v) {
          if (!value(element)) return false;
        }
        return true;
      }
      case T::object: {
        // Braces, commas and one colon per member.
        if (!add(2 + (v.empty() ? 0 : 2 * v.size() - 1))) return false;
        for (const auto& [name, member] : v.items()) {
          if (!add(string_written_length(name)) || !value(member)) return false;
        }
        return true;
      }
    }
    return true;
  }

  WrittenLength result() const { return {count_, exceeded_}; }

 private:
  std::uint64_t cap_;
  std::uint64_t count_ = 0;
  bool exceeded_ = false;
};

}  // namespace

namespace {

class ChunkWriter {
 public:
  ChunkWriter(std::size_t chunk, const ChunkSink& put)
      : chunk_(std::max<std::size_t>(chunk, 1)), put_(put) {}

  bool value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
      case T::string:
        return string(v.get_ref<const std::string&>());
      case T::array: {
        buffer_.push_back('[');
        bool first = true;
        for (const auto& element : v) {
          if (!first) buffer_.push_back(',');
          first = false;
          if (!value(element)) return false;
        }
        buffer_.push_back(']');
        return spill();
      }
      case T::object: {
        buffer_.push_back('{');
        bool first = true;
        for (const auto& [name, member] : v.items()) {
          if (!first) buffer_.push_back(',');
          first = false;
          if (!string(name)) return false;
          buffer_.push_back(':');
          if (!value(member)) return false;
        }
        buffer_.push_back('}');
        return spill();
      }
      default:
        write_value(buffer_, v);
        return spill();
    }
  }

  bool finish() {
    if (!buffer_.empty() && !put_(buffer_)) return false;
    buffer_.clear();
    return true;
  }

 private:
  bool string(std::string_view text) {
    buffer_.push_back('"');
    // Escapes stand for single bytes, so a string cuts anywhere.
    while (text.size() > chunk_) {
      append_escaped(buffer_, text.substr(0, chunk_));
      text.remove_prefix(chunk_);
      if (!spill()) return false;
    }
    append_escaped(buffer_, text);
    buffer_.push_back('"');
    return spill();
  }

  bool spill() {
    if (buffer_.size() < chunk_) return true;
    if (!put_(buffer_)) return false;
    buffer_.clear();
    return true;
  }

  std::size_t chunk_;
  const ChunkSink& put_;
  std::string buffer_;
};

}  // namespace

bool write_value_in_chunks(const nlohmann::json& value, std::size_t chunk, const ChunkSink& put) {
  ChunkWriter writer(chunk, put);
  return writer.value(value) && writer.finish();
}

WrittenLength written_length(const nlohmann::json& value, std::uint64_t cap) {
  LengthCounter counter(cap);
  counter.value(value);
  return counter.result();
}

std::uint64_t string_written_length(std::string_view text) {
  std::uint64_t n = 2;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    n += 1 + (b < 0x80 ? kEscapeExtra[b] : 0);
  }
  return n;
}

}  // namespace qx::types::json
