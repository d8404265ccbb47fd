#include "mcp-types/key_check/secret_content.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>


#include "mcp-types/key_check/compressed_content.hpp"
#include "mcp-types/key_check/escapes.hpp"
#include "mcp-types/key_check/key_shapes.hpp"
#include "mcp-types/key_check/decoders/base64.hpp"
#include "mcp-types/key_check/decoders/row.hpp"
#include "mcp-types/key_check/reference_judge.hpp"

namespace qx::types {

namespace {

using decoders::decoded_base64;
using decoders::kEncodedGap;
using decoders::kLeastEncoded;
using escapes::escape_matters;
using escapes::may_open_escape;
using escapes::undo_escape;
using key_shapes::at;
using key_shapes::Found;
using key_shapes::is_alnum;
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
// Why a text whose decoded layers pass the budget is not judged past there.
constexpr std::string_view kBudgetSpent =
    "what its encodings decode to passes four times its size and 1 MiB";
constexpr std::string_view kCompressedUnjudged =
    "compressed bytes it carries encoded cannot be judged";
// How many encodings deep a key is looked for (base64 in base64 in a JSON
// string in a JSON string, ...).
constexpr std::size_t kDepth = 8;
// How far around an escape key text is looked for, and how far around
// escapes near key text the text is decoded: a 4096-bit RSA key is some
// 3.3 KB in PEM.
constexpr std::size_t kEscapeReach = 256;
constexpr std::size_t kKeyReach = 8192;
// How many of CSS's escapes a stretch holds to be decoded wherever key
// text is: as many as an age key's dashes and line break.
constexpr std::size_t kLeastCssEscapes = 4;

// ---------------------------------------------------------------------------
// Where a layer's bytes lie in the text the scan was given: the text's own
// (an offset), a decoded stretch as a whole (base64 cannot be undone in
// part), a table of each byte's place (a decoder's segment), or the runs of
// a view with its escapes undone.

// The places of a view's bytes as runs: a stretch copied as it stood maps
// to the text by one offset, and the bytes one escape stands for all take
// the escape's place. A JSON string's view has two runs a line, where a
// table took eight bytes a byte and page faults to fill them.
class Places {
 public:
  void clear() {
    runs_.clear();
    size_ = 0;
    hint_ = 0;
  }
  // `count` bytes copied, the first from `start`.
  void copied(std::size_t start, std::size_t count) {
    if (count == 0) return;
    if (!runs_.empty() && runs_.back().end == 0 &&
        runs_.back().start + (size_ - runs_.back().at) == start) {
      size_ += count;
      return;
    }
    runs_.push_back({size_, static_cast<std::uint32_t>(start), 0});
    size_ += count;
  }
  // `count` bytes that the escape at [start, end) stands for.
  void escaped(std::size_t start, std::size_t end, std::size_t count) {
    if (count == 0) return;
    if (!runs_.empty() && runs_.back().start == start && runs_.back().end == end) {
      size_ += count;
      return;
    }
    runs_.push_back({size_, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
    size_ += count;
  }
  std::size_t start(std::size_t local) const {
    const Run& run = run_of(local);
    return run.end == 0 ? run.start + (local - run.at) : run.start;
  }
  std::size_t end(std::size_t local) const {
    const Run& run = run_of(local);
    return run.end == 0 ? run.start + (local - run.at) + 1 : run.end;
  }
  // The places of this view's bytes [from, to), appended to `out`.
  void append_to(Places& out, std::size_t from, std::size_t to) const {
    while (from < to) {
      const Run& run = run_of(from);
      std::size_t run_to = hint_ + 1 < runs_.size() ? runs_[hint_ + 1].at : size_;
      if (run_to <= from || run_to > to) run_to = to;
      if (run.end == 0) {
        out.copied(run.start + (from - run.at), run_to - from);
      } else {
        out.escaped(run.start, run.end, run_to - from);
      }
      from = run_to;
    }
  }

 private:
  struct Run {
    std::size_t at;        // the view's byte it begins at
    std::uint32_t start;   // where its first byte's encoding begins
    std::uint32_t end;     // where the escape ends; 0 for a copied run (no escape ends at 0)
  };
  // The run that holds `local`: the rows ask mostly in order, so the run
  // asked for last or the next one first.
  const Run& run_of(std::size_t local) const {
    const auto holds = [&](std::size_t r) {
      return runs_[r].at <= local && (r + 1 == runs_.size() || local < runs_[r + 1].at);
    };
    if (hint_ < runs_.size() && holds(hint_)) return runs_[hint_];
    if (hint_ + 1 < runs_.size() && holds(hint_ + 1)) return runs_[++hint_];
    // Sought by steps doubling away from the last run, so a place near it
    // costs a few looks whatever the view's length.
    std::size_t low = 0;
    std::size_t high = runs_.size();
    if (hint_ < runs_.size() && runs_[hint_].at <= local) {
      low = hint_;
      for (std::size_t step = 1; low + step < runs_.size() && runs_[low + step].at <= local;
           step *= 2) {
        low += step;
        high = std::min(runs_.size(), low + step * 2);
      }
      high = std::min(high, runs_.size());
    } else if (hint_ < runs_.size()) {
      high = hint_;
      for (std::size_t step = 1; step <= high && runs_[high - step].at > local; step *= 2) {
        high -= step;
        low = step * 2 <= high ? high - step * 2 : 0;
      }
    }
    const auto after = std::upper_bound(runs_.begin() + static_cast<std::ptrdiff_t>(low),
                                        runs_.begin() + static_cast<std::ptrdiff_t>(high), local,
                                        [](std::size_t at, const Run& run) { return at < run.at; });
    hint_ = after == runs_.begin() ? 0 : static_cast<std::size_t>(after - runs_.begin()) - 1;
    return runs_[hint_];
  }

  std::vector<Run> runs_;
  std::size_t size_ = 0;
  mutable std::size_t hint_ = 0;
};

struct Origin {
  // Where each byte's encoding begins and ends in the scan's text.
  const std::vector<std::uint32_t>* starts = nullptr;
  const std::vector<std::uint32_t>* ends = nullptr;
  const Places* places = nullptr;
  bool whole = false;
  std::size_t begin = 0;
  std::size_t end = 0;

  std::size_t root(std::size_t local) const {
    if (places != nullptr) return places->start(local);
    return starts != nullptr ? (*starts)[local] : begin + local;
  }
  std::size_t root_end(std::size_t local) const {
    if (places != nullptr) return places->end(local);
    return ends != nullptr ? (*ends)[local] : begin + local + 1;
  }
  // Bytes an escape stood for and nothing else (a soft line break) are no
  // part of a span that ends before them.
  std::pair<std::size_t, std::size_t> span(std::size_t b, std::size_t e) const {
    if (whole) return {begin, end};
    if (e <= b) return {root(b), root(b)};
    return {root(b), root_end(e - 1)};
  }
};

// ---------------------------------------------------------------------------
// Armor: a BEGIN mark of a private kind, runs of key text, and the END mark
// of the same label. What stands between the runs is not read as any
// particular line form: a gutter, a quote and an operator, markup, a
// timestamp or nothing at all may frame each line, as long as the runs are
// close and make most of the body.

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
};

// A body longer than the largest key's lines (a 16384-bit RSA key is some
// 12 KB of key text) in runs is judged by its first ones.
constexpr std::size_t kMaxRuns = 4096;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Walk walk_forward(std::string_view text, std::size_t from) {
  Walk walk;
  walk.last_run_end = from;
  std::size_t last = from;
  bool near = true;
  std::size_t i = from;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (in_key_run(text, i) || (c == '\\' && at(text, i + 1) == '/')) {
      std::size_t j = i;
      std::size_t length = 0;
      bool hex = true;
      while (j < n) {
        if (text[j] == '\\' && at(text, j + 1) == '/') {
          j += 2;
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
    } else {
      ++i;
    }
    if (near && i - last > kArmorGap) near = false;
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
bool holds_key_text(std::size_t key_text, std::size_t body, std::size_t body_end) {
  return key_text >= kLeastKeyText && key_text * 3 >= body_end - body;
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
  std::size_t i = to;
  const auto escaped_slash_at = [&](std::size_t j) {
    return text[j - 1] == '/' && j - 1 > floor && text[j - 2] == '\\';
  };
  while (i > floor) {
    if (in_key_run(text, i - 1)) {
      std::size_t j = i;
      std::size_t length = 0;
      bool hex = true;
      while (j > floor && (in_key_run(text, j - 1) || escaped_slash_at(j))) {
        if (escaped_slash_at(j)) {
          j -= 2;
          hex = false;
        } else {
          hex = hex && is_hex_digit(text[j - 1]);
          --j;
        }
        ++length;
      }
      if (length >= kKeyRun) {
        if (hex || (lines > 0 && text[i - 1] == '=')) break;
        if (lines >= 2 && length != width) {
          const bool opens = j == floor || text[j - 1] == '"' || text[j - 1] == '\'' ||
                             (j >= 2 && text[j - 2] == '\\' && text[j - 1] == 'n');
          if (length < width && opens) {
            key_text += length;
            first = j;
          }
          break;
        }
        if (lines == 1) width = length;
        ++lines;
        key_text += length;
        first = j;
        last = j;
      }
      i = j;
    } else if (text[i - 1] == '-' && i >= 4 && text.substr(i - 4, 4) == "----") {
      break;  // another armor's mark
    } else {
      --i;
    }
    if (last - i > kArmorGap) break;
  }
  if (key_text < kLeastKeyText || key_text * 3 < to - first) return std::nullopt;
  // A run right after a string's escape ("\nMIIE") begins at the escape.
  if (first > floor && text[first - 1] == '\\') --first;
  return first;
}

// ---------------------------------------------------------------------------
// Encoded text: base64 (a key, a key store or a whole PEM file encoded, a
// bare key body) and the escapes texts are kept in (JSON strings at any
// depth, percent and form encoding, HTML entities, quoted-printable). Each
// is undone once per layer and what it gave is scanned as a layer of its
// own, up to a depth and within a budget of decoded bytes.

// Whether a stretch of text holds enough that looks like key text (runs of
// base64 or base64url) to be worth decoding.
// Whether the run of base64 around `at` looks like encoded bytes: 20
// characters or more mixing capitals, small letters and digits, as names
// in source seldom do. `checked`: where the last run judged ended, which
// is not read again.
bool key_like_run_at(std::string_view text, std::size_t at, std::size_t& checked) {
  if (at < checked) return false;
  std::size_t b = at;
  while (b > checked && is_base64(static_cast<unsigned char>(text[b - 1]))) --b;
  std::size_t e = at;
  unsigned kinds = 0;
  while (e < text.size() && is_base64(static_cast<unsigned char>(text[e]))) {
    const char c = text[e++];
    kinds |= c >= 'A' && c <= 'Z' ? 1u : c >= 'a' && c <= 'z' ? 2u : c >= '0' && c <= '9' ? 4u : 0u;
  }
  for (std::size_t i = b; i < at; ++i) {
    const char c = text[i];
    kinds |= c >= 'A' && c <= 'Z' ? 1u : c >= 'a' && c <= 'z' ? 2u : c >= '0' && c <= '9' ? 4u : 0u;
  }
  checked = e;
  return e - b >= 20 && kinds == 7;
}

// A zero byte near the start makes a layer binary: its escapes are not
// undone. (memchr: every file's first look costs next to nothing.)
bool looks_binary(std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, 1024);
  return std::memchr(sample.data(), 0, sample.size()) != nullptr;
}

// Whether the bytes are all ASCII, eight at a time.
bool all_ascii(std::string_view bytes) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// ---------------------------------------------------------------------------
// The anchors the scan looks for: two bytes of each shape's mark, rare in
// source and binary bytes alike.

enum class Shape : std::uint8_t { Armor, Putty, Age, WireGuard, Jwk };

struct KeyShape {
  Shape shape;
  std::string_view mark;
  std::size_t anchor_at;  // the mark's byte the scan finds, and the one after it
  std::string_view what;
};

constexpr auto kShapes = std::to_array<KeyShape>({
    {Shape::Armor, "PRIVATE KEY", 8, "a PEM private key"},
    {Shape::Putty, "PuTTY-User-Key-File-", 11, "a PuTTY private key"},
    {Shape::Age, "AGE-SECRET-KEY-1", 11, "an age secret key"},
    {Shape::WireGuard, "PrivateKey", 7, "a WireGuard private key"},
    {Shape::Jwk, "kty", 0, "a JWK private key"},
});

bool is_anchor_pair(char first, char second) {
  return (first == 'K' && (second == 'E' || second == 'e')) || (first == 'k' && second == 't');
}

// The escapes a decoded layer needs, by their first two bytes: any '%',
// a backslash before a quote, a backslash or 'u', an HTML reference ('&'
// before a '#' or a letter, as every name undo_escape knows begins), and
// quoted-printable's "=3D" and soft line break. A string's newline escape,
// a C++ reference's '&' before a blank and an assignment's '=' are too
// common in source to be looked at one by one; an address taken in code
// ("&name)") is let go at the first byte no reference holds.
bool is_escape_start(char c, char next) {
  switch (c) {
    case '%': return true;
    case '\\': return next == '"' || next == '\\' || next == 'u' || next == '/';
    case '&': return next == '#' || ((next | 0x20) >= 'a' && (next | 0x20) <= 'z');
    case '=': return next == '3' || next == '\n' || next == '\r' || next == '\\';
    default: return false;
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define QX_VECTOR_SCAN 1
// The blocks of `text` from `i` on, sixteen bytes (SSE2) or thirty-two
// (AVX2, where the processor has it) at a time, while a whole block and the
// byte after it lie in the text. Any run of kLeastEncoded holds two aligned
// halves of 16 of the alphabet.
#define QX_INDEX_BLOCKS(NAME, TARGET, WIDTH, VEC, LOADU, SET1, CMPEQ, AND, OR, SUB, SUBS, ZERO,  \
                        MOVEMASK)                                                                 \
  template <class Anchor, class Run, class Dense, class Escape>                                   \
  TARGET std::size_t NAME(std::string_view text, std::size_t i, bool escapes, bool& full_before,  \
                          Anchor& anchor, Run& run, Dense& dense, Escape& escape) {               \
    const std::size_t n = text.size();                                                            \
    for (; i + WIDTH + 1 <= n; i += WIDTH) {                                                      \
      const VEC first = LOADU(reinterpret_cast<const VEC*>(text.data() + i));                     \
      const VEC second = LOADU(reinterpret_cast<const VEC*>(text.data() + i + 1));                \
      const VEC first_k = CMPEQ(first, SET1('K'));                                                \
      const VEC second_e = OR(CMPEQ(second, SET1('E')), CMPEQ(second, SET1('e')));                \
      const VEC pairs =                                                                           \
          OR(AND(first_k, second_e), AND(CMPEQ(first, SET1('k')), CMPEQ(second, SET1('t'))));     \
      for (auto mask = static_cast<std::uint32_t>(MOVEMASK(pairs)); mask != 0; mask &= mask - 1) { \
        anchor(i + static_cast<std::size_t>(__builtin_ctz(mask)));                                \
      }                                                                                           \
      const VEC letter = CMPEQ(SUBS(SUB(OR(first, SET1(0x20)), SET1('a')), SET1(25)), ZERO());    \
      const VEC digit = CMPEQ(SUBS(SUB(first, SET1('0')), SET1(9)), ZERO());                      \
      const VEC sign = OR(CMPEQ(first, SET1('+')), CMPEQ(first, SET1('/')));                      \
      const auto base64 = static_cast<std::uint32_t>(MOVEMASK(OR(OR(letter, digit), sign)));      \
      for (std::size_t half = 0; half < WIDTH; half += 16) {                                      \
        const bool full = ((base64 >> half) & 0xffff) == 0xffff;                                  \
        if (full) dense(i + half);                                                                \
        if (full && full_before) run(i + half);                                                   \
        full_before = full;                                                                       \
      }                                                                                           \
      if (!escapes) continue;                                                                     \
      const VEC second_slash = CMPEQ(second, SET1('\\'));                                         \
      const VEC after_slash = OR(OR(CMPEQ(second, SET1('"')), second_slash),                      \
                                 OR(CMPEQ(second, SET1('u')), CMPEQ(second, SET1('/'))));         \
      const VEC slash = AND(CMPEQ(first, SET1('\\')), after_slash);                               \
      const VEC named = CMPEQ(SUBS(SUB(OR(second, SET1(0x20)), SET1('a')), SET1(25)), ZERO());    \
      const VEC entity = AND(CMPEQ(first, SET1('&')), OR(CMPEQ(second, SET1('#')), named));      \
      const VEC after_equals = OR(OR(CMPEQ(second, SET1('3')), CMPEQ(second, SET1('\n'))),        \
                                  OR(CMPEQ(second, SET1('\r')), second_slash));                   \
      const VEC soft = AND(CMPEQ(first, SET1('=')), after_equals);                                \
      const VEC percent = CMPEQ(first, SET1('%'));                                                \
      for (auto mask = static_cast<std::uint32_t>(MOVEMASK(OR(OR(percent, slash), OR(entity, soft)))); \
           mask != 0; mask &= mask - 1) {                                                         \
        escape(i + static_cast<std::size_t>(__builtin_ctz(mask)));                                \
      }                                                                                           \
    }                                                                                             \
    return i;                                                                                     \
  }

QX_INDEX_BLOCKS(index_blocks_16, , 16, __m128i, _mm_loadu_si128, _mm_set1_epi8, _mm_cmpeq_epi8,
                _mm_and_si128, _mm_or_si128, _mm_sub_epi8, _mm_subs_epu8, _mm_setzero_si128,
                _mm_movemask_epi8)
QX_INDEX_BLOCKS(index_blocks_32, __attribute__((target("avx2"))), 32, __m256i, _mm256_loadu_si256,
                _mm256_set1_epi8, _mm256_cmpeq_epi8, _mm256_and_si256, _mm256_or_si256,
                _mm256_sub_epi8, _mm256_subs_epu8, _mm256_setzero_si256, _mm256_movemask_epi8)
#undef QX_INDEX_BLOCKS

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// One walk over a layer's bytes: each anchor, in order; where a run of
// base64 at least kLeastEncoded long may lie; sixteen bytes of base64 in a
// row (`dense`: any run of 31 holds such a block, and source seldom does);
// and where each escape a decoded layer needs begins. Where `marks` are
// given (the decoders' index of the layer found them in its own walk),
// the bytes before their stop are not read again: what the walk found
// there is handed on as this walk's blocks would have found it. `plain`
// (the reference judge's): every byte is read by the loop at the end, and
// an escape is any a decoded layer needs, whether or not its first two
// bytes are among those the blocks look for.
template <class Anchor, class Run, class Dense, class Escape>
void index_layer(std::string_view text, bool escapes, const decoders::ScanMarks* marks,
                 Anchor&& anchor, Run&& run, Dense&& dense, Escape&& escape, bool plain = false) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t b64_run = 0;  // base64 bytes right before i
  bool full_before = false;
  if (marks != nullptr && !plain) {
    const auto each = [](const std::vector<decoders::MarkBlock>& blocks, auto&& at) {
      for (const decoders::MarkBlock& block : blocks) {
        for (std::uint64_t bits = block.bits; bits != 0; bits &= bits - 1) {
          at(block.block * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        }
      }
    };
    each(marks->anchors, anchor);
    // Each bit of these stands for 16 bytes.
    std::size_t last_full = std::string_view::npos;
    each(marks->base64, [&](std::size_t at) {
      const std::size_t half = at - at % 64 + at % 64 * 16;
      dense(half);
      if (last_full != std::string_view::npos && last_full + 16 == half) run(half);
      last_full = half;
    });
    full_before = marks->stop >= 16 && last_full == marks->stop - 16;
    if (escapes) each(marks->escapes, escape);
    i = marks->stop;
  }
#if defined(QX_VECTOR_SCAN)
  if (!plain) {
    if (has_avx2()) i = index_blocks_32(text, i, escapes, full_before, anchor, run, dense, escape);
    i = index_blocks_16(text, i, escapes, full_before, anchor, run, dense, escape);
  }
#endif
  // The bytes before the tail may end a run the tail goes on with.
  while (b64_run < i && is_base64(static_cast<unsigned char>(text[i - b64_run - 1]))) ++b64_run;
  for (; i < n; ++i) {
    if (i + 1 < n && is_anchor_pair(text[i], text[i + 1])) anchor(i);
    if (is_base64(static_cast<unsigned char>(text[i]))) {
      ++b64_run;
      if (b64_run == 16) dense(i - 15);
      if (b64_run == kLeastEncoded) run(i);
    } else {
      b64_run = 0;
    }
    if (escapes && (is_escape_start(text[i], at(text, i + 1)) ||
                    (plain && escape_matters(text, i)))) {
      escape(i);
    }
  }
}

// What a gzip or zlib stream inflates to before it ends or faults, at
// most `most` bytes; empty for other bytes. The archive reader hands a
// filter's output on in blocks of 64 KiB, so a stream cut short before its
// first block is full yields it nothing: zlib yields every byte it undid.
std::string inflated_head(std::string_view bytes, std::size_t most) {
  z_stream z{};
  // 32: gzip or zlib, by the header.
  if (::inflateInit2(&z, 15 + 32) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 0xffffffffu));
  std::string out;
  std::array<char, 16384> chunk;
  while (out.size() < most) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    const int rc = ::inflate(&z, Z_NO_FLUSH);
    out.append(chunk.data(), std::min(chunk.size() - z.avail_out, most - out.size()));
    if (rc != Z_OK) break;
  }
  ::inflateEnd(&z);
  return out;
}

// ---------------------------------------------------------------------------

class Scan {
 public:
  Scan(std::size_t root_size, bool whole_only, bool first_only, bool cut_start = false,
       bool reference = false)
      : budget_(root_size * 4 + (1u << 20)),
        root_size_(root_size),
        // A decoded layer's places are kept in 32 bits.
        places_fit_(root_size <= 0xffffffffu),
        whole_only_(whole_only),
        first_only_(first_only),
        cut_start_(cut_start),
        reference_(reference) {}

  void layer(std::string_view text, const Origin& origin, std::size_t depth, bool object_start);
  std::vector<PrivateKeySpan> take() {
    if (unjudged_from_) {
      found_.push_back({*unjudged_from_, root_size_, unjudged_why_, SecretContentKind::NotJudged});
    }
    return std::move(found_);
  }

 private:
  friend class LayerSink;
  bool done() const { return first_only_ && (!found_.empty() || unjudged_from_); }
  void add(const Origin& origin, const PrivateKeySpan& local) {
    const auto [b, e] = origin.span(local.begin, local.end);
    found_.push_back({b, e, local.what, local.kind});
  }
  // What could not be decoded within the budget, from the layer's `local`
  // byte on: nothing after it in the text was judged through its
  // encodings. The earliest such place is kept, and with it the reason of
  // what stopped the scan: once stopped, the scan refuses every decode as
  // one past the budget, and such a refusal at an earlier place moves the
  // place back (nothing was judged there either) without a reason of its
  // own. Two causes at one place keep the first found.
  void not_judged(const Origin& origin, std::size_t local,
                  std::string_view why = kBudgetSpent) {
    const std::size_t from = origin.span(local, local).first;
    if (unjudged_from_ && from >= *unjudged_from_) return;
    if (!unjudged_from_ || why != kBudgetSpent) unjudged_why_ = why;
    unjudged_from_ = from;
  }
  // Whether `size` more decoded bytes fit the budget; they are spent if so.
  bool spend(std::size_t size) {
    if (size > budget_ || unjudged_from_) return false;
    budget_ -= size;
    return true;
  }
  void armor(std::string_view text, const Origin& origin, std::size_t hit, std::size_t& resume,
             std::size_t& floor);
  bool clipped(std::string_view text, const Origin& origin);
  std::vector<std::pair<std::size_t, std::size_t>> escaped(
      std::string_view text, const decoders::LayerIndex* index, const Origin& origin,
      std::size_t depth, const std::vector<std::pair<std::size_t, std::size_t>>& segments,
      const std::vector<std::size_t>& escapes_in, const std::vector<std::size_t>& dense,
      const std::vector<std::size_t>& armor_marks);
  void decoded(std::string_view text, const decoders::LayerIndex* index, const Origin& origin,
               std::size_t depth, bool binary,
               const std::vector<std::pair<std::size_t, std::size_t>>& undone);
  void unescaped_views(std::string_view text, const decoders::LayerIndex* index,
                       const Origin& origin, std::size_t depth,
                       std::size_t level,
                       const std::vector<std::pair<std::size_t, std::size_t>>& undone);

  std::size_t budget_;
  std::size_t root_size_;
  bool places_fit_;
  bool whole_only_;
  bool first_only_;
  // The text begins inside whatever its first bytes belong to (a window of
  // a file past its first): a stretch there may begin at any phase of its
  // encoding's units.
  bool cut_start_;
  // The reference judge's scan (reference_judge.hpp): the same shapes and
  // rows with every road past work the scan has shown finds nothing shut,
  // so that the fast scan can be held against it. Each is guarded by it:
  // - index_layer's vector blocks and the decoders' marks handed on to
  //   it, and its look at the first two bytes of an escape alone (every
  //   escape escape_matters takes is one);
  // - the escape_matters filter on each escape the walk finds;
  // - escaped's filter of stretches near key text (an escape every few
  //   bytes, a dense block key_like_run_at takes): every stretch around an
  //   escape is decoded as far as a key reaches;
  // - unescaped_views' views let go by the text's index (PlainViews), its
  //   views a decoded stretch holds already, those with no candidate, and
  //   escaped_regions' strings too short for a key and backslashes read
  //   off the index;
  // - find_all's rows passed over where the index holds no candidate
  //   (the sink says it is the reference's);
  // - utf16_orders' one look at ASCII text.
  // The rows' own readings of the index are the rows' (decoders/).
  bool reference_;
  // The text the scan was given, where a decoded stretch's clipped BEGIN
  // line is looked for.
  std::string_view root_;
  std::vector<PrivateKeySpan> found_;
  std::optional<std::size_t> unjudged_from_;
  std::string_view unjudged_why_;  // one of the reasons above, which outlive any scan
};

// Hands each segment a decoder undid to the scan as a layer of its own,
// placed in the scan's text through the layer it came from.
class LayerSink final : public decoders::Sink {
 public:
  LayerSink(Scan& scan, const Origin& origin, std::size_t depth,
            const std::vector<std::size_t>* base64_runs = nullptr)
      : scan_(scan), origin_(origin), depth_(depth), base64_runs_(base64_runs) {}

  std::size_t room() const override { return scan_.unjudged_from_ ? 0 : scan_.budget_; }
  bool stopped() const override { return scan_.done() || scan_.unjudged_from_.has_value(); }
  bool cut_start() const override { return scan_.cut_start_ && depth_ == 0; }
  bool reference() const override { return scan_.reference_; }
  const std::vector<std::size_t>* base64_runs() const override { return base64_runs_; }

  bool take(decoders::Segment&& segment) override {
    if (scan_.done()) return false;
    if (!scan_.spend(segment.bytes.size())) {
      not_judged(segment.begin);
      return false;
    }
    Origin inner;
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> ends;
    if (origin_.whole) {
      inner = origin_;
    } else if (segment.starts.empty() || segment.starts.size() != segment.bytes.size() ||
               segment.ends.size() != segment.bytes.size()) {
      inner.whole = true;
      std::tie(inner.begin, inner.end) = origin_.span(segment.begin, segment.end);
    } else {
      starts.reserve(segment.starts.size());
      ends.reserve(segment.ends.size());
      for (std::size_t k = 0; k < segment.starts.size(); ++k) {
        starts.push_back(static_cast<std::uint32_t>(origin_.root(segment.starts[k])));
        ends.push_back(static_cast<std::uint32_t>(
            origin_.root_end(segment.ends[k] > 0 ? segment.ends[k] - 1 : 0)));
      }
      inner.starts = &starts;
      inner.ends = &ends;
    }
    scan_.layer(segment.bytes, inner, depth_ + 1, segment.object_start);
    return !scan_.done() && !scan_.unjudged_from_;
  }

  void not_judged(std::size_t at) override { scan_.not_judged(origin_, at); }

 private:
  Scan& scan_;
  const Origin& origin_;
  std::size_t depth_;
  const std::vector<std::size_t>* base64_runs_;
};

void append_places(const Origin& origin, std::size_t from, std::size_t to, Places& places);

// Where the first byte of text[from, to) that may open an escape stands
// (only a backslash where `strings_only`), or `to`: 16 bytes a compare,
// inline, as a JSON string holds an escape every line and a call for each
// cost the view of a body more than its bytes did.
std::size_t next_escape_open(std::string_view text, std::size_t from, std::size_t to,
                             bool strings_only) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i equals = _mm_set1_epi8('=');
  const __m128i plus = _mm_set1_epi8('+');
  for (; i + 16 <= to; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    __m128i hit = _mm_cmpeq_epi8(v, slash);
    if (!strings_only) {
      hit = _mm_or_si128(_mm_or_si128(hit, _mm_cmpeq_epi8(v, percent)),
                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, equals)),
                                      _mm_cmpeq_epi8(v, plus)));
    }
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; i < to; ++i) {
    if (strings_only ? text[i] == '\\' : may_open_escape(text[i])) return i;
  }
  return to;
}

// The escapes of text[from, to) undone into `out`, each byte with its place
// in the scan's text (none where `origin` places its layer whole): only a
// string's backslash escapes where `strings_only`, else every escape a
// layer needs. False where there were none.
// `others`, where given, is set when an escape other than a string's was
// undone (a percent, an entity, quoted-printable, form's '+', CSS's).
bool undo_escapes(std::string_view text, std::size_t from, std::size_t to, const Origin& origin,
                  bool strings_only, const escapes::Reading& reading, std::string& out,
                  Places& places, bool* others = nullptr) {
  out.clear();
  places.clear();
  out.reserve(to - from);
  bool changed = false;
  for (std::size_t i = from; i < to;) {
    // The bytes up to one that may open an escape go as they are, with
    // their places, in one copy.
    const std::size_t plain = next_escape_open(text, i, to, strings_only);
    if (plain > i) {
      out.append(text.substr(i, plain - i));
      if (!origin.whole) append_places(origin, i, plain, places);
      i = plain;
      continue;
    }
    const std::size_t before = out.size();
    std::size_t taken = escapes::undo_string_escape(text, i, out);
    const bool string_escape = taken != 0;
    if (taken == 0) taken = undo_escape(text, i, reading, out);
    if (taken == 0) {
      out.push_back(text[i]);
      taken = 1;
    } else {
      changed = true;
      if (others != nullptr && !string_escape && !escapes::is_string_escape(text, i, reading)) {
        *others = true;
      }
    }
    if (!origin.whole) places.escaped(origin.root(i), origin.root_end(i + taken - 1), out.size() - before);
    i += taken;
  }
  return changed;
}
bool undo_escapes(std::string_view text, std::size_t from, std::size_t to, const Origin& origin,
                  bool strings_only, bool quoted_printable, bool form, std::string& out,
                  Places& places) {
  return undo_escapes(text, from, to, origin, strings_only,
                      escapes::Reading{quoted_printable, form, false}, out, places);
}

// Where the first of three bytes lies in text[from, to), or `to`: 16
// bytes a compare, as a string's escapes are sought through megabytes.
std::size_t first_of_three(std::string_view text, std::size_t from, std::size_t to, char a,
                           char b, char c) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  for (; i + 16 <= to; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                     _mm_cmpeq_epi8(v, vc));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; i < to; ++i) {
    if (text[i] == a || text[i] == b || text[i] == c) return i;
  }
  return to;
}

// Where the string that holds text[at] begins, looked for back to `floor`:
// after the last quote or line break before `at` that no backslash stands
// before, or `floor` where there is none. 16 bytes a compare too: a line
// of code is read back to its start for each literal that holds an escape.
std::size_t after_last_bound(std::string_view text, std::size_t floor, std::size_t at) {
  const auto is_bound = [&](std::size_t i) {
    return (text[i] == '"' || text[i] == '\n') && !(i >= 1 && text[i - 1] == '\\');
  };
  std::size_t k = at;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i line = _mm_set1_epi8('\n');
  for (; k >= floor + 16; k -= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + k - 16));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, line))));
    for (; mask != 0; mask &= ~(1u << (31 - __builtin_clz(mask)))) {
      const std::size_t i = k - 16 + static_cast<std::size_t>(31 - __builtin_clz(mask));
      if (is_bound(i)) return i + 1;
    }
  }
#endif
  for (; k > floor; --k) {
    if (is_bound(k - 1)) return k;
  }
  return floor;
}

// Where a layer's string escapes stand (a JSON string's line breaks,
// quotes and backslashes doubled by a string nested in a string): the
// stretches of the strings that hold them, as far as a key's notation
// reaches from each, merged, in order. One escape is enough: a line break
// before and after a run of hex in a JSON string hides where the run begins
// and ends. A string ends at an unescaped quote or a raw line break (a JSON
// string has none; a source line's literal ends there), so the short
// literals of code make short stretches, and those too short to hold a key
// are left out. The backslashes are read off the layer's index where it
// has one, which found them all in its walk.
// `all` (the reference judge's): the short ones too.
std::vector<std::pair<std::size_t, std::size_t>> escaped_regions(
    std::string_view text, const decoders::LayerIndex* index = nullptr, bool all = false) {
  constexpr std::size_t kAround = 8192;  // a key's notation reaches as far
  constexpr std::size_t kShortest = 40;  // the fewest characters kLeastDecoded bytes take
  std::vector<std::pair<std::size_t, std::size_t>> regions;
  std::optional<decoders::MarkCursor> slashes;
  if (index != nullptr) slashes.emplace(*index, decoders::Mark::Backslash);
  std::size_t string_to = 0;  // where the string of the last region ends
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = std::string_view::npos;
    if (slashes) {
      at = slashes->next(i);
    } else if (const void* slash = std::memchr(text.data() + i, '\\', text.size() - i)) {
      at = static_cast<std::size_t>(static_cast<const char*>(slash) - text.data());
    }
    if (at == std::string_view::npos) break;
    i = at + 2;
    const char next = key_shapes::at(text, at + 1);
    if (next != 'n' && next != 'r' && next != 't' && next != '"' && next != '\\' && next != '/' &&
        next != 'u') {
      continue;
    }
    if (at < string_to) continue;  // within the last region's string
    // The string's start: the last bound before the escape, looked for
    // backwards (a quote after a backslash is taken as escaped; where that
    // misreads a doubled backslash, the stretch is only wider).
    const std::size_t string_from =
        after_last_bound(text, std::max(string_to, at > kAround ? at - kAround : 0), at);
    // Its end: the first quote or line break after it that no backslash
    // escapes, those before it paired from the escape on. Sought past the
    // string's escapes, which stand every line of a file's text in a body,
    // and told by the backslashes before it.
    const std::size_t walk_from = at + 2;
    const std::size_t reach = std::min(text.size(), walk_from + kAround);
    std::size_t end = std::min(walk_from, reach);
    while (end < reach) {
      end = first_of_three(text, end, reach, '"', '\n', '\n');
      if (end >= reach) break;
      std::size_t before = 0;
      while (end - before > walk_from && text[end - before - 1] == '\\') ++before;
      if (before % 2 == 0) break;
      ++end;
    }
    string_to = end;
    // The backslashes within the string it ends at are passed over.
    i = std::max(i, end);
    if (!regions.empty() && string_from <= regions.back().second) {
      regions.back().second = std::max(regions.back().second, end);
    } else {
      regions.emplace_back(string_from, end);
    }
  }
  if (!all) std::erase_if(regions, [&](const auto& r) { return r.second - r.first < kShortest; });
  return regions;
}

void Scan::decoded(std::string_view text, const decoders::LayerIndex* index, const Origin& origin,
                   std::size_t depth, bool binary,
                   const std::vector<std::pair<std::size_t, std::size_t>>& undone) {
  LayerSink sink(*this, origin, depth);
  if (index != nullptr) {
    decoders::find_all(*index, binary, sink);
  } else {
    decoders::find_all(text, binary, sink);
  }
  if (done() || unjudged_from_) return;
  if (!binary) unescaped_views(text, index, origin, depth, 0, undone);
}

void Scan::unescaped_views(std::string_view text, const decoders::LayerIndex* text_index,
                           const Origin& origin, std::size_t depth,
                           std::size_t level,
                           const std::vector<std::pair<std::size_t, std::size_t>>& undone) {
  // A JSON string's escapes stand between the units of every notation (its
  // line breaks between a dump's lines, its doubled backslashes in a byte
  // escape): the rows read where they stand close with them undone too, a
  // string in a string once more, without judging each view as a layer.
  constexpr std::size_t kNesting = 2;
  if (level >= kNesting) return;
  // Most views are a short literal of code and hold nothing a row reads
  // at: those the text's index tells so are let go before they are even
  // undone.
  std::optional<decoders::PlainViews> plain;
  if (text_index != nullptr && !reference_) plain.emplace(*text_index);
  std::string view;
  Places places;
  std::size_t next_undone = 0;
  for (const auto& [from, to] :
       escaped_regions(text, reference_ ? nullptr : text_index, reference_)) {
    if (done() || unjudged_from_) return;
    // A stretch the layer's escapes were undone in already is a layer of
    // its own, which the rows read.
    while (next_undone < undone.size() && undone[next_undone].second <= from) ++next_undone;
    if (!reference_ && next_undone < undone.size() && undone[next_undone].first <= from &&
        to <= undone[next_undone].second) {
      continue;
    }
    if (plain) {
      if (const std::size_t size = plain->none_in(from, to); size != std::string_view::npos) {
        if (!spend(size)) {
          not_judged(origin, from);
          return;
        }
        continue;
      }
    }
    // The view's bytes first, without their places: most views hold
    // nothing a row reads at and no string escaped again, and are let go
    // before their places are put together. A long one (a file's text in
    // a body) nearly always holds something, and is undone with its
    // places at once rather than twice.
    constexpr std::size_t kPlacedAtOnce = 4096;
    const bool placed_at_once = !origin.whole && to - from >= kPlacedAtOnce;
    Origin bare;
    bare.whole = true;
    if (!undo_escapes(text, from, to, placed_at_once ? origin : bare, true, false, false, view,
                      places)) {
      continue;
    }
    if (!spend(view.size())) {
      not_judged(origin, from);
      return;
    }
    const decoders::LayerIndex index(view);
    // A view with no candidate holds no backslash either (one is a mark),
    // so no string escaped again for the next level to undo.
    if (!reference_ && !index.holds_candidates()) continue;
    Origin placed = origin;
    if (!origin.whole) {
      if (!placed_at_once) undo_escapes(text, from, to, origin, true, false, false, view, places);
      placed = Origin{};
      placed.places = &places;
    }
    LayerSink sink(*this, placed, depth);
    decoders::find_all(index, false, sink, false);
    if (done() || unjudged_from_) return;
    unescaped_views(view, &index, placed, depth, level + 1, {});
  }
}

void Scan::armor(std::string_view text, const Origin& origin, std::size_t hit,
                 std::size_t& resume, std::size_t& floor) {
  const auto mark = private_mark_around(text, hit);
  if (!mark || mark->at < resume) return;
  const std::string_view label = text.substr(mark->label, mark->label_end - mark->label);
  const std::string_view what = armor_what(label);
  if (!mark->begin) {
    // An END with no BEGIN before it in this text: a key's tail.
    if (!whole_only_) {
      if (auto first = tail_start(text, mark->at, std::max(floor, resume))) {
        add(origin, {*first, mark->end, what});
      }
    }
    resume = floor = mark->end;
    return;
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
      case Body::Whole: add(origin, {mark->at, walk.mark->end, what}); return;
      case Body::CutOff:
        // A key's first line and an ellipsis, as a document shows one: a
        // text loses it, a file (which holds whole keys only) keeps it
        // unless more of the key is there.
        if (!whole_only_ || enough_of_a_key(judged, lines)) {
          add(origin, {mark->at, walk.mark->end, what});
        }
        return;
      // A key's marks are no key where what they hold is a certificate's
      // or a public key's structure.
      case Body::NoKey: return;
      case Body::Unknown: break;
    }
    std::size_t key_text = 0;
    for (const Run& run : walk.runs) key_text += run.length;
    if ((says_encrypted(body) && walk.all_key_text >= kLeastKeyText) ||
        holds_key_text(key_text, mark->end, walk.mark->at)) {
      add(origin, {mark->at, walk.mark->end, what});
    }
    return;
  }
  // A key cut off: a text may hold its start alone, which goes too, and a
  // file more than a line of it.
  if (!holds_key_text(walk.key_text, mark->end, walk.last_run_end)) return;
  std::size_t lines = 0;
  const Body judged = armor_body(text, walk, &lines);
  if (judged == Body::NoKey) return;
  if (!whole_only_ || enough_of_a_key(judged, lines)) {
    add(origin, {mark->at, walk.last_run_end, what});
  }
}

// More than a line of key text after a BEGIN line an ellipsis cut, its
// stretch decoded whole to a key's first bytes: a key from its mark on, in
// a file as in a text.
bool Scan::clipped(std::string_view text, const Origin& origin) {
  if (!origin.whole || text.size() <= kLineBytes || origin.end > root_.size()) return false;
  const auto begins_key = [](std::string_view bytes) {
    const auto body = key_shapes::key_body_of(bytes, bytes.size());
    return body == key_shapes::KeyBody::CutOff || body == key_shapes::KeyBody::Whole;
  };
  // A report's or a patch's '+' before each line, which a stretch reads as
  // base64 where its lines are not 64 or 76 wide (OpenSSH's 70).
  const bool plus = root_[origin.begin] == '+';
  const bool begins = begins_key(text);
  if (!begins && !plus) return false;
  const auto cut = cut_begin_before(root_, origin.begin);
  if (!cut) return false;
  if (!begins) {
    std::string chars;
    std::size_t i = origin.begin;
    while (i < origin.end) {
      std::size_t j = i;
      while (j < origin.end && is_base64(static_cast<unsigned char>(root_[j]))) ++j;
      if (j - i >= kKeyRun) chars.append(root_.substr(i, j - i).substr(root_[i] == '+' ? 1 : 0));
      i = j + 1;
    }
    if (!begins_key(decoded_base64(chars))) return false;
  }
  found_.push_back({cut->at, origin.end, cut->what});
  return true;
}

// The places of the bytes [from, to) of a layer, in the scan's text.
void append_places(const Origin& origin, std::size_t from, std::size_t to, Places& places) {
  if (origin.places != nullptr) {
    origin.places->append_to(places, from, to);
  } else if (origin.starts != nullptr) {
    // A decoder's bytes each came from a unit of their own; those that
    // took one byte each run on as a copy.
    for (std::size_t k = from; k < to; ++k) {
      const std::uint32_t start = (*origin.starts)[k];
      const std::uint32_t end = (*origin.ends)[k];
      if (end == start + 1) {
        places.copied(start, 1);
      } else {
        places.escaped(start, end, 1);
      }
    }
  } else {
    places.copied(origin.begin + from, to - from);
  }
}

std::vector<std::pair<std::size_t, std::size_t>> Scan::escaped(
    std::string_view text, const decoders::LayerIndex* index, const Origin& origin,
    std::size_t depth, const std::vector<std::pair<std::size_t, std::size_t>>& escapes_found,
    const std::vector<std::size_t>& escapes_counted, const std::vector<std::size_t>& dense,
    const std::vector<std::size_t>& armor_marks) {
  // CSS's escapes are none of the layer's walk's (a '\' before a digit is
  // a C string's octal too), so they are read off the index's backslashes
  // here, and each stands for the stretch around it as the others do:
  // undone wherever they stand, in a string or a bare stylesheet's text.
  std::vector<std::pair<std::size_t, std::size_t>> with_css;
  std::vector<std::size_t> with_css_counted;
  std::vector<std::size_t> css_in;  // each stretch's CSS escapes
  if (index != nullptr) {
    std::size_t next = 0;
    const auto merge_in = [&](std::size_t from, std::size_t to, std::size_t count, std::size_t css) {
      if (!with_css.empty() && from <= with_css.back().second) {
        with_css.back().second = std::max(with_css.back().second, to);
        with_css_counted.back() += count;
        css_in.back() += css;
      } else {
        with_css.emplace_back(from, to);
        with_css_counted.push_back(count);
        css_in.push_back(css);
      }
    };
    for (const decoders::MarkBlock& block : index->marks(decoders::Mark::Backslash)) {
      for (std::uint64_t bits = block.bits; bits != 0; bits &= bits - 1) {
        const std::size_t pos = block.block * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        // Nearly every backslash of a layer (a string's "\n", a doubled
        // one) stands before no hex digit: those are passed over here, at
        // the cost of a byte's look.
        if (!is_hex_digit(at(text, pos + 1)) || !escapes::looks_like_css_escape(text, pos)) {
          continue;
        }
        const std::size_t from = pos > kEscapeReach ? pos - kEscapeReach : 0;
        while (next < escapes_found.size() && escapes_found[next].first <= from) {
          merge_in(escapes_found[next].first, escapes_found[next].second, escapes_counted[next], 0);
          ++next;
        }
        merge_in(from, std::min(text.size(), pos + kEscapeReach), 1, 1);
      }
    }
    if (!with_css.empty()) {
      for (; next < escapes_found.size(); ++next) {
        merge_in(escapes_found[next].first, escapes_found[next].second, escapes_counted[next], 0);
      }
    }
  }
  const auto& found = with_css.empty() ? escapes_found : with_css;
  const auto& escapes_in = with_css.empty() ? escapes_counted : with_css_counted;
  // Where the escapes lie near key text, the text around them as far as a
  // key reaches is decoded, so that a key whose marks alone are escaped (or,
  // in a decoded layer, whose escapes an earlier layer left split) is
  // decoded whole.
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  std::size_t next_mark = 0;
  std::size_t next_dense = 0;
  std::size_t checked = 0;
  for (std::size_t f = 0; f < found.size(); ++f) {
    const auto [from, to] = found[f];
    // Text escaped throughout (an escape every few bytes) hides the runs
    // that tell key text, so it is decoded as it is; so is a stretch of
    // CSS's escapes, which split key text at each of its marks (an age
    // key's dashes, base64's '+' and '/') and which ordinary text seldom
    // holds a few of.
    bool near_key_text = reference_ || escapes_in[f] * 8 >= to - from ||
                         (!css_in.empty() && css_in[f] >= kLeastCssEscapes);
    // A key's armor as far as the stretch decoded would reach: its body
    // may be a line cut short ("MIIEpAIBAAKCAQEA...") that no run of key
    // text tells, yet with the escapes undone it is a key cut off.
    while (next_mark < armor_marks.size() && armor_marks[next_mark] + kKeyReach < from) {
      ++next_mark;
    }
    near_key_text = near_key_text ||
                    (next_mark < armor_marks.size() && armor_marks[next_mark] < to + kKeyReach);
    // Both lists are in order, so each is walked once.
    while (!near_key_text && next_dense < dense.size() && dense[next_dense] < to) {
      const std::size_t at = dense[next_dense++];
      if (at + 16 <= from) continue;
      if (key_like_run_at(text, at, checked)) {
        near_key_text = true;
        break;
      }
    }
    if (!near_key_text) continue;
    const std::size_t wide_from = from > kKeyReach ? from - kKeyReach : 0;
    const std::size_t wide_to = std::min(text.size(), to + kKeyReach);
    if (!segments.empty() && wide_from <= segments.back().second) {
      segments.back().second = wide_to;
    } else {
      segments.emplace_back(wide_from, wide_to);
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> undone;
  std::string out;
  Places places;
  for (const auto& [from, to] : segments) {
    // Each reading of the stretch that may differ is a layer of its own,
    // and each spends what it decodes to.
    const escapes::Readings readings = escapes::readings_of(text, from, to);
    for (std::size_t r = 0; r < readings.count; ++r) {
      if (done()) return undone;
      // What an escaped stretch decodes to is at most its own size.
      if (to - from > budget_ || unjudged_from_) {
        not_judged(origin, from);
        return undone;
      }
      bool others = false;
      const bool changed =
          undo_escapes(text, from, to, origin, false, readings.each[r], out, places, &others);
      if (!changed) continue;
      budget_ -= out.size();  // no more than the part's size, which fit
      Origin inner = origin;
      if (!origin.whole) {
        inner = Origin{};
        inner.places = &places;
      }
      layer(out, inner, depth + 1, false);
      // Only a stretch whose string escapes alone were undone reads as the
      // rows' view of it would: a percent or an '=' undone in ascii85 or a
      // git patch's lines is a misreading the view does not make.
      if (r == 0 && !others) undone.emplace_back(from, to);
    }
  }
  return undone;
}

void Scan::layer(std::string_view text, const Origin& origin, std::size_t depth,
                 bool object_start) {
  if (done()) return;
  if (depth == 0) root_ = text;
  if (object_start && depth > 0) {
    // Compressed bytes a text carries encoded (gzip, then base64) hold
    // what they inflate to, as a compressed file does.
    const std::string_view tail = text.substr(text.size() - std::min(text.size(), kZipTailBytes));
    if (compressed_format_of(text, tail)) {
      // What a member inflates to may carry compressed bytes encoded
      // again, each a judgement of its own: as deep as archives nest.
      static thread_local int nesting = 0;
      if (nesting >= kMaxArchiveDepth) {
        not_judged(origin, 0, kCompressedUnjudged);
        return;
      }
      ++nesting;
      auto found = compressed_content_of(text);
      --nesting;
      if (found) {
        // A stream a decoder cut short or misread (a clipped paste, a
        // patch's line read as another encoding) is judged as far as it
        // inflates; what cannot be read at all is not judged.
        if (found->secret) {
          add(origin, {0, text.size(), found->secret->what, found->secret->kind});
        } else if (!found->damaged) {
          not_judged(origin, 0, kCompressedUnjudged);
        } else if (std::string head = inflated_head(text, budget_); !head.empty()) {
          if (spend(head.size())) {
            Origin inner;
            inner.whole = true;
            std::tie(inner.begin, inner.end) = origin.span(0, text.size());
            layer(head, inner, depth + 1, true);
          }
        }
        if (done()) return;
      }
    }
  }
  if (object_start) {
    if (auto binary = key_shapes::binary_secret_of(text)) {
      add(origin, {0, text.size(), binary->what, binary->kind});
      if (done()) return;
    } else if (depth > 0 && clipped(text, origin)) {
      if (done()) return;
    } else if (depth > 0 && key_shapes::is_openssh_key_body(text)) {
      // A body's first bytes alone (a document's first line of a key) are
      // a key cut off, which a file does not keep.
      const bool whole =
          key_shapes::key_body_of(text, text.size()) == key_shapes::KeyBody::Whole;
      if (whole || !whole_only_) add(origin, {0, text.size(), "an OpenSSH private key"});
      if (done()) return;
    }
  }
  const bool deeper = depth < kDepth;
  const bool escapes = deeper && places_fit_ && !looks_binary(text);
  std::array<std::size_t, kShapes.size()> resume{};
  std::size_t armor_floor = 0;
  std::vector<std::size_t> runs;
  std::vector<std::size_t> dense;
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  std::vector<std::size_t> escapes_in;  // each segment's
  std::vector<std::size_t> armor_marks;  // each "PRIVATE KEY"'s "KE"
  std::vector<PrivateKeySpan> more;
  // A layer the scan reads on into is one the decoders read too: their
  // index of it is built in the walk that finds the scan's own marks.
  std::optional<decoders::LayerIndex> index;
  decoders::ScanMarks marks;
  if (escapes) {
    index.emplace(text);
    if (!reference_) index->build_with(marks);
  }
  index_layer(
      text, escapes, index && !reference_ ? &marks : nullptr,
      [&](std::size_t pos) {
        if (done()) return;
        for (std::size_t s = 0; s < kShapes.size(); ++s) {
          const KeyShape& shape = kShapes[s];
          if (pos < shape.anchor_at || at(text, pos + 1) != shape.mark[shape.anchor_at + 1] ||
              text[pos] != shape.mark[shape.anchor_at]) {
            continue;
          }
          if (shape.shape == Shape::Armor) {
            if (escapes && text.compare(pos - 8, 7, "PRIVATE") == 0) armor_marks.push_back(pos);
            armor(text, origin, pos, resume[s], armor_floor);
            continue;
          }
          const std::size_t mark = pos - shape.anchor_at;
          if (mark < resume[s] || text.substr(mark, shape.mark.size()) != shape.mark) continue;
          Found result;
          switch (shape.shape) {
            case Shape::Putty: result = key_shapes::putty_at(text, mark, shape.what); break;
            case Shape::Age: result = key_shapes::age_at(text, mark, shape.what); break;
            case Shape::WireGuard: result = key_shapes::wireguard_at(text, mark, shape.what); break;
            case Shape::Jwk:
              more.clear();
              result = key_shapes::jwk_at(text, mark, resume[s], shape.what, more);
              for (const PrivateKeySpan& span : more) add(origin, span);
              break;
            case Shape::Armor: break;
          }
          resume[s] = result.resume;
          if (result.key) add(origin, *result.key);
        }
      },
      [&](std::size_t pos) {
        if (deeper && (runs.empty() || runs.back() + 16 < pos)) runs.push_back(pos);
      },
      [&](std::size_t pos) {
        if (escapes && (dense.empty() || dense.back() + 16 < pos)) dense.push_back(pos);
      },
      [&](std::size_t pos) {
        if (!reference_ && !escape_matters(text, pos)) return;
        const std::size_t from = pos > kEscapeReach ? pos - kEscapeReach : 0;
        const std::size_t to = std::min(text.size(), pos + kEscapeReach);
        if (!segments.empty() && from <= segments.back().second) {
          segments.back().second = to;
        } else {
          segments.emplace_back(from, to);
          escapes_in.push_back(0);
        }
        ++escapes_in.back();
      },
      reference_);
  if (done() || !deeper) return;
  if (!runs.empty()) {
    // Base64's row reads at the runs this walk found, ahead of the
    // escapes and in a binary layer too, as the scan always read it; a
    // layer the walk built no index for lends it one it never builds. A
    // layer with no run, as most are, asks it nothing.
    std::optional<decoders::LayerIndex> unindexed;
    if (!index) unindexed.emplace(text);
    LayerSink sink(*this, origin, depth, &runs);
    decoders::base64_decoder().find(text, index ? *index : *unindexed, sink);
  }
  const auto undone =
      escaped(text, index ? &*index : nullptr, origin, depth, segments, escapes_in, dense, armor_marks);
  if (places_fit_) {
    decoded(text, index ? &*index : nullptr, origin, depth, looks_binary(text), undone);
  }
}

// ---------------------------------------------------------------------------
// Text in UTF-16, as Windows tools write it: known by its byte-order mark,
// or by its structure in any script: where one byte of each pair is nearly
// always zero (Latin, Cyrillic, Greek and other scripts with spaces), or
// where the bytes are no UTF-8 and every pair is a character of text.

bool utf16_text_units(std::string_view sample, std::size_t low) {
  std::size_t units = 0;
  for (std::size_t i = 0; i + 1 < sample.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(sample[i + low]);
    const auto hi = static_cast<unsigned char>(sample[i + 1 - low]);
    const unsigned unit = lo | (hi << 8);
    if (unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r') return false;
    if (unit >= 0xfffe) return false;
    if (unit >= 0xd800 && unit < 0xdc00) {
      if (i + 3 >= sample.size()) break;
      const unsigned next = static_cast<unsigned char>(sample[i + 2 + low]) |
                            (static_cast<unsigned char>(sample[i + 3 - low]) << 8);
      if (next < 0xdc00 || next >= 0xe000) return false;
      i += 2;
    } else if (unit >= 0xdc00 && unit < 0xe000) {
      return false;
    }
    ++units;
  }
  return units >= 16;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (more == 9) return false;
    if (i + more >= bytes.size()) return true;  // a character cut by the sample's end
    for (std::size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

// Which byte of each pair may be the low one (0 or 1), none where the bytes
// are no UTF-16 text. `skip`: the mark's two bytes. Text of a script
// without spaces in a pair's high byte may read as text in either order:
// both are judged then.
std::vector<std::size_t> utf16_orders(std::string_view bytes, std::size_t& skip,
                                      bool reference = false) {
  skip = 0;
  if (bytes.starts_with("\xff\xfe")) {
    skip = 2;
    return {0};
  }
  if (bytes.starts_with("\xfe\xff")) {
    skip = 2;
    return {1};
  }
  const std::string_view sample = bytes.substr(0, 1024);
  if (sample.size() < 32) return {};
  // Text in one byte a character (ASCII, UTF-8), as nearly every file is,
  // is told in one look.
  const bool zeros = std::memchr(sample.data(), 0, sample.size()) != nullptr;
  if (!reference && !zeros && all_ascii(sample)) return {};
  std::size_t zero[2] = {0, 0};
  for (std::size_t i = 0; i + 1 < sample.size(); i += 2) {
    zero[0] += sample[i] == '\0';
    zero[1] += sample[i + 1] == '\0';
  }
  const std::size_t pairs = sample.size() / 2;
  if (zero[1] * 8 >= pairs && zero[0] * 32 <= pairs) return {0};
  if (zero[0] * 8 >= pairs && zero[1] * 32 <= pairs) return {1};
  if (is_utf8(sample)) return {};
  std::vector<std::size_t> orders;
  for (std::size_t low : {0, 1}) {
    if (utf16_text_units(sample, low)) orders.push_back(low);
  }
  return orders;
}

// The text's ASCII characters, each other character one byte no key
// holds, in each order the bytes may be UTF-16 in.
std::vector<std::string> utf16_as_bytes(std::string_view bytes, bool reference = false) {
  std::size_t skip = 0;
  std::vector<std::string> views;
  for (const std::size_t low : utf16_orders(bytes, skip, reference)) {
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = skip; i + 1 < bytes.size(); i += 2) {
      const char lo = bytes[i + low];
      const char hi = bytes[i + 1 - low];
      out.push_back(hi == '\0' && static_cast<unsigned char>(lo) < 0x80 ? lo : '\x80');
    }
    views.push_back(std::move(out));
  }
  return views;
}

std::vector<PrivateKeySpan> merged(std::vector<PrivateKeySpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const PrivateKeySpan& a, const PrivateKeySpan& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<PrivateKeySpan> out;
  for (const PrivateKeySpan& span : spans) {
    if (!out.empty() && span.begin < out.back().end) {
      out.back().end = std::max(out.back().end, span.end);
      continue;
    }
    out.push_back(span);
  }
  return out;
}

std::vector<PrivateKeySpan> scan(std::string_view text, bool whole_only, bool first_only,
                                 bool object_start, bool cut_start = false,
                                 bool reference = false) {
  Scan scan(text.size(), whole_only, first_only, cut_start, reference);
  scan.layer(text, Origin{}, 0, object_start);
  return scan.take();
}

}  // namespace

namespace key_check_detail {

std::optional<SecretContent> judged_content_of(std::string_view bytes, bool from_start,
                                               bool cut_start, bool reference) {
  auto found = scan(bytes, true, true, from_start, cut_start && !from_start, reference);
  std::size_t unit = 1;
  if (found.empty()) {
    unit = 2;
    for (const std::string& text : utf16_as_bytes(bytes, reference)) {
      found = scan(text, true, true, false, false, reference);
      if (!found.empty()) break;
    }
  }
  if (found.empty()) return std::nullopt;
  return SecretContent{found.front().kind, found.front().what, found.front().begin * unit};
}

std::vector<PrivateKeySpan> judged_keys_in(std::string_view text, bool reference) {
  return merged(scan(text, false, false, false, false, reference));
}

}  // namespace key_check_detail

std::optional<SecretContent> secret_content_of(std::string_view bytes, bool from_start,
                                               bool cut_start) {
  return key_check_detail::judged_content_of(bytes, from_start, cut_start, false);
}

std::vector<PrivateKeySpan> private_keys_in(std::string_view text) {
  return key_check_detail::judged_keys_in(text, false);
}

std::string private_key_mark(std::string_view what) {
  return "[private key removed: " + std::string(what) + "]";
}

std::string span_mark(const PrivateKeySpan& span) {
  if (span.kind == SecretContentKind::NotJudged) {
    return "[text removed: the key check could not judge it (" + std::string(span.what) + ")]";
  }
  return private_key_mark(span.what);
}

std::optional<std::string> without_private_keys(std::string_view text) {
  const auto spans = private_keys_in(text);
  if (spans.empty()) return std::nullopt;
  return with_key_marks(text, spans);
}

std::string with_key_marks(std::string_view text, const std::vector<PrivateKeySpan>& spans) {
  std::string out;
  std::size_t at = 0;
  for (const PrivateKeySpan& span : spans) {
    out.append(text.substr(at, span.begin - at));
    out += span_mark(span);
    at = span.end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace qx::types
