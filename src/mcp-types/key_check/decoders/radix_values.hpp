// What the rows of the encodings wider than base64 or in another unit
// share (base32.hpp, base85.hpp, uuencode.hpp, encoded_words.hpp,
// base64url.hpp): the alphabets they read runs of, a run's cases and
// classes, the lines of an encoded value joined across what code, shells
// and tools put between them, and what stands beside a value on its line.
// Defined here, inline, so that each row's loops read them as the row's
// own code.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/key_check/decoders/layer_index.hpp"
#include "mcp-types/key_check/decoders/row.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::types::decoders::radix {

inline constexpr std::size_t npos = std::string_view::npos;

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

inline bool in(const Alphabet& alphabet, char c) { return alphabet[static_cast<unsigned char>(c)]; }

inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A base64 character's value, or -1: encoded-words' "B" and URL-safe base64
// read it.
inline int base64_value(char c) {
  if (is_upper(c)) return c - 'A';
  if (is_lower(c)) return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

inline char at(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

inline bool is_line_start(std::string_view text, std::size_t i) {
  return i == 0 || text[i - 1] == '\n';
}

inline std::size_t line_end(std::string_view text, std::size_t from) {
  const std::size_t end = text.find('\n', from);
  return end == npos ? text.size() : end;
}

inline std::size_t run_end(std::string_view text, std::size_t from, const Alphabet& alphabet) {
  while (from < text.size() && in(alphabet, text[from])) ++from;
  return from;
}

inline std::size_t skip(std::string_view text, std::size_t from, std::string_view chars) {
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

inline RunCases run_cases(std::string_view run) {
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
inline constexpr std::array<std::uint8_t, 32> kFreshBytes = [] {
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
inline constexpr std::size_t kLineGap = 24;
inline constexpr std::size_t kGutterDigits = 10;

struct NextLine {
  std::size_t at = npos;
  int breaks = 0;       // line breaks before it
  bool quoted = false;  // a string's quote before it
};

// Where the next line begins after the run that ends at `from`, or npos
// where the gap holds anything else or nothing that parts lines: a gap of
// only commas or plus signs ("AB,CD") is a value's own.
inline NextLine next_line_at(std::string_view text, std::size_t from, const Alphabet& alphabet,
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

// Where the first quote stands in the last of a value's `lines` (`last`
// in the text) that closes the value's string, the text going on past it;
// npos where none may. Only a value that holds no backslash is read so:
// the alphabets that hold no quote (base85's, Z85's) hold none either,
// and a string's escapes are undone in its view, which is read as well (a
// body's raw string, its backslashes doubled, read to its closing quote
// is none of the text's readings).
inline std::size_t closing_quote(std::string_view text, const std::vector<Run>& lines, Run last) {
  // A loop of its own: find_first_of asks its set of each byte apart.
  std::size_t quote = last.begin;
  while (quote < last.end && text[quote] != '"' && text[quote] != '\'') ++quote;
  if (quote == last.end) return npos;
  const auto holds_backslash = [&](Run line) {
    return text.substr(line.begin, line.end - line.begin).find('\\') != npos;
  };
  if (holds_backslash(last) || std::any_of(lines.begin(), lines.end(), holds_backslash)) {
    return npos;
  }
  return quote - last.begin;
}

// Whether the string that ends at `end` is a member's name: its closing
// quote, then a ':' with blanks alone between.
inline bool names_a_member(std::string_view text, std::size_t end) {
  if (at(text, end) != '"' && at(text, end) != '\'') return false;
  std::size_t k = end + 1;
  while (k < text.size() && k - end < kLineGap && (text[k] == ' ' || text[k] == '\t')) ++k;
  return at(text, k) == ':';
}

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
    Run run{next.at, run_end(text, next.at, alphabet)};
    // Wrapped lines are of one width: a longer one is no line of the value,
    // but where a quote within the width closes the value's string and the
    // text goes on past it (`...qp"AB`, in an alphabet that holds quotes),
    // the line up to the quote, on a line of its own, is its last.
    bool closed = false;
    if (const std::size_t width = first.end - first.begin; run.end - run.begin > width) {
      if (next.breaks == 0) break;
      const std::size_t quote =
          closing_quote(text, lines, Run{run.begin, std::min(run.end, run.begin + width + 1)});
      if (quote == npos || quote == 0) break;
      run.end = run.begin + quote;
      closed = true;
    }
    const Joins joins = fits(text.substr(run.begin, run.end - run.begin));
    if (joins == Joins::Stop) break;
    // A string after the value's that a ':' follows is the name of a JSON
    // body's next member ("at" in `"...","at":"2027-..."`), no line of it.
    if (next.quoted && names_a_member(text, run.end)) break;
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
      // A quote in it may close the value's string, the text going on past
      // it (`KY" 8`).
      const auto ends_at = [&](std::size_t end) {
        const char after = at(text, end);
        return end == text.size() || after == '\n' || after == '\r' || after == '"' ||
               after == '\'' || after == '\\';
      };
      if (!ends_at(run.end)) {
        const std::size_t quote = closing_quote(text, lines, run);
        if (quote != npos && quote > 0) run.end = run.begin + quote;
      }
      const bool ends = ends_at(run.end);
      const bool own = next.breaks == 1 || (next.breaks == 0 && next.quoted);
      if (!own || !one_width || !ends || run.end - run.begin >= width) break;
    }
    lines.push_back(run);
    if (closed || short_line || joins == Joins::Last ||
        run.end - run.begin < first.end - first.begin) {
      break;
    }
  }
  return lines;
}

// Whether a value from `first` may reach `least` characters: a lone short
// run, the common case, costs no more.
inline bool may_reach(std::string_view text, Run first, std::size_t least, const Alphabet& alphabet,
                      const Separators& separators) {
  return first.end - first.begin >= least ||
         next_line_at(text, first.end, alphabet, separators).at != npos;
}

inline std::string chars_of(std::string_view text, const std::vector<Run>& lines) {
  std::string chars;
  for (const Run& line : lines) chars.append(text.substr(line.begin, line.end - line.begin));
  return chars;
}

// The characters a value's lines decode by, its padding dropped; none where
// the padding stands amiss, short of a whole `group` of characters. A value
// the layer's cut begins in (`cut`) is padded to a whole group of the value
// before the cut, not of what the layer holds.
inline std::optional<std::string> unpadded_chars(std::string_view text,
                                                 const std::vector<Run>& lines, std::size_t group,
                                                 bool cut) {
  std::string chars = chars_of(text, lines);
  if (const std::size_t pad = chars.find('='); pad != npos) {
    if (chars.size() % group != 0 && !cut) return std::nullopt;
    chars.resize(pad);
  }
  return chars;
}

// Hands `sink` a segment placed as a whole; false once it is to stop.
inline bool take_whole(Sink& sink, std::size_t begin, std::size_t end, std::string&& bytes) {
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

inline constexpr std::size_t kNameLength = 32;

inline bool opens_value(char c) {
  return c == '"' || c == '\'' || c == '`' || c == '(' || c == '[' || c == '{';
}

inline bool closes_value(char c) {
  return c == '"' || c == '\'' || c == '`' || c == ')' || c == ']' || c == '}' || c == ';' ||
         c == ',' || c == '.';
}

// A name's characters in code and shells: no "-", which a value's own
// characters hold more often than a name does.
inline constexpr Alphabet kNameChars = joined(
    joined(joined(between('A', 'Z'), between('a', 'z')), between('0', '9')), alphabet_of("_."));
inline bool is_name_char(char c) { return in(kNameChars, c); }

// Where a value may begin in a run: past a name and its operator and the
// quotes or brackets that open the value ("key=", "{\"k\":\"", "K:=",
// "load(\""), past only the quotes and brackets the run begins with, or at
// the run's start; each place once, in that order, as the first of them a
// run holds is mostly where its value begins. A value's own characters may
// read so by chance (a DER key's header in Z85 is "fOfC70S-o5F=..."), and
// the later places are tried too.
struct ValueStarts {
  std::array<std::size_t, 4> at{};
  std::size_t count = 0;
  // Past a name, its assignment's operator ("=", ":=", "=>", "+=", a
  // quoted name's ":") and the quotes or brackets that open the value,
  // where the run begins with one; else 0.
  std::size_t assigned = 0;
  void add(std::size_t offset) {
    if (std::find(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(count), offset) ==
        at.begin() + static_cast<std::ptrdiff_t>(count)) {
      at[count++] = offset;
    }
  }
};

inline bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

inline ValueStarts value_starts(std::string_view run) {
  ValueStarts starts;
  // Two names, their operators and the quotes between as far as this.
  const std::size_t reach = std::min(run.size(), 2 * (kNameLength + 8));
  const auto openers_from = [&](std::size_t i) {
    while (i < reach && opens_value(run[i])) ++i;
    return i;
  };
  // Past the name at `opened` and its operator (npos where none stands
  // there), and the operator.
  const auto assignment_at = [&](std::size_t opened) -> std::pair<std::size_t, char> {
    std::size_t i = opened;
    while (i < reach && i - opened < kNameLength && is_name_char(run[i])) ++i;
    if (i == opened || is_digit(run[opened]) || i >= reach) return {npos, '\0'};
    // A quoted name's closing quote, then its operator or a call's or an
    // index's bracket. A bare name's ":" is a label's or a URL's, and
    // seldom stands before a value without a space.
    const bool quoted = opened > 0 && is_quote(run[opened - 1]) && run[i] == run[opened - 1];
    if (quoted) ++i;
    const char op = at(run, i);
    const char next = at(run, i + 1);
    if (((op == ':' || op == '+') && next == '=') || (op == '=' && next == '>')) {
      return {i + 2, op};
    }
    if ((op == '=' && next != '=') || (op == ':' && quoted) || op == '(' || op == '[') {
      return {i + 1, op};
    }
    return {npos, '\0'};
  };
  const std::size_t opened = openers_from(0);
  if (const auto [past, op] = assignment_at(opened); past != npos) {
    const std::size_t value = openers_from(past);
    // Past the assignment and the quote or bracket that opens its value:
    // a reading placed from there never takes the code's own marks. A
    // string assigned may hold a name and its '=' of its own before the
    // value, as an environment's entry does (`V="DEPLOY_KEY=..."`): the
    // value is read from past that first.
    if (op != '(' && op != '[') {
      starts.assigned = value;
      if (const auto [inner, inner_op] =
              value > past ? assignment_at(value) : std::pair<std::size_t, char>{npos, '\0'};
          inner != npos && inner_op == '=') {
        starts.assigned = inner;
        starts.add(inner);
      }
    }
    starts.add(value);
  }
  starts.add(opened);
  starts.add(0);
  return starts;
}

// What closes the quotes and brackets of a value's prefix (value_starts'),
// innermost first: "\")" for "load(\"", "\"}" for "{\"k\":\"".
inline std::string closers_of(std::string_view prefix) {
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
inline std::size_t closers_at_end(std::string_view chars) {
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
inline bool reads_as_word(std::string_view line) {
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
inline std::size_t past_assignment(std::string_view run, std::size_t eq) {
  if (eq == npos || eq == 0 || eq >= kNameLength || is_digit(run[0]) || eq + 1 >= run.size() ||
      run[eq + 1] == '=') {
    return 0;
  }
  return eq + 1;
}

// The largest length of a cut value's characters that a whole value of
// `unit` characters a group may have: a group of base32's eight ends after
// 0, 2, 4, 5 or 7 of them, one of base64's four after any but 1.
inline std::size_t whole_length(std::size_t count, std::size_t unit) {
  while (count > 0) {
    const std::size_t rest = count % unit;
    if (unit == 8 ? rest != 1 && rest != 3 && rest != 6 : rest != 1) return count;
    --count;
  }
  return 0;
}

// A value's characters (unpadded_chars') and what they decode to, read
// once (`decode`'s none where they do not decode; not decoded where they
// do not `fit` the room, which the row tells as not judged). Where the
// value with its short last line, a quote or a line break parting it from
// the rest, is of a count no encoder writes and without it decodes, the
// line is the text's, not the value's, and `lines` is left without it: a
// word after the value's string (`"...RI"8`, a character past a whole
// group). A body's string writes the same quote escaped (`\"8`), where no
// line follows the value: both are read alike.
struct ValueRead {
  std::optional<std::string> chars;
  std::optional<std::string> bytes;
};
template <class Fits, class Decode>
ValueRead read_value(std::string_view text, std::vector<Run>& lines, std::size_t group, bool cut,
                     Fits fits, Decode decode) {
  const auto read = [&](const std::vector<Run>& of) {
    ValueRead out{unpadded_chars(text, of, group, cut), std::nullopt};
    if (out.chars && fits(*out.chars)) out.bytes = decode(*out.chars);
    return out;
  };
  ValueRead whole = read(lines);
  const Run& last = lines.back();
  // Only a count of characters no encoder writes, or padding amiss, is the
  // last line's doing (a value of the other alphabet fails all the same
  // without it); and a value past the room is not judged, whatever its
  // last line.
  if (whole.bytes || lines.size() < 2 ||
      last.end - last.begin >= lines.front().end - lines.front().begin ||
      (whole.chars &&
       (!fits(*whole.chars) || whole_length(whole.chars->size(), group) == whole.chars->size()))) {
    return whole;
  }
  std::vector<Run> fewer(lines.begin(), lines.end() - 1);
  ValueRead without = read(fewer);
  if (!without.bytes) return whole;
  lines = std::move(fewer);
  return without;
}

// What a value's first decoded bytes say it begins as: a key's text (a
// PEM file's dashes, an OpenSSH body's name), a DER structure whose header
// counts `der_total` bytes, or neither (none). The rows that read a value
// whatever its characters' mix where it begins as a key ask it alike.
struct KeyHead {
  bool text = false;
  std::size_t der_total = 0;
};
inline std::optional<KeyHead> key_head(std::string_view head) {
  if (head.starts_with("-----BE") || head.starts_with("openssh-")) return KeyHead{true, 0};
  const auto b = [&](std::size_t k) {
    return k < head.size() ? static_cast<unsigned char>(head[k]) : 0u;
  };
  if (head.size() < 4 || b(0) != 0x30) return std::nullopt;
  if (b(1) < 0x80) return KeyHead{false, 2 + b(1)};
  if (b(1) == 0x81) return KeyHead{false, 3 + b(2)};
  if (b(1) == 0x82) return KeyHead{false, 4 + (std::size_t{b(2)} << 8 | b(3))};
  return std::nullopt;
}

}  // namespace qx::types::decoders::radix
