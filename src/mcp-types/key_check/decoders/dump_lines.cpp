#include "mcp-types/key_check/decoders/dump_lines.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mcp-types/key_check/decoders/hex_digits.hpp"

namespace qx::types::decoders::dump_lines {

namespace {
// The component compiles in batches: its file-local names stay apart from
// the other files' under a name of their own.
namespace value_dumps {

constexpr std::size_t kNone = std::string_view::npos;
// Indent and comment marks before a line's offset, as many as hex text's
// dumps allow; openssl indents its lines under asn1parse -i by the depth
// of the string it dumps, which may be deeper.
constexpr std::size_t kLongestGutter = 16;
constexpr std::size_t kLongestOpensslIndent = 64;
// openssl writes 16 bytes a line, fewer under a deep indent.
constexpr std::size_t kOpensslWidth = 16;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Looked up for every byte of a line's indent, one load a byte.
constexpr std::array<bool, 256> kGutter = [] {
  std::array<bool, 256> in{};
  for (const char c : std::string_view(" \t/#;>!")) in[static_cast<unsigned char>(c)] = true;
  return in;
}();
bool is_gutter(char c) { return kGutter[static_cast<unsigned char>(c)]; }
int hex_of(char c) { return kHexValues[static_cast<unsigned char>(c)]; }
char at(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }
bool ends_token(std::string_view text, std::size_t i) {
  return i >= text.size() || is_blank(text[i]) || text[i] == '\r' || text[i] == '\n';
}

// How one of the tools writes a number: its base, how many digits at the
// most (and always, where it pads them with zeros), the bytes it stands
// for, and the characters it takes with the blanks before it, which each
// tool keeps the same for every number of a format (od and hexdump align
// their columns so).
struct Format {
  unsigned radix = 16;
  unsigned digits = 0;
  bool zero_padded = true;
  unsigned bytes = 1;
  bool is_signed = false;
  unsigned field = 0;
};

constexpr unsigned digits_of(std::uint64_t most, unsigned radix) {
  unsigned n = 1;
  while (most >= radix) most /= radix, ++n;
  return n;
}

constexpr std::uint64_t most_of(unsigned bytes) {
  return bytes == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
}

// od's -t formats of every size, as it widens each to its largest value
// (one byte in hex is hex text's dump already), then hexdump's own.
constexpr auto kFormats = [] {
  std::array<Format, 18> out{};
  std::size_t n = 0;
  for (const unsigned bytes : {1u, 2u, 4u, 8u}) {
    const std::uint64_t most = most_of(bytes);
    const unsigned octal = digits_of(most, 8);
    const unsigned decimal = digits_of(most, 10);
    const unsigned signed_decimal = digits_of(most / 2 + 1, 10);
    out[n++] = {8, octal, true, bytes, false, octal + 1};
    if (bytes != 1) out[n++] = {16, 2 * bytes, true, bytes, false, 2 * bytes + 1};
    out[n++] = {10, decimal, false, bytes, false, decimal + 1};
    out[n++] = {10, signed_decimal, false, bytes, true, signed_decimal + 2};
  }
  out[n++] = {8, 6, true, 2, false, 8};    // hexdump -o
  out[n++] = {16, 4, true, 2, false, 8};   // hexdump -x
  out[n++] = {10, 5, true, 2, false, 8};   // hexdump -d
  return out;
}();

enum class Kind : std::uint8_t { Values, ValuesAlone, XxdLittle, Openssl };

struct Way {
  Kind kind = Kind::Values;
  Format format;
};

struct Line {
  bool shaped = false;  // a line of the way's shape
  bool repeat = false;  // "*": the line before, as many times as the next offset says
  std::uint64_t values[3] = {0, 0, 0};  // the offset read in hex, octal, decimal
  bool readable[3] = {false, false, false};
  std::size_t data = 0;
  std::size_t next = 0;
  // xxd -e's text column: whether it shows the line's bytes as read least
  // significant first, and as written.
  bool little_fits = true;
  bool written_fits = true;
};

constexpr std::array<unsigned, 3> kOffsetBases = {16, 8, 10};

void put(Segment& out, unsigned byte, std::size_t start, std::size_t end) {
  out.bytes.push_back(static_cast<char>(byte));
  out.starts.push_back(static_cast<std::uint32_t>(start));
  out.ends.push_back(static_cast<std::uint32_t>(end));
}

std::size_t line_end(std::string_view text, std::size_t i) {
  const auto eol = text.find('\n', i);
  return eol == kNone ? text.size() : eol;
}

// Where a line's gutter ends, and its offset's digits after it.
struct Prefix {
  std::size_t gutter = 0;
  std::size_t offset_end = 0;
};

Prefix prefix_of(std::string_view text, std::size_t i, std::size_t eol) {
  Prefix p;
  std::size_t k = i;
  while (k < eol && k < i + kLongestOpensslIndent && is_gutter(text[k])) ++k;
  p.gutter = k;
  while (k < eol && k < p.gutter + 17 && hex_of(text[k]) >= 0) ++k;
  p.offset_end = k;
  return p;
}

// The offset [from, to) read in each base it may be written in.
bool read_offset(std::string_view text, std::size_t from, std::size_t to, Line& line) {
  if (to - from < 4 || to - from > 16) return false;
  for (std::size_t b = 0; b < kOffsetBases.size(); ++b) {
    line.readable[b] = true;
    for (std::size_t d = from; d < to; ++d) {
      const auto v = static_cast<unsigned>(hex_of(text[d]));
      if (v >= kOffsetBases[b]) line.readable[b] = false;
      line.values[b] = line.values[b] * kOffsetBases[b] + v;
    }
  }
  return true;
}

// One number of `f` at `k` (past the blanks before it), put as its bytes
// least significant first; where it ends, or kNone.
std::size_t read_value(std::string_view text, std::size_t k, const Format& f, Segment& out) {
  const std::size_t start = k;
  const bool negative = f.is_signed && at(text, k) == '-';
  if (negative) ++k;
  std::uint64_t value = 0;
  std::size_t n = 0;
  for (; k < text.size(); ++k, ++n) {
    const int v = hex_of(text[k]);
    if (v < 0 || static_cast<unsigned>(v) >= f.radix) break;
    if (__builtin_mul_overflow(value, std::uint64_t{f.radix}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(v), &value)) {
      return kNone;
    }
  }
  if (n == 0 || n > f.digits || (f.zero_padded && n != f.digits) || !ends_token(text, k)) {
    return kNone;
  }
  const std::uint64_t most = most_of(f.bytes);
  if (f.is_signed) {
    const std::uint64_t half = most / 2;
    if (value > (negative ? half + 1 : half)) return kNone;
    // Two's complement in the value's bytes.
    if (negative) value = (~value + 1) & most;
  } else if (value > most) {
    return kNone;
  }
  for (unsigned b = 0; b < f.bytes; ++b) put(out, (value >> (8 * b)) & 0xff, start, k);
  return k;
}

// Whether the field from `from` holds a number of `f` in its width, as a
// line of `f` begins: asked before the line is read, as most of the
// formats are not the line's.
bool opens_with(std::string_view text, std::size_t from, const Format& f, std::size_t slack) {
  std::size_t k = from;
  while (k < text.size() && is_blank(text[k])) ++k;
  if (f.is_signed && at(text, k) == '-') ++k;
  const std::size_t digits = k;
  while (k < text.size() && k - digits <= f.digits && hex_of(text[k]) >= 0 &&
         static_cast<unsigned>(hex_of(text[k])) < f.radix) {
    ++k;
  }
  const std::size_t n = k - digits;
  if (n == 0 || n > f.digits || (f.zero_padded && n != f.digits) || !ends_token(text, k)) {
    return false;
  }
  return k - from >= f.field && k - from <= f.field + slack;
}

// od's and hexdump's numbers from `k` to the line's end, each in a field
// of the format's width, the first `slack` blanks wider at the most (a
// quote's '>' and its blank before a line without offset). od -t ...z's
// text column between '>' and '<' ends the line.
bool read_values(std::string_view text, std::size_t k, std::size_t eol, const Format& f,
                 std::size_t slack, Line& line, Segment& out) {
  std::size_t last = eol;
  while (last > k && (text[last - 1] == '\r' || is_blank(text[last - 1]))) --last;
  for (bool first = true;; first = false) {
    const std::size_t from = k;
    while (k < eol && is_blank(text[k])) ++k;
    if (k >= last) return true;
    if (text[k] == '>' && text[last - 1] == '<' && k - from >= 2 && line.data != 0) return true;
    const std::size_t end = read_value(text, k, f, out);
    if (end == kNone) return false;
    const std::size_t width = end - from;
    if (width < f.field || width > f.field + (first ? slack : 0)) return false;
    line.data += f.bytes;
    k = end;
  }
}

// xxd -e's groups after "offset:", each of the first group's width but a
// last line's last, which is right-aligned in it; then two blanks and the
// text column, a character a byte.
bool read_xxd_groups(std::string_view text, std::size_t k, std::size_t eol, Line& line,
                     Segment& out) {
  std::size_t field = 0;
  bool short_group = false;
  const std::size_t first_byte = out.bytes.size();
  for (;;) {
    const std::size_t from = k;
    while (k < eol && is_blank(text[k])) ++k;
    std::size_t e = k;
    while (e < eol && hex_of(text[e]) >= 0) ++e;
    const std::size_t digits = e - k;
    // A line's first group is of the dump's width, right-aligned in it
    // where it is a file's last few bytes.
    if (field == 0) {
      field = e - from;
      if (k == from || digits < 2 || digits % 2 != 0 || field % 2 == 0 || field < 5 || field > 17)
        return false;
    }
    if (digits == 0 || e - from != field || short_group || !ends_token(text, e)) {
      k = from;
      break;
    }
    if (digits % 2 != 0) return false;
    short_group = digits + 1 < field;
    for (std::size_t d = e; d > k; d -= 2) {
      put(out, static_cast<unsigned>(hex_of(text[d - 2]) * 16 + hex_of(text[d - 1])), k, e);
    }
    line.data += digits / 2;
    k = e;
  }
  std::size_t last = eol;
  if (last > k && text[last - 1] == '\r') --last;
  if (last - k < line.data + 2) return false;
  for (std::size_t c = k; c < last - line.data; ++c) {
    if (!is_blank(text[c])) return false;
  }
  // Bytes as written are the group's digits in order: each group's bytes
  // the other way round from how they were put.
  const std::size_t column = last - line.data;
  const auto shown = [&](std::size_t i, unsigned char byte) {
    const char c = text[column + i];
    return byte >= 0x20 && byte < 0x7f ? c == static_cast<char>(byte) : c == '.';
  };
  std::size_t group_at = first_byte;
  for (std::size_t i = 0; i < line.data; ++i) {
    const std::size_t b = first_byte + i;
    if (b > group_at && out.starts[b] != out.starts[b - 1]) group_at = b;
    std::size_t group_end = group_at;
    while (group_end < out.bytes.size() && out.starts[group_end] == out.starts[group_at])
      ++group_end;
    line.little_fits = line.little_fits && shown(i, static_cast<unsigned char>(out.bytes[b]));
    const auto written = out.bytes[group_end - 1 - (b - group_at)];
    line.written_fits = line.written_fits && shown(i, static_cast<unsigned char>(written));
  }
  return true;
}

// openssl's pairs after "offset - ": each followed by a blank, the eighth
// by a '-'; a line's last ones by blanks in place of those it lacks.
void read_openssl_pairs(std::string_view text, std::size_t k, Line& line, Segment& out) {
  for (std::size_t j = 0; j < kOpensslWidth; ++j, k += 3) {
    if (hex_of(at(text, k)) < 0 || hex_of(at(text, k + 1)) < 0) return;
    if (at(text, k + 2) != (j == 7 ? '-' : ' ')) return;
    put(out, static_cast<unsigned>(hex_of(text[k]) * 16 + hex_of(text[k + 1])), k, k + 2);
    ++line.data;
  }
}

Line read_line(std::string_view text, std::size_t i, const Way& way, Segment& out) {
  Line line;
  const std::size_t eol = line_end(text, i);
  line.next = eol + 1;
  const Prefix p = prefix_of(text, i, eol);
  if (way.kind != Kind::Openssl && p.gutter - i > kLongestGutter) return line;
  if (at(text, p.gutter) == '*') {
    std::size_t rest = p.gutter + 1;
    while (rest < eol && (is_blank(text[rest]) || text[rest] == '\r')) ++rest;
    line.repeat = rest == eol;
    return line;
  }
  if (way.kind == Kind::ValuesAlone) {
    // od begins each line with its first number's blanks, which tell its
    // lines from a column of figures a line begins with.
    std::size_t from = p.gutter;
    while (from > i && is_blank(text[from - 1])) --from;
    line.shaped = read_values(text, from, eol, way.format, from > i ? 1 : 0, line, out);
    return line;
  }
  if (!read_offset(text, p.gutter, p.offset_end, line)) return line;
  std::size_t k = p.offset_end;
  switch (way.kind) {
    case Kind::Values:
      line.shaped = (k >= eol || is_blank(text[k]) || text[k] == '\r') &&
                    read_values(text, k, eol, way.format, 0, line, out);
      break;
    case Kind::XxdLittle:
      line.shaped = at(text, k) == ':' && read_xxd_groups(text, k + 1, eol, line, out);
      break;
    case Kind::Openssl:
      if (text.substr(k, 3) != " - ") return line;
      read_openssl_pairs(text, k + 3, line, out);
      line.shaped = line.data != 0;
      break;
    case Kind::ValuesAlone:
      break;
  }
  return line;
}

// Whether the offsets of `line` follow those of the line before, which
// held `last_data` bytes (after a star, a whole number of such lines
// more); `repeats` and `short_by` (a closing offset short of the last
// word's padding) say how.
struct Step {
  bool fits = false;
  std::uint64_t repeats = 0;
  std::size_t short_by = 0;
};

Step step_of(const Line& line, bool (&bases)[3], const std::uint64_t (&last_offset)[3],
             std::size_t last_data, bool after_star, unsigned word) {
  Step step;
  for (std::size_t b = 0; b < kOffsetBases.size(); ++b) {
    bases[b] = bases[b] && line.readable[b];
    if (!bases[b]) continue;
    if (line.values[b] < last_offset[b]) {
      bases[b] = false;
      continue;
    }
    const std::uint64_t gone = line.values[b] - last_offset[b];
    if (after_star) {
      bases[b] = last_data != 0 && gone % last_data == 0 && gone > last_data;
      if (bases[b]) step.repeats = gone / last_data - 1;
    } else if (gone != last_data) {
      // The closing offset of a file of an odd length: the last word's
      // padding is no byte of it.
      bases[b] = line.data == 0 && gone < last_data && last_data - gone < word;
      if (bases[b]) step.short_by = static_cast<std::size_t>(last_data - gone);
    }
    step.fits = step.fits || bases[b];
  }
  return step;
}

std::optional<ValueDump> read_lines(std::string_view text, std::size_t start, std::size_t room,
                                    const Way& way) {
  ValueDump dump;
  Segment& seg = dump.segment;
  const bool offsets = way.kind != Kind::ValuesAlone;
  const unsigned word = way.kind == Kind::Values ? way.format.bytes : 1;
  std::size_t lines = 0;
  bool bases[3] = {true, true, true};
  std::uint64_t last_offset[3] = {0, 0, 0};
  std::size_t last_data = 0;
  std::size_t repeat_at = kNone;
  bool little_fits = true;
  bool written_fits = true;
  Segment own;
  std::size_t i = start;
  while (i < text.size()) {
    own.bytes.clear();
    own.starts.clear();
    own.ends.clear();
    const Line line = read_line(text, i, way, own);
    if (line.repeat && offsets && lines != 0 && repeat_at == kNone) {
      repeat_at = i;
      i = line.next;
      continue;
    }
    if (!line.shaped) break;
    Step step;
    if (offsets && lines != 0) {
      step = step_of(line, bases, last_offset, last_data, repeat_at != kNone, word);
      if (!step.fits) break;
    }
    // Lines without offsets are all of one width but the last, and od's
    // widths are a power of two bytes (16 unless told): a table of figures
    // a line, a plain PPM image's pixels, is mostly of another.
    if (!offsets && (line.data == 0 || (lines != 0 && line.data > last_data))) break;
    if (!offsets && lines == 0 && (line.data & (line.data - 1)) != 0) break;
    if (step.repeats * last_data > room) {
      dump.too_large = true;
      break;
    }
    const std::size_t last_begin = seg.bytes.size() - last_data;
    for (std::uint64_t r = 0; r < step.repeats; ++r) {
      for (std::size_t b = 0; b < last_data; ++b) {
        put(seg, static_cast<unsigned char>(seg.bytes[last_begin + b]), repeat_at, repeat_at + 1);
      }
    }
    for (std::size_t b = 0; b < own.bytes.size(); ++b) {
      put(seg, static_cast<unsigned char>(own.bytes[b]), own.starts[b], own.ends[b]);
    }
    seg.bytes.resize(seg.bytes.size() - step.short_by);
    seg.starts.resize(seg.bytes.size());
    seg.ends.resize(seg.bytes.size());
    if (seg.bytes.size() > room) {
      dump.too_large = true;
      break;
    }
    little_fits = little_fits && line.little_fits;
    // Groups as written are hex text's dump: it is read at once, not
    // read here to its end again from every line.
    if (!little_fits) return std::nullopt;
    written_fits = written_fits && line.written_fits;
    repeat_at = kNone;
    for (std::size_t b = 0; b < kOffsetBases.size(); ++b) last_offset[b] = line.values[b];
    const bool narrower = lines != 0 && line.data < last_data;
    last_data = line.data;
    i = line.next;
    if (line.data == 0) break;  // the closing offset
    ++lines;
    dump.next = line.next;
    if (!offsets && narrower) break;
  }
  // A line alone is no dump yet, however much it holds: only lines whose
  // offsets or widths say they are one are a stretch not to be judged.
  if (dump.too_large) {
    if (lines == 0) return std::nullopt;
    seg.begin = seg.starts.front();
    return dump;
  }
  // xxd -e's groups are read least significant byte first only where its
  // text column says so; as written they are xxd -g's, hex text's to read.
  if (way.kind == Kind::XxdLittle && (!little_fits || written_fits)) return std::nullopt;
  if (lines < 2 || seg.bytes.size() < kLeastDecoded) return std::nullopt;
  seg.begin = seg.starts.front();
  seg.end = seg.ends.back();
  return dump;
}

}  // namespace value_dumps
}  // namespace

std::optional<ValueDump> read_value_dump(std::string_view text, std::size_t line, std::size_t room,
                                         std::size_t floor) {
  using namespace value_dumps;
  // Every line of these begins past its gutter with a number, an offset or
  // od's first where it writes none ('-' where that is negative), a blank,
  // a colon or the line's end after it; most lines of code and prose begin
  // with a word, and are passed over here without their end being found.
  // Most lines tried are code's deep indents, passed over eight blanks at
  // a time.
  const std::size_t reach = std::min(text.size(), line + kLongestOpensslIndent);
  std::size_t k = line;
  while (k + 8 <= reach && ::memcmp(text.data() + k, "        ", 8) == 0) k += 8;
  while (k < reach && is_gutter(text[k])) ++k;
  if (at(text, k) == '-') ++k;
  const std::size_t digits = k;
  while (k < text.size() && k < digits + 17 && hex_of(text[k]) >= 0) ++k;
  const char next = at(text, k);
  if (k == digits || !(is_blank(next) || next == ':' || next == '\r' || next == '\n'))
    return std::nullopt;
  // An offset is four hex digits or more. od begins a line without offset
  // with its first number's blanks, and writes a number in hex in lower
  // case with all its digits: a word of code ("a = b", "// A note") is
  // neither.
  const std::size_t number = digits > line && text[digits - 1] == '-' ? digits - 1 : digits;
  const std::size_t length = k - digits;
  bool letters = false;
  bool capitals = false;
  for (std::size_t d = digits; d < k; ++d) {
    letters = letters || text[d] > '9';
    capitals = capitals || (text[d] >= 'A' && text[d] <= 'F');
  }
  const bool offset = number == digits && length >= 4 && length <= 16;
  const bool may_stand_alone = number > line && is_blank(text[number - 1]) && !capitals &&
                               (!letters || length == 4 || length == 8 || length == 16);
  if (!offset && !may_stand_alone) return std::nullopt;
  const Prefix p = prefix_of(text, line, line_end(text, line));
  const char after = at(text, p.offset_end);
  const auto try_way = [&](const Way& way) -> std::optional<ValueDump> {
    auto dump = read_lines(text, line, room, way);
    if (!dump || dump->too_large) return dump;
    // od -t d1's '-' parts the runs of digits a line is found by, and some
    // lines have none long enough: the dump may begin at lines before
    // this one, of its shape, that no run led to.
    std::size_t first = line;
    while (first > floor && first > 0) {
      const void* eol = ::memrchr(text.data() + floor, '\n', first - 1 - floor);
      if (eol == nullptr && floor != 0 && text[floor - 1] != '\n') break;
      const std::size_t before =
          eol == nullptr
              ? floor
              : static_cast<std::size_t>(static_cast<const char*>(eol) - text.data()) + 1;
      Segment scratch;
      if (!read_line(text, before, way, scratch).shaped) break;
      first = before;
    }
    if (first == line) return dump;
    auto whole = read_lines(text, first, room, way);
    return whole && whole->next >= dump->next ? whole : dump;
  };
  if (offset && after == ' ' && text.substr(p.offset_end, 3) == " - ") {
    if (auto dump = try_way({Kind::Openssl, {}})) return dump;
  }
  if (p.gutter - line > kLongestGutter) return std::nullopt;
  if (after == ':') return offset ? try_way({Kind::XxdLittle, {}}) : std::nullopt;
  for (const Format& f : kFormats) {
    if (!offset) break;
    if (!opens_with(text, p.offset_end, f, 0)) continue;
    if (auto dump = try_way({Kind::Values, f})) return dump;
  }
  if (!may_stand_alone) return std::nullopt;
  std::size_t from = p.gutter;
  while (from > line && is_blank(text[from - 1])) --from;
  for (const Format& f : kFormats) {
    if (!opens_with(text, from, f, from > line ? 1 : 0)) continue;
    if (auto dump = try_way({Kind::ValuesAlone, f})) return dump;
  }
  return std::nullopt;
}

}  // namespace qx::types::decoders::dump_lines
