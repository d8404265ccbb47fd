#include "mcp-types/key_check/armor.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp-types/key_check/decoders/base64.hpp"
#include "mcp-types/key_check/decoders/escaped_breaks.hpp"
#include "mcp-types/key_check/key_shapes.hpp"

namespace qx::types::armor {

namespace {

using decoders::decoded_base64;
using decoders::kEncodedGap;
using key_shapes::at;
using key_shapes::is_base64;

// Fewer characters of key text than the smallest private key has (an
// Ed25519 key in PKCS #8 is 64) are a placeholder in an example.
constexpr std::size_t kLeastKeyText = 64;
// A run of key text: a fragment of a body's line at least. Line numbers,
// timestamps, markup and a string's escapes between a key's lines are
// shorter.
constexpr std::size_t kKeyRun = 16;
// What may stand between two runs of a key's text (a gutter, a quote and
// an operator, a log line's head, a header line) before the body is over.
constexpr std::size_t kArmorGap = 256;
// How far back from "PRIVATE KEY" a BEGIN line's marker may begin.
constexpr std::size_t kLongestLabel = 64;

struct ArmorMark {
  bool begin = false;
  bool ssh2 = false;       // "---- BEGIN <label> ----"
  bool is_private = false;  // the label ends "PRIVATE KEY" or "PRIVATE KEY BLOCK"
  std::size_t at = 0;       // its first dash
  std::size_t label = 0;
  std::size_t label_end = 0;
  std::size_t end = 0;  // past its closing dashes
};

bool is_label_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '+';
}
// A space, or form encoding's '+' for one.
bool is_space_or_plus(char c) { return c == ' ' || c == '+'; }

bool label_ends_private(std::string_view label) {
  const auto ends = [&](std::string_view tail) {
    if (label.size() < tail.size()) return false;
    const std::string_view end = label.substr(label.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
      if (tail[i] == ' ' ? !is_space_or_plus(end[i]) : end[i] != tail[i]) return false;
    }
    return label.size() == tail.size() || is_space_or_plus(label[label.size() - tail.size() - 1]);
  };
  return ends("PRIVATE KEY") || ends("PRIVATE KEY BLOCK");
}

bool same_label(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !(is_space_or_plus(a[i]) && is_space_or_plus(b[i]))) return false;
  }
  return true;
}

// The armor mark whose first dash is at `i`, of any label.
std::optional<ArmorMark> mark_at(std::string_view text, std::size_t i) {
  std::size_t dashes = 0;
  while (dashes < 16 && at(text, i + dashes) == '-') ++dashes;
  // A dash before the mark's own (a patch's, a bullet's) is not its.
  if (dashes > 5) {
    i += dashes - 5;
    dashes = 5;
  }
  ArmorMark mark;
  mark.at = i;
  std::size_t j = i + dashes;
  if (dashes == 4 && is_space_or_plus(at(text, j))) {
    mark.ssh2 = true;
    ++j;
  } else if (dashes != 5) {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(std::min(j, text.size()));
  if (rest.starts_with("BEGIN")) {
    mark.begin = true;
    j += 5;
  } else if (rest.starts_with("END")) {
    j += 3;
  } else {
    return std::nullopt;
  }
  if (!is_space_or_plus(at(text, j))) return std::nullopt;
  mark.label = ++j;
  while (j < text.size() && j - mark.label <= kLongestLabel &&
         is_label_char(static_cast<unsigned char>(text[j]))) {
    ++j;
  }
  // SSH2's closing " ----" leaves its space in the label's characters.
  std::size_t label_end = j;
  if (mark.ssh2) {
    if (label_end == mark.label || !is_space_or_plus(text[label_end - 1])) return std::nullopt;
    --label_end;
    if (text.substr(j, 4) != "----") return std::nullopt;
    mark.end = j + 4;
  } else {
    if (text.substr(j, 5) != "-----") return std::nullopt;
    mark.end = j + 5;
  }
  if (label_end == mark.label) return std::nullopt;
  mark.label_end = label_end;
  mark.is_private = label_ends_private(text.substr(mark.label, label_end - mark.label));
  return mark;
}

// The mark around the "KE" of "PRIVATE KEY" at `hit`.
std::optional<ArmorMark> private_mark_around(std::string_view text, std::size_t hit) {
  if (hit < 8 || text.substr(hit - 8, 7) != "PRIVATE" || !is_space_or_plus(text[hit - 1]) ||
      at(text, hit + 2) != 'Y') {
    return std::nullopt;
  }
  const std::size_t earliest = hit > kLongestLabel + 8 ? hit - kLongestLabel - 8 : 0;
  std::size_t i = hit - 8;
  while (i > earliest && is_label_char(static_cast<unsigned char>(text[i - 1]))) --i;
  std::size_t dashes = 0;
  while (i > 0 && dashes < 5 && text[i - 1] == '-') {
    --i;
    ++dashes;
  }
  if (dashes < 4) return std::nullopt;
  auto mark = mark_at(text, i);
  if (!mark || !mark->is_private || mark->label_end < hit + 3) return std::nullopt;
  return mark;
}

// The private labels whose key the check names.
struct KnownLabel {
  std::string_view label;
  std::string_view what;
};
constexpr auto kKnownLabels = std::to_array<KnownLabel>({
    {"OPENSSH PRIVATE KEY", "an OpenSSH private key"},
    {"RSA PRIVATE KEY", "an RSA private key"},
    {"EC PRIVATE KEY", "an EC private key"},
    {"DSA PRIVATE KEY", "a DSA private key"},
    {"PRIVATE KEY", "a PKCS #8 private key"},
    {"ENCRYPTED PRIVATE KEY", "an encrypted PKCS #8 private key"},
    {"SSH2 ENCRYPTED PRIVATE KEY", "an SSH2 private key"},
    {"PGP PRIVATE KEY BLOCK", "a PGP private key block"},
});

std::string_view armor_what(std::string_view label) {
  for (const KnownLabel& known : kKnownLabels) {
    if (same_label(known.label, label)) return known.what;
  }
  return "a PEM private key";
}

bool in_key_run(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  return is_base64(c) || c == '=';
}

// The runs of key text from `from` on, up to the first armor mark or the
// text's end. What lies within a gap no key's lines leave is counted apart
// (`near`): a key cut off ends there. All of them, however far apart, are
// kept for what they decode to: between a key's two marks the lines may be
// wrapped in markup, columns or log lines of any length.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t length = 0;  // its characters, an escaped slash counted once
  bool hex = false;        // hex digits alone: a digest or an IV, no key text
};

struct Walk {
  std::size_t key_text = 0;  // within the first gap
  std::size_t last_run_end = 0;
  std::size_t stop = 0;
  std::optional<ArmorMark> mark;  // the mark it stopped at
  std::vector<Run> runs;          // every run, the first kMaxRuns of them
  std::size_t all_key_text = 0;   // of every run that is no hex alone
  // The bytes past the first of each string escape read as one character
  // ("\n", "\u000a", "\/"), before last_run_end and before stop: a text's
  // measures are taken as its string holds it, so that it and the same text
  // as a JSON string are one body.
  std::size_t escaped_to_last_run = 0;
  std::size_t escaped = 0;
};

// A body longer than the largest key's lines (a 16384-bit RSA key is some
// 12 KB of key text) in runs is judged by its first ones.
constexpr std::size_t kMaxRuns = 4096;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a string's escape of a code point ("\u00e9") stands at `i`.
bool code_point_escape_at(std::string_view text, std::size_t i) {
  return at(text, i) == '\\' && at(text, i + 1) == 'u' && is_hex_digit(at(text, i + 2)) &&
         is_hex_digit(at(text, i + 3)) && is_hex_digit(at(text, i + 4)) &&
         is_hex_digit(at(text, i + 5));
}

// Whether a string's escape of a control character by its letter stands at
// `i` ("\n", "\r", "\t", and JSON's "\b" and "\f", as its writers spell a
// backspace and a form feed): the letter is no key text though it is
// base64's, as the control it stands for is none.
bool escape_letter_at(std::string_view text, std::size_t i) {
  return decoders::control_escape_letters(text, i) == 1;
}

// Where the run of backslashes from `i` ends. However many a string's
// escaping doubled, a run stands for the one backslash the innermost
// string holds, and measures with the escape it begins as that one does:
// a text and the same text as a JSON string, or one escaped twice, are
// one body ("\\x30" is the string's "\x30", "\\u0000" its "\u0000").
std::size_t backslashes_end(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] == '\\') ++i;
  return i;
}

Walk walk_forward(std::string_view text, std::size_t from) {
  Walk walk;
  walk.last_run_end = from;
  std::size_t last = from;
  bool near = true;
  std::size_t i = from;
  const std::size_t n = text.size();
  // Where the slash a run of backslashes at `k` escapes stands, if one does.
  const auto escaped_slash = [&](std::size_t k) -> std::optional<std::size_t> {
    if (text[k] != '\\') return std::nullopt;
    const std::size_t slash = backslashes_end(text, k);
    return at(text, slash) == '/' ? std::optional(slash) : std::nullopt;
  };
  while (i < n) {
    const char c = text[i];
    if (in_key_run(text, i) || escaped_slash(i)) {
      std::size_t j = i;
      std::size_t length = 0;
      bool hex = true;
      while (j < n) {
        if (const auto slash_at = escaped_slash(j)) {
          const std::size_t slash = *slash_at;
          walk.escaped += slash - j;
          j = slash + 1;
          hex = false;
        } else if (in_key_run(text, j)) {
          hex = hex && is_hex_digit(text[j]);
          ++j;
        } else {
          break;
        }
        ++length;
      }
      if (length >= kKeyRun) {
        // A digest or an IV beside a key cut off is no part of it.
        if (near && !hex) {
          walk.key_text += length;
          walk.last_run_end = j;
          walk.escaped_to_last_run = walk.escaped;
          last = j;
        }
        if (!hex) walk.all_key_text += length;
        if (walk.runs.size() < kMaxRuns) walk.runs.push_back({i, j, length, hex});
      }
      i = j;
    } else if (c == '-') {
      if (auto mark = mark_at(text, i)) {
        walk.mark = mark;
        walk.stop = i;
        return walk;
      }
      while (i < n && text[i] == '-') ++i;
    } else if (c == '\\') {
      const std::size_t lone = backslashes_end(text, i) - 1;
      walk.escaped += lone - i;
      i = lone;
      if (code_point_escape_at(text, i)) {
        // A string's escape of a code point ("\u0000") is no key text,
        // though its letters are base64's.
        i += 6;
        walk.escaped += 5;
      } else if (escape_letter_at(text, i) || at(text, i + 1) == '"') {
        // Nor is the letter of its "\n", "\r", "\t", "\b" or "\f": the
        // line after it begins past it, as it does past the control it
        // stands for. A quote it escapes is one character.
        i += 2;
        ++walk.escaped;
      } else {
        ++i;
      }
    } else {
      ++i;
    }
    if (near && i - last - (walk.escaped - walk.escaped_to_last_run) > kArmorGap) near = false;
  }
  walk.stop = n;
  return walk;
}

// What the runs of key text between a key's marks decode to, joined as a
// decoder reads them: the structure the key's format has, a structure that
// holds no key (a certificate between a key's marks), or none known.
enum class Body : std::uint8_t { Unknown, Whole, CutOff, NoKey };

// `lines`, where given: how many runs of the lines' full width it read.
Body armor_body(std::string_view text, const Walk& walk, std::size_t* lines = nullptr) {
  // A key's lines are one width but its last; a log line's id, a column's
  // value or markup between them is another, so the width that holds the
  // most key text picks the lines (a key on one line is one run).
  std::size_t width = 0;
  {
    std::vector<std::size_t> lengths;
    for (const Run& run : walk.runs) {
      if (!run.hex) lengths.push_back(run.length);
    }
    if (lengths.empty()) return Body::Unknown;
    std::sort(lengths.begin(), lengths.end());
    std::size_t best = 0;
    for (std::size_t i = 0; i < lengths.size();) {
      std::size_t j = i;
      while (j < lengths.size() && lengths[j] == lengths[i]) ++j;
      if ((j - i) * lengths[i] >= best) {
        best = (j - i) * lengths[i];
        width = lengths[i];
      }
      i = j;
    }
  }
  std::size_t last = walk.runs.size();
  while (last > 0 && walk.runs[last - 1].hex) --last;
  // A patch's or a report's '+' before each line is no key text: where
  // every line of the width opens with one it is passed over, on a line
  // alone only where the key text then reads as a structure.
  std::size_t full = 0;
  std::size_t plus = 0;
  for (std::size_t r = 0; r < last; ++r) {
    const Run& run = walk.runs[r];
    if (run.hex || run.length != width) continue;
    ++full;
    plus += text[run.begin] == '+';
  }
  // What a key's format says of its size lies in its first few hundred
  // bytes (an OpenSSH key's public half comes before the private one).
  constexpr std::size_t kHeadChars = 2048;
  // The bytes every run could hold, were they all of the key.
  const std::size_t held = walk.all_key_text / 4 * 3 + 3;
  const auto judged = [&](bool drop_plus) {
    std::string chars;
    std::size_t read = 0;
    for (std::size_t r = 0; r < last && chars.size() < kHeadChars; ++r) {
      const Run& run = walk.runs[r];
      if (run.hex || !(run.length == width || (r + 1 == last && run.length < width))) continue;
      read += run.length == width;
      const std::size_t from = run.begin + (drop_plus && text[run.begin] == '+' ? 1 : 0);
      for (std::size_t i = from; i < run.end && chars.size() < kHeadChars; ++i) {
        if (text[i] != '\\' && text[i] != '=') chars.push_back(text[i]);
      }
    }
    if (lines != nullptr) *lines = read;
    return key_shapes::key_body_of(decoded_base64(chars), held);
  };
  const bool all_plus = full >= 1 && plus == full;
  auto body = judged(all_plus);
  if (all_plus && full == 1 && body == key_shapes::KeyBody::Unknown) body = judged(false);
  switch (body) {
    case key_shapes::KeyBody::Whole: return Body::Whole;
    case key_shapes::KeyBody::CutOff: return Body::CutOff;
    case key_shapes::KeyBody::NoKey: return Body::NoKey;
    case key_shapes::KeyBody::Unknown: break;
  }
  return Body::Unknown;
}

// A file holds whole keys, but more than a line of key text after a
// private BEGIN that decodes as a key's first bytes is as much of a key as
// a clipped view leaves, enough to rebuild a small one.
bool enough_of_a_key(Body body, std::size_t lines) {
  return (body == Body::CutOff || body == Body::Whole) && lines > 1;
}

// The bytes of a line of key text at its widest (76 characters): a
// stretch that decodes to more holds more than one line.
constexpr std::size_t kLineBytes = 57;

// A BEGIN line an ellipsis cuts ("-----BEGIN RSA PRIV…" or "...", as a
// pager, a report or a table cell clips it) standing right before `to`,
// nothing but a line break and a gutter between: where its dashes begin
// and what its label so far names. No anchor of the scan finds such a line
// (its "PRIVATE KEY" may be gone), so the key text after it is what leads
// here.
struct CutBegin {
  std::size_t at = 0;
  std::string_view what;
};

// The line before the one `at` is on: where it begins and ends (before
// its line break); none where `at` is on the text's first line or no line
// break lies within `reach` before it.
std::optional<std::pair<std::size_t, std::size_t>> line_before(std::string_view text,
                                                               std::size_t at, std::size_t reach) {
  std::size_t i = at;
  const std::size_t floor = at > reach ? at - reach : 0;
  while (i > floor && text[i - 1] != '\n' && text[i - 1] != '\r') --i;
  if (i == 0 || (text[i - 1] != '\n' && text[i - 1] != '\r')) return std::nullopt;
  std::size_t end = i - 1;
  if (text[end] == '\n' && end > 0 && text[end - 1] == '\r') --end;
  // A line no longer than a clipped view's widest.
  constexpr std::size_t kLongestLine = 256;
  std::size_t begin = end;
  const std::size_t line_floor = end > kLongestLine ? end - kLongestLine : 0;
  while (begin > line_floor && text[begin - 1] != '\n' && text[begin - 1] != '\r') --begin;
  return std::pair{begin, end};
}

std::optional<CutBegin> cut_begin_before(std::string_view text, std::size_t to) {
  // Back over the gutter to the line before, and over the few lines an
  // armor's headers and blank line take (a PGP block's "Version: ..."),
  // none of which holds a run of key text.
  std::size_t line = 0;
  std::string_view row;
  std::size_t dashes = std::string_view::npos;
  std::size_t at = to;
  for (int back = 0; back < 4 && dashes == std::string_view::npos; ++back) {
    const auto before = line_before(text, at, back == 0 ? kEncodedGap : kLongestLabel);
    if (!before) return std::nullopt;
    line = before->first;
    row = text.substr(line, before->second - line);
    dashes = row.find("-----BEGIN");
    std::size_t run = 0;
    for (std::size_t i = 0; dashes == std::string_view::npos && i < row.size(); ++i) {
      run = is_base64(static_cast<unsigned char>(row[i])) ? run + 1 : 0;
      if (run >= kKeyRun) return std::nullopt;
    }
    at = line;
  }
  if (dashes == std::string_view::npos) return std::nullopt;
  std::size_t j = dashes + 10;
  if (j < row.size() && is_space_or_plus(row[j])) ++j;
  const std::size_t label = j;
  while (j < row.size() && is_label_char(static_cast<unsigned char>(row[j]))) ++j;
  std::size_t label_end = j;
  while (label_end > label && is_space_or_plus(row[label_end - 1])) --label_end;
  std::size_t closing = 0;
  while (j < row.size() && row[j] == '-' && closing < 5) {
    ++j;
    ++closing;
  }
  const std::string_view rest = row.substr(j);
  if (!rest.starts_with("\xe2\x80\xa6") && !rest.starts_with("...")) return std::nullopt;
  if (closing == 5) return std::nullopt;  // a whole mark, whatever follows it
  // The label so far: a known private label's start names it, and any
  // other must hold the start of "PRIVATE" (a public key's, a
  // certificate's label names no key).
  const std::string_view so_far = row.substr(label, label_end - label);
  std::string_view named;
  std::size_t starts = 0;
  for (const KnownLabel& known : kKnownLabels) {
    if (known.label.size() < so_far.size() ||
        !same_label(known.label.substr(0, so_far.size()), so_far)) {
      continue;
    }
    named = known.what;
    ++starts;
  }
  if (starts == 0) {
    const std::size_t space = so_far.find_last_of(" +");
    const std::size_t word = space == std::string_view::npos ? 0 : space + 1;
    const std::string_view last = so_far.substr(word);
    const bool private_word = so_far.find("PRIVATE") != std::string_view::npos ||
                              (last.size() >= 4 && std::string_view("PRIVATE").starts_with(last));
    if (!private_word) return std::nullopt;
  }
  return CutBegin{line + dashes, starts == 1 ? named : "a PEM private key"};
}

// An armor whose headers say its key is encrypted (a legacy PEM key's
// "Proc-Type: 4,ENCRYPTED" and "DEK-Info"): what follows is no structure.
bool says_encrypted(std::string_view body) {
  const std::string_view head = body.substr(0, 512);
  return head.find("Proc-Type:") != std::string_view::npos &&
         head.find("ENCRYPTED") != std::string_view::npos;
}

// Runs of key text make most of what lies between a key's marks.
bool holds_key_text(std::size_t key_text, std::size_t body_length) {
  return key_text >= kLeastKeyText && key_text * 3 >= body_length;
}

// The runs of key text before an END mark at `to`, back to `floor`: a
// key's tail whose start another text held. Its lines are one width but the
// last; what comes before them is no part of it however close it stands: a
// run of hex alone (a digest, a locator), the padded end of other base64,
// or a run of another width (unless it opens the text or a string, where
// the start was cut off inside a line).
std::optional<std::size_t> tail_start(std::string_view text, std::size_t to, std::size_t floor) {
  std::size_t key_text = 0;
  std::size_t first = to;
  std::size_t last = to;
  std::size_t lines = 0;
  std::size_t width = 0;
  // As walk_forward counts them: the bytes past the first of each escape
  // read as one character, walked over and before `first` and `last`.
  std::size_t escaped = 0;
  std::size_t escaped_to_first = 0;
  std::size_t escaped_to_last = 0;
  std::size_t i = to;
  const auto escaped_slash_at = [&](std::size_t j) {
    return text[j - 1] == '/' && j - 1 > floor && text[j - 2] == '\\';
  };
  // Back to the first of the run of backslashes that ends at `end`.
  const auto backslashes_from = [&](std::size_t end) {
    while (end > floor && text[end - 1] == '\\') --end;
    return end;
  };
  while (i > floor) {
    if (in_key_run(text, i - 1)) {
      std::size_t j = i;
      std::size_t length = 0;
      bool hex = true;
      while (j > floor && (in_key_run(text, j - 1) || escaped_slash_at(j))) {
        if (escaped_slash_at(j)) {
          const std::size_t run = backslashes_from(j - 2);
          escaped += j - 1 - run;
          j = run;
          hex = false;
        } else {
          hex = hex && is_hex_digit(text[j - 1]);
          --j;
        }
        ++length;
      }
      // A string's escape of a code point ("\u0000") before the run is no
      // key text, though its letters are base64's; the walk goes on from
      // its backslash.
      const std::size_t walked_to = j;
      // Nor is the letter of its "\n", "\r", "\t", "\b" or "\f", as
      // walk_forward reads it: the line begins past it, as it does past the
      // control it stands for.
      const bool after_letter = j > floor && length > 0 && escape_letter_at(text, j - 1);
      const std::size_t walked_from = j;
      if (j > floor && code_point_escape_at(text, j - 1)) {
        const std::size_t letters = std::min<std::size_t>(5, length);
        j += letters;
        length -= letters;
      } else if (after_letter) {
        ++j;
        --length;
      }
      // The run is hex alone or not by what is left of it: the escape's
      // letters ("u000f", "n") are no digest's.
      if (j != walked_from) {
        hex = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(j),
                          text.begin() + static_cast<std::ptrdiff_t>(i),
                          [](char c) { return is_hex_digit(c); });
      }
      if (length >= kKeyRun) {
        if (hex || (lines > 0 && text[i - 1] == '=')) break;
        if (lines >= 2 && length != width) {
          const bool opens =
              j == floor || text[j - 1] == '"' || text[j - 1] == '\'' ||
              (!after_letter && decoders::escaped_break_before(text, j) != std::string_view::npos);
          if (length < width && opens) {
            key_text += length;
            first = j;
            escaped_to_first = escaped;
          }
          break;
        }
        if (lines == 1) width = length;
        ++lines;
        key_text += length;
        first = j;
        last = j;
        escaped_to_first = escaped_to_last = escaped;
      }
      i = walked_to;
    } else if (text[i - 1] == '-' && i >= 4 && text.substr(i - 4, 4) == "----") {
      break;  // another armor's mark
    } else {
      --i;
      if (text[i] == '\\') {
        const std::size_t run = backslashes_from(i);
        escaped +=
            i - run +
            (code_point_escape_at(text, i)                                                   ? 5
             : escape_letter_at(text, i) || at(text, i + 1) == '/' || at(text, i + 1) == '"' ? 1
                                                                                             : 0);
        i = run;
      }
    }
    if (last - i - (escaped - escaped_to_last) > kArmorGap) break;
  }
  if (key_text < kLeastKeyText || key_text * 3 < to - first - escaped_to_first) {
    return std::nullopt;
  }
  // A run right after a string's escape ("\nMIIE") begins at the escape.
  if (first > floor && text[first - 1] == '\\') {
    --first;
  } else if (first >= floor + 2 && escape_letter_at(text, first - 2)) {
    first -= 2;
  }
  return first;
}

}  // namespace

// The scan asks this at every "PRIVATE KEY" it meets, and a text of marks
// meets one a line: the helpers are read inline, as they were while this
// was the scan's own, rather than called one by one for each mark.
[[gnu::flatten]] std::optional<PrivateKeySpan> key_at(std::string_view text, std::size_t hit,
                                                      bool whole_only, std::size_t& resume,
                                                      std::size_t& floor) {
  const auto mark = private_mark_around(text, hit);
  if (!mark || mark->at < resume) return std::nullopt;
  const std::string_view label = text.substr(mark->label, mark->label_end - mark->label);
  const std::string_view what = armor_what(label);
  if (!mark->begin) {
    // An END with no BEGIN before it in this text: a key's tail.
    std::optional<std::size_t> first;
    if (!whole_only) first = tail_start(text, mark->at, std::max(floor, resume));
    resume = floor = mark->end;
    if (!first) return std::nullopt;
    return PrivateKeySpan{*first, mark->end, what};
  }
  const Walk walk = walk_forward(text, mark->end);
  floor = walk.stop;
  resume = walk.stop;
  const bool closes = walk.mark && !walk.mark->begin && walk.mark->ssh2 == mark->ssh2 &&
                      same_label(text.substr(walk.mark->label,
                                             walk.mark->label_end - walk.mark->label),
                                 label);
  if (closes) {
    resume = floor = walk.mark->end;
    // What the key text decodes to decides where it can; a body that
    // decodes to no known structure (a format nobody here reads, bytes
    // made up for an example) is a key where runs of key text make most of
    // it.
    const std::string_view body = text.substr(mark->end, walk.mark->at - mark->end);
    std::size_t lines = 0;
    const Body judged = armor_body(text, walk, &lines);
    switch (judged) {
      case Body::Whole: return PrivateKeySpan{mark->at, walk.mark->end, what};
      case Body::CutOff:
        // A key's first line and an ellipsis, as a document shows one: a
        // text loses it, a file (which holds whole keys only) keeps it
        // unless more of the key is there.
        if (!whole_only || enough_of_a_key(judged, lines)) {
          return PrivateKeySpan{mark->at, walk.mark->end, what};
        }
        return std::nullopt;
      // A key's marks are no key where what they hold is a certificate's
      // or a public key's structure.
      case Body::NoKey: return std::nullopt;
      case Body::Unknown: break;
    }
    std::size_t key_text = 0;
    for (const Run& run : walk.runs) key_text += run.length;
    if ((says_encrypted(body) && walk.all_key_text >= kLeastKeyText) ||
        holds_key_text(key_text, walk.mark->at - mark->end - walk.escaped)) {
      return PrivateKeySpan{mark->at, walk.mark->end, what};
    }
    return std::nullopt;
  }
  // A key cut off: a text may hold its start alone, which goes too, and a
  // file more than a line of it.
  if (!holds_key_text(walk.key_text, walk.last_run_end - mark->end - walk.escaped_to_last_run)) {
    return std::nullopt;
  }
  std::size_t lines = 0;
  const Body judged = armor_body(text, walk, &lines);
  if (judged == Body::NoKey) return std::nullopt;
  if (!whole_only || enough_of_a_key(judged, lines)) {
    return PrivateKeySpan{mark->at, walk.last_run_end, what};
  }
  return std::nullopt;
}

// More than a line of key text after a BEGIN line an ellipsis cut, its
// stretch decoded whole to a key's first bytes: a key from its mark on, in
// a file as in a text.
std::optional<PrivateKeySpan> clipped_key(std::string_view root, std::size_t begin, std::size_t end,
                                          std::string_view text) {
  if (text.size() <= kLineBytes || end > root.size()) return std::nullopt;
  const auto begins_key = [](std::string_view bytes) {
    const auto body = key_shapes::key_body_of(bytes, bytes.size());
    return body == key_shapes::KeyBody::CutOff || body == key_shapes::KeyBody::Whole;
  };
  // A report's or a patch's '+' before each line, which a stretch reads as
  // base64 where its lines are not 64 or 76 wide (OpenSSH's 70).
  const bool plus = root[begin] == '+';
  const bool begins = begins_key(text);
  if (!begins && !plus) return std::nullopt;
  const auto cut = cut_begin_before(root, begin);
  if (!cut) return std::nullopt;
  if (!begins) {
    std::string chars;
    std::size_t i = begin;
    while (i < end) {
      std::size_t j = i;
      while (j < end && is_base64(static_cast<unsigned char>(root[j]))) ++j;
      if (j - i >= kKeyRun) chars.append(root.substr(i, j - i).substr(root[i] == '+' ? 1 : 0));
      i = j + 1;
    }
    if (!begins_key(decoded_base64(chars))) return std::nullopt;
  }
  return PrivateKeySpan{cut->at, end, cut->what};
}

}  // namespace qx::types::armor
