#include "mcp-types/key_check/decoders/radix_encodings.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/key_check/decoders/layer_index.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::types::decoders {

// Sources compile in batches: the rows' helpers keep to a namespace of
// their own, away from the other decoders' files.
namespace radix {
namespace {

constexpr std::size_t npos = std::string_view::npos;

using Alphabet = std::array<bool, 256>;

constexpr Alphabet alphabet_of(std::string_view chars) {
  Alphabet in{};
  for (const char c : chars) in[static_cast<unsigned char>(c)] = true;
  return in;
}

constexpr Alphabet joined(Alphabet a, const Alphabet& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = a[i] || b[i];
  return a;
}

constexpr Alphabet between(unsigned char low, unsigned char high) {
  Alphabet in{};
  for (unsigned c = low; c <= high; ++c) in[c] = true;
  return in;
}

bool in(const Alphabet& alphabet, char c) { return alphabet[static_cast<unsigned char>(c)]; }

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char at(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

bool is_line_start(std::string_view text, std::size_t i) { return i == 0 || text[i - 1] == '\n'; }

std::size_t line_end(std::string_view text, std::size_t from) {
  const std::size_t end = text.find('\n', from);
  return end == npos ? text.size() : end;
}

std::size_t run_end(std::string_view text, std::size_t from, const Alphabet& alphabet) {
  while (from < text.size() && in(alphabet, text[from])) ++from;
  return from;
}

std::size_t skip(std::string_view text, std::size_t from, std::string_view chars) {
  while (from < text.size() && chars.find(text[from]) != npos) ++from;
  return from;
}

// Whether a run holds small letters and capitals, and where its first "="
// stands among its first 32 bytes (npos where none does), 16 bytes at a
// time: runs of code seldom hold only the one case and digits a value
// does, and a name's "=" before a value ("key=") stands within a run's
// first bytes.
struct RunCases {
  bool lower = false;
  bool upper = false;
  std::size_t equals = std::string_view::npos;
};

RunCases run_cases(std::string_view run) {
  RunCases out;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (run.size() >= 16) {
    // In the range where the byte less its lowest, wrapped, is at most its
    // span; the last 16 bytes are read again rather than one by one.
    const __m128i zero = _mm_setzero_si128();
    const __m128i span = _mm_set1_epi8(25);
    const __m128i equals = _mm_set1_epi8('=');
    __m128i lower = zero;
    __m128i upper = zero;
    for (;; i += 16) {
      const std::size_t at = std::min(i, run.size() - 16);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data() + at));
      lower = _mm_or_si128(
          lower, _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8('a')), span), zero));
      upper = _mm_or_si128(
          upper, _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8('A')), span), zero));
      if (i < 32 && out.equals == std::string_view::npos) {
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, equals)));
        if (mask != 0) out.equals = at + static_cast<std::size_t>(__builtin_ctz(mask));
      }
      if (at + 16 == run.size()) break;
    }
    out.lower = _mm_movemask_epi8(lower) != 0;
    out.upper = _mm_movemask_epi8(upper) != 0;
    return out;
  }
#endif
  for (; i < run.size(); ++i) {
    out.lower = out.lower || is_lower(run[i]);
    out.upper = out.upper || is_upper(run[i]);
    if (run[i] == '=' && i < 32 && out.equals == std::string_view::npos) out.equals = i;
  }
  return out;
}

// How many of a run's bytes are capitals, small letters and digits, and
// whether a mark other than base64's stands in it: what the first-line
// tests of the base85 and URL-safe rows judge by, which reject nearly
// every run of code they are asked about.
struct RunClasses {
  std::size_t upper = 0;
  std::size_t lower = 0;
  std::size_t digits = 0;
  bool other_marks = false;
};

#if defined(__SSE2__)
// Where the last 16 bytes of a run are read again, the bytes counted
// already are masked off by a load from this at 16 less their number.
constexpr std::array<std::uint8_t, 32> kFreshBytes = [] {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 16; i < 32; ++i) bytes[i] = 0xff;
  return bytes;
}();
#endif

// Counted 16 bytes at a time, a count a byte in each lane (the class's
// mask, -1 where it holds, subtracted), summed before a lane could wrap:
// a run of code is two or three such reads, and counting each read's
// mask bits cost more than the reads did. `kMarks`: the digits and marks
// are counted too, as base85's test asks; URL-safe base64's asks only the
// cases.
template <bool kMarks>
RunClasses run_classes(std::string_view run) {
  RunClasses out;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (run.size() >= 16) {
    const __m128i zero = _mm_setzero_si128();
    // In the range where the byte less its lowest, wrapped, is at most its
    // span.
    const auto in_range = [&](__m128i v, char low, char span) {
      return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(low)), _mm_set1_epi8(span)),
                            zero);
    };
    const auto total = [&](__m128i counts) {
      const __m128i sums = _mm_sad_epu8(counts, zero);
      return static_cast<std::size_t>(
          _mm_cvtsi128_si64(_mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums))));
    };
    __m128i upper = zero;
    __m128i lower = zero;
    __m128i digits = zero;
    __m128i others = zero;
    std::size_t held = 0;  // reads in the lanes' counts
    for (;; i += 16) {
      const std::size_t at = std::min(i, run.size() - 16);
      const __m128i fresh =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFreshBytes.data() + 16 - (i - at)));
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data() + at));
      const __m128i big = _mm_and_si128(in_range(v, 'A', 25), fresh);
      const __m128i small = _mm_and_si128(in_range(v, 'a', 25), fresh);
      upper = _mm_sub_epi8(upper, big);
      lower = _mm_sub_epi8(lower, small);
      if constexpr (kMarks) {
        const __m128i digit = _mm_and_si128(in_range(v, '0', 9), fresh);
        const __m128i base64_mark =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))),
                         _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
        const __m128i known =
            _mm_or_si128(_mm_or_si128(big, small), _mm_or_si128(digit, base64_mark));
        digits = _mm_sub_epi8(digits, digit);
        others = _mm_or_si128(others, _mm_andnot_si128(known, fresh));
      }
      const bool last = at + 16 == run.size();
      if (++held == 255 || last) {
        out.upper += total(upper);
        out.lower += total(lower);
        if constexpr (kMarks) out.digits += total(digits);
        upper = lower = digits = zero;
        held = 0;
      }
      if (last) break;
    }
    out.other_marks = _mm_movemask_epi8(others) != 0;
    return out;
  }
#endif
  for (; i < run.size(); ++i) {
    const char c = run[i];
    if (is_upper(c)) {
      ++out.upper;
    } else if (is_lower(c)) {
      ++out.lower;
    } else if (is_digit(c)) {
      ++out.digits;
    } else {
      out.other_marks = out.other_marks || (c != '+' && c != '/' && c != '=');
    }
  }
  return out;
}

// Whether a stretch lies inside one run of an alphabet, asked in order of
// place: what the index already tells of the stretch's bytes.
class InsideRuns {
 public:
  InsideRuns(const LayerIndex& index, RunAlphabet alphabet) : runs_(index.runs(alphabet)) {}
  // [begin, end) at least least_run long, its end at or past the last one's.
  bool holds(std::size_t begin, std::size_t end) {
    while (at_ < runs_.size() && runs_[at_].end < end) ++at_;
    return at_ < runs_.size() && runs_[at_].begin <= begin;
  }

 private:
  const std::vector<AlphabetRun>& runs_;
  std::size_t at_ = 0;
};

// ---------------------------------------------------------------------------
// Lines of an encoded value: runs of the alphabet joined across what code,
// shells and tools put between them.

struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Separators {
  // Bytes that may stand between two lines (never the alphabet's own).
  Alphabet between;
  // "\n" and "\r" written as a string's escapes.
  bool escaped_breaks = false;
  // After a line break, a gutter of offsets or line numbers ("00000040:",
  // "12 "), as a dump or a listing puts before each line.
  bool gutters = false;
  // Whether a gutter may be an offset and its colon: not where the
  // alphabet holds ":" after hex digits as a line's own start (Z85).
  bool offset_gutters = true;
};

// A gap wider than this ends the value: a line's indent, its quotes and a
// gutter fit well within it.
constexpr std::size_t kLineGap = 24;
constexpr std::size_t kGutterDigits = 10;

struct NextLine {
  std::size_t at = npos;
  int breaks = 0;       // line breaks before it
  bool quoted = false;  // a string's quote before it
};

// Where the next line begins after the run that ends at `from`, or npos
// where the gap holds anything else or nothing that parts lines: a gap of
// only commas or plus signs ("AB,CD") is a value's own.
NextLine next_line_at(std::string_view text, std::size_t from, const Alphabet& alphabet,
                      const Separators& separators) {
  const std::size_t limit = std::min(text.size(), from + kLineGap);
  std::size_t i = from;
  bool parts = false;
  int breaks = 0;
  bool quoted = false;
  bool gutter_read = false;
  while (i < limit) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && at(text, i + 1) != '\n')) {
      parts = true;
      ++breaks;
      ++i;
    } else if (c == '\r') {
      ++i;
    } else if (separators.escaped_breaks && c == '\\' &&
               (at(text, i + 1) == 'n' || at(text, i + 1) == 'r')) {
      parts = true;
      breaks += at(text, i + 1) == 'n' ? 1 : 0;
      i += 2;
    } else if (in(separators.between, c)) {
      quoted = quoted || c == '"' || c == '\'';
      parts = parts || quoted || c == ' ' || c == '\t';
      ++i;
    } else if (in(alphabet, c)) {
      if (separators.gutters && breaks > 0 && !gutter_read) {
        std::size_t j = i;
        while (j < limit && is_hex(text[j])) ++j;
        const char after = at(text, j);
        if (j > i && j - i <= kGutterDigits &&
            ((after == ':' && separators.offset_gutters) ||
             ((after == ' ' || after == '\t') &&
              std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i),
                          text.begin() + static_cast<std::ptrdiff_t>(j), is_digit)))) {
          gutter_read = true;
          i = after == ':' ? j + 1 : j;
          continue;
        }
      }
      return {parts ? i : npos, breaks, quoted};
    } else {
      return {};
    }
  }
  return {};
}

enum class Joins { Stop, Line, Last };

// The lines of a value from its first long run on: each next run joins
// while `fits` says it continues the value (Last: it ends it, as padding
// does); a run shorter than `least` joins only as the value's last line.
template <class Fits>
std::vector<Run> lines_from(std::string_view text, Run first, const Alphabet& alphabet,
                            const Separators& separators, std::size_t least, Fits fits) {
  std::vector<Run> lines{first};
  if (fits(text.substr(first.begin, first.end - first.begin)) == Joins::Last) return lines;
  while (true) {
    const NextLine next = next_line_at(text, lines.back().end, alphabet, separators);
    if (next.at == npos) break;
    const Run run{next.at, run_end(text, next.at, alphabet)};
    // Wrapped lines are of one width: a longer one is no line of the value.
    if (run.end - run.begin > first.end - first.begin) break;
    const Joins joins = fits(text.substr(run.begin, run.end - run.begin));
    if (joins == Joins::Stop) break;
    const bool short_line = run.end - run.begin < least;
    // A short last line follows lines of one width on a line or in a
    // string of its own, and ends where a value does: at a line's or the
    // text's end, a quote or an escape. A word after a value, or a
    // paragraph on, is the text's.
    if (short_line) {
      const std::size_t width = first.end - first.begin;
      const bool one_width = std::all_of(lines.begin(), lines.end(), [&](const Run& line) {
        return line.end - line.begin == width;
      });
      const char after = at(text, run.end);
      const bool ends = run.end == text.size() || after == '\n' || after == '\r' || after == '"' ||
                        after == '\'' || after == '\\';
      const bool own = next.breaks == 1 || (next.breaks == 0 && next.quoted);
      if (!own || !one_width || !ends || run.end - run.begin >= width) break;
    }
    lines.push_back(run);
    if (short_line || joins == Joins::Last || run.end - run.begin < first.end - first.begin) break;
  }
  return lines;
}

// Whether a value from `first` may reach `least` characters: a lone short
// run, the common case, costs no more.
bool may_reach(std::string_view text, Run first, std::size_t least, const Alphabet& alphabet,
               const Separators& separators) {
  return first.end - first.begin >= least ||
         next_line_at(text, first.end, alphabet, separators).at != npos;
}

std::string chars_of(std::string_view text, const std::vector<Run>& lines) {
  std::string chars;
  for (const Run& line : lines) chars.append(text.substr(line.begin, line.end - line.begin));
  return chars;
}

// Hands `sink` a segment placed as a whole; false once it is to stop.
bool take_whole(Sink& sink, std::size_t begin, std::size_t end, std::string&& bytes) {
  if (bytes.size() < kLeastDecoded) return true;
  Segment segment;
  segment.begin = begin;
  segment.end = end;
  segment.bytes = std::move(bytes);
  return sink.take(std::move(segment));
}

// ---------------------------------------------------------------------------
// What stands beside a value on its line. A run of an alphabet that holds
// code's marks (base85's "=", ascii85's quotes) or a narrower one that holds
// "=" takes in a name and its operator before the value ("key=", a JSON
// member's "{\"k\":\"", "load(\"") and the quotes and punctuation after it
// ("\";", "',"): the value is read from past those too.

constexpr std::size_t kNameLength = 32;

bool opens_value(char c) {
  return c == '"' || c == '\'' || c == '`' || c == '(' || c == '[' || c == '{';
}

bool closes_value(char c) {
  return c == '"' || c == '\'' || c == '`' || c == ')' || c == ']' || c == '}' || c == ';' ||
         c == ',' || c == '.';
}

// A name's characters in code and shells: no "-", which a value's own
// characters hold more often than a name does.
bool is_name_char(char c) {
  return is_upper(c) || is_lower(c) || is_digit(c) || c == '_' || c == '.';
}

// Where a value may begin in a run: past a name and its operator and the
// quotes or brackets that open the value ("key=", "{\"k\":\"", "K:=",
// "load(\""), past only the quotes and brackets the run begins with, or at
// the run's start; each place once, in that order, as the first of them a
// run holds is mostly where its value begins. A value's own characters may
// read so by chance (a DER key's header in Z85 is "fOfC70S-o5F=..."), and
// the later places are tried too.
struct ValueStarts {
  std::array<std::size_t, 3> at{};
  std::size_t count = 0;
  // Past a name and its assignment's operator ("=", ":=", "=>", "+=", a
  // quoted name's ":"), where the run begins with one; else 0.
  std::size_t assigned = 0;
  void add(std::size_t offset) {
    if (std::find(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(count), offset) ==
        at.begin() + static_cast<std::ptrdiff_t>(count)) {
      at[count++] = offset;
    }
  }
};

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

ValueStarts value_starts(std::string_view run) {
  ValueStarts starts;
  const std::size_t reach = std::min(run.size(), kNameLength + 8);
  const auto openers_from = [&](std::size_t i) {
    while (i < reach && opens_value(run[i])) ++i;
    return i;
  };
  const std::size_t opened = openers_from(0);
  std::size_t i = opened;
  while (i < reach && i - opened < kNameLength && is_name_char(run[i])) ++i;
  if (i > opened && !is_digit(run[opened]) && i < reach) {
    // A quoted name's closing quote, then its operator or a call's or an
    // index's bracket. A bare name's ":" is a label's or a URL's, and
    // seldom stands before a value without a space.
    const bool quoted = opened > 0 && is_quote(run[opened - 1]) && run[i] == run[opened - 1];
    if (quoted) ++i;
    const char op = at(run, i);
    const char next = at(run, i + 1);
    std::size_t past = 0;
    if (((op == ':' || op == '+') && next == '=') || (op == '=' && next == '>')) {
      past = i + 2;
    } else if ((op == '=' && next != '=') || (op == ':' && quoted)) {
      past = i + 1;
    } else if (op == '(' || op == '[') {
      past = i + 1;
    }
    if (past > 0 && op != '(' && op != '[') starts.assigned = past;
    if (past > 0) starts.add(openers_from(past));
  }
  starts.add(opened);
  starts.add(0);
  return starts;
}

// What closes the quotes and brackets of a value's prefix (value_starts'),
// innermost first: "\")" for "load(\"", "\"}" for "{\"k\":\"".
std::string closers_of(std::string_view prefix) {
  const auto closer = [](char c) {
    return c == '(' ? ')' : c == '[' ? ']' : c == '{' ? '}' : c;
  };
  std::string out;
  std::size_t i = prefix.size();
  while (i > 0 && opens_value(prefix[i - 1])) out += closer(prefix[--i]);
  // A call's or an index's bracket, then what opened the run before its
  // name: its brackets only, as its quotes were the name's.
  if (i > 0 && (prefix[i - 1] == '(' || prefix[i - 1] == '[')) out += closer(prefix[--i]);
  std::size_t leading = 0;
  while (leading < i && opens_value(prefix[leading])) ++leading;
  for (std::size_t k = leading; k-- > 0;) {
    if (prefix[k] == '(' || prefix[k] == '[' || prefix[k] == '{') out += closer(prefix[k]);
  }
  return out;
}

// How many of a value's last characters may be code's after it: its
// closing quotes, brackets and punctuation, and ascii85's "~>".
std::size_t closers_at_end(std::string_view chars) {
  constexpr std::size_t kMost = 4;
  std::size_t n = 0;
  while (n < kMost && n < chars.size()) {
    const char c = chars[chars.size() - 1 - n];
    if (closes_value(c)) {
      ++n;
    } else if (c == '>' && n + 1 < chars.size() && chars[chars.size() - 2 - n] == '~') {
      n += 2;
    } else {
      break;
    }
  }
  return std::min(n, kMost);
}

// Whether a value's last line is rather a word of the text after it
// ("Done.", "Thanks!"): letters only, capital at most the first, and its
// sentence's mark.
bool reads_as_word(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == '.' || line[end - 1] == '!' || line[end - 1] == '?' ||
                     line[end - 1] == ':' || line[end - 1] == ',')) {
    --end;
  }
  if (end == 0) return false;
  for (std::size_t i = 0; i < end; ++i) {
    if (!(is_lower(line[i]) || (i == 0 && is_upper(line[i])))) return false;
  }
  return true;
}

// Where a value begins in a run of an alphabet whose "=" is only a value's
// padding at its end: past a name and its "=" ("key=", "K="), as an
// assignment, an export or a query's parameter writes it. 0 where the run
// begins with its value.
// Where the "=" of a name's assignment is `eq` in the run (as run_cases
// finds it), past it; 0 where that is no name's.
std::size_t past_assignment(std::string_view run, std::size_t eq) {
  if (eq == npos || eq == 0 || eq >= kNameLength || is_digit(run[0]) || eq + 1 >= run.size() ||
      run[eq + 1] == '=') {
    return 0;
  }
  return eq + 1;
}

// The largest length of a cut value's characters that a whole value of
// `unit` characters a group may have: a group of base32's eight ends after
// 0, 2, 4, 5 or 7 of them, one of base64's four after any but 1.
std::size_t whole_length(std::size_t count, std::size_t unit) {
  while (count > 0) {
    const std::size_t rest = count % unit;
    if (unit == 8 ? rest != 1 && rest != 3 && rest != 6 : rest != 1) return count;
    --count;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// base32 (RFC 4648) and base32hex, either case, as `base32` and `basenc`
// write them. Capitals and digits run long in little else than base32, but
// a hex digest, a shouted sentence or a constant's name come close: a value
// is one case throughout, 64 characters or more, holds digits and letters,
// is not only hex digits and fits one of the two alphabets.

constexpr std::size_t kBase32Run = 16;
constexpr std::size_t kBase32Least = 64;

constexpr Alphabet kBase32Chars = run_bytes(RunAlphabet::Base32);
static_assert(least_run(RunAlphabet::Base32) == kBase32Run);
constexpr Separators kCodeSeparators{alphabet_of(" \t\"',+"), true, true};

enum class Case { None, Upper, Lower, Mixed };

// One line's case, and whether its padding ("=" at its end only) is sound.
struct Base32Line {
  Case letters = Case::None;
  bool sound = true;
  bool padded = false;
};

Base32Line base32_line(std::string_view run) {
  Base32Line line;
  const std::size_t pad = run.find('=');
  if (pad != npos) {
    line.padded = true;
    line.sound = pad > 0 && run.find_first_not_of('=', pad) == npos && run.size() - pad <= 6;
  }
  bool upper = false;
  bool lower = false;
  for (const char c : run.substr(0, pad)) {
    upper = upper || is_upper(c);
    lower = lower || is_lower(c);
  }
  line.letters = upper && lower ? Case::Mixed
                 : upper        ? Case::Upper
                 : lower        ? Case::Lower
                                : Case::None;
  return line;
}

int base32_value(char c, bool hex) {
  const char u = is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
  if (hex) {
    if (is_digit(u)) return u - '0';
    if (u >= 'A' && u <= 'V') return u - 'A' + 10;
    return -1;
  }
  if (is_upper(u)) return u - 'A';
  if (u >= '2' && u <= '7') return u - '2' + 26;
  return -1;
}

// The bytes of a value's characters (padding dropped), or nothing where it
// fits neither alphabet or is no plausible base32.
std::optional<std::string> base32_bytes(std::string_view chars) {
  const std::size_t count = chars.size();
  // A group of 8 characters ends after 0, 2, 4, 5 or 7 of them.
  const std::size_t rest = count % 8;
  if (count < kBase32Least || rest == 1 || rest == 3 || rest == 6) return std::nullopt;
  bool letters = false;
  bool digits = false;
  bool only_hex = true;
  bool past_v = false;     // W-Z: base32's only
  bool low_digit = false;  // 0, 1, 8, 9: base32hex's only
  for (const char c : chars) {
    const char u = is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
    letters = letters || is_upper(u);
    digits = digits || is_digit(u);
    only_hex = only_hex && is_hex(u);
    past_v = past_v || (u >= 'W' && u <= 'Z');
    low_digit = low_digit || u == '0' || u == '1' || u == '8' || u == '9';
  }
  if (!letters || !digits || only_hex || (past_v && low_digit)) return std::nullopt;
  const bool hex = low_digit;
  std::string out;
  out.reserve(count * 5 / 8);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : chars) {
    bits = (bits << 5) | static_cast<std::uint32_t>(base32_value(c, hex));
    held += 5;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  return out;
}

void find_base32(std::string_view text, const LayerIndex& index, Sink& sink) {
  RunCursor runs(index, RunAlphabet::Base32);
  std::size_t pos = 0;
  while (true) {
    const AlphabetRun found = runs.next(pos);
    if (found.begin == npos) return;
    pos = found.end;
    // Both cases, as the names of code mostly hold: no first line does
    // before its padding, and after it no letter may stand. A name and its
    // "=" before the value are not the value's.
    const std::string_view whole_run = text.substr(found.begin, found.end - found.begin);
    const RunCases cases = run_cases(whole_run);
    const std::size_t named = past_assignment(whole_run, cases.equals);
    if (named == 0 && cases.lower && cases.upper) continue;
    const Run first{found.begin + named, found.end};
    if (first.end - first.begin < kBase32Run) continue;
    const std::string_view head_run = text.substr(first.begin, first.end - first.begin);
    if (named > 0) {
      const RunCases value_cases = run_cases(head_run);
      if (value_cases.lower && value_cases.upper) continue;
    }
    const Base32Line head = base32_line(head_run);
    if (head.letters == Case::Mixed || !head.sound ||
        !may_reach(text, first, kBase32Least, kBase32Chars, kCodeSeparators)) {
      continue;
    }
    Case letters = head.letters;
    const auto fits = [&](std::string_view run) {
      const Base32Line line = base32_line(run);
      if (line.letters == Case::Mixed || !line.sound) return Joins::Stop;
      if (line.letters != Case::None) {
        if (letters != Case::None && line.letters != letters) return Joins::Stop;
        letters = line.letters;
      }
      return line.padded ? Joins::Last : Joins::Line;
    };
    const std::vector<Run> lines =
        lines_from(text, first, kBase32Chars, kCodeSeparators, kBase32Run, fits);
    pos = lines.back().end;
    std::string chars = chars_of(text, lines);
    // A value the layer's cut begins in is padded to a whole group of the
    // value before the cut, not of what the layer holds.
    const bool cut = sink.cut_start() && first.begin == 0;
    const std::size_t pad = chars.find('=');
    if (pad != npos) {
      if (chars.size() % 8 != 0 && !cut) continue;
      chars.resize(pad);
    }
    if (chars.size() * 5 / 8 > sink.room()) {
      sink.not_judged(first.begin);
      return;
    }
    auto bytes = base32_bytes(chars);
    if (bytes && !take_whole(sink, first.begin, pos, std::move(*bytes))) return;
    // A value the layer's cut begins in is read at each of its eight
    // phases, as any number of its characters may lie before the cut.
    if (!cut) continue;
    for (std::size_t phase = 1; phase < 8 && phase < chars.size(); ++phase) {
      const std::string_view rest = std::string_view(chars).substr(phase);
      auto shifted = base32_bytes(rest.substr(0, whole_length(rest.size(), 8)));
      if (shifted && !take_whole(sink, first.begin, pos, std::move(*shifted))) return;
    }
  }
}

// ---------------------------------------------------------------------------
// The base85 family. Four characters to five, the first the most
// significant; they differ in the alphabet, in how a short last group is
// padded and in shorthands (ascii85's "z" for four zero bytes, "y" for four
// spaces).

struct Base85Form {
  std::string_view name;
  std::string_view chars;  // in the order of their values
  // ascii85's shorthands.
  bool shorthands = false;
};

constexpr Base85Form kAscii85{
    "ascii85",
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstu",
    true};
// RFC 1924's, Python's b85encode's and git's.
constexpr Base85Form kBase85{
    "base85",
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~", false};
constexpr Base85Form kZ85{
    "z85", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#",
    false};

using Values85 = std::array<std::int8_t, 256>;

constexpr Values85 values_of(std::string_view chars) {
  Values85 values{};
  values.fill(-1);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    values[static_cast<unsigned char>(chars[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}

constexpr Values85 kAscii85Values = values_of(kAscii85.chars);
constexpr Values85 kBase85Values = values_of(kBase85.chars);
constexpr Values85 kZ85Values = values_of(kZ85.chars);

// The bytes of `chars` (white space passed over) in `values`' alphabet,
// or nothing where a character is none of it or a group overflows 32 bits.
// A short last group of k characters is padded with the highest digit and
// gives k - 1 bytes. `canonical`: only as the encoders write it, whose short
// last group is its bytes' first k characters, so that a character of the
// text after a value (a ";" in base85's alphabet) seldom passes for one of
// the value's.
std::optional<std::string> base85_bytes(std::string_view chars, const Values85& values,
                                        bool shorthands, bool canonical = false) {
  std::string out;
  out.reserve(chars.size() / 5 * 4 + 4);
  std::uint64_t group = 0;
  int held = 0;
  std::array<int, 5> digits{};
  const auto put = [&](std::uint64_t value, int count) {
    for (int k = 0; k < count; ++k)
      out.push_back(static_cast<char>((value >> (24 - 8 * k)) & 0xff));
  };
  for (const char c : chars) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (shorthands && held == 0 && (c == 'z' || c == 'y')) {
      put(c == 'z' ? 0 : 0x20202020, 4);
      continue;
    }
    const int v = values[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    digits[static_cast<std::size_t>(held)] = v;
    group = group * 85 + static_cast<std::uint64_t>(v);
    if (++held == 5) {
      if (group > 0xffffffffu) return std::nullopt;
      put(group, 4);
      group = 0;
      held = 0;
    }
  }
  if (held == 1) return std::nullopt;
  if (held > 0) {
    for (int k = held; k < 5; ++k) group = group * 85 + 84;
    if (group > 0xffffffffu) return std::nullopt;
    if (canonical) {
      // The bytes given, padded with zeros, written again.
      std::uint64_t again = group & (0xffffffffu << (8 * (5 - held)));
      std::array<int, 5> written{};
      for (int k = 4; k >= 0; --k, again /= 85) {
        written[static_cast<std::size_t>(k)] = static_cast<int>(again % 85);
      }
      if (!std::equal(digits.begin(), digits.begin() + held, written.begin())) return std::nullopt;
    }
    put(group, held - 1);
  }
  return out;
}

// Adobe's delimited ascii85: "<~", the groups, "~>", lines wrapped at any
// width. What is not ascii85 before the "~>" is no such value.
constexpr Alphabet kAscii85Body = joined(between('!', 'u'), alphabet_of("zy \t\r\n"));

// A bare run, no delimiters: long runs of printable ASCII without a space
// are also URLs, paths, minified code and base64, so a run is read as a
// base85 form only when it is all that form's alphabet and looks drawn at
// random from it: 56 characters or more (a 48-byte key body takes 60),
// both cases, digits, and a twelfth or more of them marks, of five kinds
// or more. A short value leaves its marks to chance: with an eighth and
// eight kinds asked, one Ed25519 key body in forty was read as no value.
// A run that fits two forms is read in each (a short value may hold none
// of the few characters one alphabet has and the other lacks); one that is
// all base64's alphabet is base64's.
constexpr std::size_t kBase85Run = 24;
constexpr std::size_t kBase85Least = 56;
constexpr Alphabet kPrintable = run_bytes(RunAlphabet::Printable);
static_assert(least_run(RunAlphabet::Printable) == kBase85Run);
constexpr Alphabet kBase64Chars = joined(joined(between('A', 'Z'), between('a', 'z')),
                                         joined(between('0', '9'), alphabet_of("+/=")));
// A value's lines hold no blank, so a number and a blank after a line
// break are a listing's gutter.
constexpr Separators kBreaksOnly{alphabet_of(" \t"), false, true, false};

bool plausible_base85(std::string_view chars) {
  std::size_t upper = 0;
  std::size_t lower = 0;
  std::size_t digits = 0;
  std::size_t marks = 0;
  std::array<bool, 128> kinds{};
  bool base64 = true;
  for (const char c : chars) {
    base64 = base64 && in(kBase64Chars, c);
    if (is_upper(c)) {
      ++upper;
    } else if (is_lower(c)) {
      ++lower;
    } else if (is_digit(c)) {
      ++digits;
    } else {
      ++marks;
      kinds[static_cast<unsigned char>(c) & 127] = true;
    }
  }
  const auto kind_count = static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), true));
  const std::size_t n = chars.size();
  return !base64 && n >= kBase85Least && upper * 10 >= n && lower * 10 >= n && digits > 0 &&
         marks * 12 >= n && kind_count >= 5;
}

// A first line that could be such a value's, judged before any value is
// put together: as a value is, with marks of five kinds or more. The counts
// tell most runs apart, so the kinds are gathered only where they pass.
bool base85_line(std::string_view run) {
  const RunClasses classes = run_classes<true>(run);
  const std::size_t n = run.size();
  const std::size_t marks = n - classes.upper - classes.lower - classes.digits;
  if (!classes.other_marks || classes.upper * 10 < n || classes.lower * 10 < n ||
      classes.digits == 0 || marks * 12 < n) {
    return false;
  }
  std::uint64_t kinds[2] = {0, 0};  // the marks seen, a bit each
  for (const char c : run) {
    const auto b = static_cast<unsigned char>(c);
    if (!is_upper(c) && !is_lower(c) && !is_digit(c))
      kinds[(b >> 6) & 1] |= std::uint64_t{1} << (b & 63);
  }
  return __builtin_popcountll(kinds[0]) + __builtin_popcountll(kinds[1]) >= 5;
}

// What `chars` decode to in each base85 form they fit, ascii85's, Z85's
// and base85's in that order, none where they are no plausible value.
std::vector<std::string> bare_base85_bytes(std::string_view chars, bool canonical = true) {
  std::vector<std::string> out;
  if (!plausible_base85(chars)) return out;
  for (const auto& [values, shorthands] :
       {std::pair{&kAscii85Values, true}, std::pair{&kZ85Values, false},
        std::pair{&kBase85Values, false}}) {
    if (auto bytes = base85_bytes(chars, *values, shorthands, canonical)) {
      out.push_back(std::move(*bytes));
    }
  }
  return out;
}

// git's binary patch: "GIT binary patch", then hunks, each "literal N" or
// "delta N" and lines whose first character counts the line's bytes (A-Z
// 1 to 26, a-z 27 to 52) before their base85, to an empty line. The bytes
// are deflated; the scan inflates them. The layer's index finds the mark.

struct GitHunk {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string bytes;
  bool sound = false;
};

GitHunk git_hunk_at(std::string_view text, std::size_t i, Sink& sink, bool& over) {
  GitHunk hunk{i, i, {}, false};
  std::size_t line = i;
  while (line < text.size()) {
    const std::size_t end = line_end(text, line);
    std::size_t last = end;
    if (last > line && text[last - 1] == '\r') --last;
    if (last == line) break;
    const char head = text[line];
    const int count = is_upper(head) ? head - 'A' + 1 : is_lower(head) ? head - 'a' + 27 : 0;
    const std::size_t want = (static_cast<std::size_t>(count) + 3) / 4 * 5;
    if (count == 0 || last - line - 1 != want) break;
    if (hunk.bytes.size() + static_cast<std::size_t>(count) > sink.room()) {
      over = true;
      return hunk;
    }
    auto bytes = base85_bytes(text.substr(line + 1, want), kBase85Values, false);
    if (!bytes) break;
    hunk.bytes.append(*bytes, 0, static_cast<std::size_t>(count));
    hunk.end = last;
    hunk.sound = true;
    line = end + 1;
  }
  return hunk;
}

// Past the patch's hunks from its mark, each handed to `sink`; where the
// row goes on, or npos once it is to stop.
std::size_t take_git_patch(std::string_view text, std::size_t mark, Sink& sink) {
  std::size_t line = line_end(text, mark) + 1;
  while (line < text.size()) {
    const std::string_view rest = text.substr(line);
    if (!rest.starts_with("literal ") && !rest.starts_with("delta ")) break;
    bool over = false;
    GitHunk hunk = git_hunk_at(text, line_end(text, line) + 1, sink, over);
    if (over) {
      sink.not_judged(hunk.begin);
      return npos;
    }
    if (!hunk.sound) break;
    const std::size_t end = hunk.end;
    if (!take_whole(sink, hunk.begin, hunk.end, std::move(hunk.bytes))) return npos;
    line = line_end(text, end) + 1;
    // Hunks are parted by an empty line.
    if (line < text.size() && (text[line] == '\n' || text[line] == '\r'))
      line = line_end(text, line) + 1;
  }
  return std::min(line, text.size());
}

// Whether the "<~" at `mark` opens a value: at a run's start, after a
// string's quote or after a name's operator or a call's bracket ("key=<~",
// "a85(<~"). base85 and Z85 hold "<~" too, and "=" and "(" before it, but
// a "<~" inside their value seldom runs to a "~>" over ascii85's alphabet
// alone, and where it does not the run is read as any other.
constexpr Alphabet kOpensAscii85 = alphabet_of("\"'=:([{,");

bool opens_ascii85(std::string_view text, std::size_t mark) {
  if (mark == 0) return true;
  const char before = text[mark - 1];
  return !in(kPrintable, before) || in(kOpensAscii85, before);
}

// Past the ascii85 value whose "<~" is at `mark`: npos once the row is to
// stop, nothing where no value is there.
std::optional<std::size_t> take_ascii85(std::string_view text, std::size_t mark, Sink& sink) {
  const std::size_t body = mark + 2;
  const std::size_t body_end = run_end(text, body, kAscii85Body);
  if (!text.substr(body_end).starts_with("~>")) return std::nullopt;
  // Four bytes a group, and "z" and "y" four each.
  std::size_t chars = 0;
  std::size_t shorthands = 0;
  for (std::size_t i = body; i < body_end; ++i) {
    const char c = text[i];
    if (c == 'z' || c == 'y') {
      ++shorthands;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      ++chars;
    }
  }
  if (chars * 4 / 5 + shorthands * 4 > sink.room()) {
    sink.not_judged(mark);
    return npos;
  }
  auto bytes = base85_bytes(text.substr(body, body_end - body), kAscii85Values, true);
  if (!bytes || bytes->size() < kLeastDecoded) return std::nullopt;
  if (!take_whole(sink, mark, body_end + 2, std::move(*bytes))) return npos;
  return body_end + 2;
}

// Whether the line after the run [start, stop), which fills its own
// line, is as long and passes the first-line test: the run is then a
// wrapped value's first line whatever marks it holds.
bool base85_value_follows(std::string_view text, std::size_t start, std::size_t stop) {
  const auto blank = [&](std::size_t i) { return text[i] == ' ' || text[i] == '\t'; };
  std::size_t indent = start;
  while (indent > 0 && blank(indent - 1)) --indent;
  if (!is_line_start(text, indent)) return false;
  std::size_t next = stop;
  if (next < text.size() && text[next] == '\r') ++next;
  if (next >= text.size() || text[next] != '\n') return false;
  ++next;
  while (next < text.size() && blank(next)) ++next;
  const std::size_t width = stop - start;
  const std::size_t next_stop = next + width;
  if (next_stop > text.size()) return false;
  if (next_stop < text.size() && text[next_stop] != '\n' && text[next_stop] != '\r') return false;
  for (std::size_t i = next; i < next_stop; ++i) {
    if (!in(kPrintable, text[i])) return false;
  }
  return base85_line(text.substr(next, width));
}

// A bare value read from its lines: where it begins and ends in the text
// and what it decodes to.
struct Base85Reading {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string bytes;
};

// The first reading of the lines that decodes: as they are, then with the
// closing marks after the value left out one by one (the value's own last
// characters may be such marks, and a reading of them is canonical where
// one of code's seldom is). Where the layer begins at a cut inside the
// value, at each of base85's five phases, past the first without the
// short last group a cut's phase makes of the value's end.
template <class Take>
void base85_readings(std::string_view text, const std::vector<Run>& lines,
                     std::string_view expected, bool phases, Take take) {
  const std::string chars = chars_of(text, lines);
  const std::size_t begin = lines.front().begin;
  const std::size_t end = lines.back().end;
  const std::size_t last_line = lines.back().end - lines.back().begin;
  const std::size_t closers = std::min(closers_at_end(chars), last_line - 1);
  // What closes the value's prefix, and a statement's or a list's mark
  // after it, is read as code's first.
  std::size_t closed = 0;
  if (!expected.empty()) {
    std::string_view rest(chars);
    if (rest.ends_with(';') || rest.ends_with(',')) rest.remove_suffix(1);
    if (rest.ends_with(expected)) closed = chars.size() - rest.size() + expected.size();
    if (closed >= last_line) closed = 0;
  }
  std::array<std::size_t, 6> cuts{};
  std::size_t count = 0;
  if (closed > 0) cuts[count++] = closed;
  for (std::size_t cut = 0; cut <= closers; ++cut) {
    if (closed == 0 || cut != closed) cuts[count++] = cut;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t cut = cuts[k];
    const std::string_view value = std::string_view(chars).substr(0, chars.size() - cut);
    std::vector<std::string> readings = bare_base85_bytes(value);
    for (std::string& bytes : readings) {
      if (!take(Base85Reading{begin, end - cut, std::move(bytes)})) return;
    }
    if (!readings.empty()) break;
  }
  if (!phases) return;
  for (std::size_t phase = 1; phase < 5; ++phase) {
    if (chars.size() < phase + kBase85Least) break;
    std::string_view value = std::string_view(chars).substr(phase);
    value = value.substr(0, value.size() / 5 * 5);
    for (std::string& bytes : bare_base85_bytes(value, false)) {
      if (!take(Base85Reading{begin, end, std::move(bytes)})) return;
    }
  }
}

// Reads the value whose first line is [start, stop) and hands on what it
// decodes to. The end of its lines; none once the row is to stop.
// The line may begin with a name and its operator and end with code's
// marks, and the line after a one-line value may be a word of the text:
// the value is read from each place it may begin at, with its last line
// and without it where that reads as a word, and each first reading that
// decodes is handed on. A value's own characters may read as a name and
// its operator, and a short value read out of step still decodes more
// often than not, so which reading is the value is left to the scan.
std::optional<std::size_t> take_bare_base85(std::string_view text, std::size_t start,
                                            std::size_t stop, Sink& sink) {
  const auto fits = [](std::string_view) { return Joins::Line; };
  const auto lines_at = [&](std::size_t from) {
    return lines_from(text, Run{from, stop}, kPrintable, kBreaksOnly, kBase85Run, fits);
  };
  const std::vector<Run> whole = lines_at(start);
  std::size_t end = whole.back().end;
  std::size_t count = 0;
  for (const Run& line : whole) count += line.end - line.begin;
  if (count / 5 * 4 > sink.room()) {
    if (!plausible_base85(chars_of(text, whole))) return end;
    sink.not_judged(start);
    return std::nullopt;
  }
  ValueStarts starts = value_starts(text.substr(start, stop - start));
  // A wrapped value's first line as wide as its second begins with the
  // value: a name before it would make it the wider.
  if (whole.size() > 1 && whole[1].end - whole[1].begin == stop - start) {
    starts = ValueStarts{{0}, 1};
  }
  std::array<std::size_t, 3> handed{};
  std::size_t handed_count = 0;
  for (std::size_t s = 0; s < starts.count; ++s) {
    const std::size_t offset = starts.at[s];
    const std::size_t from = start + offset;
    if (stop - from < kBase85Run) continue;
    // A reading in the phase of one handed on already, from nearer the
    // run's start, gives the same bytes after a group or more of its own:
    // those of a name before the value ("data=" is a group) or the value's
    // own first ones. It is placed from where the other begins, and any
    // reading from past a name's assignment (a layer whose escapes were
    // undone may bring a reading of the name and the value back in step),
    // so that a mark never takes a name: where a value's own first
    // characters read as one, it may leave them.
    std::size_t placed_from = std::max(from, start + starts.assigned);
    for (std::size_t h = 0; h < handed_count; ++h) {
      if ((handed[h] - offset) % 5 == 0) placed_from = std::max(placed_from, start + handed[h]);
    }
    std::vector<Run> lines = offset == 0 ? whole : lines_at(from);
    end = std::max(end, lines.back().end);
    const std::string expected = closers_of(text.substr(start, offset));
    // A word after a value is tried without first, a value's own short
    // last line with.
    std::vector<std::vector<Run>> tries;
    const Run last = lines.back();
    if (lines.size() > 1 && reads_as_word(text.substr(last.begin, last.end - last.begin))) {
      tries.emplace_back(lines.begin(), lines.end() - 1);
    }
    tries.push_back(std::move(lines));
    bool taken = false;
    bool stop_row = false;
    for (const std::vector<Run>& reading : tries) {
      base85_readings(text, reading, expected, sink.cut_start() && from == 0,
                      [&](Base85Reading&& found) {
                        taken = true;
                        const std::size_t begin = std::max(found.begin, placed_from);
                        if (!take_whole(sink, begin, found.end, std::move(found.bytes))) {
                          stop_row = true;
                          return false;
                        }
                        return true;
                      });
      if (stop_row) return std::nullopt;
      if (taken) break;
    }
    if (taken) handed[handed_count++] = offset;
  }
  if (handed_count > 0) return end;
  // A value between quotes further into the run, as in a JSON object
  // written without spaces or an attribute's value ("data-key=\""): base85
  // and Z85 hold no quote, so each stretch between two is read as a value
  // of its own.
  for (std::size_t q = start; q < stop;) {
    std::size_t quote = q;
    while (quote < stop && text[quote] != '"' && text[quote] != '\'') ++quote;
    const std::size_t from = q;
    q = quote + 1;
    if (from == start || quote - from < kBase85Least) continue;
    const std::vector<Run> lines =
        quote == stop ? lines_at(from) : std::vector<Run>{Run{from, quote}};
    bool stop_row = false;
    base85_readings(text, lines, "", false, [&](Base85Reading&& found_value) {
      if (!take_whole(sink, found_value.begin, found_value.end, std::move(found_value.bytes))) {
        stop_row = true;
        return false;
      }
      return true;
    });
    if (stop_row) return std::nullopt;
    end = std::max(end, lines.back().end);
  }
  return end;
}

void find_base85(std::string_view text, const LayerIndex& index, Sink& sink) {
  RunCursor runs(index, RunAlphabet::Printable);
  MarkCursor patches(index, Mark::GitPatch);
  MarkCursor delimited(index, Mark::Ascii85);
  // A run inside one of URL-safe base64's alphabet holds no marks but "-",
  // "_" and "=", too few kinds for the first-line test: a name of code,
  // most of the runs this row is given, is rejected without a byte read.
  InsideRuns url_runs(index, RunAlphabet::Url);
  std::size_t pos = 0;
  // The next long run, the next patch and the next "<~" that opens a
  // value, each sought again only once the row has gone past it, so that a
  // mark between runs or a "<~" inside one is not looked at again for every
  // run before it, nor a layer without patches asked for one at each run.
  AlphabetRun next_run{npos, npos};
  bool run_sought = false;
  std::size_t next_patch = npos;
  bool patch_sought = false;
  std::size_t next_adobe = npos;
  bool adobe_sought = false;
  std::size_t passed_adobe = npos;  // a "<~" that opened no value inside the run at hand
  while (pos < text.size()) {
    if (!run_sought || (next_run.begin != npos && next_run.begin < pos)) {
      next_run = runs.next(pos);
      run_sought = true;
    }
    if (!adobe_sought || (next_adobe != npos && next_adobe < pos)) {
      next_adobe = delimited.next(pos);
      while (next_adobe != npos && !opens_ascii85(text, next_adobe))
        next_adobe = delimited.next(next_adobe + 2);
      adobe_sought = true;
    }
    if (!patch_sought || (next_patch != npos && next_patch < pos)) {
      next_patch = patches.next(pos);
      patch_sought = true;
    }
    const std::size_t start = next_run.begin;
    const std::size_t patch = next_patch;
    const std::size_t adobe = next_adobe;
    const std::size_t run_stop = next_run.end;
    // A mark before the run or inside it is read first.
    if (patch != npos && (start == npos || patch < run_stop) && (adobe == npos || patch < adobe)) {
      pos = take_git_patch(text, patch, sink);
    } else if (adobe != npos && (start == npos || adobe < run_stop) && adobe != passed_adobe) {
      const auto end = take_ascii85(text, adobe, sink);
      if (!end && start != npos && start < adobe) {
        // No value there: the run it stands in is read as any other.
        passed_adobe = adobe;
        continue;
      }
      pos = end.value_or(adobe + 2);
    } else if (start != npos && (url_runs.holds(start, run_stop) ||
                                 !base85_line(text.substr(start, run_stop - start)))) {
      // A first line leaves the kinds of its marks to chance as a value's
      // other lines do, and one that holds mostly a fixed armor line's
      // encoding may hold fewer than the line test asks: it still begins
      // the value where the line after it, as long, passes.
      // The line after, as long, all printable and holding a digit as one
      // that passes does, is the index's next run, and not inside one of
      // URL-safe base64's: where that is of another width or inside one,
      // the bytes around this run are not read.
      pos = run_stop;
      const AlphabetRun after = runs.following();
      if (after.begin != npos && after.end - after.begin == run_stop - start &&
          !url_runs.holds(after.begin, after.end) && base85_value_follows(text, start, run_stop)) {
        const auto end = take_bare_base85(text, start, run_stop, sink);
        if (!end) return;
        pos = *end;
      }
    } else if (start != npos &&
               !may_reach(text, Run{start, run_stop}, kBase85Least, kPrintable, kBreaksOnly)) {
      pos = run_stop;
    } else if (start != npos) {
      const auto end = take_bare_base85(text, start, run_stop, sink);
      if (!end) return;
      pos = *end;
    } else {
      return;
    }
    if (pos == npos) return;
  }
}

// ---------------------------------------------------------------------------
// uuencode as sharutils writes it: "begin <mode> <name>", lines of a
// length character (32 + bytes, "`" for none) and four characters for each
// three bytes, a line of no bytes and "end"; and its data lines without
// those, from any line of its own that is one. Each decoded byte is placed
// at the four characters that carry it. base64's form ("begin-base64") is
// the scan's own.

int uu_value(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x20 || b > 0x60) return -1;
  return (b - 0x20) & 63;
}

constexpr std::size_t kUuLineBytes = 45;

bool uu_header_at(std::string_view text, std::size_t i) {
  if (!is_line_start(text, i)) return false;
  std::size_t j = i + 6;  // "begin "
  const std::size_t mode = j;
  while (j < text.size() && text[j] >= '0' && text[j] <= '7') ++j;
  return j > mode && j - mode <= 4 && at(text, j) == ' ';
}

// Reads uuencode's data lines from `line` on into `segment`, to the first
// line that is none (a line of no bytes, "end", a line of other text).
// Where the lines end; npos once the room is spent (not_judged told).
std::size_t uu_lines_from(std::string_view text, std::size_t line, Sink& sink, Segment& segment) {
  while (line < text.size()) {
    const std::size_t end = line_end(text, line);
    std::size_t last = end;
    if (last > line && text[last - 1] == '\r') --last;
    const int count = last > line ? uu_value(text[line]) : -1;
    if (count <= 0 || static_cast<std::size_t>(count) > kUuLineBytes) break;
    const auto bytes = static_cast<std::size_t>(count);
    const std::size_t chars = (bytes + 2) / 3 * 4;
    // Mail and editors drop a line's trailing spaces, which are zeros.
    if (last - line - 1 > chars || last - line - 1 + 4 <= chars) break;
    if (segment.bytes.size() + bytes > sink.room()) {
      sink.not_judged(segment.bytes.empty() ? line : segment.begin);
      return npos;
    }
    std::size_t given = 0;
    bool sound = true;
    for (std::size_t group = 0; group * 4 < chars && sound; ++group) {
      const std::size_t from = line + 1 + group * 4;
      std::uint32_t value = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t place = from + k;
        const int v = place < last ? uu_value(text[place]) : 0;
        if (v < 0) sound = false;
        value = (value << 6) | static_cast<std::uint32_t>(std::max(v, 0));
      }
      for (int k = 0; k < 3 && given < bytes && sound; ++k, ++given) {
        segment.bytes.push_back(static_cast<char>((value >> (16 - 8 * k)) & 0xff));
        segment.starts.push_back(static_cast<std::uint32_t>(from));
        segment.ends.push_back(static_cast<std::uint32_t>(std::min(from + 4, last)));
      }
    }
    if (!sound) {
      // The bytes of a line that is none are not the value's.
      const std::size_t keep = segment.bytes.size() - given;
      segment.bytes.resize(keep);
      segment.starts.resize(keep);
      segment.ends.resize(keep);
      break;
    }
    if (segment.bytes.size() == bytes) segment.begin = line;  // its first line
    segment.end = last;
    line = end + 1;
  }
  return std::min(line, text.size());
}

// Whether the printable run [begin, end) is a line of uuencode's data of
// its own: at a line's start and to its end, as long as its length
// character says, and all of uuencode's alphabet (no small letter). Lines
// without their "begin" line are met as often: a file's middle, a mail's
// body pasted, a string that holds the first lines.
bool uu_line_at(std::string_view text, std::size_t begin, std::size_t end) {
  if (!is_line_start(text, begin)) return false;
  if (end < text.size() && text[end] != '\n' && text[end] != '\r') return false;
  const int count = uu_value(text[begin]);
  if (count <= 0 || static_cast<std::size_t>(count) > kUuLineBytes) return false;
  const std::size_t chars = (static_cast<std::size_t>(count) + 2) / 3 * 4;
  if (end - begin - 1 > chars || end - begin - 1 + 4 <= chars) return false;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (uu_value(text[i]) < 0) return false;
  }
  return true;
}

void find_uuencode(std::string_view text, const LayerIndex& index, Sink& sink) {
  MarkCursor marks(index, Mark::Uuencode);
  RunCursor runs(index, RunAlphabet::Printable);
  std::size_t pos = 0;
  while (true) {
    std::size_t mark = marks.next(pos);
    while (mark != npos && !uu_header_at(text, mark)) mark = marks.next(mark + 6);
    // A data line of its own before the next "begin" line.
    AlphabetRun run = runs.next(pos);
    while (run.begin != npos && (mark == npos || run.begin < mark) &&
           !uu_line_at(text, run.begin, run.end)) {
      run = runs.next(run.end);
    }
    const bool bare = run.begin != npos && (mark == npos || run.begin < mark);
    if (!bare && mark == npos) return;
    const std::size_t from = bare ? run.begin : line_end(text, mark) + 1;
    Segment segment;
    const std::size_t end = uu_lines_from(text, from, sink, segment);
    if (end == npos) return;
    pos = std::max(end, bare ? run.end : mark + 6);
    if (segment.bytes.size() >= kLeastDecoded && !sink.take(std::move(segment))) return;
  }
}

// ---------------------------------------------------------------------------
// MIME encoded-words: "=?charset?B?base64?=" and "=?charset?Q?text?=" (any
// charset, either case), words in a row parted by white space or folded
// header lines read as one text, as mail headers carry a long value. Each
// decoded byte is placed at what encodes it: its base64 group, its "=XX"
// or its character.

constexpr std::size_t kCharsetLength = 40;
constexpr std::size_t kEncodedWordText = 1024;

int base64_value(char c) {
  if (is_upper(c)) return c - 'A';
  if (is_lower(c)) return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct EncodedWord {
  std::size_t text_begin = 0;
  std::size_t text_end = 0;
  std::size_t end = 0;  // past "?="
  bool base64 = false;
};

std::optional<EncodedWord> encoded_word_at(std::string_view text, std::size_t i) {
  if (at(text, i) != '=' || at(text, i + 1) != '?') return std::nullopt;
  std::size_t j = i + 2;
  const std::size_t charset = j;
  while (j < text.size() && j - charset <= kCharsetLength && text[j] != '?' &&
         static_cast<unsigned char>(text[j]) > ' ' && static_cast<unsigned char>(text[j]) < 0x7f) {
    ++j;
  }
  if (j == charset || at(text, j) != '?') return std::nullopt;
  const char kind = at(text, j + 1);
  if ((kind != 'B' && kind != 'b' && kind != 'Q' && kind != 'q') || at(text, j + 2) != '?') {
    return std::nullopt;
  }
  EncodedWord word;
  word.base64 = kind == 'B' || kind == 'b';
  word.text_begin = j + 3;
  std::size_t k = word.text_begin;
  while (k < text.size() && k - word.text_begin <= kEncodedWordText && text[k] != '?' &&
         static_cast<unsigned char>(text[k]) > ' ' && static_cast<unsigned char>(text[k]) < 0x7f) {
    ++k;
  }
  if (at(text, k) != '?' || at(text, k + 1) != '=') return std::nullopt;
  word.text_end = k;
  word.end = k + 2;
  return word;
}

void decode_word(std::string_view text, const EncodedWord& word, Segment& segment) {
  const auto put = [&](char c, std::size_t from, std::size_t to) {
    segment.bytes.push_back(c);
    segment.starts.push_back(static_cast<std::uint32_t>(from));
    segment.ends.push_back(static_cast<std::uint32_t>(to));
  };
  if (word.base64) {
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t group = word.text_begin;
    for (std::size_t i = word.text_begin; i < word.text_end; ++i) {
      const int v = base64_value(text[i]);
      if (v < 0) break;
      if ((i - word.text_begin) % 4 == 0) group = i;
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
      held += 6;
      if (held >= 8) {
        held -= 8;
        put(static_cast<char>((bits >> held) & 0xff), group, std::min(group + 4, word.text_end));
      }
    }
    return;
  }
  for (std::size_t i = word.text_begin; i < word.text_end; ++i) {
    const char c = text[i];
    if (c == '=' && i + 2 < word.text_end && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      put(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])), i, i + 3);
      i += 2;
    } else {
      put(c == '_' ? ' ' : c, i, i + 1);
    }
  }
}

void find_encoded_words(std::string_view text, const LayerIndex& index, Sink& sink) {
  MarkCursor marks(index, Mark::EncodedWord);
  std::size_t pos = 0;
  while (true) {
    const std::size_t mark = marks.next(pos);
    if (mark == npos) return;
    auto word = encoded_word_at(text, mark);
    if (!word) {
      pos = mark + 2;
      continue;
    }
    Segment segment;
    segment.begin = mark;
    while (word) {
      // Base64 gives three bytes for four characters, Q one for one at most.
      if (segment.bytes.size() + (word->text_end - word->text_begin) > sink.room()) {
        sink.not_judged(segment.begin);
        return;
      }
      decode_word(text, *word, segment);
      segment.end = word->end;
      word = encoded_word_at(text, skip(text, word->end, " \t\r\n"));
    }
    pos = segment.end;
    if (segment.bytes.size() >= kLeastDecoded && !sink.take(std::move(segment))) return;
  }
}

// ---------------------------------------------------------------------------
// URL-safe base64 ("-" and "_" for "+" and "/", padded or not), as JWTs,
// JWKs and `basenc --base64url` write it. Only values that hold a "-" or
// "_" are this row's (the rest is base64's), 48 characters or more, with
// both cases and digits so that a long snake_case name is none.

constexpr std::size_t kUrlRun = 24;
constexpr std::size_t kUrlLeast = 48;
constexpr Alphabet kUrlChars = run_bytes(RunAlphabet::Url);
static_assert(least_run(RunAlphabet::Url) == kUrlRun);

int url_value(char c) {
  if (c == '-') return 62;
  if (c == '_') return 63;
  return base64_value(c);
}

bool sound_padding(std::string_view run) {
  const std::size_t pad = run.find('=');
  return pad == npos ||
         (pad > 0 && run.find_first_not_of('=', pad) == npos && run.size() - pad <= 2);
}

// A first line that could be such a value's, judged before any value is
// put together: both cases, an eighth of the line each. That alone tells
// a name of code, the common run, apart: it has too few capitals, mostly
// none.
bool url_line(std::string_view run) {
  const RunClasses classes = run_classes<false>(run);
  return classes.upper * 8 >= run.size() && classes.lower * 8 >= run.size();
}

std::optional<std::string> url_base64_bytes(std::string_view chars) {
  std::size_t upper = 0;
  std::size_t lower = 0;
  std::size_t digits = 0;
  bool url = false;
  for (const char c : chars) {
    upper += is_upper(c) ? 1 : 0;
    lower += is_lower(c) ? 1 : 0;
    digits += is_digit(c) ? 1 : 0;
    url = url || c == '-' || c == '_';
  }
  const std::size_t n = chars.size();
  if (!url || n < kUrlLeast || n % 4 == 1 || upper * 8 < n || lower * 8 < n || digits == 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(n / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : chars) {
    bits = (bits << 6) | static_cast<std::uint32_t>(url_value(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  return out;
}

// Reads the value whose first run is `found` (a name before the value
// aside) and hands on what it decodes to: where the row goes on, or npos
// once it is to stop. Out of the row's loop, which most runs leave at the
// first-line test.
[[gnu::noinline]] std::size_t take_url_base64(std::string_view text, const AlphabetRun found,
                                              Sink& sink) {
  // The cases tell a name of code apart with the name before a value
  // ("key=") or without; the padding where it is not.
  const std::string_view whole_run = text.substr(found.begin, found.end - found.begin);
  std::size_t named = 0;
  if (!sound_padding(whole_run)) named = past_assignment(whole_run, whole_run.find('='));
  const Run first{found.begin + named, found.end};
  if (first.end - first.begin < kUrlRun) return found.end;
  const std::string_view head_run = text.substr(first.begin, first.end - first.begin);
  if ((named > 0 && !url_line(head_run)) || !sound_padding(head_run) ||
      !may_reach(text, first, kUrlLeast, kUrlChars, kCodeSeparators)) {
    return found.end;
  }
  const auto fits = [](std::string_view run) {
    if (!sound_padding(run)) return Joins::Stop;
    return run.find('=') != npos ? Joins::Last : Joins::Line;
  };
  const std::vector<Run> lines = lines_from(text, first, kUrlChars, kCodeSeparators, kUrlRun, fits);
  const std::size_t end = lines.back().end;
  std::string chars = chars_of(text, lines);
  const bool cut = sink.cut_start() && first.begin == 0;
  if (const std::size_t pad = chars.find('='); pad != npos) {
    if (chars.size() % 4 != 0 && !cut) return end;
    chars.resize(pad);
  }
  if (chars.size() / 4 * 3 > sink.room()) {
    sink.not_judged(first.begin);
    return npos;
  }
  auto bytes = url_base64_bytes(chars);
  if (bytes && !take_whole(sink, first.begin, end, std::move(*bytes))) return npos;
  // At each of four phases where the layer's cut begins in the value.
  if (!cut) return end;
  for (std::size_t phase = 1; phase < 4 && phase < chars.size(); ++phase) {
    const std::string_view rest = std::string_view(chars).substr(phase);
    auto shifted = url_base64_bytes(rest.substr(0, whole_length(rest.size(), 4)));
    if (shifted && !take_whole(sink, first.begin, end, std::move(*shifted))) return npos;
  }
  return end;
}

void find_url_base64(std::string_view text, const LayerIndex& index, Sink& sink) {
  RunCursor runs(index, RunAlphabet::Url);
  std::size_t pos = 0;
  while (true) {
    const AlphabetRun found = runs.next(pos);
    if (found.begin == npos) return;
    pos = found.end;
    if (!url_line(text.substr(found.begin, found.end - found.begin))) continue;
    pos = take_url_base64(text, found, sink);
    if (pos == npos) return;
  }
}

// ---------------------------------------------------------------------------
// ASCII text in UTF-16 inside other bytes: a file read as bytes, the
// value of a string whose "\u0000" escapes were undone, or the ASCII part
// of a text in another script. Every other byte is zero; the text is the
// others, each placed at its unit's two bytes. A stretch that begins with
// its zero is big-endian.

bool utf16_text_byte(unsigned char b) {
  return (b >= 0x20 && b < 0x7f) || b == '\t' || b == '\n' || b == '\r';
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
    const std::size_t begin = little ? z - 1 : z;
    const std::size_t lead = little ? 0 : 1;  // the text byte's place in its unit
    std::size_t unit = begin;
    while (unit + 1 < n && bytes[unit + 1 - lead] == 0 && utf16_text_byte(bytes[unit + lead]))
      unit += 2;
    const std::size_t units = (unit - begin) / 2;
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
    for (std::size_t u = begin; u < unit; u += 2) {
      segment.bytes.push_back(static_cast<char>(bytes[u + lead]));
      segment.starts.push_back(static_cast<std::uint32_t>(u));
      segment.ends.push_back(static_cast<std::uint32_t>(u + 2));
    }
    if (!sink.take(std::move(segment))) return;
  }
}

constexpr std::array<Decoder, 6> kRadixDecoders{{
    {"base32", false, find_base32},
    {"base85", false, find_base85},
    {"uuencode", false, find_uuencode},
    {"encoded-word", false, find_encoded_words},
    {"base64url", false, find_url_base64},
    {"utf16", true, find_utf16},
}};

}  // namespace
}  // namespace radix

std::span<const Decoder> radix_encoding_decoders() { return radix::kRadixDecoders; }

}  // namespace qx::types::decoders
