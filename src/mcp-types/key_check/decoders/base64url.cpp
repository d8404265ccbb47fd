#include "mcp-types/key_check/decoders/base64url.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/key_check/decoders/escaped_breaks.hpp"
#include "mcp-types/key_check/decoders/layer_index.hpp"
#include "mcp-types/key_check/decoders/radix_values.hpp"

namespace qx::types::decoders {

// Sources compile in batches: the row's helpers keep to a namespace of
// their own, away from the other decoders' files.
namespace radix {
namespace {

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

// Whether `chars` begin as a key's encoding does and are as long as it
// says: a DER structure whose header counts the bytes they decode to, a
// PEM file's dashes or an OpenSSH body's name. A key's value holds these
// whatever cases chance gave the rest of it (an Ed25519 key's header
// "MC4CAQAwBQYDK2VwBCIEI" holds two small letters in 21, and some of its
// values in 5,000 fewer than an eighth in all), where a name of code
// seldom decodes to them. `whole`: the chars are the value's, else its
// first line's, which a longer structure goes on past.
bool url_key_start(std::string_view chars, bool whole = true) {
  constexpr std::size_t kHead = 12;  // nine bytes
  // A DER structure's 0x30, "-----" and "openssh-" begin with these.
  if (chars.size() < (whole ? kUrlLeast : kUrlRun) ||
      (chars[0] != 'M' && chars[0] != 'L' && chars[0] != 'b')) {
    return false;
  }
  std::array<unsigned char, kHead / 4 * 3> head{};
  for (std::size_t k = 0; k < kHead; k += 4) {
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int v = url_value(chars[k + j]);
      if (v < 0) return false;
      bits = bits << 6 | static_cast<std::uint32_t>(v);
    }
    for (std::size_t j = 0; j < 3; ++j) head[k / 4 * 3 + j] = (bits >> (16 - 8 * j)) & 0xff;
  }
  const auto said =
      key_head(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  if (!said) return false;
  if (said->text) return true;
  const std::size_t total = said->der_total;
  const std::size_t unpadded = std::min(chars.size(), chars.find('='));
  const std::size_t decoded = unpadded * 3 / 4;
  return whole ? decoded >= total && decoded - total < 3 : decoded <= total + 2;
}

// Whether a run holds a capital and a small letter both: what url_line
// asks of any run at the least, told without counting. Nearly every run
// of code is a name in one case (snake_case, a macro's capitals), and
// comparing 16 bytes at a time for the two cases costs half of what
// counting them does; only the few runs with both are counted.
bool holds_both_cases(std::string_view run) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (run.size() >= 16) {
    const auto in_range = [](__m128i v, char low, char span) {
      return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(low)), _mm_set1_epi8(span)),
                            _mm_setzero_si128());
    };
    // The first 16 bytes and the last, which are all of a name's run of
    // 32 or fewer, then the 16s between: bytes read twice have the same
    // case at either reading.
    const auto load = [&](std::size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data() + at));
    };
    const __m128i first = load(0);
    const __m128i last = load(run.size() - 16);
    __m128i upper = _mm_or_si128(in_range(first, 'A', 25), in_range(last, 'A', 25));
    __m128i lower = _mm_or_si128(in_range(first, 'a', 25), in_range(last, 'a', 25));
    for (i = 16; i + 16 < run.size(); i += 16) {
      const __m128i v = load(i);
      upper = _mm_or_si128(upper, in_range(v, 'A', 25));
      lower = _mm_or_si128(lower, in_range(v, 'a', 25));
    }
    return _mm_movemask_epi8(upper) != 0 && _mm_movemask_epi8(lower) != 0;
  }
#endif
  bool upper = false;
  bool lower = false;
  for (; i < run.size(); ++i) {
    upper = upper || is_upper(run[i]);
    lower = lower || is_lower(run[i]);
  }
  return upper && lower;
}

// The first-line test as the row asks it of every run: one that begins as
// a key's encoding does is read whatever its cases; another without both
// cases has fewer than an eighth of one (none), unless it is empty, which
// an index's run never is. The plain road (the reference judge's) counts
// every run.
bool first_url_line(std::string_view run, bool plain) {
  const auto key_start = [&] {
    // A name's "=" stands within a name's length of the run's start.
    const std::size_t eq = run.substr(0, kNameLength + 1).find('=');
    return url_key_start(run.substr(past_assignment(run, eq)), false);
  };
  if (!plain && !run.empty() && !holds_both_cases(run)) return key_start();
  return url_line(run) || key_start();
}

std::optional<std::string> url_base64_bytes(std::string_view chars) {
  // A value without either of the two characters that are URL-safe
  // base64's own is plain base64's, which its own row reads: the runs of
  // plain base64 lines, most of what reaches here, go at memchr's speed.
  if (std::memchr(chars.data(), '-', chars.size()) == nullptr &&
      std::memchr(chars.data(), '_', chars.size()) == nullptr) {
    return std::nullopt;
  }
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
  if (!url || n < kUrlLeast || n % 4 == 1 ||
      ((upper * 8 < n || lower * 8 < n || digits == 0) && !url_key_start(chars))) {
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
  // A value right after a string's escape of a control ("\n", "\u000a")
  // begins past its letters, as it does past the control in a text.
  const Run first{std::min(found.end, past_control_escape(text, found.begin + named)), found.end};
  if (first.end - first.begin < kUrlRun) return found.end;
  const std::string_view head_run = text.substr(first.begin, first.end - first.begin);
  if ((named > 0 && !url_line(head_run) && !url_key_start(head_run, false)) ||
      !sound_padding(head_run) || !may_reach(text, first, kUrlLeast, kUrlChars, kCodeSeparators)) {
    return found.end;
  }
  const auto fits = [](std::string_view run) {
    if (!sound_padding(run)) return Joins::Stop;
    return run.find('=') != npos ? Joins::Last : Joins::Line;
  };
  std::vector<Run> lines = lines_from(text, first, kUrlChars, kCodeSeparators, kUrlRun, fits);
  const bool cut = sink.cut_start() && first.begin == 0;
  const auto fits_room = [&](const std::string& chars) {
    return chars.size() / 4 * 3 <= sink.room();
  };
  ValueRead value = read_value(text, lines, 4, cut, fits_room, url_base64_bytes);
  const std::size_t end = lines.back().end;
  if (!value.chars) return end;
  const std::string& chars = *value.chars;
  if (!fits_room(chars)) {
    sink.not_judged(first.begin);
    return npos;
  }
  std::optional<std::string>& bytes = value.bytes;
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
  const bool plain = sink.reference();
  std::size_t pos = 0;
  // The index's runs in order, each looked at once, as a cursor steps
  // through them, without a cursor's cost a run: one the last value's
  // lines reached into is read from where they ended, and one they passed
  // is passed over.
  for (const AlphabetRun& run : index.runs(RunAlphabet::Url)) {
    if (run.end < pos + kUrlRun) continue;
    const AlphabetRun found{std::max(run.begin, pos), run.end};
    pos = found.end;
    if (!first_url_line(text.substr(found.begin, found.end - found.begin), plain)) continue;
    pos = take_url_base64(text, found, sink);
    if (pos == npos) return;
  }
}

}  // namespace
}  // namespace radix

const Decoder& base64url_decoder() {
  static constexpr Decoder kRow{"base64url", false, radix::find_url_base64};
  return kRow;
}

}  // namespace qx::types::decoders
