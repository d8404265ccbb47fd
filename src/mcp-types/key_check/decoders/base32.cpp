#include "mcp-types/key_check/decoders/base32.hpp"

#include <cstddef>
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
    std::vector<Run> lines =
        lines_from(text, first, kBase32Chars, kCodeSeparators, kBase32Run, fits);
    const bool cut = sink.cut_start() && first.begin == 0;
    const auto fits_room = [&](const std::string& chars) {
      return chars.size() * 5 / 8 <= sink.room();
    };
    ValueRead value = read_value(text, lines, 8, cut, fits_room, base32_bytes);
    pos = lines.back().end;
    if (!value.chars) continue;
    const std::string& chars = *value.chars;
    if (!fits_room(chars)) {
      sink.not_judged(first.begin);
      return;
    }
    std::optional<std::string>& bytes = value.bytes;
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

}  // namespace
}  // namespace radix

const Decoder& base32_decoder() {
  static constexpr Decoder kRow{"base32", false, radix::find_base32};
  return kRow;
}

}  // namespace qx::types::decoders
