#include "mcp-types/key_check/decoders/numeric_notations.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/key_check/decoders/colon_hex.hpp"
#include "mcp-types/key_check/decoders/dump_lines.hpp"
#include "mcp-types/key_check/decoders/hex_digits.hpp"
#include "mcp-types/key_check/decoders/layer_index.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::types::decoders {

namespace {
// The component compiles in batches: its file-local names stay apart from
// the other files' under a name of their own.
namespace numeric {

constexpr std::size_t kNone = std::string_view::npos;

// Fewer numbers than this in a list, or escapes in a string, are a table
// of flags, a colour or a string's few control characters.
constexpr std::size_t kLeastUnits = 8;
// A run of hex digits with nothing around it but quotes and line breaks
// must hold more than a SHA-256 digest (32 bytes, in every lock file) to
// be read: the smallest key body, an Ed25519 key in PKCS #8, is 48.
constexpr std::size_t kLeastHexText = 48;
// The shortest run of hex digits and blanks a dump's line or a hex value
// is looked for by: prose and code seldom have one.
constexpr std::size_t kHexProbe = 16;
// What may stand between two fragments of one value: a quote, an operator
// and a line's indent.
constexpr std::size_t kLongestGap = 80;
// A comment between two numbers of a list ("0x2d,  // -----BEGIN"); past
// this the list is taken to be over, so that no comment is read again for
// every number before it.
constexpr std::size_t kLongestComment = 512;
// How far back from a string's first escape its opening quote is looked
// for, and how many plain characters a string's escapes may leave between
// them before the stretch is taken to be over.
constexpr std::size_t kQuoteReach = 256;
constexpr std::size_t kLiteralRun = 256;
constexpr std::size_t kBareLiteralRun = 64;

int hex_of(char c) { return kHexValues[static_cast<unsigned char>(c)]; }
bool is_hex(char c) { return hex_of(c) >= 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr std::array<bool, 256> kWordBytes = [] {
  std::array<bool, 256> in{};
  for (unsigned c = 0; c < 256; ++c) {
    in[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  }
  return in;
}();
bool is_word(char c) { return kWordBytes[static_cast<unsigned char>(c)]; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
// What ends a text's label before a value ("key: ", "key:", "KEY=").
bool ends_a_label(char c) { return c == ' ' || c == ':' || c == '='; }
char at(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

// A few bytes as a table: the rows ask of most bytes they read whether it
// is one of such a set.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) {
    for (const char c : bytes) in_[static_cast<unsigned char>(c)] = true;
  }
  bool operator()(char c) const { return in_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> in_{};
};

constexpr ByteSet kTypeSuffix("uUiIlLyY");
constexpr ByteSet kDumpIndent(" \t/#;>!");
constexpr ByteSet kBetweenLiterals(" \t\r\n+.&_");
constexpr ByteSet kLiteralPrefix("bBuUL8$");
constexpr ByteSet kBetweenPoints(" \t\r\n,;");
constexpr ByteSet kEscapeKeeps("@*_+-./");

// How a stretch is read: for its bytes, or only for how many there are,
// which is all a row needs to know of most stretches it reads (too few, or
// of another row's notation) and costs it no allocation. A row reads the
// stretch it hands on again for its bytes.
enum class Reading { Count, Keep };

// Decoded bytes and where each came from.
struct Decoded {
  std::string bytes;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> ends;
  bool counting = false;  // Reading::Count: only how many are put
  std::size_t counted = 0;
  // Whether a code point put was above 0x7F and none above 0xFF: the
  // stretch reads as the bytes its code points number too, as code keeps
  // binary bytes one a code point (Perl's "\x{82}", a binary string's
  // "\u0082"). One above 0xFF makes it text alone.
  bool high = false;
  bool wide = false;

  std::size_t size() const { return counting ? counted : bytes.size(); }
  void put(unsigned value, std::size_t start, std::size_t end) {
    if (counting) {
      ++counted;
      return;
    }
    bytes.push_back(static_cast<char>(value));
    starts.push_back(static_cast<std::uint32_t>(start));
    ends.push_back(static_cast<std::uint32_t>(end));
  }
  // `numbered`: what the notation wrote, where the text reads another code
  // point for it (CSS reads its "\0 " as U+FFFD).
  void put_point(std::uint32_t cp, std::size_t start, std::size_t end) {
    put_point(cp, start, end, cp);
  }
  void put_point(std::uint32_t cp, std::size_t start, std::size_t end, std::uint32_t numbered) {
    if (numbered >= 0x80) {
      high = high || numbered < 0x100;
      wide = wide || numbered >= 0x100;
    }
    if (cp < 0x80) {
      put(cp, start, end);
    } else if (cp < 0x800) {
      put(0xc0 | (cp >> 6), start, end);
      put(0x80 | (cp & 0x3f), start, end);
    } else if (cp < 0x10000) {
      put(0xe0 | (cp >> 12), start, end);
      put(0x80 | ((cp >> 6) & 0x3f), start, end);
      put(0x80 | (cp & 0x3f), start, end);
    } else {
      put(0xf0 | (cp >> 18), start, end);
      put(0x80 | ((cp >> 12) & 0x3f), start, end);
      put(0x80 | ((cp >> 6) & 0x3f), start, end);
      put(0x80 | (cp & 0x3f), start, end);
    }
  }
  void cut(std::size_t count) {
    if (counting) {
      counted = count;
      return;
    }
    bytes.resize(count);
    starts.resize(count);
    ends.resize(count);
  }
  bool reads_as_bytes() const { return high && !wide; }
  // The stretch read as the bytes its code points number. Only a code
  // point's UTF-8 puts several bytes at one place, and with none numbered
  // above 0xFF, two are one below 0x100 and three CSS's U+FFFD for a zero.
  Decoded as_bytes() const {
    Decoded out;
    out.bytes.reserve(bytes.size());
    out.starts.reserve(bytes.size());
    out.ends.reserve(bytes.size());
    for (std::size_t k = 0; k < bytes.size();) {
      std::size_t next = k + 1;
      while (next < bytes.size() && starts[next] == starts[k] && ends[next] == ends[k]) ++next;
      unsigned value = static_cast<unsigned char>(bytes[k]);
      if (next - k == 2) {
        value = ((value & 0x03) << 6) | (static_cast<unsigned char>(bytes[k + 1]) & 0x3f);
      } else if (next - k > 2) {
        value = 0;
      }
      out.put(value, starts[k], ends[k]);
      k = next;
    }
    return out;
  }
};

// What a unit of a row found next: a stretch to hand on, or the place a
// stretch too large for the budget begins.
struct Candidate {
  Segment segment;
  bool too_large = false;
  // The same stretch read again at another phase of its units: handed on
  // though it overlaps the reading handed on before it.
  bool again = false;
  std::size_t at() const { return segment.begin; }
};

Candidate segment_of(Decoded&& decoded) {
  Candidate out;
  out.segment.begin = decoded.starts.front();
  out.segment.end = decoded.ends.back();
  out.segment.bytes = std::move(decoded.bytes);
  out.segment.starts = std::move(decoded.starts);
  out.segment.ends = std::move(decoded.ends);
  return out;
}

Candidate too_large_at(std::size_t at) {
  Candidate out;
  out.too_large = true;
  out.segment.begin = at;
  return out;
}

// A stretch of code points a unit hands on, and where its code points read
// as bytes too, that reading, which the unit hands on next: each is judged,
// and each spends the budget.
class TwoReadings {
 public:
  Candidate first(Decoded&& decoded) {
    if (decoded.reads_as_bytes()) {
      Decoded bytes = decoded.as_bytes();
      if (bytes.size() >= kLeastDecoded) {
        second_ = segment_of(std::move(bytes));
        second_->again = true;
      }
    }
    return segment_of(std::move(decoded));
  }
  std::optional<Candidate> second() {
    std::optional<Candidate> out = std::move(second_);
    second_.reset();
    return out;
  }

 private:
  std::optional<Candidate> second_;
};

// One way a row reads a layer, met in order of place.
class Unit {
 public:
  virtual ~Unit() = default;
  virtual std::optional<Candidate> next() = 0;
};

// The units a row reads a layer by, in the order they are asked: only
// those that may find something in it. A unit that reads only at the
// index's candidates, where the layer holds none of them, would hand on
// nothing, and is left out before it costs a call: a string's views are
// many and short, and most hold few of a row's candidates or none.
template <std::size_t kMost>
class Units {
 public:
  void add(Unit& unit, bool may_find = true) {
    if (may_find) units_[count_++] = &unit;
  }
  std::span<Unit* const> asked() const { return {units_.data(), count_}; }

 private:
  std::array<Unit*, kMost> units_{};
  std::size_t count_ = 0;
};

// Hands on the units' stretches in order of place; a stretch that overlaps
// one already handed on (two readings of the same bytes) is dropped.
// The pending stretches are kept on the stack: a row is asked of every
// layer, most of them short.
template <std::size_t kMost>
void hand_on(const Units<kMost>& asked, Sink& sink) {
  const std::span<Unit* const> units = asked.asked();
  if (units.empty()) return;
  std::array<std::optional<Candidate>, kMost> pending;
  for (std::size_t u = 0; u < units.size(); ++u) pending[u] = units[u]->next();
  std::size_t handed_end = 0;
  for (;;) {
    std::size_t first = units.size();
    for (std::size_t u = 0; u < units.size(); ++u) {
      if (pending[u] && (first == units.size() || pending[u]->at() < pending[first]->at()))
        first = u;
    }
    if (first == units.size()) return;
    Candidate found = std::move(*pending[first]);
    if (found.segment.begin >= handed_end || found.again) {
      if (found.too_large || found.segment.bytes.size() > sink.room()) {
        sink.not_judged(found.at());
        return;
      }
      handed_end = std::max(handed_end, found.segment.end);
      if (!sink.take(std::move(found.segment))) return;
    }
    // Read on only now, within the room the segment left.
    pending[first] = units[first]->next();
  }
}

// The marks of one kind from a place on, read off the index's blocks, for a
// unit that asks at nearly every mark of its kind and passes over most:
// the marks it keeps are told by their block's bits inline, with no call
// out of line each time a block is passed.
class MarkBits {
 public:
  MarkBits(const LayerIndex& index, Mark mark) : blocks_(index.marks(mark)) {}
  // The first mark at or after `from` that `keep` keeps, or kNone. Asked
  // in order of place.
  template <typename Keep>
  std::size_t next(std::size_t from, Keep keep) {
    for (; at_ < blocks_.size(); ++at_) {
      const MarkBlock& block = blocks_[at_];
      const std::size_t base = block.block * 64;
      if (from >= base + 64) continue;
      std::uint64_t bits = block.bits;
      if (from > base) bits &= ~std::uint64_t{0} << (from - base);
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t mark = base + static_cast<std::size_t>(std::countr_zero(bits));
        if (keep(mark)) return mark;
      }
    }
    return kNone;
  }

 private:
  const std::vector<MarkBlock>& blocks_;
  std::size_t at_ = 0;
};

// ---------------------------------------------------------------------------
// Lists of numbers: "0x2d, 0x2d", "45, 45", Java's "(byte)0x82, -126". One
// reading serves the hex row and the decimal row, so that the two agree on
// where a list begins and ends; a list of 0x tokens alone is hex's, one
// with a decimal number in it decimal's.

struct NumberToken {
  std::size_t begin = 0;
  std::size_t end = 0;    // past its digits
  std::size_t after = 0;  // past a type suffix ("u8", "uy", "U"), which is the number's too
  unsigned value = 0;
  bool hex = false;
};

// Whether "0x" or "0X" stands at `i`.
bool hex_prefix_at(std::string_view text, std::size_t i) {
  return at(text, i) == '0' && (at(text, i + 1) == 'x' || at(text, i + 1) == 'X');
}

// How long the conversion to a byte after a number at `i` is: Kotlin's
// ".toByte()" and ".toUByte()", Scala's ".toByte", which their byte
// arrays write after each constant past 0x7F; 0 where none stands.
[[gnu::noinline]] std::size_t byte_conversion_past_point(std::string_view text, std::size_t i) {
  using namespace std::string_view_literals;
  for (const std::string_view call : {".toByte()"sv, ".toUByte()"sv, ".toByte"sv}) {
    if (text.substr(i, call.size()) == call && !is_word(at(text, i + call.size()))) {
      return call.size();
    }
  }
  return 0;
}

// Asked after every number of code: a point and a 't' first, as few are.
inline std::size_t byte_conversion_at(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size() || text[i] != '.' || text[i + 1] != 't') return 0;
  return byte_conversion_past_point(text, i);
}

std::optional<NumberToken> number_at(std::string_view text, std::size_t i) {
  NumberToken token;
  token.begin = i;
  std::size_t j = i;
  const bool negative = at(text, j) == '-';
  if (negative) ++j;
  if (!is_digit(at(text, j))) return std::nullopt;
  if (hex_prefix_at(text, j)) {
    std::size_t k = j + 2;
    unsigned value = 0;
    while (k < text.size() && k < j + 5 && is_hex(text[k]))
      value = value * 16 + static_cast<unsigned>(hex_of(text[k++]));
    const std::size_t digits = k - (j + 2);
    if (digits == 0 || digits > 2) return std::nullopt;
    // Kotlin's and Java's signed bytes in hex ("-0x7E"), as in decimal.
    if (negative) {
      if (value == 0 || value > 0x80) return std::nullopt;
      value = 256 - value;
    }
    token.value = value;
    token.hex = true;
    token.end = k;
  } else {
    std::size_t k = j;
    unsigned value = 0;
    while (k < text.size() && k < j + 4 && is_digit(text[k]))
      value = value * 10 + static_cast<unsigned>(text[k++] - '0');
    const std::size_t digits = k - j;
    // Four digits are no byte; a leading zero is an octal literal or a
    // padded column.
    if (digits > 3 || (digits > 1 && text[j] == '0')) return std::nullopt;
    if (negative) {
      if (value == 0 || value > 128) return std::nullopt;
      value = 256 - value;
    } else if (value > 255) {
      return std::nullopt;
    }
    token.value = value;
    token.end = k;
  }
  std::size_t k = token.end;
  while (k < token.end + 2 && kTypeSuffix(at(text, k))) ++k;
  if (k > token.end && at(text, k) == '8') ++k;
  if (is_word(at(text, k))) return std::nullopt;
  k += byte_conversion_at(text, k);
  // A fraction or another member ("0x2D.size") is no byte of a list.
  if (at(text, k) == '.' && is_word(at(text, k + 1))) return std::nullopt;
  token.after = k;
  return token;
}

// A cast before a number: "(byte)", "(uint8_t) ".
std::size_t past_cast(std::string_view text, std::size_t i) {
  if (at(text, i) != '(') return kNone;
  std::size_t k = i + 1;
  while (k < text.size() && k < i + 24 && (is_word(text[k]) || text[k] == ' ')) ++k;
  return at(text, k) == ')' && k > i + 1 ? k + 1 : kNone;
}

// Where the list's next number begins past what separates it from the
// last (commas, blanks, line breaks, comments, casts), or kNone where the
// list ends. `reach`: how far it read, which holds no list's start (a
// comment's numbers are none of a list's).
std::size_t next_number_past(std::string_view text, std::size_t i, std::size_t& reach) {
  bool separated = false;
  reach = i;
  int commas = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      separated = true;
      ++i;
    } else if (c == ',' || c == ';') {
      if (++commas > 1) return kNone;
      separated = true;
      ++i;
    } else if ((c == '/' && at(text, i + 1) == '/') || (c == '#' && separated)) {
      const std::size_t window = std::min(text.size(), i + kLongestComment);
      const auto eol = text.substr(0, window).find('\n', i);
      reach = eol == kNone ? window : eol;
      if (eol == kNone) return kNone;
      i = eol;
    } else if (c == '/' && at(text, i + 1) == '*') {
      const std::size_t window = std::min(text.size(), i + kLongestComment);
      const auto close = text.substr(0, window).find("*/", i + 2);
      reach = close == kNone ? window : close + 2;
      if (close == kNone) return kNone;
      i = close + 2;
    } else if (c == '(') {
      i = past_cast(text, i);
      if (i == kNone) return kNone;
    } else {
      break;
    }
  }
  if (!separated || i >= text.size()) return kNone;
  return text[i] == '-' || is_digit(text[i]) ? i : kNone;
}

// What may follow a number of a list that goes on: most numbers are
// followed by none ("[3]", "x + 1)") and end their list there.
constexpr ByteSet kListGoesOn(" \t\r\n,;/(");

// What parts two numbers of a list, and what may stand past that: a
// number, a comment or a cast.
constexpr ByteSet kListSeparators(" \t\r\n,;");
constexpr ByteSet kListMayGoOn("-0123456789/#(");
// What past a number's digits alone reads on from to tell it (a suffix, a
// conversion or a fraction's point, what a list may go on with); past the
// digits every other byte but a separator ends the number alone.
constexpr ByteSet kPastNumberAsks("uUiIlLyY.-/#(");

std::size_t next_number(std::string_view text, std::size_t i, std::size_t& reach) {
  reach = i;
  if (i >= text.size() || !kListGoesOn(text[i])) return kNone;
  return next_number_past(text, i, reach);
}

// How a list of numbers came out.
struct NumberList {
  std::size_t count = 0;
  std::size_t decimals = 0;
  // Two digits a number and blanks between: hex pairs ("30 82 04 a3")
  // that happened to hold no letter, hex's.
  bool pairs = true;
  std::size_t resume = 0;
  bool too_large = false;
};

// Reads the list from `start`, its bytes into `out` where one is given:
// most lists are read only for how many numbers they hold (one, mostly),
// and a list the row hands on is read again for its bytes, as few are.
NumberList read_numbers(std::string_view text, std::size_t start, std::size_t room,
                        Decoded* out = nullptr) {
  NumberList list;
  std::size_t i = start;
  for (;;) {
    const auto token = number_at(text, i);
    if (!token) break;
    if (out != nullptr) out->put(token->value, token->begin, token->after);
    ++list.count;
    list.decimals += token->hex ? 0 : 1;
    list.pairs = list.pairs && !token->hex && token->end - token->begin == 2;
    list.resume = token->after;
    if (list.count > room) {
      list.too_large = true;
      break;
    }
    std::size_t reach = 0;
    i = next_number(text, token->after, reach);
    list.resume = std::max(list.resume, reach);
    if (i == kNone) break;
    for (std::size_t k = token->after; k < i && list.pairs; ++k)
      list.pairs = is_blank(text[k]) || text[k] == '\n' || text[k] == '\r';
  }
  if (list.resume == 0) list.resume = start + 1;
  return list;
}

// The bytes of a list read before as `count` numbers.
Candidate list_segment(std::string_view text, std::size_t start, std::size_t room,
                       std::size_t count) {
  Decoded decoded;
  decoded.bytes.reserve(count);
  decoded.starts.reserve(count);
  decoded.ends.reserve(count);
  read_numbers(text, start, room, &decoded);
  return segment_of(std::move(decoded));
}

// Whether no list of two numbers begins at the number whose first digit
// is at `digit`, and reading it would read past no comment: what follows
// its digits and suffix (as number_at reads them) makes it no number, or
// is nothing a list goes on with ("[3]", "x = 1;", "1U << 4", "n - 1").
bool alone(std::string_view text, std::size_t digit) {
  std::size_t k = digit;
  if (hex_prefix_at(text, k)) {
    for (k += 2; k < text.size() && is_hex(text[k]);) ++k;
  } else {
    while (k < text.size() && is_digit(text[k])) ++k;
  }
  const std::size_t digits_end = k;
  while (k < digits_end + 2 && kTypeSuffix(at(text, k))) ++k;
  if (k > digits_end && at(text, k) == '8') ++k;
  if (k < text.size() && !is_word(text[k])) k += byte_conversion_at(text, k);
  // A word's byte: no number; a point: a fraction or a number a list
  // cannot go on from.
  if (k < text.size() && (is_word(text[k]) || text[k] == '.')) return true;
  const std::size_t after = k;
  while (k < text.size() && kListSeparators(text[k])) ++k;
  if (k >= text.size()) return true;
  switch (text[k]) {
    case '-':
      return !is_digit(at(text, k + 1));
    case '/':
      return at(text, k + 1) != '/' && at(text, k + 1) != '*';
    case '#':
      return k == after;
    default:
      return !kListMayGoOn(text[k]);
  }
}

// What the bytes past a number's digits, from `p` to the layer's `end`,
// tell of it as number_at and alone read them, for most numbers of code by
// the byte past the digits ("[3]", "BIT(4))", "0x1fz") or the first past
// the separators after them ("x = 1;\n\tif"): a word's byte that no
// suffix begins (no number), a number alone, one a list may go on from,
// or Ask where only their full reading tells (a suffix, a point, a sign,
// a comment).
enum class PastDigits { Word, Alone, GoesOn, Ask };

[[gnu::always_inline]] inline PastDigits past_digits(const char* p, const char* end) {
  if (p == end) return PastDigits::Alone;
  if (!kListSeparators(*p)) {
    if (kPastNumberAsks(*p)) return PastDigits::Ask;
    return is_word(*p) ? PastDigits::Word : PastDigits::Alone;
  }
  while (++p < end && kListSeparators(*p)) {
  }
  if (p == end) return PastDigits::Alone;
  if (*p == '-' || *p == '/') return PastDigits::Ask;
  return kListMayGoOn(*p) ? PastDigits::GoesOn : PastDigits::Alone;
}

// Whether a number of the list that `begin` continues stands before it:
// then the list began earlier, at the decimal row's reading.
bool number_before(std::string_view text, std::size_t begin, std::size_t floor) {
  std::size_t k = begin;
  const std::size_t limit = begin > floor + 64 ? begin - 64 : floor;
  while (k > limit) {
    const char c = text[k - 1];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';') {
      --k;
    } else if (c == ')') {
      std::size_t open = k - 1;
      while (open > limit && text[open] != '(') --open;
      if (text[open] != '(') return false;
      k = open;
    } else {
      break;
    }
  }
  std::size_t word = k;
  while (word > limit && word + 8 > k && is_word(text[word - 1])) --word;
  if (word == k) return false;
  if (word > 0 && text[word - 1] == '-') --word;
  const auto token = number_at(text, word);
  std::size_t reach = 0;
  return token && token->after == k && next_number(text, k, reach) == begin;
}

// Whether a list whose first constant is written "0x" (or "-0x") may
// begin at `i`, its digit or the sign before it: only a word's byte before
// it makes it a name's. A point there ends a sentence or a name
// ("x.0x2d, ..."), as no fraction's digits begin "0x".
bool hex_list_may_begin(std::string_view text, std::size_t i) {
  return i == 0 || !is_word(text[i - 1]);
}

// "0x2d, 0x2d, ..." as xxd -i and the C, Rust, Go and Java sources write
// a file's bytes.
class HexListUnit final : public Unit {
 public:
  // The row reads at the index's byte constants alone, passing over the
  // wider ones a reading at every "0x" passes over too; the reference
  // judge's reads at every "0x", found in the bytes.
  HexListUnit(const LayerIndex& index, Sink& sink)
      : text_(index.layer()),
        index_(index),
        sink_(sink),
        plain_(sink.reference()),
        prefixes_(index, Mark::HexByte) {}
  std::optional<Candidate> next() override {
    while (from_ < text_.size()) {
      const std::size_t x = plain_ ? plain_prefix(from_) : prefixes_.next(from_);
      if (x == kNone) break;
      const std::size_t passed = from_;
      from_ = x + 1;
      // The index marks "&H" and "#x" too, which are the byte list row's.
      if (text_[x - 1] != '0' || !is_hex(at(text_, x + 1))) continue;
      std::size_t begin = x - 1;
      // A signed byte's sign is its constant's ("-0x7e"), where a list may
      // begin before it.
      if (begin > floor_ && text_[begin - 1] == '-' && hex_list_may_begin(text_, begin - 1)) {
        --begin;
      }
      if (begin < floor_ || !hex_list_may_begin(text_, begin)) continue;
      std::vector<ListReading>& readings = index_.list_readings();
      const std::size_t room = sink_.room();
      // Most byte constants of code stand alone ("mask & 0x1f)") or are a
      // word's ("0x1fz"), as the bytes past their digits tell without
      // number_at and alone, which the plain reading asks.
      if (!plain_ && room != 0 && begin == x - 1) {
        std::size_t end = x + 1;
        while (end < text_.size() && is_hex(text_[end])) ++end;
        const PastDigits past = end - x <= 3
                                    ? past_digits(text_.data() + end, text_.data() + text_.size())
                                    : PastDigits::Ask;
        if (past == PastDigits::Word || past == PastDigits::Alone) {
          from_ = floor_ = std::max(from_, past == PastDigits::Word ? begin + 1 : end);
          continue;
        }
      }
      // Most "0x" of code begin a constant of more digits than a byte's,
      // which is no list's, and which the decimal row passes over as
      // cheaply as it would find this reading of nothing: none is left.
      const auto first = number_at(text_, begin);
      if (!first) {
        from_ = floor_ = std::max(from_, begin + 1);
        continue;
      }
      // A byte's constant alone ("mask & 0x1f)") is a list of one, which
      // the decimal row passes over as cheaply.
      if (room != 0 && alone(text_, x - 1)) {
        from_ = floor_ = std::max(from_, first->after);
        continue;
      }
      // Inside a list that began at a decimal number: the decimal row's.
      const bool inside =
          number_before(text_, begin, plain_ ? floor_ : floor_past_wide(passed, begin));
      const NumberList list = read_numbers(text_, begin, room);
      if (readings.empty() || readings.back().begin < begin) {
        readings.push_back({begin, room, list.count, list.decimals, list.resume, list.pairs,
                            list.too_large});
      }
      from_ = floor_ = std::max(from_, list.resume);
      if (inside || list.decimals != 0) continue;
      if (list.too_large) return too_large_at(begin);
      if (list.count >= kLeastDecoded) return list_segment(text_, begin, room, list.count);
    }
    return std::nullopt;
  }

 private:
  // The 'x' of the next "0x" from `from` on, read off the bytes.
  std::size_t plain_prefix(std::size_t from) const {
    for (std::size_t x = std::max<std::size_t>(from, 1); x < text_.size(); ++x) {
      if ((text_[x] == 'x' || text_[x] == 'X') && text_[x - 1] == '0') return x;
    }
    return kNone;
  }

  // The floor a reading at every "0x" would have come to `begin` with:
  // each wide constant it passed over from `passed` on, where a list may
  // begin, moved it past the constant's 'x'. Only those in the bytes
  // number_before looks back over (64) can change what it finds, and
  // none moves it past another's start.
  std::size_t floor_past_wide(std::size_t passed, std::size_t begin) const {
    std::size_t floor = floor_;
    for (std::size_t x = std::max(passed, begin > 66 ? begin - 66 : 1); x < begin; ++x) {
      if ((text_[x] != 'x' && text_[x] != 'X') || text_[x - 1] != '0') continue;
      if (!is_hex(at(text_, x + 1)) || !is_hex(at(text_, x + 2)) || !is_hex(at(text_, x + 3))) {
        continue;
      }
      if (x - 1 >= floor && hex_list_may_begin(text_, x - 1)) floor = x + 1;
    }
    return floor;
  }

  std::string_view text_;
  const LayerIndex& index_;
  Sink& sink_;
  bool plain_;
  MarkCursor prefixes_;  // the x of each byte's "0x"
  std::size_t from_ = 0;
  std::size_t floor_ = 0;
};

// Byte lists in the other notations code, assemblers and tools write a
// byte's hex in, one or two digits a member: bare pairs with a comma or a
// semicolon between each two ("30,82,04,be", as a registry export's hex:
// values and a CSV's cells hold them), quoted pairs ("['30', '82']", JSON's
// ["30","82"]), MASM's "30h, 0BEh", "$30,$82" and Pascal's "#$30#$82",
// Visual Basic's "&H30", Lisp's "#x30", Ada's "16#30#" and VHDL's x"30".
// Every member but those of "&H" and "#x" may begin at a digit the index
// marks as one a list may begin at, and a key's first member does (its
// DER's 30, its armor's 2d); "&H" and "#x" are marked at their letter as
// the byte constants of "0x" are. A list is read from the first member a
// candidate stands in, and every member after it is of the same notation.
enum class Spelling : std::uint8_t {
  Bare,
  Quoted,
  Suffixed,
  Dollar,
  Pascal,
  Ampersand,
  Lisp,
  Based,
  Vhdl,
};

struct Member {
  std::size_t end = 0;
  unsigned value = 0;
  bool letter = false;  // whether its digits hold a letter
};

// Whether a letter stands among the `count` digits at `i`.
bool letter_in(std::string_view text, std::size_t i, std::size_t count) {
  for (std::size_t k = i; k < i + count; ++k) {
    if (!is_digit(text[k])) return true;
  }
  return false;
}

// One or two hex digits at `i` and no third: their value and how many
// (none where there are more).
std::pair<unsigned, std::size_t> byte_digits(std::string_view text, std::size_t i) {
  if (!is_hex(at(text, i))) return {0, 0};
  if (!is_hex(at(text, i + 1))) return {static_cast<unsigned>(hex_of(text[i])), 1};
  if (is_hex(at(text, i + 2))) return {0, 0};
  return {static_cast<unsigned>(hex_of(text[i]) * 16 + hex_of(text[i + 1])), 2};
}

bool folded_is(std::string_view text, std::size_t i, char lower) {
  return (at(text, i) | 0x20) == lower;
}

// The member of `spelling` whose first byte is at `i`.
std::optional<Member> member_at(std::string_view text, std::size_t i, Spelling spelling) {
  // The digits after a prefix of `skip` bytes, no word's byte past them.
  const auto prefixed = [&](std::size_t skip) -> std::optional<Member> {
    const auto [value, digits] = byte_digits(text, i + skip);
    if (digits == 0 || is_word(at(text, i + skip + digits))) return std::nullopt;
    return Member{i + skip + digits, value, letter_in(text, i + skip, digits)};
  };
  switch (spelling) {
    case Spelling::Bare: {
      const auto [value, digits] = byte_digits(text, i);
      if (digits != 2 || is_word(at(text, i + 2))) return std::nullopt;
      return Member{i + 2, value, letter_in(text, i, 2)};
    }
    case Spelling::Quoted: {
      const auto [value, digits] = byte_digits(text, i + 1);
      if (digits != 2 || at(text, i + 3) != text[i]) return std::nullopt;
      return Member{i + 4, value, letter_in(text, i + 1, 2)};
    }
    case Spelling::Suffixed: {
      // A number begins with a decimal digit: "0BEh", not "BEh", which is
      // a name.
      if (!is_digit(at(text, i))) return std::nullopt;
      std::size_t k = i;
      unsigned value = 0;
      while (k < i + 4 && is_hex(at(text, k)))
        value = value * 16 + static_cast<unsigned>(hex_of(text[k++]));
      const std::size_t digits = k - i;
      if (digits > 3 || (digits == 3 && text[i] != '0') || value > 0xff) return std::nullopt;
      if (!folded_is(text, k, 'h') || is_word(at(text, k + 1))) return std::nullopt;
      return Member{k + 1, value, letter_in(text, i, digits)};
    }
    case Spelling::Dollar:
      return at(text, i) == '$' ? prefixed(1) : std::nullopt;
    case Spelling::Pascal:
      return at(text, i) == '#' && at(text, i + 1) == '$' ? prefixed(2) : std::nullopt;
    case Spelling::Ampersand:
      return at(text, i) == '&' && folded_is(text, i + 1, 'h') ? prefixed(2) : std::nullopt;
    case Spelling::Lisp:
      return at(text, i) == '#' && folded_is(text, i + 1, 'x') ? prefixed(2) : std::nullopt;
    case Spelling::Based: {
      if (at(text, i) != '1' || at(text, i + 1) != '6' || at(text, i + 2) != '#') {
        return std::nullopt;
      }
      const auto [value, digits] = byte_digits(text, i + 3);
      if (digits == 0 || at(text, i + 3 + digits) != '#') return std::nullopt;
      return Member{i + 4 + digits, value, letter_in(text, i + 3, digits)};
    }
    case Spelling::Vhdl: {
      if (!folded_is(text, i, 'x') || at(text, i + 1) != '"') return std::nullopt;
      const auto [value, digits] = byte_digits(text, i + 2);
      if (digits != 2 || at(text, i + 4) != '"') return std::nullopt;
      return Member{i + 5, value, letter_in(text, i + 2, 2)};
    }
  }
  return std::nullopt;
}

// What follows a byte list's digit where a member of two digits or more,
// or of one and a suffix, begins there.
constexpr ByteSet kMemberFollows("0123456789abcdefABCDEFhH");
// What follows a bare pair that a list goes on from: its separator.
constexpr ByteSet kAfterBarePair(",;");
// What before a list's digit makes it a member's whatever follows it.
constexpr ByteSet kMemberMayFollow("\"'$#");

// The first member a list's digit at `d` stands in, told by what stands
// before the digit; its first byte is `begin`.
struct FirstMember {
  std::size_t begin = 0;
  Spelling spelling = Spelling::Bare;
  Member member;
};

std::optional<FirstMember> first_member_at(std::string_view text, std::size_t d) {
  const auto try_at = [&](std::size_t begin, Spelling s) -> std::optional<FirstMember> {
    if (begin > 0 && is_word(text[begin - 1])) return std::nullopt;
    const auto member = member_at(text, begin, s);
    if (!member) return std::nullopt;
    return FirstMember{begin, s, *member};
  };
  const char before = d > 0 ? text[d - 1] : '\0';
  switch (before) {
    case '"':
      if (d >= 2 && folded_is(text, d - 2, 'x')) {
        if (auto vhdl = try_at(d - 2, Spelling::Vhdl)) return vhdl;
      }
      [[fallthrough]];
    case '\'':
      // Or bare pairs in a string ("30,82,...").
      if (auto quoted = try_at(d - 1, Spelling::Quoted)) return quoted;
      break;
    case '-':
      // A sign, or a range's: no byte of these lists.
      return std::nullopt;
    case '$':
      return d >= 2 && text[d - 2] == '#' ? try_at(d - 2, Spelling::Pascal)
                                          : try_at(d - 1, Spelling::Dollar);
    case '#':
      return d >= 3 && text[d - 3] == '1' && text[d - 2] == '6' ? try_at(d - 3, Spelling::Based)
                                                                : std::nullopt;
    default:
      break;
  }
  // Most digits a list may begin at are a number of code alone ("[3]",
  // "x = 10;", "BIT(12)"), which none of these reads: each is tried only
  // where the bytes after the digit may be its member's.
  const char second = at(text, d + 1);
  const char third = at(text, d + 2);
  if (text[d] == '1' && second == '6' && third == '#') {
    if (auto based = try_at(d, Spelling::Based)) return based;
  }
  if (folded_is(text, d + 1, 'h') || folded_is(text, d + 2, 'h') || folded_is(text, d + 3, 'h')) {
    if (auto suffixed = try_at(d, Spelling::Suffixed)) return suffixed;
  }
  return kAfterBarePair(third) ? try_at(d, Spelling::Bare) : std::nullopt;
}

// The words that begin an assembler's line of bytes, as a list's next line
// may ("db", ".byte", "DC.B", BASIC's "DATA").
bool data_directive(std::string_view word) {
  static constexpr std::array<std::string_view, 9> kDirectives = {
      "db", ".db", "byte", ".byte", "dc.b", ".dc.b", "defb", "fcb", "data"};
  if (word.size() > 5) return false;
  char lower[5];
  for (std::size_t k = 0; k < word.size(); ++k) lower[k] = static_cast<char>(word[k] | 0x20);
  const std::string_view folded(lower, word.size());
  return std::find(kDirectives.begin(), kDirectives.end(), folded) != kDirectives.end();
}

// Where the next member of a list of `spelling` may begin past what parts
// it from the member that ended at `i`: blanks, a comma (or a bare pair's
// semicolon), a line break (for pairs, after their separator) with the
// next line's indent and an assembler's directive, a
// line's continuation before its break (a registry export's "\", Visual
// Basic's " _", Pascal's "+"), comments of the notation's languages. kNone
// where nothing parts them, as a member must be parted from the last (but
// Pascal's, which stand side by side). `reach`: past the last comment
// read, whose numbers are none of a list's.
std::size_t next_member_past(std::string_view text, std::size_t i, Spelling spelling,
                             std::size_t& reach) {
  const bool pairs = spelling == Spelling::Bare || spelling == Spelling::Quoted;
  const bool semicolon_comments = spelling == Spelling::Suffixed || spelling == Spelling::Dollar ||
                                  spelling == Spelling::Lisp || spelling == Spelling::Ampersand;
  const bool dash_comments = spelling == Spelling::Based || spelling == Spelling::Vhdl;
  const bool directives = spelling == Spelling::Suffixed || spelling == Spelling::Dollar ||
                          spelling == Spelling::Ampersand;
  bool separated = spelling == Spelling::Pascal;
  int commas = 0;
  int breaks = 0;
  bool continued = false;
  reach = i;
  const auto comment_to_line_end = [&](std::size_t from) {
    const std::size_t window = std::min(text.size(), from + kLongestComment);
    const auto eol = text.substr(0, window).find('\n', from);
    reach = eol == kNone ? window : eol;
    return eol;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      separated = separated || !pairs;
      ++i;
    } else if (c == ',' || (c == ';' && spelling == Spelling::Bare)) {
      if (++commas > 1) return kNone;
      separated = true;
      ++i;
    } else if (c == '\r' || c == '\n') {
      // Pairs go on over a line that ends in their separator, as every
      // tool that writes them ends it ("#define X 12" ends a line too).
      if (++breaks > 2 || (pairs && commas == 0)) return kNone;
      i += c == '\r' && at(text, i + 1) == '\n' ? 2 : 1;
      while (i < text.size() && is_blank(text[i])) ++i;
      std::size_t word = i;
      while (directives && word < text.size() && word < i + 6 &&
             (is_word(text[word]) || text[word] == '.')) {
        ++word;
      }
      if (word > i && is_blank(at(text, word)) && data_directive(text.substr(i, word - i))) {
        i = word;
      }
      separated = true;
    } else if ((c == '\\' || (c == '_' && spelling == Spelling::Ampersand)) &&
               (at(text, i + 1) == '\r' || at(text, i + 1) == '\n')) {
      ++i;
    } else if (c == '+' && spelling == Spelling::Pascal && !continued) {
      continued = true;
      ++i;
    } else if ((c == ';' && semicolon_comments) ||
               (c == '-' && dash_comments && at(text, i + 1) == '-') ||
               (c == '/' && at(text, i + 1) == '/')) {
      i = comment_to_line_end(i);
      if (i == kNone) return kNone;
    } else {
      break;
    }
  }
  return separated && i < text.size() ? i : kNone;
}

// How a list of members came out.
struct MemberList {
  std::size_t count = 0;
  std::size_t resume = 0;
  bool too_large = false;
  // Whether a member's digits hold a letter, as a key's bytes always do:
  // bare pairs that hold none are a list of decimal numbers ("45, 45, 66"),
  // the decimal row's, and "$10, $20" a list of prices.
  bool lettered = false;
};

MemberList read_members(std::string_view text, const FirstMember& first, std::size_t room,
                        Decoded* out = nullptr) {
  MemberList list;
  std::size_t begin = first.begin;
  std::optional<Member> member = first.member;
  while (member) {
    if (out != nullptr) out->put(member->value, begin, member->end);
    list.lettered = list.lettered || member->letter;
    list.resume = member->end;
    if (++list.count > room) {
      list.too_large = true;
      break;
    }
    std::size_t reach = 0;
    begin = next_member_past(text, member->end, first.spelling, reach);
    list.resume = std::max(list.resume, reach);
    if (begin == kNone) break;
    member = member_at(text, begin, first.spelling);
  }
  return list;
}

class ByteListUnit final : public Unit {
 public:
  // The row reads at the index's list digits and byte constants; the
  // reference judge's at every digit no word stands before and every "&H"
  // and "#x", found in the bytes.
  ByteListUnit(const LayerIndex& index, Sink& sink)
      : text_(index.layer()),
        sink_(sink),
        plain_(sink.reference()),
        digits_(index, Mark::ListDigit),
        letters_(index, Mark::HexByte) {
    digit_ = plain_ ? plain_digit(0) : next_digit(0);
    letter_ = plain_ ? plain_letter(0) : next_letter(0);
  }
  std::optional<Candidate> next() override {
    while (from_ < text_.size()) {
      // Each kind of candidate is looked for again only once passed: the
      // reference judge's find theirs in the bytes.
      if (digit_ != kNone && digit_ < from_)
        digit_ = plain_ ? plain_digit(from_) : next_digit(from_);
      if (letter_ != kNone && letter_ < from_)
        letter_ = plain_ ? plain_letter(from_) : next_letter(from_);
      const std::size_t place = std::min(digit_, letter_);
      if (place == kNone) break;
      from_ = place + 1;
      const auto first = place == digit_ ? first_member_at(text_, place) : lettered_at(place);
      if (!first) continue;
      const std::size_t room = sink_.room();
      const MemberList list = read_members(text_, *first, room);
      from_ = std::max(from_, list.resume);
      if (list.count < kLeastDecoded || !list.lettered) continue;
      if (list.too_large) return too_large_at(first->begin);
      Decoded decoded;
      decoded.bytes.reserve(list.count);
      decoded.starts.reserve(list.count);
      decoded.ends.reserve(list.count);
      read_members(text_, *first, room, &decoded);
      return segment_of(std::move(decoded));
    }
    return std::nullopt;
  }

 private:
  // Most digits a list may begin at are a number of code alone ("x = 0;",
  // "[3]"), which no other digit or suffix's 'h' follows, as one follows
  // the first digit of every member but one of a single digit ("$5", "5h"
  // alone): a list is read from its first member of two digits or "5h".
  static bool member_follows(char c) { return kMemberFollows(c); }
  // The next list digit from `from` on that such a byte follows, read off
  // the index's blocks, and where first_member_at may find a member: past
  // a quote, a '$' or a '#', or where a suffix's 'h', a bare pair's
  // separator or Ada's '#' stands where it reads them. Most multi-digit
  // numbers of code ("100)", "[12]") have none of these.
  std::size_t next_digit(std::size_t from) {
    return digits_.next(from, [&](std::size_t digit) {
      if (!member_follows(at(text_, digit + 1))) return false;
      const char third = at(text_, digit + 2);
      return (digit > 0 && kMemberMayFollow(text_[digit - 1])) || kAfterBarePair(third) ||
             third == '#' || folded_is(text_, digit + 1, 'h') || folded_is(text_, digit + 2, 'h') ||
             folded_is(text_, digit + 3, 'h');
    });
  }
  std::size_t plain_digit(std::size_t from) const {
    for (std::size_t i = from; i < text_.size(); ++i) {
      if (is_digit(text_[i]) && (i == 0 || !(is_word(text_[i - 1]) || text_[i - 1] == '.')) &&
          member_follows(at(text_, i + 1))) {
        return i;
      }
    }
    return kNone;
  }
  // "&H" and "#x" at the index's byte constants' letter: the constants of
  // "0x" are the hex list row's.
  std::optional<FirstMember> lettered_at(std::size_t letter) const {
    const char c = text_[letter - 1];
    const Spelling s = c == '&' ? Spelling::Ampersand : Spelling::Lisp;
    if ((c != '&' && c != '#') || (letter >= 2 && is_word(text_[letter - 2]))) return std::nullopt;
    const auto member = member_at(text_, letter - 1, s);
    if (!member) return std::nullopt;
    return FirstMember{letter - 1, s, *member};
  }
  std::size_t next_letter(std::size_t from) {
    return letters_.next(from, [&](std::size_t x) { return text_[x - 1] != '0'; });
  }
  // The letter of the next "&H" or "#x" from `from` on that one or two hex
  // digits follow, read off the bytes.
  std::size_t plain_letter(std::size_t from) const {
    for (std::size_t x = std::max<std::size_t>(from, 1); x < text_.size(); ++x) {
      const char before = text_[x - 1];
      if (!((before == '&' && folded_is(text_, x, 'h')) ||
            (before == '#' && folded_is(text_, x, 'x')))) {
        continue;
      }
      if (byte_digits(text_, x + 1).second != 0) return x;
    }
    return kNone;
  }

  std::string_view text_;
  Sink& sink_;
  bool plain_;
  MarkBits digits_;
  MarkBits letters_;
  std::size_t from_ = 0;
  std::size_t digit_ = 0;
  std::size_t letter_ = 0;
};

// "45, 45, ...", "[45,45,...]", Java's signed bytes and mixed lists.
class DecimalListUnit final : public Unit {
 public:
  // The row reads at the index's list digits, which leave out the '0' of
  // most wide hex constants that it passes over all the same; the
  // reference judge's at every digit a list may begin at, found in the
  // bytes.
  DecimalListUnit(const LayerIndex& index, Sink& sink)
      : text_(index.layer()),
        sink_(sink),
        plain_(sink.reference()),
        digits_(index, Mark::ListDigit),
        readings_(index.list_readings()) {}
  std::optional<Candidate> next() override {
    // Nothing is handed on within one call: the room stays.
    const std::size_t room = sink_.room();
    while (from_ < text_.size()) {
      // Only the digits a list may begin at: none inside a word or a
      // number ("a1", "2048").
      const std::size_t digit =
          plain_ ? plain_digit(from_)
                 : digits_.next(from_, [&](std::size_t d) { return !passed_over(d, room); });
      if (digit == kNone) break;
      from_ = digit + 1;
      // A constant of three hex digits or more ("0x1f0", "-0x80000000")
      // is no number of a list, nor can one begin there. Most numbers of
      // code stand alone ("[3]", "x = 1;"): a list of one, or none, with
      // room for it, ends where its number does, and no digit a list may
      // begin at stands before that. The index's digits were passed over
      // so already.
      if (plain_ && (wide_hex_at(digit) || (room != 0 && alone(text_, digit)))) continue;
      const std::size_t begin = digit > 0 && text_[digit - 1] == '-' ? digit - 1 : digit;
      const NumberList list = counted(begin, room);
      from_ = std::max(from_, list.resume);
      if (list.decimals == 0 || list.pairs) continue;
      if (list.too_large) return too_large_at(begin);
      if (list.count >= kLeastDecoded) return list_segment(text_, begin, room, list.count);
    }
    return std::nullopt;
  }

 private:
  bool wide_hex_at(std::size_t digit) const {
    return hex_prefix_at(text_, digit) && is_hex(at(text_, digit + 2)) &&
           is_hex(at(text_, digit + 3)) && is_hex(at(text_, digit + 4));
  }

  // Whether the number at `digit` is passed over as a wide constant or
  // (with room) one alone, as wide_hex_at and alone tell: for most numbers
  // of code from the bytes past their digits, and from alone itself for
  // the few others.
  bool passed_over(std::size_t digit, std::size_t room) const {
    const char* p = text_.data() + digit;
    const char* const end = text_.data() + text_.size();
    if (*p == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')) {
      const char* const digits = p + 2;
      for (p = digits; p < end && is_hex(*p);) ++p;
      if (p - digits >= 3) return true;
    } else {
      while (p < end && is_digit(*p)) ++p;
    }
    if (room == 0) return false;
    const PastDigits past = past_digits(p, end);
    return past == PastDigits::Ask ? alone(text_, digit) : past != PastDigits::GoesOn;
  }

  // The list from `begin` as the hex row read it at its "0x", where it
  // did and the room it read within gives what this room does: a reading
  // that never held more than either is the same reading; one cut short
  // by its room is the same only within the same room.
  NumberList counted(std::size_t begin, std::size_t room) {
    while (reading_ < readings_.size() && readings_[reading_].begin < begin) ++reading_;
    if (reading_ < readings_.size() && readings_[reading_].begin == begin) {
      const ListReading& read = readings_[reading_];
      if (read.too_large ? read.room == room : read.count <= room) {
        return {read.count, read.decimals, read.pairs, read.resume, read.too_large};
      }
    }
    return read_numbers(text_, begin, room);
  }

  // A digit no word or fraction stands before, nor before its '-'.
  std::size_t plain_digit(std::size_t from) const {
    const auto word = [&](std::size_t k) { return is_word(text_[k]) || text_[k] == '.'; };
    for (std::size_t i = from; i < text_.size(); ++i) {
      if (!is_digit(text_[i])) continue;
      if (i > 0 && text_[i - 1] == '-' ? i < 2 || !word(i - 2) : i == 0 || !word(i - 1)) return i;
    }
    return kNone;
  }

  std::string_view text_;
  Sink& sink_;
  bool plain_;
  MarkBits digits_;
  const std::vector<ListReading>& readings_;
  std::size_t reading_ = 0;
  std::size_t from_ = 0;
};

// ---------------------------------------------------------------------------
// Dumps: xxd's "00000000: 2d2d 2d2d ...  -----BEGIN", hexdump -C's
// "00000000  2d 2d ...  |-----BEGIN|", od's "000000 2d 2d ... >...<". A
// line is an offset, then groups of hex digits, then the bytes as text; the
// offsets of the lines that follow say it is a dump (each is the last one
// and the bytes of its line, in hex, octal or decimal) and where the data
// ends, whatever the text column holds.

struct DumpLine {
  bool offset = false;  // a line of the dump's shape
  bool repeat = false;  // "*": the line before, as many times as the next offset says
  bool colon = false;
  std::uint64_t values[3] = {0, 0, 0};  // the offset read in hex, octal, decimal
  bool readable[3] = {false, false, false};
  std::size_t data = 0;
  std::size_t next = 0;  // the next line's first byte
};

constexpr std::array<unsigned, 3> kOffsetBases = {16, 8, 10};

std::size_t line_end(std::string_view text, std::size_t i) {
  const auto eol = text.find('\n', i);
  return eol == kNone ? text.size() : eol;
}

DumpLine read_dump_line(std::string_view text, std::size_t i, Decoded& out) {
  DumpLine line;
  const std::size_t eol = line_end(text, i);
  line.next = eol + 1;
  std::size_t k = i;
  // An indent and comment marks before the offset.
  while (k < eol && k < i + 16 && kDumpIndent(text[k])) ++k;
  if (at(text, k) == '*') {
    std::size_t rest = k + 1;
    while (rest < eol && (is_blank(text[rest]) || text[rest] == '\r')) ++rest;
    line.repeat = rest == eol;
    return line;
  }
  const std::size_t gutter = k;
  while (k < eol && k < gutter + 17 && is_hex(text[k])) ++k;
  if (k - gutter < 4 || k - gutter > 16) return line;
  for (std::size_t b = 0; b < kOffsetBases.size(); ++b) {
    line.readable[b] = true;
    for (std::size_t d = gutter; d < k; ++d) {
      const auto v = static_cast<unsigned>(hex_of(text[d]));
      if (v >= kOffsetBases[b]) line.readable[b] = false;
      line.values[b] = line.values[b] * kOffsetBases[b] + v;
    }
  }
  line.colon = at(text, k) == ':';
  if (line.colon) ++k;
  if (k < eol && !is_blank(text[k]) && text[k] != '\r') return line;
  line.offset = true;
  // The text column: after two blanks, between bars or angles.
  std::size_t last = eol;
  while (last > k && (text[last - 1] == '\r' || is_blank(text[last - 1]))) --last;
  const bool framed = last > k && (text[last - 1] == '|' || text[last - 1] == '<');
  std::size_t width = 0;
  bool short_group = false;
  while (k < eol) {
    std::size_t blanks = 0;
    while (k < eol && is_blank(text[k])) ++k, ++blanks;
    if (k >= eol || text[k] == '\r' || blanks == 0) break;
    // hexdump -C parts its groups of eight with two blanks, as xxd and od
    // part the text column; so does certutil -encodehex, which frames no
    // text column and writes no colon, its text three blanks past the
    // bytes.
    const bool halves = !framed && !line.colon && blanks == 2 && line.data == 8 && width == 2;
    if (blanks >= 2 && line.data != 0 && !halves && (!framed || text[k] == '|' || text[k] == '>')) {
      break;
    }
    std::size_t e = k;
    while (e < eol && is_hex(text[e])) ++e;
    const std::size_t length = e - k;
    if (length == 0 || length % 2 != 0 || length > 32 || short_group) break;
    if (e < eol && !is_blank(text[e]) && text[e] != '\r') break;
    if (width == 0) width = length;
    if (length > width) break;
    short_group = length < width;
    for (std::size_t d = k; d < e; d += 2) {
      out.put(static_cast<unsigned>(hex_of(text[d]) * 16 + hex_of(text[d + 1])), d, d + 2);
      ++line.data;
    }
    k = e;
  }
  return line;
}

// Whether the line from `i` has a dump's shape, as read_dump_line reads
// it, without finding its end or putting any byte: a dump's first line must
// have one, and most lines a run of blanks and hex digits begins (code's
// indents) have none.
bool dump_line_shape_at(std::string_view text, std::size_t i) {
  std::size_t k = i;
  // A line break is neither an indent's byte nor a digit, so the line's
  // end bounds these as it bounds read_dump_line's.
  while (k < text.size() && k < i + 16 && kDumpIndent(text[k])) ++k;
  const std::size_t gutter = k;
  while (k < text.size() && k < gutter + 17 && is_hex(text[k])) ++k;
  if (k - gutter < 4 || k - gutter > 16) return false;
  if (at(text, k) == ':') ++k;
  return k >= text.size() || text[k] == '\n' || text[k] == '\r' || is_blank(text[k]);
}

struct Dump {
  Decoded decoded;
  std::size_t next = 0;  // past its last line
  bool too_large = false;
};

std::optional<Dump> read_dump(std::string_view text, std::size_t start, std::size_t room) {
  Dump dump;
  std::size_t lines = 0;
  bool first_colon = false;
  bool bases[3] = {true, true, true};
  std::uint64_t last_offset[3] = {0, 0, 0};
  std::size_t last_data = 0;
  std::size_t repeat_at = kNone;
  Decoded own;
  std::size_t i = start;
  while (i < text.size()) {
    own.cut(0);
    const DumpLine line = read_dump_line(text, i, own);
    if (line.repeat && lines != 0 && repeat_at == kNone) {
      repeat_at = i;
      i = line.next;
      continue;
    }
    bool fits = line.offset;
    std::uint64_t repeats = 0;
    if (fits && lines != 0) {
      fits = false;
      for (std::size_t b = 0; b < kOffsetBases.size(); ++b) {
        bases[b] = bases[b] && line.readable[b];
        if (!bases[b]) continue;
        const std::uint64_t step = line.values[b] - last_offset[b];
        if (line.values[b] < last_offset[b] + last_data) {
          bases[b] = false;
        } else if (repeat_at == kNone) {
          bases[b] = step == last_data;
        } else {
          bases[b] = last_data != 0 && step % last_data == 0;
          if (bases[b]) repeats = step / last_data - 1;
        }
        fits = fits || bases[b];
      }
    }
    if (!fits) break;
    if (lines == 0) first_colon = line.colon;
    // A squeezed run of equal lines: the line before, again, placed at
    // the star that stands for it.
    const std::size_t last_begin = dump.decoded.size() - last_data;
    if (repeats * last_data > room) {
      dump.too_large = true;
      return dump;
    }
    for (std::uint64_t r = 0; r < repeats; ++r) {
      for (std::size_t b = 0; b < last_data; ++b) {
        const auto byte = static_cast<unsigned char>(dump.decoded.bytes[last_begin + b]);
        dump.decoded.put(byte, repeat_at, repeat_at + 1);
      }
    }
    for (std::size_t b = 0; b < own.size(); ++b) {
      dump.decoded.put(static_cast<unsigned char>(own.bytes[b]), own.starts[b], own.ends[b]);
    }
    if (dump.decoded.size() > room) {
      dump.too_large = true;
      return dump;
    }
    repeat_at = kNone;
    for (std::size_t b = 0; b < kOffsetBases.size(); ++b) last_offset[b] = line.values[b];
    last_data = line.data;
    i = line.next;
    if (line.data == 0) break;  // the closing offset
    ++lines;
    dump.next = line.next;
  }
  const bool one_wide_line = lines == 1 && first_colon;
  if ((lines < 2 && !one_wide_line) || dump.decoded.size() < kLeastDecoded) return std::nullopt;
  return dump;
}

// ---------------------------------------------------------------------------
// Hex text: groups of hex digits with nothing but blanks, quotes, string
// concatenation and line breaks between them ("2d2d...", xxd -p's lines,
// "2d 2d 2d", a value split over literals). Digits run on over a quote or a
// line break, as a split value's do; between groups parted by blanks alone
// each group is whole bytes.

struct Gap {
  std::size_t next = kNone;  // the next group's first digit
  bool blanks_only = true;
};

Gap gap_after(std::string_view text, std::size_t i) {
  Gap gap;
  bool broken = false;  // a quote or a line break: the value goes on past an operator
  int breaks = 0;       // a blank line ends a value
  const std::size_t limit = std::min(text.size(), i + kLongestGap);
  std::size_t k = i;
  while (k < limit) {
    const char c = text[k];
    if (c == '\n' || (c == '\\' && at(text, k + 1) == 'n')) {
      if (++breaks > 1) return gap;
    }
    if (is_blank(c)) {
      ++k;
    } else if (c == '\r' || c == '\n' || is_quote(c)) {
      broken = true;
      gap.blanks_only = false;
      ++k;
    } else if (c == '\\' && (at(text, k + 1) == 'n' || at(text, k + 1) == 'r' ||
                             at(text, k + 1) == 't' || at(text, k + 1) == '\n')) {
      broken = true;
      gap.blanks_only = false;
      k += 2;
    } else if (c == '+' || c == '.' || c == '&') {
      gap.blanks_only = false;
      ++k;
    } else {
      break;
    }
  }
  if (k == i || k >= limit || !is_hex(text[k])) return gap;
  if (!gap.blanks_only && !broken) return gap;
  gap.next = k;
  return gap;
}

struct HexText {
  Decoded decoded;
  // Digits alone are decimal numbers parted by blanks or a column of
  // figures: the bytes of a key in hex have letters.
  bool letters = false;
  std::size_t stop = 0;  // where the reading stopped
  bool too_large = false;
};

HexText read_hex_text(std::string_view text, std::size_t start, std::size_t room, Reading reading) {
  HexText out;
  out.decoded.counting = reading == Reading::Count;
  int pending = -1;
  std::size_t pending_at = 0;
  bool blanks_before = false;
  std::size_t i = start;
  for (;;) {
    std::size_t e = i;
    while (e < text.size() && is_hex(text[e])) ++e;
    if (is_word(at(text, e))) break;
    if (blanks_before && ((e - i) % 2 != 0 || pending >= 0)) break;
    for (std::size_t d = i; d < e; ++d) {
      out.letters = out.letters || !is_digit(text[d]);
      if (pending < 0) {
        pending = hex_of(text[d]);
        pending_at = d;
      } else {
        out.decoded.put(static_cast<unsigned>(pending * 16 + hex_of(text[d])), pending_at, d + 1);
        pending = -1;
      }
    }
    out.stop = e;
    if (out.decoded.size() > room) {
      out.too_large = true;
      break;
    }
    const Gap gap = gap_after(text, e);
    if (gap.next == kNone) break;
    blanks_before = gap.blanks_only;
    i = gap.next;
  }
  if (out.stop == 0) out.stop = start;
  return out;
}

// A group of hex digits may begin a value at `i`: nothing of a word before
// it but a "0x", or the "\x" PostgreSQL writes a bytea's hex after (doubled
// in a dump's COPY lines, as its escapes are).
bool group_may_begin(std::string_view text, std::size_t i) {
  if (i == 0 || !is_word(text[i - 1])) return true;
  if (i < 2 || (text[i - 1] != 'x' && text[i - 1] != 'X')) return false;
  if (text[i - 2] == '\\') return text[i - 1] == 'x';
  return text[i - 2] == '0' && (i == 2 || !is_word(text[i - 3]));
}

// Short fragments of a split value before the first long one ("2d2d" "2d2d...").
constexpr std::size_t kEarlierFragments = 4;
// What those fragments can hold, kHexProbe digits each at the most, is less
// than a value of hex text: a reading that stops before the first long one
// finds nothing.
static_assert(kEarlierFragments * kHexProbe / 2 < kLeastHexText);

std::size_t earliest_fragment(std::string_view text, std::size_t begin, std::size_t floor) {
  std::size_t first = begin;
  for (std::size_t fragment = 0; fragment < kEarlierFragments; ++fragment) {
    std::size_t k = first;
    std::size_t reach = 0;
    bool broken = false;
    while (k > floor && reach < kLongestGap &&
           (is_blank(text[k - 1]) || text[k - 1] == '\n' || text[k - 1] == '\r' ||
            is_quote(text[k - 1]) || text[k - 1] == '+' || text[k - 1] == '.' ||
            text[k - 1] == '&')) {
      broken = broken || !is_blank(text[k - 1]);
      --k;
      ++reach;
    }
    if (!broken || k == first) break;
    std::size_t g = k;
    while (g > floor && k - g < kHexProbe && is_hex(text[g - 1])) --g;
    if (g == k || !group_may_begin(text, g) || gap_after(text, k).next != first) break;
    first = g;
  }
  return first;
}

static_assert(least_run(RunAlphabet::HexDigits) == kHexProbe);

// Where the blanks from `i` end, `end` at the most.
std::size_t past_blanks(std::string_view text, std::size_t i, std::size_t end) {
#if defined(__SSE2__)
  for (; i + 16 <= end; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i blank =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    const auto other = static_cast<unsigned>(~_mm_movemask_epi8(blank)) & 0xffffu;
    if (other != 0) return i + static_cast<std::size_t>(__builtin_ctz(other));
  }
#endif
  while (i < end && is_blank(text[i])) ++i;
  return i;
}

// Dumps and hex text, found by the runs of hex digits and blanks they are
// made of.
class HexTextUnit final : public Unit {
 public:
  HexTextUnit(const LayerIndex& index, Sink& sink)
      : text_(index.layer()), sink_(sink), runs_(index, RunAlphabet::HexDigits) {}
  std::optional<Candidate> next() override {
    if (second_phase_ != kNone) {
      const std::size_t second = std::exchange(second_phase_, kNone);
      std::size_t stop = 0;
      if (auto found = hex_text_from(second, stop)) {
        found->again = true;
        return found;
      }
    }
    const std::size_t n = text_.size();
    while (floor_ < n) {
      const AlphabetRun run = runs_.next(floor_);
      if (run.begin == kNone) break;
      const std::size_t b = run.begin;
      const std::size_t e = run.end;
      const std::size_t run_floor = floor_;
      floor_ = e;
      if (auto found = dump_near(b)) return found;
      if (auto found = text_in(b, e, run_floor)) return found;
    }
    return std::nullopt;
  }

 private:
  // A dump whose line the run begins (past an offset and comment marks):
  // one that began at most 48 bytes before it. Most runs are an indent or
  // a line's second or third, whose line was tried already: its start is
  // found by memrchr, not byte by byte.
  std::optional<Candidate> dump_near(std::size_t b) {
    const std::size_t from = b > 49 ? b - 49 : 0;
    const void* eol = ::memrchr(text_.data() + from, '\n', b - from);
    if (eol == nullptr && from != 0) return std::nullopt;
    const std::size_t line =
        eol == nullptr ? 0
                       : static_cast<std::size_t>(static_cast<const char*>(eol) - text_.data()) + 1;
    if (line < tried_line_ || (line == tried_line_ && tried_any_)) return std::nullopt;
    // The lines a dump of od's and hexdump's numbers may begin at before
    // this one: none that was tried, or read into what was found.
    const std::size_t untried =
        std::min(line, std::max(tried_any_ ? tried_line_ + 1 : 0, found_end_));
    tried_line_ = line;
    tried_any_ = true;
    // od's and hexdump's other numbers, xxd -e's and openssl's lines first:
    // od -x and hexdump's words have a dump's shape of hex groups too, and
    // read so would come out with each word's bytes swapped.
    if (auto values = dump_lines::read_value_dump(text_, line, sink_.room(), untried)) {
      floor_ = std::max(floor_, values->next);
      found_end_ = values->next;
      if (values->too_large) return too_large_at(values->segment.begin);
      Candidate out;
      out.segment = std::move(values->segment);
      return out;
    }
    if (!dump_line_shape_at(text_, line)) return std::nullopt;
    std::optional<Dump> dump = read_dump(text_, line, sink_.room());
    if (!dump) return std::nullopt;
    floor_ = std::max(floor_, dump->next);
    found_end_ = dump->next;
    if (dump->too_large)
      return too_large_at(dump->decoded.starts.empty() ? line : dump->decoded.starts.front());
    return segment_of(std::move(dump->decoded));
  }

  // The run's bytes are hex digits and blanks, and a group begins at a
  // digit only: an indent, the most common run, is passed over 16 bytes at
  // a time.
  std::optional<Candidate> text_in(std::size_t b, std::size_t e, std::size_t run_floor) {
    std::size_t g = b;
    while (g < e) {
      for (g = past_blanks(text_, g, e); g < e && !group_may_begin(text_, g);) {
        g = past_blanks(text_, g + 1, e);
      }
      if (g >= e) break;
      // A group a word's byte follows ("default", "0xffu", "add_") ends the
      // reading at its first digit, past the short fragments before it at the
      // most, which hold fewer bytes than a value or the room: nothing is
      // found and the reading stops before the group.
      if (sink_.room() >= kLeastHexText && word_after_group(g)) {
        for (++g; g < e && is_hex(text_[g]);) ++g;
        continue;
      }
      const std::size_t start = g == b ? earliest_fragment(text_, g, run_floor) : g;
      // Where the layer is a window cut inside the digits, nobody knows
      // whether a pair's first or second digit begins it: the stretch is
      // read at both phases, each a segment of its own, the second once
      // the first is handed on (and within the room it left).
      const bool cut = begins_at_cut(start);
      std::size_t stop = 0;
      if (auto found = hex_text_from(start, stop)) {
        if (cut && !found->too_large) second_phase_ = start + 1;
        return found;
      }
      if (cut) {
        std::size_t second_stop = 0;
        if (auto found = hex_text_from(start + 1, second_stop)) {
          found->again = true;
          return found;
        }
        stop = std::max(stop, second_stop);
      }
      g = std::max(stop, g + 1);
      while (g < e && is_hex(text_[g])) ++g;
    }
    return std::nullopt;
  }

  // Whether hex text read from `start` may begin at a pair's second digit:
  // the layer's cut is there, or only what a split value runs on over (a
  // line break, a quote) stands between the cut and it. Blanks alone part
  // groups of whole bytes.
  bool begins_at_cut(std::size_t start) const {
    if (start > kLongestGap || !sink_.cut_start()) return false;
    bool broken = start == 0;
    for (std::size_t k = 0; k < start; ++k) {
      const char c = text_[k];
      if (c == '\r' || c == '\n' || is_quote(c)) {
        broken = true;
      } else if (c == '\\' && (at(text_, k + 1) == 'n' || at(text_, k + 1) == 'r')) {
        broken = true;
        ++k;
      } else if (!is_blank(c)) {
        return false;
      }
    }
    return broken;
  }

  // The hex text from `start`, where it holds a value's bytes or more than
  // the room; `stop` is where its reading stopped.
  std::optional<Candidate> hex_text_from(std::size_t start, std::size_t& stop) {
    const HexText hex = read_hex_text(text_, start, sink_.room(), Reading::Count);
    floor_ = std::max(floor_, hex.stop);
    stop = hex.stop;
    if (hex.too_large) return too_large_at(start);
    if (hex.decoded.size() >= kLeastHexText && hex.letters) {
      found_end_ = hex.stop;
      return segment_of(read_hex_text(text_, start, sink_.room(), Reading::Keep).decoded);
    }
    return std::nullopt;
  }

  bool word_after_group(std::size_t g) const {
    while (g < text_.size() && is_hex(text_[g])) ++g;
    return is_word(at(text_, g));
  }

  std::string_view text_;
  Sink& sink_;
  RunCursor runs_;
  std::size_t floor_ = 0;
  std::size_t tried_line_ = 0;
  bool tried_any_ = false;
  std::size_t found_end_ = 0;  // past the last stretch found
  // Where the stretch the layer's cut begins in is read at its second
  // phase, once its first was handed on; kNone where it is not to be.
  std::size_t second_phase_ = kNone;
};

// ---------------------------------------------------------------------------
// Colon hex (colon_hex.hpp). Its lines are printable runs with a digit,
// which the index keeps. A stretch worth reading begins with a line of 13
// pairs at the least (38 bytes), the tools' lines being of 15 or 16 and a
// line alone of 48 or more; most runs, a word or two of code, are shorter.
// A run is looked through at 16 bytes in every kColonStride alone (most
// runs, a table of "0x2d,0x2d" or a long name, hold no separator): the
// line's separators, one in three of its bytes from its third to its
// third last, reach over the bytes between two such windows to three of
// the next, one of which is a separator. A stretch is read from the first
// pair of the line a pair, a separator and a pair stand in.
constexpr std::size_t kColonLine = 38;
constexpr std::size_t kColonStride = 40;
static_assert(kColonLine - 4 >= 2 + (kColonStride - 16) + 3);

// The separators (':', '-') of text[from, min(from + 16, to)), a bit each:
// a run's last window is read as a whole one where the layer goes on.
unsigned separators_at(std::string_view text, std::size_t from, std::size_t to) {
  const std::size_t count = std::min<std::size_t>(16, to - from);
  unsigned bits = 0;
#if defined(__SSE2__)
  if (from + 16 <= text.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8(':')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-')))));
    return count == 16 ? bits : bits & ((1u << count) - 1);
  }
#endif
  for (std::size_t k = 0; k < count; ++k) {
    if (text[from + k] == ':' || text[from + k] == '-') bits |= 1u << k;
  }
  return bits;
}

class ColonHexUnit final : public Unit {
 public:
  // The row passes over the runs shorter than a line in one loop over the
  // index's list; the reference judge's asks for each run in turn.
  ColonHexUnit(const LayerIndex& index, Sink& sink)
      : text_(index.layer()),
        sink_(sink),
        plain_(sink.reference()),
        runs_(index, RunAlphabet::Printable),
        all_runs_(index.runs(RunAlphabet::Printable)) {}
  std::optional<Candidate> next() override {
    while (floor_ < text_.size()) {
      AlphabetRun run;
      if (plain_) {
        run = runs_.next(floor_);
        if (run.begin == kNone) break;
        // Most runs are a word or two of code, shorter than such a line.
        if (run.end - std::max(run.begin, floor_) < kColonLine) {
          floor_ = run.end;
          continue;
        }
      } else {
        while (at_ < all_runs_.size() &&
               all_runs_[at_].end < std::max(all_runs_[at_].begin, floor_) + kColonLine) {
          ++at_;
        }
        if (at_ == all_runs_.size()) break;
        run = {std::max(all_runs_[at_].begin, floor_), all_runs_[at_].end};
      }
      for (std::size_t w = std::max(run.begin, floor_); w < run.end;) {
        for (unsigned bits = separators_at(text_, w, run.end); bits != 0; bits &= bits - 1) {
          const std::size_t s = w + static_cast<std::size_t>(__builtin_ctz(bits));
          if (s < floor_) continue;
          const std::size_t start = start_at(s, run.begin);
          if (start == kNone) continue;
          if (auto found = read_from(start)) return found;
          break;
        }
        if (floor_ >= run.end) break;
        // Past a stretch read, the windows begin where it ended.
        w = floor_ > w ? floor_ : w + kColonStride;
      }
      floor_ = std::max(floor_, run.end);
    }
    return std::nullopt;
  }

 private:
  // The first pair of the stretch the separator at `s` stands in, back to
  // `low` at the most; kNone where no pair stands on each side of it, or
  // where its first pair is the end of a longer word ("fe80:0000").
  std::size_t start_at(std::size_t s, std::size_t low) {
    const char sep = text_[s];
    if (s < low + 2 || !colon_hex::hex_at(text_, s - 2) || !colon_hex::hex_at(text_, s - 1) ||
        !colon_hex::hex_at(text_, s + 1) || !colon_hex::hex_at(text_, s + 2)) {
      return kNone;
    }
    std::size_t p = s - 2;
    while (p >= low + 3 && text_[p - 1] == sep && colon_hex::hex_at(text_, p - 3) &&
           colon_hex::hex_at(text_, p - 2)) {
      p -= 3;
    }
    if (p > 0 && is_word(text_[p - 1])) p += 3;
    if (p < floor_ || !colon_hex::pair_then(text_, p, sep)) return kNone;
    return p;
  }

  std::optional<Candidate> read_from(std::size_t start) {
    const char sep = text_[start + 2];
    const std::size_t room = sink_.room();
    std::size_t count = 0;
    floor_ = colon_hex::read_pairs(
        text_, start, sep, [&](unsigned, std::size_t, std::size_t) { return ++count <= room; });
    if (count > room) return too_large_at(start);
    if (count < kLeastHexText) return std::nullopt;
    Decoded decoded;
    colon_hex::read_pairs(text_, start, sep, [&](unsigned value, std::size_t b, std::size_t e) {
      decoded.put(value, b, e);
      return true;
    });
    return segment_of(std::move(decoded));
  }

  std::string_view text_;
  Sink& sink_;
  bool plain_;
  RunCursor runs_;
  const std::vector<AlphabetRun>& all_runs_;
  std::size_t at_ = 0;  // the first run left of all_runs_
  std::size_t floor_ = 0;
};

// Whether the layer holds a mark or a run of these kinds: a unit that
// reads at none of its kinds finds nothing, and the rows ask none such.
// The reference judge's rows ask every unit, as they pass over nothing
// for what the index shows.
bool holds(const LayerIndex& index, std::initializer_list<Mark> marks) {
  return std::any_of(marks.begin(), marks.end(), [&](Mark m) { return !index.marks(m).empty(); });
}
bool holds(const LayerIndex& index, RunAlphabet alphabet) { return !index.runs(alphabet).empty(); }

void find_hex(std::string_view, const LayerIndex& index, Sink& sink) {
  const bool plain = sink.reference();
  const bool byte_marks = plain || holds(index, {Mark::HexByte});
  const bool hex_runs = plain || holds(index, RunAlphabet::HexDigits);
  const bool printable_runs = plain || holds(index, RunAlphabet::Printable);
  const bool list_marks = byte_marks || holds(index, {Mark::ListDigit});
  if (!byte_marks && !hex_runs && !printable_runs && !list_marks) return;
  HexListUnit lists(index, sink);
  HexTextUnit texts(index, sink);
  ColonHexUnit colons(index, sink);
  ByteListUnit bytes(index, sink);
  Units<4> units;
  units.add(lists, byte_marks);
  units.add(texts, hex_runs);
  units.add(colons, printable_runs);
  units.add(bytes, list_marks);
  hand_on(units, sink);
}

void find_decimal(std::string_view, const LayerIndex& index, Sink& sink) {
  if (!sink.reference() && !holds(index, {Mark::ListDigit})) return;
  DecimalListUnit lists(index, sink);
  Units<1> units;
  units.add(lists);
  hand_on(units, sink);
}

// ---------------------------------------------------------------------------
// Escaped strings: "\x30\x82\x04\xa3", Python's b'0\x82\x04\xa3\x02...',
// octal "\060\202", bash's $'\x2d...', "\u{2d}", "\U0000002D", Perl's
// "\x{2d}", CSS's "\2d ". One reading serves the byte row and the code
// point row: it undoes every escape of the string (the plain characters
// and a string's "\n" are bytes of it too) and counts each notation, and
// the string goes to the row whose notation it is written in. A string of
// JSON's \u002D alone is the scan's own.

struct EscapeCounts {
  std::size_t bytes = 0;   // \x2d, \055
  std::size_t points = 0;  // \u{2d}, \U0000002D, \x{2d}
  std::size_t json_points = 0;  // \u002D
  std::size_t css = 0;     // \2d read as CSS
  // Read as C: escapes a CSS string would have ("\2d", "\0002d") and
  // escapes none would ("\x", "\n").
  std::size_t css_like = 0;
  std::size_t c_only = 0;
};

struct Escaped {
  Decoded decoded;
  EscapeCounts counts;
  std::size_t resume = 0;
  // The most decoded bytes the reading held where it was held to its room:
  // a room as large reads the string alike.
  std::size_t peak = 0;
  bool css = false;
  bool too_large = false;
};

// PointBytes: a string of JSON's \u0082 whose code points are bytes, read
// by the code points row as the bytes alone (the scan reads it as text).
enum class EscapeKind { None, Bytes, Points, PointBytes };

EscapeKind kind_of(const Escaped& s) {
  if (s.decoded.size() < kLeastDecoded && !s.too_large) return EscapeKind::None;
  if (s.css) return s.counts.css >= kLeastUnits ? EscapeKind::Points : EscapeKind::None;
  if (s.counts.bytes >= kLeastUnits && s.counts.bytes >= s.counts.points) return EscapeKind::Bytes;
  if (s.counts.points >= kLeastUnits) return EscapeKind::Points;
  // A third of its bytes or more escaped, as a binary string's are (half
  // its bytes are above 0x7F) and prose with accented letters is not.
  if (s.counts.json_points >= kLeastUnits && s.decoded.reads_as_bytes() &&
      s.counts.json_points * 3 >= s.decoded.size()) {
    return EscapeKind::PointBytes;
  }
  return EscapeKind::None;
}

// Reads `count` hex digits at most (exactly, with `exact`) at `i`.
std::optional<std::pair<std::uint32_t, std::size_t>> hex_number(std::string_view text,
                                                                std::size_t i, std::size_t count,
                                                                bool exact) {
  std::uint32_t value = 0;
  std::size_t k = i;
  while (k < text.size() && k - i < count && is_hex(text[k]))
    value = value * 16 + static_cast<std::uint32_t>(hex_of(text[k++]));
  if (k == i || (exact && k - i != count)) return std::nullopt;
  return std::pair{value, k - i};
}

// "{2d}" at `i`: the code point and the length of the braces.
std::optional<std::pair<std::uint32_t, std::size_t>> braced_point(std::string_view text,
                                                                  std::size_t i) {
  if (at(text, i) != '{') return std::nullopt;
  const auto number = hex_number(text, i + 1, 8, false);
  if (!number || at(text, i + 1 + number->second) != '}' || number->first > 0x10ffff)
    return std::nullopt;
  return std::pair{number->first, number->second + 2};
}

// The escape at `i` read as C, Python, JS, Rust and Perl do: how many bytes
// it takes (0 where the text ends).
std::size_t undo_c_escape(std::string_view text, std::size_t i, Decoded& out,
                          EscapeCounts& counts) {
  const char c = at(text, i + 1);
  if (c == '\0' && i + 1 >= text.size()) return 0;
  if (is_hex(c)) {
    std::size_t run = 0;
    bool css_digit = false;
    while (run < 6 && is_hex(at(text, i + 1 + run))) {
      const char d = text[i + 1 + run];
      css_digit = css_digit || d == '8' || d == '9' || !is_digit(d);
      ++run;
    }
    if (css_digit || run >= 4) ++counts.css_like;
  }
  switch (c) {
    case 'x': {
      ++counts.c_only;
      if (const auto point = braced_point(text, i + 2)) {
        out.put_point(point->first, i, i + 2 + point->second);
        ++counts.points;
        return 2 + point->second;
      }
      if (const auto number = hex_number(text, i + 2, 2, false)) {
        out.put(number->first, i, i + 2 + number->second);
        ++counts.bytes;
        return 2 + number->second;
      }
      break;
    }
    case 'u': {
      ++counts.c_only;
      if (const auto point = braced_point(text, i + 2)) {
        out.put_point(point->first, i, i + 2 + point->second);
        ++counts.points;
        return 2 + point->second;
      }
      if (const auto number = hex_number(text, i + 2, 4, true)) {
        out.put_point(number->first, i, i + 6);
        ++counts.json_points;
        return 6;
      }
      break;
    }
    case 'U': {
      ++counts.c_only;
      if (const auto number = hex_number(text, i + 2, 8, true);
          number && number->first <= 0x10ffff) {
        out.put_point(number->first, i, i + 10);
        ++counts.points;
        return 10;
      }
      break;
    }
    case 'n':
      ++counts.c_only;
      out.put('\n', i, i + 2);
      return 2;
    case 'r':
      ++counts.c_only;
      out.put('\r', i, i + 2);
      return 2;
    case 't':
      ++counts.c_only;
      out.put('\t', i, i + 2);
      return 2;
    case 'v':
      ++counts.c_only;
      out.put('\v', i, i + 2);
      return 2;
    case 'a':
      out.put('\a', i, i + 2);
      return 2;
    case 'b':
      out.put('\b', i, i + 2);
      return 2;
    case 'f':
      out.put('\f', i, i + 2);
      return 2;
    case 'e':
      out.put(0x1b, i, i + 2);
      return 2;
    case '\n':
      return 2;
    case '\r':
      return at(text, i + 2) == '\n' ? 3 : 2;
    default:
      break;
  }
  if (c >= '0' && c <= '7') {
    unsigned value = 0;
    std::size_t k = i + 1;
    while (k < i + 4 && at(text, k) >= '0' && at(text, k) <= '7' &&
           value * 8 + static_cast<unsigned>(text[k] - '0') <= 255) {
      value = value * 8 + static_cast<unsigned>(text[k++] - '0');
    }
    out.put(value, i, k);
    ++counts.bytes;
    return k - i;
  }
  out.put(static_cast<unsigned char>(c), i, i + 2);
  return 2;
}

// The escape at `i` read as CSS does: up to six hex digits and one blank
// or line break that ends them, or the character after the backslash.
std::size_t undo_css_escape(std::string_view text, std::size_t i, Decoded& out,
                            EscapeCounts& counts) {
  const char c = at(text, i + 1);
  if (c == '\0' && i + 1 >= text.size()) return 0;
  if (const auto number = hex_number(text, i + 1, 6, false)) {
    std::size_t k = i + 1 + number->second;
    if (at(text, k) == ' ' || at(text, k) == '\t' || at(text, k) == '\n') {
      ++k;
    } else if (at(text, k) == '\r') {
      k += at(text, k + 1) == '\n' ? 2 : 1;
    }
    std::uint32_t cp = number->first;
    if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
    out.put_point(cp, i, k, number->first);
    ++counts.css;
    return k - i;
  }
  if (c == '\n') return 2;
  out.put(static_cast<unsigned char>(c), i, i + 2);
  return 2;
}

// Past the next literal a string is concatenated with ("..." "...",
// '...' + '...', b'...'\n b'...'), or kNone.
std::size_t concatenated(std::string_view text, std::size_t i, char quote) {
  const std::size_t limit = std::min(text.size(), i + kLongestGap);
  std::size_t k = i;
  // A comma: an array of one-byte literals ({'\x30', '\x82', ...}) or of
  // fragments ([b'\x30\x82', b'\x04...']) holds the bytes in order too.
  bool comma = false;
  for (; k < limit; ++k) {
    const char c = text[k];
    if (c == ',' && !comma) {
      comma = true;
    } else if (!kBetweenLiterals(c) &&
               !(c == '\\' && (at(text, k + 1) == '\n' || at(text, k + 1) == '\r'))) {
      break;
    }
  }
  std::size_t prefix = 0;
  while (prefix < 2 && k + prefix < limit && kLiteralPrefix(text[k + prefix])) ++prefix;
  if (k + prefix < limit && text[k + prefix] == quote) return k + prefix + 1;
  return kNone;
}

Escaped read_escaped(std::string_view text, std::size_t start, char quote, bool css,
                     std::size_t room, Reading reading) {
  Escaped out;
  out.decoded.counting = reading == Reading::Count;
  out.css = css;
  const std::size_t cap = quote != '\0' ? kLiteralRun : kBareLiteralRun;
  std::size_t literal_run = 0;
  std::size_t literal_mark = 0;
  // The last literal joined on: where the one before it ended, what was
  // decoded by then, and whether it holds an escape.
  std::size_t joined_at = kNone;
  std::size_t joined_mark = 0;
  bool joined_escapes = false;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (quote != '\0' && c == quote) {
      const std::size_t next = concatenated(text, i + 1, quote);
      if (next == kNone) {
        // A "literal" of no escape closed before a word (", " in
        // `"\x30"", "n": 1`) was the members of a JSON object whose string
        // this one stood in, its escapes undone: no literal of code.
        if (joined_at != kNone && !joined_escapes && is_word(at(text, i + 1))) {
          out.decoded.cut(joined_mark);
          i = joined_at;
          break;
        }
        ++i;
        break;
      }
      joined_at = i + 1;
      joined_mark = out.decoded.size();
      joined_escapes = false;
      i = next;
      literal_run = 0;
      continue;
    }
    if (c == '\n' || c == '\r') break;
    // A bare string ends at a blank or a quote. Another control character
    // is one of its bytes, as its escape ("\b", "\f", "\x08") is: a JSON
    // string writes a backspace so, and a layer of every escape undone
    // leaves those letters as they stand, so a text and the same text as a
    // string's value read alike.
    if (quote == '\0' && (c == ' ' || c == '\t' || is_quote(c))) break;
    if (c == '\\') {
      const std::size_t used = css ? undo_css_escape(text, i, out.decoded, out.counts)
                                   : undo_c_escape(text, i, out.decoded, out.counts);
      if (used == 0) break;
      i += used;
      literal_run = 0;
      joined_escapes = true;
    } else if (static_cast<unsigned char>(c) < ' ') {
      // Nor is one of a plain run, which a string writes as an escape.
      out.decoded.put(static_cast<unsigned char>(c), i, i + 1);
      ++i;
      literal_run = 0;
    } else {
      if (literal_run == 0) literal_mark = out.decoded.size();
      if (++literal_run > cap) {
        out.decoded.cut(literal_mark);
        break;
      }
      out.decoded.put(static_cast<unsigned char>(c), i, i + 1);
      ++i;
    }
    out.peak = std::max(out.peak, out.decoded.size());
    if (out.decoded.size() > room) {
      out.too_large = true;
      break;
    }
  }
  out.resume = i;
  return out;
}

// Whether a backslash at `i` may begin an escape of a numeric notation.
bool numeric_escape_at(std::string_view text, std::size_t i) {
  const char c = at(text, i + 1);
  return c == 'x' || c == 'u' || c == 'U' || is_hex(c);
}

// The strings of escapes a layer holds, read at each backslash that may
// begin a numeric escape, each handed on by the row whose kind it is. The
// byte escapes row reads them first and leaves its readings on the index;
// the code points row reads the same strings in the same order, and takes
// each reading the room it has now would not change instead of reading the
// string again, and the backslashes between them are not looked at twice.
class EscapedUnit final : public Unit {
 public:
  EscapedUnit(const LayerIndex& index, Sink& sink, EscapeKind kind)
      : text_(index.layer()),
        sink_(sink),
        kind_(kind),
        slashes_(index.marks(Mark::Backslash)),
        readings_(index.string_readings()) {
    if (kind_ == EscapeKind::Bytes) {
      readings_ = {};
    } else {
      // Readings left by a row that did not read the layer to its end, or
      // by none, serve as far as they go.
      replaying_ = !readings_.each.empty() || readings_.whole;
    }
  }
  std::optional<Candidate> next() override {
    if (auto second = readings_of_points_.second()) return second;
    if (read_again_) {
      std::optional<Candidate> out = std::move(read_again_);
      read_again_.reset();
      return out;
    }
    while (from_ < text_.size()) {
      std::size_t slash = kNone;
      std::optional<Read> read;
      if (replaying_) {
        if (replayed_ == readings_.each.size()) {
          if (readings_.whole) break;
          replaying_ = false;
          continue;
        }
        const StringReading& known = readings_.each[replayed_++];
        slash = known.slash;
        if (!known.too_large && known.peak <= sink_.room()) {
          read = Read::of(known);
        } else {
          replaying_ = false;  // read from here on as if none had been left
        }
      } else {
        slash = next_numeric_slash();
        if (slash == kNone) break;
      }
      const std::size_t floor_before = floor_;
      from_ = std::max(from_, slash + 2);
      if (!read) read = read_at(slash);
      from_ = floor_ = std::max(from_, read->resume);
      const bool as_bytes = kind_ == EscapeKind::Points && read->kind == EscapeKind::PointBytes;
      if (read->kind != kind_ && !as_bytes) continue;
      if (read->too_large) return too_large_at(read->start);
      Decoded decoded =
          read_escaped(text_, read->start, read->quote, read->css, sink_.room(), Reading::Keep)
              .decoded;
      if (as_bytes) {
        Decoded bytes = decoded.as_bytes();
        if (bytes.size() < kLeastDecoded) continue;
        return segment_of(std::move(bytes));
      }
      // A literal's plain characters before its first escape are its first
      // bytes (Python writes 0x30 as "0"), or a label before the bytes where
      // a blank, ':' or '=' stands among them ("-----BEGIN ... key: \x30"
      // in a line's quotes): such a string is read from its first escape
      // too, as the string's view, which holds it bare, reads it. And a
      // bare string's plain characters right before its first escape, no
      // label's, may be its first bytes as a literal's are: it is read from
      // them too, in a text as in the text a JSON member's string holds.
      if (kind_ == EscapeKind::Bytes && !read->css) {
        std::size_t again_from = kNone;
        if (read->quote != '\0') {
          const std::string_view before = text_.substr(read->start, slash - read->start);
          if (std::any_of(before.begin(), before.end(), ends_a_label)) {
            again_from = slash;
          } else {
            // Or a label written in escapes ("\x6b\x65\x79: \x30..."): a
            // word of printable characters before the blank, ':' or '='
            // (a key's bytes as Python writes them hold a blank for 0x20,
            // after bytes no word holds). The string's view, which the scan
            // reads where its escapes are a string's, holds it bare, and
            // reads on from there.
            for (std::size_t k = slash + 2; k + 1 < read->resume; ++k) {
              if (!ends_a_label(text_[k]) || text_[k - 1] == '\\' || text_[k + 1] != '\\' ||
                  !numeric_escape_at(text_, k + 1)) {
                continue;
              }
              constexpr std::size_t kLongestLabel = 32;
              const std::string label = read_escaped(text_.substr(0, k), read->start, read->quote,
                                                     false, kLongestLabel, Reading::Keep)
                                            .decoded.bytes;
              const bool word = !label.empty() && label.size() <= kLongestLabel &&
                                std::all_of(label.begin(), label.end(),
                                            [](char c) { return c > ' ' && c < 0x7f; });
              if (word) again_from = k + 1;
              break;
            }
          }
        } else {
          const auto plain = [](char c) {
            return static_cast<unsigned char>(c) > ' ' && c != '\\' && !ends_a_label(c) &&
                   !is_quote(c);
          };
          std::size_t k = slash;
          while (k > floor_before && slash - k <= kBareLiteralRun && plain(text_[k - 1])) --k;
          // Not the characters after a backslash ("\\x41" is one and "x41").
          if (k < slash && slash - k <= kBareLiteralRun && !(k > 0 && text_[k - 1] == '\\'))
            again_from = k;
        }
        if (again_from != kNone) {
          Escaped other = read_escaped(text_, again_from, '\0', false, sink_.room(), Reading::Keep);
          if (!other.too_large && kind_of(other) == EscapeKind::Bytes) {
            read_again_ = segment_of(std::move(other.decoded));
            read_again_->again = true;
          }
        }
      }
      return readings_of_points_.first(std::move(decoded));
    }
    if (kind_ == EscapeKind::Bytes) readings_.whole = true;
    return std::nullopt;
  }

 private:
  // What reading a string told of it: where it begins and ends, whose
  // kind it is (None where it decodes to too little), how it is read.
  struct Read {
    std::size_t start;
    std::size_t resume;
    EscapeKind kind;
    char quote;
    bool css;
    bool too_large;

    static Read of(const StringReading& known) {
      return {.start = known.start,
              .resume = known.resume,
              .kind = static_cast<EscapeKind>(known.kind),
              .quote = known.quote,
              .css = known.css,
              .too_large = known.too_large};
    }
  };
  // The next backslash from from_ on that begins a numeric escape, with
  // from_ past it, read off the index's blocks inline: a JSON body holds a
  // backslash every line, nearly none of them one. Of a block's, only those
  // before a byte such an escape begins with are looked at, and of them
  // those an even number of backslashes stand right before (from from_ on):
  // each pair is one backslash escaped, whose second begins nothing.
  std::size_t next_numeric_slash() {
    for (; block_ < slashes_.size(); ++block_) {
      const std::size_t base = slashes_[block_].block * 64;
      if (from_ >= base + 64) continue;
      std::uint64_t bits = slashes_[block_].bits & numeric_after(base);
      if (from_ > base) bits &= ~std::uint64_t{0} << (from_ - base);
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t slash = base + static_cast<std::size_t>(std::countr_zero(bits));
        std::size_t before = 0;
        while (slash - before > from_ && text_[slash - before - 1] == '\\') ++before;
        if (before % 2 != 0) continue;
        from_ = slash + 2;
        return slash;
      }
    }
    return kNone;
  }
  // Bit i: the byte after layer[base + i] may begin a numeric escape.
  std::uint64_t numeric_after(std::size_t base) const {
    std::uint64_t mask = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto in = [](__m128i v, char low, char count) {
      const __m128i off = _mm_sub_epi8(v, _mm_set1_epi8(low));
      return _mm_cmpeq_epi8(_mm_subs_epu8(off, _mm_set1_epi8(count)), _mm_setzero_si128());
    };
    for (; i < 64 && base + i + 17 <= text_.size(); i += 16) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + base + i + 1));
      const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
      const __m128i hex = _mm_or_si128(in(v, '0', 9), in(lower, 'a', 5));
      const __m128i mark = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('x')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('u'))),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('U')));
      mask |= static_cast<std::uint64_t>(
                  static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hex, mark))))
              << i;
    }
#endif
    for (; i < 64 && base + i < text_.size(); ++i) {
      if (numeric_escape_at(text_, base + i)) mask |= std::uint64_t{1} << i;
    }
    return mask;
  }
  Read read_at(std::size_t slash) {
    // The string's opening quote: its plain characters before the first
    // escape are its first bytes (Python writes 0x30 as "0"). On the
    // escape's line, as a string's reading ends at a line's end, a lone
    // '\r' too.
    std::size_t start = slash;
    char quote = '\0';
    for (std::size_t k = slash;
         k > floor_ && slash - k < kQuoteReach && text_[k - 1] != '\n' && text_[k - 1] != '\r';
         --k) {
      if (is_quote(text_[k - 1])) {
        start = k;
        quote = text_[k - 1];
        break;
      }
    }
    // But a JSON value's or item's string holds a text. Its escapes are
    // JSON's own ("\u0082") where the string holds bytes one a code point,
    // and read from its quote; others ("\x30", "\060") no JSON string has:
    // the string is a view's (which the scan reads as this layer's stretch
    // once its escapes are undone), and its text reads as it does standing
    // bare, the quote no literal's ("key: \x30\x2e..." begins past its
    // label, and plain characters between its escapes end it as they end a
    // bare text's). Of a string of JSON's own escapes, a label before them
    // ("key: \u0030...") is none of the bytes either: they begin past it.
    if (quote != '\0' && json_value_opens(start - 1)) {
      if (at(text_, slash + 1) != 'u') {
        start = slash;
        quote = '\0';
      } else {
        for (std::size_t k = slash; k > start; --k) {
          if (ends_a_label(text_[k - 1])) {
            start = k;
            break;
          }
        }
      }
    }
    Escaped read = read_escaped(text_, start, quote, false, sink_.room(), Reading::Count);
    // A string read from its quote that ends before the escape it was read
    // for (a quote closed, a plain run too long) is no string of that
    // escape's: it is read from the escape on.
    if (start < slash && read.resume <= slash) {
      start = slash;
      quote = '\0';
      read = read_escaped(text_, start, quote, false, sink_.room(), Reading::Count);
    }
    std::size_t peak = read.peak;
    if (!read.too_large && read.counts.css_like >= kLeastUnits && read.counts.c_only == 0) {
      read = read_escaped(text_, start, quote, true, sink_.room(), Reading::Count);
      peak = std::max(peak, read.peak);
    }
    // None for a string that decodes to too little, which neither row
    // hands on.
    const EscapeKind kind = kind_of(read);
    if (kind_ == EscapeKind::Bytes) {
      readings_.each.push_back({slash, start, read.resume, peak, static_cast<std::uint8_t>(kind),
                                quote, read.css, read.too_large});
    }
    return {start, read.resume, kind, quote, read.css, read.too_large};
  }

  // Whether the quote at `at` opens a JSON member's value or an array's
  // item, as JSON writes them: a ':' after a quoted name, a ',' after a
  // string, or a '[' that opens a value, an item or the text, blanks aside
  // (CSS's `content: "`, a list of code's literals `k = ["` are literals'
  // quotes).
  bool json_value_opens(std::size_t at) const {
    const auto before = [&](std::size_t k) {
      while (k > 0 && (text_[k - 1] == ' ' || text_[k - 1] == '\t')) --k;
      return k;
    };
    const std::size_t k = before(at);
    if (k == 0) return false;
    const char c = text_[k - 1];
    if (c == ':' || c == ',') {
      const std::size_t j = before(k - 1);
      return j > 0 && text_[j - 1] == '"';
    }
    if (c != '[') return false;
    const std::size_t j = before(k - 1);
    return j == 0 || text_[j - 1] == '\n' || text_[j - 1] == ':' || text_[j - 1] == ',' ||
           text_[j - 1] == '[';
  }

  std::string_view text_;
  Sink& sink_;
  EscapeKind kind_;
  const std::vector<MarkBlock>& slashes_;
  std::size_t block_ = 0;
  StringReadings& readings_;
  bool replaying_ = false;
  std::size_t replayed_ = 0;
  std::size_t from_ = 0;
  std::size_t floor_ = 0;
  TwoReadings readings_of_points_;
  // The string read again from another place, handed on after it.
  std::optional<Candidate> read_again_;
};

void find_byte_escapes(std::string_view, const LayerIndex& index, Sink& sink) {
  if (!sink.reference() && !holds(index, {Mark::Backslash})) {
    // Read to its end, as a reading that met no backslash would have.
    StringReadings& readings = index.string_readings();
    readings = {};
    readings.whole = true;
    return;
  }
  EscapedUnit strings(index, sink, EscapeKind::Bytes);
  Units<1> units;
  units.add(strings);
  hand_on(units, sink);
}

// ---------------------------------------------------------------------------
// Code points outside strings: "U+002D U+002D ..." and the old JS escape
// "%u002D", whose text may hold percent escapes and plain characters too.

class CodePointListUnit final : public Unit {
 public:
  CodePointListUnit(const LayerIndex& index, Sink& sink)
      : text_(index.layer()), sink_(sink), pluses_(index, Mark::Plus) {}
  std::optional<Candidate> next() override {
    if (auto second = readings_.second()) return second;
    while (from_ < text_.size()) {
      const std::size_t plus = pluses_.next(from_);
      if (plus == kNone) break;
      from_ = plus + 1;
      if (plus == 0 || !unit_at(plus - 1)) continue;
      const std::size_t begin = plus - 1;
      if (begin > 0 && is_word(text_[begin - 1])) continue;
      Decoded decoded;
      std::size_t units = 0;
      std::size_t i = begin;
      bool too_large = false;
      for (;;) {
        const auto number = hex_number(text_, i + 2, 6, false);
        if (!unit_at(i) || !number || number->second < 4 || number->first > 0x10ffff ||
            is_word(at(text_, i + 2 + number->second))) {
          break;
        }
        const std::size_t end = i + 2 + number->second;
        decoded.put_point(number->first, i, end);
        ++units;
        from_ = end;
        if (decoded.size() > sink_.room()) {
          too_large = true;
          break;
        }
        std::size_t k = end;
        while (k < text_.size() && k < end + 16 && kBetweenPoints(text_[k])) ++k;
        i = k;
      }
      if (units < kLeastUnits) continue;
      if (too_large) return too_large_at(begin);
      if (decoded.size() >= kLeastDecoded) return readings_.first(std::move(decoded));
    }
    return std::nullopt;
  }

 private:
  bool unit_at(std::size_t i) const {
    return (at(text_, i) == 'U' || at(text_, i) == 'u') && at(text_, i + 1) == '+' &&
           is_hex(at(text_, i + 2));
  }
  std::string_view text_;
  Sink& sink_;
  MarkCursor pluses_;
  std::size_t from_ = 0;
  TwoReadings readings_;
};

// What JavaScript's escape() leaves as it is.
bool escape_keeps(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || kEscapeKeeps(c);
}

class PercentUnit final : public Unit {
 public:
  PercentUnit(const LayerIndex& index, Sink& sink)
      : text_(index.layer()), sink_(sink), percents_(index, Mark::Percent) {}
  std::optional<Candidate> next() override {
    if (auto second = readings_.second()) return second;
    while (from_ < text_.size()) {
      const std::size_t percent = percents_.next(from_);
      if (percent == kNone) break;
      from_ = percent + 1;
      if (!long_unit_at(percent) || percent < floor_) continue;
      std::size_t begin = percent;
      while (begin > floor_ && percent - begin < kBareLiteralRun) {
        if (begin >= floor_ + 3 && short_unit_at(begin - 3)) {
          begin -= 3;
        } else if (escape_keeps(text_[begin - 1])) {
          --begin;
        } else {
          break;
        }
      }
      Decoded decoded;
      std::size_t units = 0;
      std::size_t literal_run = 0;
      std::size_t literal_mark = 0;
      bool too_large = false;
      std::size_t i = begin;
      while (i < text_.size()) {
        if (long_unit_at(i)) {
          decoded.put_point(static_cast<std::uint32_t>(hex_number(text_, i + 2, 4, true)->first), i,
                            i + 6);
          ++units;
          i += 6;
          literal_run = 0;
        } else if (short_unit_at(i)) {
          decoded.put(static_cast<unsigned>(hex_of(text_[i + 1]) * 16 + hex_of(text_[i + 2])), i,
                      i + 3);
          i += 3;
          literal_run = 0;
        } else if (escape_keeps(text_[i])) {
          if (literal_run == 0) literal_mark = decoded.size();
          if (++literal_run > kBareLiteralRun) {
            decoded.cut(literal_mark);
            break;
          }
          decoded.put(static_cast<unsigned char>(text_[i]), i, i + 1);
          ++i;
        } else {
          break;
        }
        if (decoded.size() > sink_.room()) {
          too_large = true;
          break;
        }
      }
      from_ = floor_ = std::max(from_, i);
      if (units < kLeastUnits) continue;
      if (too_large) return too_large_at(begin);
      if (decoded.size() >= kLeastDecoded) return readings_.first(std::move(decoded));
    }
    return std::nullopt;
  }

 private:
  bool long_unit_at(std::size_t i) const {
    return at(text_, i) == '%' && (at(text_, i + 1) == 'u' || at(text_, i + 1) == 'U') &&
           hex_number(text_, i + 2, 4, true).has_value();
  }
  bool short_unit_at(std::size_t i) const {
    return at(text_, i) == '%' && is_hex(at(text_, i + 1)) && is_hex(at(text_, i + 2));
  }
  std::string_view text_;
  Sink& sink_;
  MarkCursor percents_;
  std::size_t from_ = 0;
  std::size_t floor_ = 0;
  TwoReadings readings_;
};

void find_code_points(std::string_view, const LayerIndex& index, Sink& sink) {
  const bool plain = sink.reference();
  const bool slashes = plain || holds(index, {Mark::Backslash});
  const bool pluses = plain || holds(index, {Mark::Plus});
  const bool percent_marks = plain || holds(index, {Mark::Percent});
  if (!slashes && !pluses && !percent_marks) return;
  EscapedUnit strings(index, sink, EscapeKind::Points);
  CodePointListUnit lists(index, sink);
  PercentUnit percents(index, sink);
  Units<3> units;
  units.add(strings, slashes);
  units.add(lists, pluses);
  units.add(percents, percent_marks);
  hand_on(units, sink);
}

constexpr std::array<Decoder, 4> kNumericDecoders = {{
    {"hex", false, find_hex},
    {"decimal", false, find_decimal},
    {"byte escapes", false, find_byte_escapes},
    {"code points", false, find_code_points},
}};

}  // namespace numeric
}  // namespace

bool byte_escape_after_a_label_end(std::string_view text, std::size_t from, std::size_t to) {
  using numeric::ends_a_label;
  using numeric::is_hex;
  for (std::size_t i = from; i + 2 < to; ++i) {
    const void* slash = std::memchr(text.data() + i, '\\', to - i - 2);
    if (slash == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(slash) - text.data());
    // Whether the plain characters since the last escape hold a label's
    // end: the view's bare literals end at it, and it reads the bytes again
    // from the next escape, glued to a word or not ("KEY--\x30").
    const bool label = std::any_of(text.begin() + static_cast<std::ptrdiff_t>(i),
                                   text.begin() + static_cast<std::ptrdiff_t>(at), ends_a_label);
    i = at;
    const char next = text[i + 1];
    if (label && i > from &&
        ((next == 'x' && is_hex(text[i + 2])) || (next >= '0' && next <= '7'))) {
      return true;
    }
    if (next == '\\') ++i;  // an escaped backslash, and what follows it is no escape's
  }
  return false;
}

std::span<const Decoder> numeric_notation_decoders() { return numeric::kNumericDecoders; }

}  // namespace qx::types::decoders
