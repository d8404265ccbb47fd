#include "mcp-types/key_check/decoders/base64.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "mcp-types/key_check/decoders/escaped_breaks.hpp"
#include "mcp-types/key_check/key_shapes.hpp"

namespace qx::types::decoders {

// Sources compile in batches: the row's helpers keep to a namespace of
// their own, away from the other decoders' files and the scan's.
namespace base64 {
namespace {

using key_shapes::at;
using key_shapes::is_base64;

// A line of encoded text: a fragment of a body's line at least. Line
// numbers, timestamps, markup and a string's escapes between a key's lines
// are shorter.
constexpr std::size_t kLeastLine = 16;

// A token of base64: its characters (a JSON string's escaped slash read as
// one), and padding that ends it.
struct Token64 {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t length = 0;
  bool padded = false;
  // Where its characters end before any padding, and how many they are:
  // the token read again with another count before it differs only in
  // its padding.
  std::size_t chars_end = 0;
  std::size_t chars = 0;
};

// `before`: how many characters the stretch holds before the token, which
// padding completes to a multiple of four with the token's own.
// Whether each byte is of base64's alphabet, looked up: a stretch's lines
// are read a character at a time more than once.
constexpr std::array<bool, 256> kInAlphabet = [] {
  std::array<bool, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  t['+'] = true;
  t['/'] = true;
  return t;
}();

// Where the run of the alphabet from `from` ends: 16 bytes a compare, as
// a class file's names and a value's lines are longer than a few. The plain
// road (`plain`) looks each byte up.
std::size_t alphabet_end(const unsigned char* bytes, std::size_t from, std::size_t n, bool plain) {
  std::size_t e = from;
#if defined(__SSE2__)
  if (!plain) {
    // Signed compares: a byte above 0x7F is below every bound and is none.
    const __m128i case_bit = _mm_set1_epi8(0x20);
    for (; e + 16 <= n; e += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + e));
      const __m128i lower = _mm_or_si128(v, case_bit);
      const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                           _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), lower));
      const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                          _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v));
      const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
      const auto in =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), sign)));
      if (in != 0xffffu) return e + static_cast<std::size_t>(__builtin_ctz(~in));
    }
  }
#endif
  while (e < n && kInAlphabet[bytes[e]]) ++e;
  return e;
}

Token64 token64_at(std::string_view text, std::size_t i, std::size_t before, bool plain) {
  Token64 token{i, i, 0, false};
  const std::size_t n = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (token.end < n) {
    // The characters of the alphabet up to the next other byte, in one run.
    const std::size_t e = alphabet_end(bytes, token.end, n, plain);
    token.length += e - token.end;
    token.end = e;
    if (e < n && bytes[e] == '\\' && at(text, e + 1) == '/') {
      token.end += 2;
      ++token.length;
      continue;
    }
    break;
  }
  token.chars_end = token.end;
  token.chars = token.length;
  while (token.end < n && text[token.end] == '=' && (before + token.length) % 4 != 0) {
    ++token.end;
    ++token.length;
    token.padded = true;
  }
  return token;
}

// The padding after a token's characters that completes the stretch's
// count, `before` of them before the token, to a multiple of four.
Token64 repadded(std::string_view text, Token64 token, std::size_t before) {
  token.end = token.chars_end;
  token.length = token.chars;
  token.padded = false;
  while (token.end < text.size() && text[token.end] == '=' && (before + token.length) % 4 != 0) {
    ++token.end;
    ++token.length;
    token.padded = true;
  }
  return token;
}

// Whether the byte at `i` is a letter of a string's escape of a control
// character (control_escape_letters), which is no base64.
bool is_escape_letter(std::string_view text, std::size_t i) {
  for (std::size_t k = 1; k <= 5 && k <= i; ++k) {
    if (text[i - k] == '\\') return control_escape_letters(text, i - k) >= k;
  }
  return false;
}

bool is_line_break_at(std::string_view text, std::size_t i) {
  const char c = text[i];
  return c == '\n' || c == '\r' || escaped_break_at(text, i) != 0;
}

// What lies between two lines of encoded text, `from` to `to`: a line break
// and a gutter, or white space alone.
bool joins_lines(std::string_view text, std::size_t from, std::size_t to) {
  if (to - from > kEncodedGap) return false;
  bool breaks = false;
  bool blank = true;
  for (std::size_t i = from; i < to; ++i) {
    breaks = breaks || is_line_break_at(text, i);
    // A string's escaped tab is the blank it stands for.
    if (const std::size_t tab = escaped_tab_at(text, i); tab != 0) {
      i += tab - 1;
      continue;
    }
    blank = blank && (text[i] == ' ' || text[i] == '\t');
  }
  return breaks || blank;
}

// The next long token after `from`, within a gap that joins lines; short
// tokens in the gap are its gutter (line numbers).
std::optional<Token64> next_line_token(std::string_view text, std::size_t from, std::size_t before,
                                       bool plain) {
  std::size_t i = from;
  const std::size_t limit = std::min(text.size(), from + kEncodedGap + 1);
  while (i < limit) {
    const char c = text[i];
    if (is_base64(static_cast<unsigned char>(c)) && !is_escape_letter(text, i)) {
      const Token64 token = token64_at(text, i, before, plain);
      if (token.length >= kLeastLine) {
        if (!joins_lines(text, from, i)) return std::nullopt;
        return token;
      }
      i = token.end;
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

// A stretch of base64 lines and the characters a decoder reads of it.
struct Stretch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string chars;
  // Where one line has a short line after it, the one line alone is a
  // reading too (its characters, up to where it ends): with no second
  // line of its width, nothing tells the short line for the stretch's end
  // rather than a word after it.
  std::size_t alone_chars = 0;
  std::size_t alone_end = 0;
  // Where a line is joined after a word (a log line's head, "data:"), the
  // lines from the first such on are a reading too (their characters and
  // first place): the line before may be some other value's, whose
  // characters would put the value out of step.
  std::size_t restart_chars = 0;
  std::size_t restart_begin = 0;
};

// Whether what lies between two lines, `from` to `to`, holds a word: a
// token of base64's letters that is no line number.
bool gap_holds_word(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    const char c = text[i];
    if (!is_base64(static_cast<unsigned char>(c)) || is_escape_letter(text, i)) continue;
    if (c < '0' || c > '9') return true;
  }
  return false;
}

void append_token(std::string& chars, std::string_view text, const Token64& token,
                  bool drop_plus) {
  std::size_t i = token.begin;
  // A patch's '+' before a line of 64 or 76 characters is no base64.
  if (drop_plus && text[i] == '+' && token.length % 4 == 1) ++i;
  // The characters up to each escaped slash's backslash, in one copy.
  while (i < token.end) {
    const std::size_t slash = text.substr(0, token.end).find('\\', i);
    const std::size_t stop = slash == std::string_view::npos ? token.end : slash;
    chars.append(text.data() + i, stop - i);
    i = stop + (stop < token.end ? 1 : 0);
  }
}

// The base64 lines around the long run at `run`, not below `floor`. The
// plain road (`plain`) reads a line again from its start where the count
// before it changes its padding, a byte at a time; the other pads the
// characters read once.
Stretch stretch_around(std::string_view text, const Token64& run, std::size_t floor, bool plain) {
  const auto again = [&](const Token64& token, std::size_t before) {
    return plain ? token64_at(text, token.begin, before, true) : repadded(text, token, before);
  };
  std::vector<Token64> lines{run};
  // Back over the lines before it while what lies between joins lines.
  while (true) {
    const std::size_t head = lines.front().begin;
    std::size_t i = head;
    const std::size_t lowest = std::max(floor, head > kEncodedGap ? head - kEncodedGap : 0);
    std::optional<Token64> before;
    while (i > lowest) {
      if (!kInAlphabet[static_cast<unsigned char>(text[i - 1])]) {
        --i;
        continue;
      }
      std::size_t b = i;
      while (b > lowest && kInAlphabet[static_cast<unsigned char>(text[b - 1])]) --b;
      const std::size_t start = std::min(i, past_control_escape(text, b));
      if (i - start >= kLeastLine && b > lowest) {
        const Token64 token = token64_at(text, start, 0, plain);
        // A line before is a full one: a width base64 comes in, or the
        // width of the lines after it.
        // Or a narrow line, which is a place of its own the stretch would
        // be read from, whether or not a block of the walk's fell in it.
        const bool full = token.length % 4 == 0 || token.length == lines.front().length ||
                          (i - start < kLeastEncoded && narrow_line_at(text, start));
        if (token.end == i && !token.padded && full && joins_lines(text, token.end, head)) {
          before = token;
        }
        break;
      }
      i = b;
    }
    if (!before) break;
    lines.insert(lines.begin(), *before);
  }
  std::size_t count = 0;
  for (const Token64& line : lines) count += line.length;
  // The run's padding was read as its own; it completes the stretch's.
  if (!lines.back().padded) {
    lines.back() = again(lines.back(), count - lines.back().length);
    count = 0;
    for (const Token64& line : lines) count += line.length;
  }
  // On over the lines after it, to a padded line or the short last line.
  // A narrow line goes on only to a line the reading back from that line
  // joins it to, so that a stretch is the same whichever of its lines it
  // is read from.
  while (!lines.back().padded) {
    const auto next = next_line_token(text, lines.back().end, count, plain);
    if (!next) break;
    const Token64& last = lines.back();
    if (last.length < kLeastEncoded && last.length % 4 != 0 && last.length != next->length &&
        !narrow_line_at(text, last.begin)) {
      break;
    }
    lines.push_back(*next);
    count += next->length;
  }
  std::size_t end = lines.back().end;
  std::size_t restart = 0;
  for (std::size_t k = 1; k < lines.size() && restart == 0; ++k) {
    if (gap_holds_word(text, lines[k - 1].end, lines[k].begin)) restart = k;
  }
  std::size_t restart_count = 0;
  for (std::size_t k = restart; restart != 0 && k < lines.size(); ++k) {
    restart_count += lines[k].length;
  }
  // A short last line follows lines of one width, the last of them full,
  // or one line alone, which is read both with it and without it; a word
  // after a stretch's end is the text's.
  const bool alone = lines.size() == 1;
  const bool full_width =
      alone || lines.back().length == lines[lines.size() - 2].length;
  if (!lines.back().padded && full_width) {
    // The last line, shorter than a run: the first token on the next line.
    std::size_t i = end;
    bool broke = false;
    const std::size_t limit = std::min(text.size(), end + kEncodedGap);
    // A last line may be its padding alone.
    const auto line_char = [&](std::size_t k) {
      return is_base64(static_cast<unsigned char>(text[k])) || text[k] == '=';
    };
    while (i < limit && (!line_char(i) || is_escape_letter(text, i))) {
      broke = broke || is_line_break_at(text, i);
      ++i;
    }
    while (broke && i < limit && line_char(i)) {
      Token64 token = token64_at(text, i, count, plain);
      // Its padding may complete the reading from the restart instead.
      if (restart != 0 && !token.padded) {
        const Token64 from_restart = again(token, restart_count);
        if (from_restart.padded) token = from_restart;
      }
      // Line numbers stand before the line they number.
      const bool number = token.end > token.begin &&
                          std::all_of(text.begin() + static_cast<std::ptrdiff_t>(token.begin),
                                      text.begin() + static_cast<std::ptrdiff_t>(token.end),
                                      [](char c) { return c >= '0' && c <= '9'; });
      std::size_t after = token.end;
      while (after < limit && (text[after] == ' ' || text[after] == '\t')) ++after;
      if (number && after < limit && line_char(after) &&
          !is_line_break_at(text, token.end)) {
        i = after;
        continue;
      }
      // Base64 comes in fours: a word that leaves the count uneven, or
      // that prose goes on after, is the text's. Its line's gutter may
      // hold what the line before holds after the value's characters ("$"
      // where `cat -A` shows each line's end, a list's ','), and a line
      // break or a string's quote after it.
      const auto gutter_ends_line = [&](std::size_t k) {
        constexpr std::size_t kLongestGutter = 8;
        const std::size_t from = lines.back().end;
        std::size_t to = from;
        while (to < text.size() && to - from < kLongestGutter && !is_line_break_at(text, to)) ++to;
        if (to == from || to >= text.size() || !is_line_break_at(text, to)) return false;
        const std::string_view gutter = text.substr(from, to - from);
        if (text.substr(k, gutter.size()) != gutter) return false;
        const char past = at(text, k + gutter.size());
        return past == '\0' || past == '"' || past == '\'' ||
               is_line_break_at(text, k + gutter.size());
      };
      const char after_token = at(text, token.end);
      const bool line_ends = after_token == '\0' || after_token == '"' || after_token == '\'' ||
                             is_line_break_at(text, token.end) || gutter_ends_line(token.end);
      const bool fours = (count + token.length) % 4 == 0 ||
                         (restart != 0 && (restart_count + token.length) % 4 == 0);
      if (token.padded || (fours && line_ends)) {
        lines.push_back(token);
        end = token.end;
      }
      break;
    }
  }
  // A patch adds every line of a value with a '+' before it; lines of a
  // width of four and one (61, 65) of which a few begin with '+' are the
  // value's own.
  std::size_t plus_lines = 0;
  for (const Token64& line : lines) plus_lines += text[line.begin] == '+';
  if (plus_lines != lines.size()) plus_lines = 0;
  Stretch stretch{lines.front().begin, end, {}};
  for (const Token64& line : lines) {
    if (restart != 0 && &line == &lines[restart]) {
      stretch.restart_chars = stretch.chars.size();
      stretch.restart_begin = line.begin;
    }
    if (alone && lines.size() == 2 && &line == &lines.back()) {
      stretch.alone_chars = stretch.chars.size();
      stretch.alone_end = lines.front().end;
    }
    append_token(stretch.chars, text, line, plus_lines >= 2);
  }
  return stretch;
}

bool is_base64_block(std::string_view text, std::size_t at) {
  for (std::size_t i = at; i < at + 16; ++i) {
    if (!is_base64(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

constexpr std::size_t kNoLine = std::string_view::npos;

// Where the line before the run at `block` begins, where that line is a
// narrow one (narrow_line_at) the run's line follows; else kNoLine.
std::size_t narrow_line_before(std::string_view text, std::size_t block) {
  const auto b64 = [&](std::size_t i) {
    return key_shapes::is_base64(static_cast<unsigned char>(text[i]));
  };
  std::size_t b = block;
  while (b > 0 && block - b < kLeastEncoded && b64(b - 1)) --b;
  if (block - b >= kLeastEncoded) return kNoLine;
  // Back over the blanks before the line and the line break before them,
  // raw or escaped (whose letters the run took for its own).
  std::size_t k = b;
  if (k > 0 && text[k - 1] == '\\' && escaped_break_at(text, k - 1) != 0) {
    --k;
  } else {
    while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
    if (k > 0 && text[k - 1] == '\n') {
      --k;
    } else if (const std::size_t escaped = escaped_break_before(text, k); escaped != kNoLine) {
      k = escaped;
    } else {
      return kNoLine;
    }
  }
  if (k > 0 && text[k - 1] == '\r') {
    --k;
  } else if (const std::size_t escaped = escaped_break_before(text, k);
             escaped != kNoLine && escaped_return_at(text, escaped)) {
    k = escaped;
  }
  std::size_t start = k;
  while (start > 0 && k - start < kLeastEncoded && b64(start - 1)) --start;
  // narrow_line_at tells whether the line is a narrow one this one follows.
  if (k - start < 16 || k - start >= kLeastEncoded) return kNoLine;
  return narrow_line_at(text, start) ? start : kNoLine;
}

// Where a narrow stretch a block at `at` stands in is read from: the block
// where its line is narrow, or the line before it where this one is the
// stretch's last; kNoLine where neither.
std::size_t narrow_stretch_at(std::string_view text, std::size_t at) {
  return narrow_line_at(text, at) ? at : narrow_line_before(text, at);
}

void find_base64(std::string_view text, const LayerIndex&, Sink& sink) {
  // The scan's walk of the layer found its runs already; a row read alone
  // finds them as that walk does, so that it hands on what the scan's
  // reading would.
  std::vector<std::size_t> own;
  const std::vector<std::size_t>* runs = sink.base64_runs();
  if (runs == nullptr) {
    own = base64_runs(text);
    runs = &own;
  }
  std::size_t floor = 0;
  for (const std::size_t hint : *runs) {
    if (hint < floor) continue;
    std::size_t b = hint;
    while (b > floor && kInAlphabet[static_cast<unsigned char>(text[b - 1])]) --b;
    // A place is where a run of kLeastEncoded stands or a narrow line does,
    // whatever told of it: a walk that reads blocks of 16 hands on shorter
    // runs that happen to fill two, and a run joined to the next by blanks
    // alone is neither.
    const std::size_t run_reach = std::min(text.size(), b + kLeastEncoded);
    if (alphabet_end(reinterpret_cast<const unsigned char*>(text.data()), b, run_reach,
                     sink.reference()) < b + kLeastEncoded) {
      // The last line of a narrow stretch stands for the stretch, which is
      // read from its first narrow line.
      const std::size_t from = narrow_stretch_at(text, b);
      if (from == kNoLine || from < floor) continue;
      b = from;
    }
    // A run right after a string's escape ("\nMIIE") begins past its letter.
    b = std::min(text.size(), past_control_escape(text, b));
    const Token64 run = token64_at(text, b, 0, sink.reference());
    if (run.length < kLeastLine) continue;
    Stretch stretch = stretch_around(text, run, floor, sink.reference());
    // Lines narrower than a run are a stretch as long as one together.
    if (run.length < kLeastEncoded && stretch.chars.size() < kLeastEncoded) continue;
    floor = std::max(stretch.end, run.end);
    // A stretch the layer's cut begins in is read at each of base64's four
    // phases, since nobody knows how many of its characters went before.
    const std::size_t phases = sink.cut_start() && stretch.begin == 0 ? 4 : 1;
    // The readings: the whole stretch, its one line without the short
    // line after it, and its lines from a restart on.
    struct Reading {
      std::string_view chars;
      std::size_t begin;
      std::size_t end;
    };
    std::array<Reading, 3> readings{};
    std::size_t count = 0;
    readings[count++] = {stretch.chars, stretch.begin, stretch.end};
    if (stretch.alone_end != 0) {
      readings[count++] = {std::string_view(stretch.chars).substr(0, stretch.alone_chars),
                           stretch.begin, stretch.alone_end};
    }
    if (stretch.restart_begin != 0) {
      readings[count++] = {std::string_view(stretch.chars).substr(stretch.restart_chars),
                           stretch.restart_begin, stretch.end};
    }
    for (const Reading& reading : std::span(readings).first(count)) {
      for (std::size_t phase = 0; phase < (reading.begin == 0 ? phases : 1); ++phase) {
        Segment segment;
        segment.bytes = decoded_base64(reading.chars.substr(phase));
        if (segment.bytes.size() < kLeastEncoded / 4 * 3) continue;
        segment.begin = reading.begin;
        segment.end = reading.end;
        // Past the first phase the stretch's first bytes are no stream's or
        // key's start.
        segment.object_start = phase == 0;
        if (!sink.take(std::move(segment))) return;
      }
    }
  }
}

constexpr Decoder kBase64{"base64", false, find_base64};

}  // namespace
}  // namespace base64

namespace {

// Each byte's value in base64, -1 for one passed over, -2 for padding.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int c = 'A'; c <= 'Z'; ++c)
    t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c)
    t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c)
    t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0' + 52);
  t['+'] = 62;
  t['/'] = 63;
  t['='] = -2;
  return t;
}();

}  // namespace

std::string decoded_base64(std::string_view text) {
  std::string out;
  out.resize(text.size() / 4 * 3 + 3);
  std::size_t n = 0;
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t i = 0;
  // Four characters of the alphabet at a time, as lines of it mostly are,
  // then one by one where a line ends or a character is passed over.
  while (i < text.size()) {
    if (i + 4 <= text.size()) {
      const int a = kBase64Values[static_cast<unsigned char>(text[i])];
      const int b = kBase64Values[static_cast<unsigned char>(text[i + 1])];
      const int c = kBase64Values[static_cast<unsigned char>(text[i + 2])];
      const int d = kBase64Values[static_cast<unsigned char>(text[i + 3])];
      if ((a | b | c | d) >= 0) {
        bits = (bits << 24) | static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        // Four characters are three bytes whatever was held before them,
        // which stays held (fewer than 8 bits) below them.
        out[n] = static_cast<char>((bits >> (held + 16)) & 0xff);
        out[n + 1] = static_cast<char>((bits >> (held + 8)) & 0xff);
        out[n + 2] = static_cast<char>((bits >> held) & 0xff);
        n += 3;
        i += 4;
        continue;
      }
    }
    const int v = kBase64Values[static_cast<unsigned char>(text[i++])];
    if (v == -2) break;
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[n++] = static_cast<char>((bits >> held) & 0xff);
    }
  }
  out.resize(n);
  return out;
}

const Decoder& base64_decoder() { return base64::kBase64; }

bool narrow_line_at(std::string_view text, std::size_t block) {
  const auto b64 = [&](std::size_t i) {
    return key_shapes::is_base64(static_cast<unsigned char>(text[i]));
  };
  const std::size_t n = text.size();
  std::size_t b = block;
  while (b > 0 && block - b < kLeastEncoded && b64(b - 1)) --b;
  std::size_t e = std::min(n, block + 16);
  while (e < n && e - b < kLeastEncoded && b64(e)) ++e;
  // A run as long is a place of its own.
  if (e - b >= kLeastEncoded) return false;
  // A line break after it, a string's escaped one too, and a line as long
  // as a block after that: two lines of a value, where code's lines of
  // names seldom are so.
  std::size_t k = e;
  if (k < n && text[k] == '\r') ++k;
  if (escaped_return_at(text, k)) k += escaped_break_at(text, k);
  if (k < n && text[k] == '\n') {
    ++k;
  } else if (escaped_break_at(text, k) != 0 && !escaped_return_at(text, k)) {
    k += escaped_break_at(text, k);
  } else {
    return false;
  }
  while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
  std::size_t r = k;
  while (r < n && r - k < 16 && b64(r)) ++r;
  return r - k >= 16;
}

std::vector<std::size_t> narrow_line_places(std::string_view text,
                                            const std::vector<std::size_t>& runs,
                                            const std::vector<std::size_t>& blocks) {
  using base64::kNoLine;
  std::vector<std::size_t> narrow;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Only a block of the run's own is the run's: a narrow line right before
  // a run's line begins a reading of its own, which the run's does not
  // join back to where the line is no full one.
  const auto in_run_of = [&](std::size_t block, std::size_t run) {
    const std::size_t from = std::min(block, run);
    const std::size_t to = std::min(text.size(), std::max(block, run) + 1);
    return base64::alphabet_end(bytes, from, to, false) == to;
  };
  std::size_t next_run = 0;
  for (const std::size_t at : blocks) {
    while (next_run < runs.size() && runs[next_run] + kLeastEncoded < at) ++next_run;
    bool runs_own = false;
    for (std::size_t r = next_run; r < runs.size() && runs[r] <= at + kLeastEncoded; ++r) {
      if (in_run_of(at, runs[r])) {
        runs_own = true;
        break;
      }
    }
    if (runs_own) continue;
    // The last line of a narrow stretch stands for the line before it,
    // though no block of 16 fell in that one.
    const std::size_t from = base64::narrow_stretch_at(text, at);
    if (from != kNoLine && (narrow.empty() || narrow.back() < from)) narrow.push_back(from);
  }
  return narrow;
}

std::vector<std::size_t> base64_runs(std::string_view layer) {
  // One place for every 32 bytes of a run at most, as the scan keeps them:
  // the row reads a run once, from its start, whichever place it is asked
  // at.
  std::vector<std::size_t> runs;
  const auto found = [&](std::size_t at) {
    if (runs.empty() || runs.back() + 16 < at) runs.push_back(at);
  };
  const std::size_t n = layer.size();
  std::size_t i = 0;
  bool full_before = false;
  for (; i + 17 <= n; i += 16) {
    const bool full = base64::is_base64_block(layer, i);
    // A block alone is a place too where it stands in a line narrower
    // than a run, as the scan's walk hands it on.
    if (full && (full_before || narrow_line_at(layer, i))) found(i);
    full_before = full;
  }
  std::size_t run = 0;
  while (run < i && key_shapes::is_base64(static_cast<unsigned char>(layer[i - run - 1]))) ++run;
  for (; i < n; ++i) {
    if (key_shapes::is_base64(static_cast<unsigned char>(layer[i]))) {
      if (++run == kLeastEncoded) found(i);
    } else {
      run = 0;
    }
  }
  return runs;
}

}  // namespace qx::types::decoders
