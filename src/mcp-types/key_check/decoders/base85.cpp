#include "mcp-types/key_check/decoders/base85.hpp"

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
#include "mcp-types/key_check/decoders/radix_values.hpp"

namespace qx::types::decoders {

// Sources compile in batches: the row's helpers keep to a namespace of
// their own, away from the other decoders' files.
namespace radix {
namespace {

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
// `places`, where given, is filled with where in `chars` each byte's group
// begins and ends: a group's bytes are its five characters' together, so a
// key's mark takes the groups its bytes are in and no more.
struct GroupPlaces {
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> ends;
};

std::optional<std::string> base85_bytes(std::string_view chars, const Values85& values,
                                        bool shorthands, bool canonical = false,
                                        GroupPlaces* places = nullptr) {
  std::string out;
  out.reserve(chars.size() / 5 * 4 + 4);
  std::uint64_t group = 0;
  int held = 0;
  std::array<int, 5> digits{};
  std::size_t group_begin = 0;
  std::size_t group_end = 0;
  const auto put = [&](std::uint64_t value, int count) {
    for (int k = 0; k < count; ++k)
      out.push_back(static_cast<char>((value >> (24 - 8 * k)) & 0xff));
    if (places != nullptr) {
      places->starts.insert(places->starts.end(), static_cast<std::size_t>(count),
                            static_cast<std::uint32_t>(group_begin));
      places->ends.insert(places->ends.end(), static_cast<std::size_t>(count),
                          static_cast<std::uint32_t>(group_end));
    }
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char c = chars[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (held == 0) group_begin = i;
    group_end = i + 1;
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
// A value's lines hold no blank, so a number and a blank after a line
// break are a listing's gutter.
constexpr Separators kBreaksOnly{alphabet_of(" \t"), false, true, false};

bool plausible_base85(std::string_view chars) {
  // Counted as base85_line counts a run, the vectors' way: most values a
  // row tries are runs of code, which the counts tell apart.
  const std::size_t n = chars.size();
  if (n < kBase85Least) return false;
  const RunClasses classes = run_classes<true>(chars);
  const std::size_t marks = n - classes.upper - classes.lower - classes.digits;
  if (!classes.other_marks || classes.upper * 10 < n || classes.lower * 10 < n ||
      classes.digits == 0 || marks * 12 < n) {
    return false;
  }
  std::array<bool, 128> kinds{};
  std::size_t kind_count = 0;
  for (const char c : chars) {
    if (is_upper(c) || is_lower(c) || is_digit(c)) continue;
    bool& seen = kinds[static_cast<unsigned char>(c) & 127];
    if (!seen && ++kind_count == 5) return true;
    seen = true;
  }
  return false;
}

// The bits set in `x`, by halves: the library's count is a call where the
// processor is not known to count them itself.
constexpr std::size_t ones(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<std::size_t>((x * 0x0101010101010101u) >> 56);
}

// The bits set in each half of `x`: each byte's count summed in its half.
constexpr std::pair<std::size_t, std::size_t> ones_of_halves(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  const auto sum = [](std::uint32_t bytes) { return (bytes * 0x01010101u) >> 24; };
  return {sum(static_cast<std::uint32_t>(x)), sum(static_cast<std::uint32_t>(x >> 32))};
}

// A first line that could be such a value's, judged before any value is
// put together: as a value is, with marks of five kinds or more. The counts
// tell most runs apart, so the kinds are gathered only where they pass.
// The reference judge's way, and the fast one's for a run too long for
// the masks below.
bool plain_base85_line(std::string_view run) {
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

// The same test of a run of 16 to 64 bytes, as most runs of code are: a
// bit a byte for each class, from at most four reads, the cases first, as
// too few of one case rejects nine runs of code in ten before the digits
// and marks are looked at; the kinds are then taken from the marks' bits
// alone, not from every byte.
bool base85_line(std::string_view run, bool plain) {
  const std::size_t n = run.size();
#if defined(__SSE2__)
  if (!plain && n >= 16 && n <= 64) {
    const __m128i zero = _mm_setzero_si128();
    const auto in_range = [&](__m128i v, char low, char span) {
      return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(low)), _mm_set1_epi8(span)),
                            zero);
    };
    // Each class's bits for the 16 bytes at `place`, put in place. The last
    // read ends at the run's end, over bytes read already where the run is
    // no multiple of 16: their bits are set again, no more.
    const auto each_read = [&](auto&& classes) {
      const auto at = [&](std::size_t place) {
        classes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data() + place)), place);
      };
      at(0);
      if (n > 32) at(16);
      if (n > 48) at(32);
      at(n - 16);
    };
    const auto bits = [](__m128i mask, std::size_t place) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(mask))) << place;
    };
    std::uint64_t upper = 0;
    std::uint64_t lower = 0;
    each_read([&](__m128i v, std::size_t place) {
      upper |= bits(in_range(v, 'A', 25), place);
      lower |= bits(in_range(v, 'a', 25), place);
    });
    // Most runs of code hold no capital or no small letter at all.
    if (upper == 0 || lower == 0) return false;
    // A run of 32 or fewer has both counts in one word's halves.
    const auto [capitals, smalls] =
        n <= 32 ? ones_of_halves(upper | lower << 32) : std::pair{ones(upper), ones(lower)};
    if (capitals * 10 < n || smalls * 10 < n) return false;
    std::uint64_t digits = 0;
    std::uint64_t base64_marks = 0;
    each_read([&](__m128i v, std::size_t place) {
      digits |= bits(in_range(v, '0', 9), place);
      base64_marks |= bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('='))),
                           place);
    });
    const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    std::uint64_t marks = all & ~(upper | lower | digits);
    if ((marks & ~base64_marks) == 0 || digits == 0 || ones(marks) * 12 < n) return false;
    std::uint64_t kinds[2] = {0, 0};
    for (; marks != 0; marks &= marks - 1) {
      const auto b =
          static_cast<unsigned char>(run[static_cast<std::size_t>(__builtin_ctzll(marks))]);
      kinds[(b >> 6) & 1] |= std::uint64_t{1} << (b & 63);
    }
    return ones(kinds[0]) + ones(kinds[1]) >= 5;
  }
#endif
  return plain_base85_line(run);
}

// Whether `chars` begin, in one of the base85 forms, with what a key's
// encoding begins with and are as long as it says: a DER structure whose
// header counts the bytes the value decodes to (with a padded last group's
// few more), a PEM file's dashes or an OpenSSH body's name. A key's value
// holds these whatever marks chance gave the rest of it (one Ed25519 key in
// some 20,000 has fewer kinds than a value drawn at random is asked for),
// where a run of code seldom decodes to them.
// The first digits whose group can begin with a byte a key's encoding
// begins with ('-', 'o' or a DER sequence's 0x30): a group's first byte
// is set by its first digit within one step, so a run of code, whose first
// digit seldom is one of these few, is passed over before a group is put
// together. A shorthand's four bytes are none of them.
constexpr std::array<bool, 85> kKeyFirstDigits = [] {
  std::array<bool, 85> may{};
  constexpr std::uint64_t kStep = 85ull * 85 * 85 * 85;
  for (std::uint64_t digit = 0; digit < 85; ++digit) {
    for (const std::uint64_t first : {0x2dull, 0x30ull, 0x6full}) {
      const std::uint64_t low = first << 24;
      const std::uint64_t high = low + 0xffffff;
      if (digit * kStep <= high && digit * kStep + kStep - 1 >= low) may[digit] = true;
    }
  }
  return may;
}();

// `plain`: every form's first groups put together, as the reference judge
// reads them, the first digit not asked first.
bool key_start(std::string_view chars, bool plain) {
  if (chars.size() < kBase85Least) return false;
  const std::size_t decoded =
      chars.size() / 5 * 4 + (chars.size() % 5 > 1 ? chars.size() % 5 - 1 : 0);
  const std::string_view head_chars = chars.substr(0, 10);
  const std::size_t first = head_chars.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return false;
  for (const auto& [values, shorthands] :
       {std::pair{&kAscii85Values, true}, std::pair{&kZ85Values, false},
        std::pair{&kBase85Values, false}}) {
    const int digit = (*values)[static_cast<unsigned char>(head_chars[first])];
    if (!plain && (digit < 0 || !kKeyFirstDigits[static_cast<std::size_t>(digit)])) continue;
    const auto head = base85_bytes(head_chars, *values, shorthands);
    if (!head || head->size() < 8) continue;
    const auto said = key_head(*head);
    if (!said) continue;
    if (said->text || (decoded >= said->der_total && decoded - said->der_total < 4)) return true;
  }
  return false;
}

// Whether the value of a run, from any place it may begin at (past a
// name and its operator), begins as a key's encoding does.
bool begins_as_key(std::string_view run, bool plain) {
  if (run.size() < kBase85Least) return false;
  const ValueStarts starts = value_starts(run);
  for (std::size_t s = 0; s < starts.count; ++s) {
    if (key_start(run.substr(starts.at[s]), plain)) return true;
  }
  return false;
}

// What `chars` decode to in each base85 form they fit, ascii85's, Z85's
// and base85's in that order, none where they are no plausible value.
struct Base85Bytes {
  std::string bytes;
  GroupPlaces places;  // in `chars`
};

// Which of the three forms' alphabets hold a byte, a bit each in that
// order: ascii85's with its shorthands wherever they stand, white space in
// each, as base85_bytes passes over it.
constexpr std::array<std::uint8_t, 256> kFormsHolding = [] {
  std::array<std::uint8_t, 256> forms{};
  std::size_t bit = 0;
  for (const Values85* values : {&kAscii85Values, &kZ85Values, &kBase85Values}) {
    for (std::size_t b = 0; b < 256; ++b) {
      if ((*values)[b] >= 0) forms[b] |= static_cast<std::uint8_t>(1u << bit);
    }
    ++bit;
  }
  for (const char c : std::string_view("zy")) forms[static_cast<unsigned char>(c)] |= 1;
  for (const char c : std::string_view(" \t\n\r")) forms[static_cast<unsigned char>(c)] = 7;
  return forms;
}();

// The forms whose alphabet holds every byte of `chars`: a run of code
// seldom fits any of the three (a "," is none of Z85's or base85's, a "v"
// none of ascii85's), and one that does not is no value in it, told
// without a group put together. Past the first byte that fits none, the
// rest are not looked at.
unsigned forms_holding(std::string_view chars) {
  unsigned forms = 7;
  for (std::size_t i = 0; i < chars.size() && forms != 0; ++i) {
    forms &= kFormsHolding[static_cast<unsigned char>(chars[i])];
  }
  return forms;
}

// `plain`: each form's bytes are put together whatever the value holds,
// as the reference judge reads them.
std::vector<Base85Bytes> bare_base85_bytes(std::string_view chars, bool plain,
                                           bool canonical = true) {
  std::vector<Base85Bytes> out;
  if (!plausible_base85(chars) && !key_start(chars, plain)) return out;
  const unsigned forms = plain ? 7 : forms_holding(chars);
  unsigned form = 1;
  for (const auto& [values, shorthands] :
       {std::pair{&kAscii85Values, true}, std::pair{&kZ85Values, false},
        std::pair{&kBase85Values, false}}) {
    const bool held = (forms & form) != 0;
    form <<= 1;
    if (!held) continue;
    GroupPlaces places;
    if (auto bytes = base85_bytes(chars, *values, shorthands, canonical, &places)) {
      out.push_back({std::move(*bytes), std::move(places)});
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
bool base85_value_follows(std::string_view text, std::size_t start, std::size_t stop, bool plain) {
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
  return base85_line(text.substr(next, width), plain);
}

// A bare value read from its lines: where it begins and ends in the text
// and what it decodes to.
struct Base85Reading {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string bytes;
  GroupPlaces places;  // in the text
};

// Where in the text the character `at` of the lines' characters stands.
class LinePlaces {
 public:
  explicit LinePlaces(const std::vector<Run>& lines) : lines_(lines) {
    std::size_t total = 0;
    for (const Run& line : lines) {
      firsts_.push_back(total);
      total += line.end - line.begin;
    }
  }
  std::size_t at(std::size_t c) const {
    const auto line = std::upper_bound(firsts_.begin(), firsts_.end(), c) - firsts_.begin() - 1;
    return lines_[static_cast<std::size_t>(line)].begin + (c - firsts_[static_cast<std::size_t>(line)]);
  }
  // Where a stretch that ends before the character `c` ends.
  std::size_t end(std::size_t c) const { return c == 0 ? at(0) : at(c - 1) + 1; }

 private:
  const std::vector<Run>& lines_;
  std::vector<std::size_t> firsts_;
};

// A reading of characters `offset` on of the lines, placed in the text.
Base85Reading placed_reading(const LinePlaces& places, std::size_t begin, std::size_t end,
                             std::size_t offset, Base85Bytes&& read) {
  Base85Reading reading{begin, end, std::move(read.bytes), std::move(read.places)};
  for (std::uint32_t& start : reading.places.starts) {
    start = static_cast<std::uint32_t>(places.at(start + offset));
  }
  for (std::uint32_t& stop : reading.places.ends) {
    stop = static_cast<std::uint32_t>(places.end(stop + offset));
  }
  return reading;
}

// Hands `sink` a reading placed from `from` on; false once it is to stop.
bool take_reading(Sink& sink, Base85Reading&& reading, std::size_t from) {
  if (reading.bytes.size() < kLeastDecoded) return true;
  Segment segment;
  segment.begin = std::max(reading.begin, from);
  segment.end = reading.end;
  segment.bytes = std::move(reading.bytes);
  const auto clamp = [&](std::uint32_t& at) {
    at = static_cast<std::uint32_t>(std::clamp<std::size_t>(at, segment.begin, segment.end));
  };
  for (std::uint32_t& at : reading.places.starts) clamp(at);
  for (std::uint32_t& at : reading.places.ends) clamp(at);
  segment.starts = std::move(reading.places.starts);
  segment.ends = std::move(reading.places.ends);
  return sink.take(std::move(segment));
}

// The first reading of the lines that decodes: as they are, then with the
// closing marks after the value left out one by one (the value's own last
// characters may be such marks, and a reading of them is canonical where
// one of code's seldom is). Where the layer begins at a cut inside the
// value, at each of base85's five phases, past the first without the
// short last group a cut's phase makes of the value's end.
template <class Take>
void base85_readings(std::string_view text, const std::vector<Run>& lines,
                     std::string_view expected, bool phases, bool plain, Take take) {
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
  // A value the quote its prefix opened closes holds no such quote of
  // its own where the text goes on past it (a string ends at it): a
  // reading through it is one read out of step, as an escape undone in
  // the value makes one, whose last group took the quote by chance.
  const std::size_t least_cut = closed > 0 && end < text.size() ? closed : 0;
  std::array<std::size_t, 6> cuts{};
  std::size_t count = 0;
  if (closed > 0) cuts[count++] = closed;
  for (std::size_t cut = least_cut; cut <= closers; ++cut) {
    if (closed == 0 || cut != closed) cuts[count++] = cut;
  }
  const LinePlaces places(lines);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t cut = cuts[k];
    const std::string_view value = std::string_view(chars).substr(0, chars.size() - cut);
    std::vector<Base85Bytes> readings = bare_base85_bytes(value, plain);
    for (Base85Bytes& read : readings) {
      if (!take(placed_reading(places, begin, end - cut, 0, std::move(read)))) return;
    }
    if (!readings.empty()) break;
  }
  if (!phases) return;
  for (std::size_t phase = 1; phase < 5; ++phase) {
    if (chars.size() < phase + kBase85Least) break;
    std::string_view value = std::string_view(chars).substr(phase);
    value = value.substr(0, value.size() / 5 * 5);
    for (Base85Bytes& read : bare_base85_bytes(value, plain, false)) {
      if (!take(placed_reading(places, begin, end, phase, std::move(read)))) return;
    }
  }
}

enum class Taken { None, Some, Stop };

// Hands on the readings of a value's lines placed from `from` on. A word
// on the line after a value is tried without first, a value's own short
// last line with: the two are told apart only by which decodes.
// `placed_to`, and `placed_from` where given: where each reading's segment
// ends at the least and begins, so that the readings of one value share
// its place.
Taken take_lines(std::string_view text, std::vector<Run>&& lines, std::string_view expected,
                 bool phases, std::size_t from, Sink& sink, std::size_t placed_to = 0,
                 std::size_t placed_from = npos) {
  // Every reading is of the lines' characters or fewer, and none of fewer
  // than a value's least is read: most runs of code that pass the
  // first-line test are a line of their own that short, told before the
  // characters are put together. The reference judge's row reads them.
  if (!sink.reference()) {
    std::size_t count = 0;
    for (const Run& line : lines) count += line.end - line.begin;
    if (count < kBase85Least) return Taken::None;
  }
  const Run last = lines.back();
  const std::string_view last_line = text.substr(last.begin, last.end - last.begin);
  const bool wrapped = lines.size() > 1;
  const std::vector<Run> without_last(lines.begin(), lines.end() - 1);
  // `to`: where a reading's segment ends in the text, past where its
  // lines do, so that it shares the place of the value's other readings,
  // as a row's segments of one stretch do.
  const auto take = [&](const std::vector<Run>& reading, std::size_t to = 0) {
    Taken taken = Taken::None;
    base85_readings(text, reading, expected, phases, sink.reference(), [&](Base85Reading&& found) {
      found.end = std::max({found.end, to, placed_to});
      if (placed_from != npos) found.begin = placed_from;
      taken = Taken::Some;
      if (!take_reading(sink, std::move(found), from)) {
        taken = Taken::Stop;
        return false;
      }
      return true;
    });
    return taken;
  };
  // A last line that reads as a word is the text's where the value decodes
  // without it.
  const bool word = wrapped && reads_as_word(last_line);
  if (word) {
    if (const Taken taken = take(without_last); taken != Taken::None) return taken;
  }
  Taken taken = take(lines);
  if (taken == Taken::Stop) return taken;
  // The text may go on after a wrapped value on its last line, past a
  // quote that base85's and Z85's alphabets hold none of (`...qp"AB`):
  // ascii85's holds it, and the line read whole may decode as that, so the
  // value is read to the quote as well, placed where the whole line's
  // reading is. A line of its own: a run after a blank on the value's line
  // is the text's.
  const auto own_line = [&] {
    const std::string_view gap =
        text.substr(without_last.back().end, last.begin - without_last.back().end);
    return gap.find_first_of("\n\r") != npos;
  };
  if (const std::size_t quote =
          wrapped && own_line() ? closing_quote(text, without_last, last) : npos;
      quote != npos) {
    std::vector<Run> to_quote = lines;
    if (quote == 0) {
      to_quote.pop_back();
    } else {
      to_quote.back().end = last.begin + quote;
    }
    if (const Taken cut = take(to_quote, last.end); cut != Taken::None) taken = cut;
    if (taken == Taken::Stop) return taken;
  }
  // Or on a short line of its own after it that reads as no word
  // (`Done."8`): where the value with that line decodes to nothing, it is
  // read without it.
  if (taken == Taken::None && wrapped && !word && own_line() &&
      last_line.size() < lines.front().end - lines.front().begin) {
    taken = take(without_last);
  }
  return taken;
}

// How many lines a value's lines stand under: those directly above the
// line `start` begins that end in a run of the alphabet (a line the
// first-line test passed over, a first line a character was added to or
// lost from or cut short, one with a name before it), as far as a key's
// value reaches. However short: what stands before a value's first line
// on its line (a JSON body's members before the string that holds it)
// makes it only the longer. 0 where `start` begins no line.
std::size_t lines_above(std::string_view text, std::size_t start) {
  constexpr std::size_t kMostLines = 64;
  std::size_t count = 0;
  std::size_t at = start;
  while (count < kMostLines && at > 0 && text[at - 1] == '\n') {
    std::size_t end = at - 1;
    if (end > 0 && text[end - 1] == '\r') --end;
    if (end == 0 || !in(kPrintable, text[end - 1])) break;
    ++count;
    at = end;
    while (at > 0 && text[at - 1] != '\n') --at;
  }
  return count;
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
  const std::size_t width = stop - start;
  // A wrapped value's first line as wide as its second begins with the
  // value: a name before it would make it the wider.
  if (whole.size() > 1 && whole[1].end - whole[1].begin == width) {
    starts = ValueStarts{{0}, 1};
  }
  std::array<std::vector<Run>, std::tuple_size_v<decltype(starts.at)>> lines_of;
  for (std::size_t s = 0; s < starts.count; ++s) {
    const std::size_t from = start + starts.at[s];
    if (stop - from < kBase85Run) continue;
    lines_of[s] = starts.at[s] == 0 ? whole : lines_at(from);
    end = std::max(end, lines_of[s].back().end);
  }
  // A wrapped value's line of another width than the others (a character
  // added to it or lost from it, a name before its first that the places
  // above do not read) puts the value out of step past its change however
  // it is read from there, and so does a first line the first-line test
  // passed over, which leaves the value to be read from its second. So
  // its lines after such a line are read in their own step too: where
  // each begins had every line above it been as wide as they are, which
  // a text and a string that puts more before the first line share. As
  // far as any key's value reaches: a long value is read once more only
  // that far.
  const auto within_reach = [](std::vector<Run> lines) {
    constexpr std::size_t kInStepReach = std::size_t{64} << 10;
    std::size_t kept = 0;
    for (std::size_t chars = 0; kept < lines.size() && chars < kInStepReach; ++kept) {
      chars += lines[kept].end - lines[kept].begin;
    }
    lines.resize(kept);
    return lines;
  };
  const std::size_t above = lines_above(text, start);
  std::vector<Run> after;
  if (whole.size() > 2) {
    after = within_reach(std::vector<Run>(whole.begin() + 1, whole.end()));
  } else if (whole.size() == 2 && whole[1].end - whole[1].begin < width) {
    after = within_reach(lines_from(text, whole[1], kPrintable, kBreaksOnly, kBase85Run, fits));
    if (after.size() < 2) after.clear();
  }
  if (!after.empty()) end = std::max(end, after.back().end);
  // Every reading of the value shares its place: from past a name's
  // assignment to the end of the furthest lines read.
  const std::size_t placed_to = end;
  std::array<std::size_t, std::tuple_size_v<decltype(starts.at)>> handed{};
  std::size_t handed_count = 0;
  for (std::size_t s = 0; s < starts.count; ++s) {
    if (lines_of[s].empty()) continue;
    const std::size_t offset = starts.at[s];
    const std::size_t from = start + offset;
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
    const std::string expected = closers_of(text.substr(start, offset));
    const Taken taken = take_lines(text, std::move(lines_of[s]), expected,
                                   sink.cut_start() && from == 0, placed_from, sink, placed_to);
    if (taken == Taken::Stop) return std::nullopt;
    if (taken == Taken::Some) handed[handed_count++] = offset;
  }
  bool in_step_read = false;
  const auto in_step = [&](std::vector<Run> lines, std::size_t lines_before) {
    const std::size_t line = lines.front().end - lines.front().begin;
    lines.front().begin += (5 - lines_before * line % 5) % 5;
    const std::size_t from = start + starts.assigned;
    const Taken taken = take_lines(text, std::move(lines), "", false, from, sink, placed_to, from);
    if (taken == Taken::Some) in_step_read = true;
    return taken != Taken::Stop;
  };
  if (whole.size() > 1 && above * width % 5 != 0 && !in_step(within_reach(whole), above)) {
    return std::nullopt;
  }
  if (!after.empty() && !in_step(std::move(after), above + 1)) return std::nullopt;
  if (in_step_read) return end;
  if (handed_count > 0) return end;
  // A value between quotes further into the run, as in a JSON object
  // written without spaces or an attribute's value ("data-key=\""): base85
  // and Z85 hold no quote, so each stretch between two is read as a value
  // of its own; and so is the stretch before the run's first quote, where
  // the string it closes opened before the run, or its quote stands
  // unmatched, and the text goes on after it (`<value>"8`).
  for (std::size_t q = start; q < stop;) {
    std::size_t quote = q;
    while (quote < stop && text[quote] != '"' && text[quote] != '\'') ++quote;
    const std::size_t from = q;
    q = quote + 1;
    if ((from == start && quote == stop) || quote - from < kBase85Least) continue;
    // A string may hold a name and its '=' before its value (an
    // environment's entry): read from past those too, first.
    const std::size_t named = value_starts(text.substr(from, quote - from)).assigned;
    for (std::size_t k = named > 0 ? 0 : 1; k < 2; ++k) {
      const std::size_t value = k == 0 ? from + named : from;
      std::vector<Run> lines =
          quote == stop ? lines_at(value) : std::vector<Run>{Run{value, quote}};
      end = std::max(end, lines.back().end);
      if (take_lines(text, std::move(lines), "", false, 0, sink) == Taken::Stop) {
        return std::nullopt;
      }
    }
  }
  return end;
}

// A JSON body or a line of code with no blank in it is one run, whose
// other members' names, numbers and marks decide the first-line test of
// the whole: each quoted fragment of it as long as a value is tested as a
// run of its own (Z85's and base85's alphabets hold no '"'; a string holds
// no line break, so its value is one line), and one that passes is read
// as a value, so that a value's reading does not hang on what stands
// beside its string. False once the row is to stop.
bool take_quoted_fragments(std::string_view text, std::size_t start, std::size_t stop, bool plain,
                           Sink& sink) {
  // A fragment of the least a value is read from and the quotes around it.
  if (stop - start < kBase85Least + 2) return true;
  std::size_t from = text.substr(0, stop).find('"', start);
  while (from != std::string_view::npos && from < stop) {
    const std::size_t begin = from + 1;
    std::size_t end = text.substr(0, stop).find('"', begin);
    if (end == std::string_view::npos) end = stop;
    // A member's value or an array's item: after ':', ',' or '['.
    const char before = from > start ? text[from - 1] : '\0';
    if (end - begin >= kBase85Least && end - begin < stop - start &&
        (before == ':' || before == ',' || before == '[')) {
      const std::string_view fragment = text.substr(begin, end - begin);
      if (base85_line(fragment, plain) || begins_as_key(fragment, plain)) {
        const auto read = take_bare_base85(text, begin, end, sink);
        if (!read) return false;
        end = std::max(end, *read);
      }
    }
    if (end >= stop) break;
    from = end;
  }
  return true;
}

void find_base85(std::string_view text, const LayerIndex& index, Sink& sink) {
  // The reference judge's row counts each run's classes and puts each
  // form's bytes together whatever the value holds.
  const bool plain = sink.reference();
  // The row only goes forward, so the long runs are stepped through here,
  // in registers, rather than asked of a cursor at each place.
  const AlphabetRun* const runs = index.runs(RunAlphabet::Printable).data();
  const std::size_t run_count = index.runs(RunAlphabet::Printable).size();
  std::size_t at_run = 0;  // the first run that may reach past `pos` by a long run's length
  MarkCursor patches(index, Mark::GitPatch);
  MarkCursor delimited(index, Mark::Ascii85);
  // A run inside one of URL-safe base64's alphabet holds no marks but "-",
  // "_" and "=", too few kinds for the first-line test: a name of code,
  // most of the runs this row is given, is rejected without a byte read.
  // Asked in order of place; headers hold many more such runs than this
  // row is given, each stepped over here.
  const AlphabetRun* const url_runs = index.runs(RunAlphabet::Url).data();
  const std::size_t url_count = index.runs(RunAlphabet::Url).size();
  std::size_t at_url = 0;
  const auto inside_url_run = [&](std::size_t begin, std::size_t end) {
    while (at_url < url_count && url_runs[at_url].end < end) ++at_url;
    return at_url < url_count && url_runs[at_url].begin <= begin;
  };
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
      while (at_run < run_count && runs[at_run].end < pos + kBase85Run) ++at_run;
      next_run = at_run < run_count
                     ? AlphabetRun{std::max(runs[at_run].begin, pos), runs[at_run].end}
                     : AlphabetRun{npos, npos};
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
    const auto text_run = [&] { return std::string_view(text.data() + start, run_stop - start); };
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
    } else if (start != npos &&
               (inside_url_run(start, run_stop) || !base85_line(text_run(), plain))) {
      // A first line leaves the kinds of its marks to chance as a value's
      // other lines do, and one that holds mostly a fixed armor line's
      // encoding may hold fewer than the line test asks: it still begins
      // the value where the line after it, as long, passes.
      // The line after, as long, all printable and holding a digit as one
      // that passes does, is the index's next run, and not inside one of
      // URL-safe base64's: where that is of another width or inside one,
      // the bytes around this run are not read.
      pos = run_stop;
      const AlphabetRun after = at_run + 1 < run_count ? runs[at_run + 1] : AlphabetRun{npos, npos};
      const bool follows = after.begin != npos && after.end - after.begin == run_stop - start &&
                           !inside_url_run(after.begin, after.end) &&
                           base85_value_follows(text, start, run_stop, plain);
      // A run whose value begins as a key's encoding does is read as one.
      if (follows || begins_as_key(text_run(), plain)) {
        const auto end = take_bare_base85(text, start, run_stop, sink);
        if (!end) return;
        pos = *end;
      } else if (!take_quoted_fragments(text, start, run_stop, plain, sink)) {
        return;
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

}  // namespace
}  // namespace radix

const Decoder& base85_decoder() {
  static constexpr Decoder kRow{"base85", false, radix::find_base85};
  return kRow;
}

bool base85_first_line(std::string_view run, bool plain) { return radix::base85_line(run, plain); }

bool base85_begins_as_key(std::string_view run, bool plain) {
  return radix::begins_as_key(run, plain);
}

}  // namespace qx::types::decoders
