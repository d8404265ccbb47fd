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
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "mcp-types/key_check/armor.hpp"
#include "mcp-types/key_check/asn1parse.hpp"
#include "mcp-types/key_check/compressed_content.hpp"
#include "mcp-types/key_check/decoders/base64.hpp"
#include "mcp-types/key_check/decoders/base85.hpp"
#include "mcp-types/key_check/decoders/numeric_notations.hpp"
#include "mcp-types/key_check/decoders/row.hpp"
#include "mcp-types/key_check/escapes.hpp"
#include "mcp-types/key_check/key_number_forms.hpp"
#include "mcp-types/key_check/key_shapes.hpp"
#include "mcp-types/key_check/key_text_runs.hpp"
#include "mcp-types/key_check/openssl_text.hpp"
#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/utf16.hpp"
#include "mcp-types/runtime/cpu_features.hpp"
#include "mcp-types/text/escape_bits.hpp"

namespace qx::types {

namespace {

using decoders::kLeastEncoded;
using escapes::escape_matters;
using escapes::undo_escape;
using key_shapes::at;
using key_shapes::Found;
using key_shapes::is_base64;
using key_text_runs::key_like_run_in;

// Why a text whose decoded layers pass the budget is not judged past there.
constexpr std::string_view kBudgetSpent =
    "what its encodings decode to passes four times its size and 1 MiB";
constexpr std::string_view kCompressedUnjudged =
    "compressed bytes it carries encoded cannot be judged";
constexpr std::string_view kCutAtWindow =
    "compressed bytes it carries encoded run on past a window of the file, in a stretch too long "
    "to read whole";
// How near a window's end a stretch ends that the window cut: its last
// unit and a line break's escape may be left off it.
constexpr std::size_t kNearEnd = 64;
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

// The escapes of a stretch that matter: how many, and where the first and
// the last stand. Text escaped throughout (an escape every few bytes)
// hides the runs that tell key text, and is decoded as it is: told by the
// escapes alone, from the first to the last, so that what stands around
// them (the members of a body, the edge of a text) leaves the verdict as
// it is. Fewer escapes than the bytes a row hands on are no key's
// notation escaped throughout.
struct EscapesIn {
  std::size_t count = 0;
  std::size_t first = 0;
  std::size_t last = 0;

  void join(const EscapesIn& other) {
    count += other.count;
    first = std::min(first, other.first);
    last = std::max(last, other.last);
  }
  bool dense() const { return count >= decoders::kLeastDecoded && count * 8 > last - first; }
  // Dense with the escapes its string's escapes stand for too: a string's
  // "\u0026", "\u0025" or "\u005c" writes the opener of another escape
  // ("\u0026#x30;" is an entity whose '&' a string's writer escaped, as
  // some do by default), and a stretch of such is as dense as the entities
  // are in the text the string holds. Only a stretch near that asks.
  bool dense_within(std::string_view text) const {
    if (dense() || count * 12 <= last - first) return false;
    std::size_t within = count;
    for (std::size_t i = first; i + 6 <= std::min(text.size(), last + 6); ++i) {
      const void* slash = std::memchr(text.data() + i, '\\', last + 1 - i);
      if (slash == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const char*>(slash) - text.data());
      if (i + 6 > text.size() || text[i + 1] != 'u' || text.compare(i + 2, 2, "00") != 0) continue;
      const char high = text[i + 4];
      const char low = static_cast<char>(text[i + 5] | 0x20);
      if ((high == '2' && (low == '6' || low == '5')) || (high == '5' && low == 'c')) ++within;
    }
    return EscapesIn{within, first, last}.dense();
  }
};

// Where the first of `runs` that ends at or after `bound` is: asked in
// order, mostly, `cursor` steps on, and back where asked behind it.
std::size_t run_ending_from(const std::vector<decoders::AlphabetRun>& runs, std::size_t& cursor,
                            std::size_t bound) {
  while (cursor > 0 && runs[cursor - 1].end >= bound) --cursor;
  while (cursor < runs.size() && runs[cursor].end < bound) ++cursor;
  return cursor;
}

// Whether an escape meets a run base32's row may read (ends or begins at
// it, or holds some of its characters: a run of one case) where it, or
// what it stands for, holds a character of the run's alphabet: undone or
// not, the run is read otherwise ("ODD%2b" ends in a stray "2b" that
// "ODD+" has not). A string's "\\" or "\"" beside a run leaves it as it
// is either way, and a name of mixed case ("\fBCMakeLists" in a manual
// page's markup) is no value of base32's.
class Base32RunsMet {
 public:
  Base32RunsMet(std::string_view text, const decoders::LayerIndex* index)
      : text_(text), runs_(index ? &index->runs(decoders::RunAlphabet::Base32) : nullptr) {}
  bool met(std::size_t begin, std::size_t end, std::string_view undone) {
    if (runs_ == nullptr ||
        (!holds_its_own(text_.substr(begin, end - begin)) && !holds_its_own(undone)))
      return false;
    if (run_ending_from(*runs_, at_, begin) == runs_->size() || (*runs_)[at_].begin > end)
      return false;
    return one_case_at();
  }
  // Whether `at` stands in such a run of one case.
  bool holds(std::size_t at) {
    if (runs_ == nullptr) return false;
    if (run_ending_from(*runs_, at_, at + 1) == runs_->size() || (*runs_)[at_].begin > at)
      return false;
    return one_case_at();
  }

 private:
  bool one_case_at() {
    if (at_ != tested_) {
      tested_ = at_;
      const decoders::AlphabetRun& run = (*runs_)[at_];
      const std::string_view bytes = text_.substr(run.begin, run.end - run.begin);
      const bool upper =
          std::any_of(bytes.begin(), bytes.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
      const bool lower =
          std::any_of(bytes.begin(), bytes.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      one_case_ = !(upper && lower);
    }
    return one_case_;
  }
  static bool holds_its_own(std::string_view bytes) {
    static constexpr decoders::ByteTable kAlphabet =
        decoders::run_bytes(decoders::RunAlphabet::Base32);
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return kAlphabet[static_cast<unsigned char>(c)]; });
  }

  std::string_view text_;
  const std::vector<decoders::AlphabetRun>* runs_;
  std::size_t at_ = 0;
  std::size_t tested_ = std::string_view::npos;
  bool one_case_ = false;
};

// Whether numbers stand beside the escape text[at, end) as a list's lines
// hold them: on either side, as far as the first letter of a word, eight
// numbers of sixteen digits or more, or one number that long (a run of
// hex). A list may be written in any radix up to sixteen and between any
// marks (a notation's 'x', 'h', 'o' and "U+" among them), so its numbers
// tell it where its marks cannot; an indent, a run of blanks or marks
// alone, holds none, and a date, an id or a code point's escape stops at
// its first letter short of a list.
bool beside_a_number_list(std::string_view text, std::size_t at, std::size_t end) {
  constexpr std::size_t kReach = 64;
  constexpr std::size_t kNumbers = 8;
  constexpr std::size_t kDigits = 16;
  // 1: a digit; 2: a letter a notation writes beside a number ("0x",
  // "0o", "2dh", "U+"); -1: a letter of words.
  static constexpr auto kClass = [] {
    std::array<std::int8_t, 256> in{};
    for (unsigned c = 0; c < 256; ++c) {
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        in[c] = 1;
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80) {
        in[c] = -1;
      }
    }
    for (const unsigned char c : std::string_view("xXhHoOU")) in[c] = 2;
    return in;
  }();
  const auto class_at = [&](std::size_t i) {
    const std::int8_t in = kClass[static_cast<unsigned char>(text[i])];
    if (in != 2) return in;
    // A notation's letter only beside a digit (or "U+"), a word's elsewhere.
    const bool digit_before = i > 0 && kClass[static_cast<unsigned char>(text[i - 1])] == 1;
    const bool digit_after =
        i + 1 < text.size() && kClass[static_cast<unsigned char>(text[i + 1])] == 1;
    const bool plus_after = i + 1 < text.size() && text[i] == 'U' && text[i + 1] == '+';
    return static_cast<std::int8_t>(digit_before || digit_after || plus_after ? 0 : -1);
  };
  std::size_t numbers = 0;
  std::size_t digits = 0;
  std::size_t longest = 0;
  const auto number_ends = [&](std::size_t run) {
    if (run == 0) return;
    ++numbers;
    digits += run;
    longest = std::max(longest, run);
  };
  // Whether the byte at `i` is a digit of an escape of a byte or a code
  // point ("%2D", "=3D", "&#45;", "&#x2d;"), whose digits are no list's:
  // a text escaped throughout is told by its escapes.
  const auto escapes_digit = [&](std::size_t i) {
    for (std::size_t back = 1; back <= 7 && back <= i; ++back) {
      const char c = text[i - back];
      if ((c == '%' || c == '=') && back <= 2) return true;
      if (c == '#' && i - back > 0 && text[i - back - 1] == '&') return true;
      if (kClass[static_cast<unsigned char>(c)] != 1 && c != 'x' && c != 'X') return false;
    }
    return false;
  };
  // The numbers from `from` one byte a step by `step` until a word's
  // letter; a number glued to a letter is a word's.
  const auto count = [&](std::size_t from, std::ptrdiff_t step) {
    std::size_t run = 0;
    for (std::size_t k = 0; k < kReach; ++k) {
      const std::size_t i = from + static_cast<std::size_t>(step * static_cast<std::ptrdiff_t>(k));
      if (i >= text.size()) break;
      std::int8_t in = class_at(i);
      if (in > 0 && escapes_digit(i)) in = 0;
      if (in < 0) return;
      if (in > 0) {
        ++run;
        continue;
      }
      number_ends(run);
      run = 0;
    }
    number_ends(run);
  };
  count(end, 1);
  if (at > 0) count(at - 1, -1);
  return longest >= kDigits || (numbers >= kNumbers && digits >= kDigits);
}

// Whether a place stands in a run the base85 row reads as a value's line:
// such a value holds '%', '&' and '=' as characters of its own, so what
// reads as an escape there (or a '%' before no hex digits, which a form's
// reading of the stretch takes with its '+') changes what the row reads.
// Each run is tested once, however many places in it are asked.
class Base85Lines {
 public:
  Base85Lines(std::string_view text, const decoders::LayerIndex* index)
      : text_(text), runs_(index ? &index->runs(decoders::RunAlphabet::Printable) : nullptr) {}
  bool holds(std::size_t at) {
    if (runs_ == nullptr) return false;
    if (run_ending_from(*runs_, at_, at + 1) == runs_->size() || (*runs_)[at_].begin > at)
      return false;
    // Each run is tested once: a value's extent is asked step by step both
    // ways from each escape in it, and a line of base85 drawn at random
    // holds a mark like an escape every few dozen characters.
    if (lines_.empty()) lines_.assign(runs_->size(), kUntested);
    signed char& line = lines_[at_];
    if (line == kUntested) {
      const decoders::AlphabetRun& run = (*runs_)[at_];
      line =
          decoders::base85_first_line(text_.substr(run.begin, run.end - run.begin), false) ? 1 : 0;
    }
    return line == 1;
  }

 private:
  static constexpr signed char kUntested = -1;
  std::string_view text_;
  const std::vector<decoders::AlphabetRun>* runs_;
  std::size_t at_ = 0;
  std::vector<signed char> lines_;
};

// ---------------------------------------------------------------------------
// Where a layer's bytes lie in the text the scan was given: the text's own
// (an offset), a decoded stretch as a whole (base64 cannot be undone in
// part), a table of each byte's place (a decoder's segment), or the runs of
// a view with its escapes undone.

// The places of a view's bytes as runs: a stretch copied as it stood maps
// to the text by one offset, and the bytes one escape stands for all take
// the escape's place. A JSON string's view has two runs a line, where a
// table took eight bytes a byte and page faults to fill them.
struct Origin;
class Places {
 public:
  void clear() {
    runs_.clear();
    size_ = 0;
    hint_ = 0;
    deferred_.reset();
  }
  // The places of text[from, to)'s view with a string's escapes undone,
  // put together only when one is first asked for: nearly every view of a
  // body's strings hands the rows nothing, and its places were most of
  // what undoing it cost. `origin` places `text` and outlives the view.
  void defer(std::string_view text, std::size_t from, std::size_t to, const Origin& origin) {
    defer(text, from, to, origin, true, escapes::Reading{});
  }
  // The same for a layer's stretch with the escapes of `reading` undone
  // (only a string's where `strings_only`): a flood of escapes near key
  // text undone layer after layer gave a place for every few bytes, more
  // memory than the text itself, that no row asked for.
  void defer(std::string_view text, std::size_t from, std::size_t to, const Origin& origin,
             bool strings_only, const escapes::Reading& reading) {
    clear();
    deferred_ = Deferred{text, from, to, &origin, strings_only, reading};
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
    placed();
    const Run& run = run_of(local);
    return run.end == 0 ? run.start + (local - run.at) : run.start;
  }
  std::size_t end(std::size_t local) const {
    placed();
    const Run& run = run_of(local);
    return run.end == 0 ? run.start + (local - run.at) + 1 : run.end;
  }
  // The places of this view's bytes [from, to), appended to `out`.
  void append_to(Places& out, std::size_t from, std::size_t to) const {
    placed();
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
  struct Deferred {
    std::string_view text;
    std::size_t from;
    std::size_t to;
    const Origin* origin;
    bool strings_only;
    escapes::Reading reading;
  };
  void placed() const {
    if (deferred_) place();
  }
  // Puts the deferred view's places together, as undoing it with its
  // places would have (below, beside undo_escapes).
  void place() const;
  // The run that holds `local`: the rows ask mostly in order, so the run
  // asked for last or the next one first.
  const Run& run_of(std::size_t local) const {
    const auto holds = [&](std::size_t r) {
      return runs_[r].at <= local && (r + 1 == runs_.size() || local < runs_[r + 1].at);
    };
    if (hint_ < runs_.size() && holds(hint_)) return runs_[hint_];
    // Most asks fall a few runs from the last, on or back: a view of a
    // string escaped twice asks, for each escape it undoes, the places of
    // the few escapes beneath it. Those runs are looked at in turn first.
    for (std::size_t r = hint_ + 1; r < runs_.size() && r <= hint_ + 4; ++r) {
      if (holds(r)) {
        hint_ = r;
        return runs_[r];
      }
    }
    for (std::size_t r = hint_; r > 0 && r + 4 > hint_ && r <= runs_.size(); --r) {
      if (holds(r - 1)) {
        hint_ = r - 1;
        return runs_[hint_];
      }
    }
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
  std::optional<Deferred> deferred_;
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
// Encoded text: base64 (a key, a key store or a whole PEM file encoded, a
// bare key body) and the escapes texts are kept in (JSON strings at any
// depth, percent and form encoding, HTML entities, quoted-printable). Each
// is undone once per layer and what it gave is scanned as a layer of its
// own, up to a depth and within a budget of decoded bytes.

// A zero byte near the start makes a layer binary: its escapes are not
// undone. (memchr: every file's first look costs next to nothing.)
bool looks_binary(std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, 1024);
  return std::memchr(sample.data(), 0, sample.size()) != nullptr;
}

// ---------------------------------------------------------------------------
// The anchors the scan looks for: two bytes of each shape's mark, rare in
// source and binary bytes alike.

enum class Shape : std::uint8_t {
  Armor,
  Putty,
  Age,
  WireGuard,
  Jwk,
  OpensslText,
  GnupgKey,
  XmlKeyValue
};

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
    // Named by its numbers (openssl_text.hpp).
    {Shape::OpensslText, "Private-Key", 8, "a private key in openssl's text form"},
    // Named by their own readers (key_number_forms.hpp).
    {Shape::GnupgKey, "Key:", 0, "a GnuPG private key"},
    {Shape::XmlKeyValue, "KeyValue>", 0, "an RSA private key"},
});

bool is_anchor_pair(char first, char second) {
  return (first == 'K' && (second == 'E' || second == 'e')) || (first == 'k' && second == 't');
}

// The escapes a decoded layer needs, by their first two bytes: any '%',
// a backslash before a quote, a backslash or 'u', an HTML reference ('&'
// before a '#' or a letter, as every name undo_escape knows begins), and
// quoted-printable's "=3D", soft line break and other "=XX" (which matter
// after a value's characters). A string's newline escape, a C++
// reference's '&' before a blank and an assignment's '=' are too
// common in source to be looked at one by one; an address taken in code
// ("&name)") is let go at the first byte no reference holds.
bool is_escape_start(char c, char next) {
  switch (c) {
    case '%': return true;
    case '\\': return next == '"' || next == '\\' || next == 'u' || next == '/';
    case '&': return next == '#' || ((next | 0x20) >= 'a' && (next | 0x20) <= 'z');
    case '=':
      return escapes::is_upper_hex(next) || next == '\n' || next == '\r' || next == '\\';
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
      const VEC upper_hex = OR(CMPEQ(SUBS(SUB(second, SET1('0')), SET1(9)), ZERO()),              \
                               CMPEQ(SUBS(SUB(second, SET1('A')), SET1(5)), ZERO()));             \
      const VEC after_equals = OR(OR(upper_hex, CMPEQ(second, SET1('\n'))),                       \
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

using cpu::has_avx2;
#endif

// Whether the "KE" at `pos` ends an armor's "PRIVATE KEY", its blank plain
// or escaped as a path or a page escapes it ("PRIVATE%20KEY",
// "PRIVATE&#32;KEY", "PRIVATE&nbsp;KEY"): where the marks' blanks alone
// are escaped, nothing else near tells that the stretch is a key's.
bool private_key_mark_at(std::string_view text, std::size_t pos) {
  constexpr std::string_view kPrivate = "PRIVATE";
  // The longest escape of a blank looked for, "&#x0020;".
  constexpr std::size_t kLongestBlank = 8;
  if (pos >= kPrivate.size() + 1 && text.compare(pos - 8, 7, kPrivate) == 0) return true;
  for (std::size_t gap = 3; gap <= kLongestBlank && gap + kPrivate.size() <= pos; ++gap) {
    const std::size_t opens = pos - gap;
    const char c = text[opens];
    if ((c == '%' || c == '&' || c == '\\' || c == '=') &&
        text.compare(opens - kPrivate.size(), kPrivate.size(), kPrivate) == 0) {
      return true;
    }
  }
  return false;
}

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
template <class Anchor, class Run, class Dense, class Escape, class EscapeBlock>
void index_layer(std::string_view text, bool escapes, const decoders::ScanMarks* marks,
                 Anchor&& anchor, Run&& run, Dense&& dense, Escape&& escape,
                 EscapeBlock&& escape_block, bool plain = false) {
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
    // A body's strings hold an escape every line: the marks' are handed
    // on a block at a time.
    if (escapes) {
      for (const decoders::MarkBlock& block : marks->escapes) escape_block(block);
    }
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
       bool reference = false, bool cut_end = false, bool views_at_once = false)
      : budget_(root_size * 4 + (1u << 20)),
        root_size_(root_size),
        // A decoded layer's places are kept in 32 bits.
        places_fit_(root_size <= 0xffffffffu),
        whole_only_(whole_only),
        first_only_(first_only),
        cut_start_(cut_start),
        cut_end_(cut_end),
        reference_(reference),
        views_at_once_(views_at_once || reference) {}

  // `unescaped`: a text's escapes undone, which is text whatever control
  // bytes its escapes stand for ("\u0000"), as a string's view is.
  void layer(std::string_view text, const Origin& origin, std::size_t depth, bool object_start,
             bool unescaped = false);
  // What the scan found, the keys in the order found; the text from where
  // the budget ran out is the last stretch not judged.
  TextJudgement take() {
    TextJudgement judged{std::move(found_), std::move(unreadable_)};
    if (unjudged_from_) judged.not_judged.push_back({*unjudged_from_, root_size_, unjudged_why_});
    return judged;
  }

 private:
  friend class LayerSink;
  bool done() const {
    return first_only_ && (!found_.empty() || !unreadable_.empty() || unjudged_from_);
  }
  void add(const Origin& origin, const PrivateKeySpan& local) {
    const auto [b, e] = origin.span(local.begin, local.end);
    found_.push_back({b, e, local.what, local.kind});
  }
  // What could not be decoded within the budget, from the layer's `local`
  // byte on: nothing after it in the text was judged through its
  // encodings. The earliest such place is kept, and with it the reason of
  // what stopped the scan: once stopped, the scan reads on through the
  // layers it has and refuses every decode as one past the budget, and such
  // a refusal at an earlier place moves the place back (nothing was judged
  // there either) without a reason of its own: the rows and stages of a
  // layer read in turn, each from its start, so a later one may stand
  // before it. Two causes at one place keep the first found.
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
  // The keys a stretch read as the bytes its code points number holds.
  void binary_keys_in(std::string_view bytes, const Origin& origin,
                      const std::vector<std::pair<std::size_t, std::size_t>>& runs);
  std::vector<std::pair<std::size_t, std::size_t>> escaped(
      std::string_view text, const decoders::LayerIndex* index, const Origin& origin,
      std::size_t depth, const std::vector<std::pair<std::size_t, std::size_t>>& segments,
      const std::vector<EscapesIn>& escapes_in, const std::vector<std::size_t>& armor_marks,
      const decoders::ScanMarks& marks);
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
  // The text ends at a cut inside an encoded stretch that the window after
  // it does not read from its start: compressed bytes it carries that are
  // cut there cannot be read on.
  bool cut_end_;
  // The reference judge's scan (reference_judge.hpp): the same shapes and
  // rows with every road past work the scan has shown finds nothing shut,
  // so that the fast scan can be held against it. Each is guarded by it:
  // - index_layer's vector blocks and the decoders' marks handed on to
  //   it, and its look at the first two bytes of an escape alone (every
  //   escape escape_matters takes is one);
  // - the escape_matters filter on each escape the walk finds (the
  //   reference reads around every one that begins an escape);
  // - escaped's filter of stretches near key text (an escape every few
  //   bytes, a run key_like_run_in takes): every stretch around an
  //   escape is decoded as far as a key reaches;
  // - unescaped_views' views let go by the text's index (PlainViews), its
  //   views a decoded stretch holds already, those with no candidate, and
  //   escaped_regions' strings too short for a key and backslashes read
  //   off the index;
  // - find_all's rows passed over where the index holds no candidate
  //   (the sink says it is the reference's);
  // - utf16.cpp's one look at ASCII text.
  // The rows' own readings of the index are the rows' (decoders/).
  bool reference_;
  // A string's view is undone with its places whether or not a place is
  // asked of it (the reference's road, and the plain one the deferred
  // places are held to).
  bool views_at_once_;
  // The text the scan was given, where a decoded stretch's clipped BEGIN
  // line is looked for.
  std::string_view root_;
  std::vector<PrivateKeySpan> found_;
  // Compressed bytes a layer carried that could not be judged, placed in
  // the text: the stretch they were decoded from, and why.
  std::vector<UnjudgedStretch> unreadable_;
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

  // A row reads within the room it is given and tells a stretch by its
  // first units: given less than it needs to tell one (a list's least
  // bytes, a hex text's), it would pass the stretch over as no value
  // rather than say it could not decode it. So it is given no less than a
  // key's stretch holds, and what the budget cannot take is refused as
  // it is handed on, at the stretch's place, however little is left.
  static constexpr std::size_t kLeastRoom = std::size_t{64} << 10;
  std::size_t room() const override { return std::max(scan_.budget_, kLeastRoom); }
  // Once the budget is spent the rows read on, each refusing its first
  // stretch: one a later row finds may stand before the place the budget
  // ran out at, and nothing before the place given is left unjudged.
  bool stopped() const override { return scan_.done(); }
  bool cut_start() const override { return scan_.cut_start_ && depth_ == 0; }
  bool reference() const override { return scan_.reference_; }
  const std::vector<std::size_t>* base64_runs() const override { return base64_runs_; }

  bool take(decoders::Segment&& segment) override {
    if (scan_.done()) return false;
    if (!scan_.spend(segment.bytes.size())) {
      not_judged(segment.begin);
      return !scan_.done();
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
    return !scan_.done();
  }

  void not_judged(std::size_t at) override { scan_.not_judged(origin_, at); }

 private:
  Scan& scan_;
  const Origin& origin_;
  std::size_t depth_;
  const std::vector<std::size_t>* base64_runs_;
};

void append_places(const Origin& origin, std::size_t from, std::size_t to, Places& places);

// The bytes that may open an escape a reading undoes: a string's
// backslash alone where `strings_only`; '=' only where quoted-printable is
// read and '+' only where form encoding is, as code holds both on nearly
// every line. Each is compared for 16 bytes at once, the compares set up
// once a stretch: a JSON string holds an escape every line, and a stop at
// each, with a setup of its own, cost a stretch undone more than its bytes
// did.
class EscapeOpens {
 public:
  EscapeOpens(bool strings_only, const escapes::Reading& reading)
      : slash_(strings_only || !reading.backslashes_kept),
        others_(!strings_only),
        equals_(!strings_only && reading.quoted_printable),
        plus_(!strings_only && reading.form) {
#if defined(__SSE2__)
    // A byte a reading never opens with is compared as one it does again
    // (a backslash, or a percent where backslashes stand as they are).
    const char again = slash_ ? '\\' : '%';
    slash_v_ = _mm_set1_epi8(again);
    percent_ = _mm_set1_epi8(others_ ? '%' : again);
    amp_ = _mm_set1_epi8(others_ ? '&' : again);
    equals_v_ = _mm_set1_epi8(equals_ ? '=' : again);
    plus_v_ = _mm_set1_epi8(plus_ ? '+' : again);
#endif
  }
  bool others() const { return others_; }  // '%' and '&'
  bool equals() const { return equals_; }
  bool plus() const { return plus_; }
  // Where the first byte of text[from, to) that may open an escape
  // stands, or `to`.
  std::size_t next(std::string_view text, std::size_t from, std::size_t to) const {
    std::size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= to; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const __m128i hit = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, slash_v_), _mm_cmpeq_epi8(v, percent_)),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp_), _mm_cmpeq_epi8(v, equals_v_)),
                       _mm_cmpeq_epi8(v, plus_v_)));
      if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
        return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      }
    }
#endif
    for (; i < to; ++i) {
      if (at(text[i])) return i;
    }
    return to;
  }

 private:
  bool at(char c) const {
    return (slash_ && c == '\\') || (others_ && (c == '%' || c == '&')) || (equals_ && c == '=') ||
           (plus_ && c == '+');
  }

  bool slash_;
  bool others_;
  bool equals_;
  bool plus_;
#if defined(__SSE2__)
  __m128i slash_v_;
  __m128i percent_;
  __m128i amp_;
  __m128i equals_v_;
  __m128i plus_v_;
#endif
};

// What the escapes of code points undone in a stretch numbered, where
// asked: whether the stretch reads as the bytes they number too.
struct PointsUndone {
  // Of each notation, an entity's ("&#130;") and a backslash's ("\u0082",
  // CSS's "\82 "): one above 0x7F and below 0x100, and one above 0xFF,
  // which makes that notation's escapes text alone. A JSON string's writer
  // escapes every code point past ASCII ("\u2192" for a gutter's arrow):
  // such an escape tells nothing of the entities of a key's bytes that the
  // string holds, as the text itself holds the arrow as it is.
  std::array<bool, 2> high{};
  std::array<bool, 2> wide{};
  // Of each notation, the most escapes of code points one after another,
  // each a few bytes from the last in what was undone: what a key's bytes
  // written so make, and prose with an accented letter here and there does
  // not. Told apart by notation and by the bytes undone, so that a JSON
  // string's own escapes ("\u000a" for a line's end) neither join a text's
  // entities into a run nor part them: the text alone holds those bytes
  // as they are.
  std::array<std::size_t, 2> longest_run{};
  // Where in what was undone each such run of kLeastRun or more begins and
  // ends, in order of their beginnings once runs_in_order() was asked.
  std::vector<std::pair<std::size_t, std::size_t>> runs;

  static constexpr std::size_t kNear = 8;
  static constexpr std::size_t kLeastRun = 16;
  // An escape, undone at [out_from, out_to).
  void escape(std::size_t out_from, std::size_t out_to, std::optional<std::uint32_t> cp,
              bool entity) {
    const std::size_t n = entity ? 1 : 0;
    run[n] = run[n] != 0 && out_from <= last_end[n] + kNear ? run[n] + 1 : 1;
    longest_run[n] = std::max(longest_run[n], run[n]);
    last_end[n] = out_to;
    if (run[n] == 1) run_from[n] = out_from;
    if (run[n] == kLeastRun) {
      run_at[n] = runs.size();
      runs.emplace_back(run_from[n], out_to);
    }
    if (run[n] >= kLeastRun) runs[run_at[n]].second = out_to;
    if (cp && *cp >= 0x80) (*cp < 0x100 ? high : wide)[n] = true;
  }
  bool read_as_bytes() const {
    for (std::size_t n = 0; n < 2; ++n) {
      if (high[n] && !wide[n] && longest_run[n] >= kLeastRun) return true;
    }
    return false;
  }
  const std::vector<std::pair<std::size_t, std::size_t>>& runs_in_order() {
    std::sort(runs.begin(), runs.end());
    return runs;
  }

 private:
  std::array<std::size_t, 2> run{};
  std::array<std::size_t, 2> last_end{};
  std::array<std::size_t, 2> run_from{};
  std::array<std::size_t, 2> run_at{};
};

// The run of printable bytes (past ' ', before 0x7F) that holds `at`, as
// far as `reach` each way: 16 bytes a compare, as a body's strings ask it
// of every line's escape; byte by byte on the reference's road (`plain`).
std::pair<std::size_t, std::size_t> printable_run_around(std::string_view text, std::size_t at,
                                                         std::size_t reach, bool plain) {
  const auto printable = [](char c) { return c > ' ' && c < '\x7f'; };
  const std::size_t low = at > reach ? at - reach : 0;
  const std::size_t high = std::min(text.size(), at + 1 + reach);
  std::size_t begin = at;
  std::size_t end = at + 1;
  bool end_found = false;
  bool begin_found = false;
#if defined(__SSE2__)
  const auto printable_bits = [&](std::size_t from) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(' ')),
                                     _mm_cmplt_epi8(v, _mm_set1_epi8(0x7f)));
    return static_cast<unsigned>(_mm_movemask_epi8(in));
  };
  for (; !plain && !end_found && end + 16 <= high; end += 16) {
    if (const unsigned bits = printable_bits(end); bits != 0xffff) {
      end += static_cast<std::size_t>(std::countr_one(bits));
      end_found = true;
      break;
    }
  }
  for (; !plain && begin >= low + 16; begin -= 16) {
    if (const unsigned bits = printable_bits(begin - 16); bits != 0xffff) {
      // Past the last byte of the 16 that is not printable.
      begin -= static_cast<std::size_t>(std::countl_one(bits << 16));
      begin_found = true;
      break;
    }
  }
#endif
  while (!end_found && end < high && printable(text[end])) ++end;
  while (!begin_found && begin > low && printable(text[begin - 1])) --begin;
  return {begin, end};
}

// Whether the escape a '%', '=', a backslash or form's '+' begins at a
// place is rather characters of a base85 value: the alphabets hold them,
// and an encoder writes its own sign as an escape too ("%25", "=3D",
// "\\\\") and no letter or digit as a percent or quoted-printable one, so
// a run whose base85 reading begins as a key's encoding does and that
// holds a sign which begins no escape ("%>m", "l=s", "\\=") or such an
// escape of a letter or a digit ("=57", "%41") was never encoded so, and
// its escapes undone would read the value out of step from there (a key's
// mark then took the word on the next line, or the quote after the value,
// as the value's last group). Only such a run: key text percent-encoded
// beside a "100%" of its own ("p=100%&key=-----BEGIN%20...") is read
// undone as before, its base85 reading no key's. Form encoding writes '%'
// as "%25" too. CSS reads a backslash before anything as an escape, which
// tells nothing. Each run of the text's printable bytes is told once.
// Lines of one width one after another, as ValuesOwnSigns tells them in a
// layer's text: each reading of each of its stretches asks the same lines,
// and a value's lines are many.
struct ValueBlocks {
  using Line = std::pair<std::size_t, std::size_t>;
  struct Told {
    Line told;  // the lines that are these lines whichever of them is asked
    std::vector<Line> lines;
    bool base85 = false;  // most of them base85 lines: one value
  };
  // By where each begins, as they stand and as quoted-printable's reading
  // reads them.
  std::array<std::map<std::size_t, Told>, 2> told;
  const Told* holding(const Line& asked, bool qp) const {
    const auto& by_begin = told[qp];
    auto after = by_begin.upper_bound(asked.first);
    if (after == by_begin.begin()) return nullptr;
    const Told& block = std::prev(after)->second;
    return asked.second <= block.told.second ? &block : nullptr;
  }
  const Told& add(Told block, bool qp) {
    const std::size_t begin = block.told.first;
    return told[qp].insert_or_assign(begin, std::move(block)).first->second;
  }
};

class ValuesOwnSigns {
  // What follows a backslash in some string's escape: C's, JSON's, Go's,
  // Python's and a shell's letters, octal digits and marks.
  static constexpr std::string_view kNoStringEscapes = "abfnrtveExuUNc01234567\\'\"/?";

 public:
  // `blocks`: the layer's lines told by others before, the same text's.
  ValuesOwnSigns(std::string_view text, const escapes::Reading& reading, bool plain,
                 ValueBlocks* blocks = nullptr)
      : text_(text), reading_(reading), plain_(plain), blocks_(blocks ? blocks : &own_blocks_) {}
  bool holds(std::size_t place) {
    if (place < begin_ || place >= end_) tell(place);
    const char c = text_[place];
    return c == '=' ? equals_ : c == '\\' ? slash_ : percent_;
  }
  // Where the run last told ends: every place before it and after the
  // one asked has its verdict.
  std::size_t told_to() const { return end_; }

 private:
  void tell(std::size_t place) {
    std::tie(begin_, end_) = printable_run_around(text_, place, kKeyReach + 1, plain_);
    percent_ = equals_ = slash_ = false;
    // A run longer than a key's value reaches is no value's line, told so
    // wherever in it the place is asked (a body of one run, minified).
    if (end_ - begin_ > kKeyReach) return;
    const std::string_view run = text_.substr(begin_, end_ - begin_);
    if (decoders::base85_begins_as_key(run, plain_)) {
      signs_in(begin_, end_);
      return;
    }
    // Lines of one width one after another (an image's stream in
    // PostScript), most of them base85 lines, are one value, encoded whole
    // or not at all: a sign that begins no escape on any of them tells the
    // signs of all of them their own. One line alone is told as any run
    // is, as a percent-encoded key beside a "100%" of its own is one line.
    // The lines are told as they stand, and where their own '=' does not
    // tell them raw, as quoted-printable's reading would join and undo
    // them: an encoder of that writes a value's lines wider and breaks
    // them where it must.
    const Line asked{begin_, end_};
    for (const bool qp : {false, true}) {
      // Lines are joined at soft breaks only from a line of base85 itself:
      // a flood of short lines each ending in '=' asks at every sign.
      if (qp && (!reading_.quoted_printable || equals_ || !base85_first_line_at(asked))) break;
      // The lines are told once, whichever of them is asked: a value's
      // lines hold a sign on every line (a base64 value's "=2C" where a
      // list's ',' ended each), and each line asked read them all again.
      const ValueBlocks::Told* block = blocks_->holding(asked, qp);
      if (block == nullptr) {
        ValueBlocks::Told told = block_around(asked, qp);
        if (told.lines.empty()) continue;
        told.base85 = mostly_base85(told.lines, qp);
        block = &blocks_->add(std::move(told), qp);
      }
      if (!block->base85) continue;
      begin_ = std::min(begin_, block->told.first);
      end_ = std::max(end_, block->told.second);
      for (const auto& [from, to] : block->lines) {
        if (percent_ && equals_ && slash_) break;
        signs_in(from, to, true);
      }
    }
  }
  using Line = std::pair<std::size_t, std::size_t>;
  bool base85_first_line_at(const Line& run) const {
    return run.second - run.first >= kLeastBlockWidth &&
           decoders::base85_first_line(text_.substr(run.first, run.second - run.first), plain_);
  }
  // The lines of one width one after another around the printable run
  // `run` (three or more, the last of them shorter, ascii85's end mark
  // after it), and where they are the lines whichever of them is asked:
  // not the first where the line before it is wider (that one asked, it is
  // the last line of those before), nor the end mark.
  // The characters of `line` as the reading reads them: under
  // quoted-printable's, each "=XX" one character.
  std::string chars_of(const Line& line, bool qp) const {
    if (!qp) return std::string(text_.substr(line.first, line.second - line.first));
    static constexpr escapes::Reading kQuotedPrintable{.quoted_printable = true};
    std::string out;
    for (std::size_t i = line.first; i < line.second;) {
      const std::size_t taken = text_[i] == '=' ? undo_escape(text_, i, kQuotedPrintable, out) : 0;
      if (taken == 0) out += text_[i];
      i += std::max<std::size_t>(taken, 1);
    }
    return out;
  }
  // `qp`: as quoted-printable's reading reads them.
  ValueBlocks::Told block_around(Line run, bool qp) const {
    // A line as the reading reads it: under quoted-printable's, one that
    // ends in a soft break runs on into the next and each "=XX" is one
    // character, so that a value encoded so keeps its lines' width.
    const auto soft_break_ends = [&](const Line& line) {
      return qp && line.second > line.first && text_[line.second - 1] == '=';
    };
    // The printable run that holds `at`, if one does.
    const auto run_at = [&](std::size_t at) -> std::optional<Line> {
      if (at >= text_.size() || text_[at] <= ' ' || text_[at] >= '\x7f') return std::nullopt;
      return printable_run_around(text_, at, kKeyReach + 1, plain_);
    };
    const auto run_after = [&](const Line& line) -> std::optional<Line> {
      std::size_t at = line.second;
      if (at < text_.size() && text_[at] == '\r') ++at;
      if (at >= text_.size() || text_[at] != '\n') return std::nullopt;
      return run_at(at + 1);
    };
    const auto run_before = [&](const Line& line) -> std::optional<Line> {
      const std::size_t begin = line.first;
      if (begin < 2 || text_[begin - 1] != '\n') return std::nullopt;
      return run_at(text_[begin - 2] == '\r' && begin >= 3 ? begin - 3 : begin - 2);
    };
    const auto line_of = [&](Line line) {
      for (auto prev = run_before(line);
           prev && soft_break_ends(*prev) && line.second - prev->first <= kKeyReach;
           prev = run_before(line)) {
        line.first = prev->first;
      }
      for (auto next = run_after(line);
           next && soft_break_ends(line) && next->second - line.first <= kKeyReach;
           next = run_after(line)) {
        line.second = next->second;
      }
      return line;
    };
    const auto line_after = [&](const Line& line) -> std::optional<Line> {
      const auto next = run_after(line);
      return next ? std::optional<Line>(line_of(*next)) : std::nullopt;
    };
    const auto line_before = [&](const Line& line) -> std::optional<Line> {
      const auto prev = run_before(line);
      return prev ? std::optional<Line>(line_of(*prev)) : std::nullopt;
    };
    const auto width = [&](const Line& line) {
      return qp ? chars_of(line, true).size() : line.second - line.first;
    };
    const Line asked = line_of(run);
    const std::size_t asked_width = width(asked);
    // A value's last line is the one shorter than those before it.
    const auto before = line_before(asked);
    const std::size_t full = std::max(asked_width, before ? width(*before) : 0);
    if (full < kLeastBlockWidth || full > kKeyReach) return {};
    // All the lines of the width, back and on, so that the lines are the
    // same whichever of them is asked.
    std::vector<Line> lines;
    auto line = before;
    for (; line && width(*line) == full; line = line_before(*line)) lines.push_back(*line);
    const bool wider_before = line && width(*line) > full;
    std::reverse(lines.begin(), lines.end());
    lines.push_back(asked);
    if (asked_width == full) {
      for (auto next = line_after(asked); next; next = line_after(*next)) {
        const std::size_t line_width = width(*next);
        if (line_width > full) break;
        lines.push_back(*next);
        if (line_width < full) break;
      }
    }
    ValueBlocks::Told block;
    block.told = {lines[wider_before && lines.size() > 1 ? 1 : 0].first, lines.back().second};
    // Ascii85's end mark, where it would pass the width.
    if (width(lines.back()) < full) {
      const auto mark = line_after(lines.back());
      if (mark && text_.substr(mark->first, mark->second - mark->first) == "~>") {
        lines.push_back(*mark);
      }
    }
    if (lines.size() < kLeastBlockLines) return {};
    block.lines = std::move(lines);
    return block;
  }
  // Whether most of `lines` are base85 lines.
  bool mostly_base85(const std::vector<Line>& lines, bool qp) const {
    std::size_t base85 = 0;
    for (std::size_t l = 0; l < lines.size() && base85 * 2 < lines.size(); ++l) {
      if (decoders::base85_first_line(chars_of(lines[l], qp), plain_)) {
        ++base85;
      } else if ((l + 1 - base85) * 2 > lines.size()) {
        return false;
      }
    }
    return base85 * 2 >= lines.size();
  }
  // Whether each kind of sign in the run text_[from, to) begins no escape.
  // `block`: the run is a line of a value of many; CSS reads a backslash
  // before anything as an escape, and writes none before a letter that is
  // no hex digit, which tells that a block's backslashes are its own.
  void signs_in(std::size_t from, std::size_t to, bool block = false) {
    std::string undone;
    for (std::size_t p = from; p < to; ++p) {
      const char c = text_[p];
      // Every percent encoder writes these escaped: a value of many lines
      // that holds one as it is was not percent-encoded, whatever its '%'
      // before two hex digits ("%aA" in a base85 value) looks like.
      if (block && !percent_ && kPercentEscaped.find(c) != std::string_view::npos) {
        percent_ = true;
        continue;
      }
      // And every string's writer a quote: one as it is tells that the
      // value's backslashes are its own ("\/" in one is no string's '/').
      if (block && !slash_ && c == '"' && (p == from || text_[p - 1] != '\\')) {
        slash_ = true;
        continue;
      }
      bool* own = c == '%' ? &percent_ : c == '=' ? &equals_ : c == '\\' ? &slash_ : nullptr;
      // A sign that ends the run (a text cut after it) tells nothing.
      if (own == nullptr || *own || p + 1 >= to) continue;
      if (c == '\\' && reading_.css) {
        const char next = text_[p + 1];
        *own = block && key_shapes::is_alnum(static_cast<unsigned char>(next)) &&
               escapes::hex_value(next) < 0;
        continue;
      }
      if (c == '\\') {
        // Before what no string's notation escapes ("\\=", "\\D"); JSON's
        // "\\b" and the rest are some reading's escape, whichever this is.
        const char next = text_[p + 1];
        *own = kNoStringEscapes.find(next) == std::string_view::npos && next > ' ' &&
               next < '\x7f' && !(next >= '0' && next <= '9');
        // A value of many lines holds no control character, which a
        // string's "\t" or "\0" would stand for: such a backslash is its own.
        *own = *own || (block && kControlEscapes.find(next) != std::string_view::npos);
        // The pair "\\\\" is one escape: the second backslash is no sign.
        if (next == '\\') ++p;
        continue;
      }
      undone.clear();
      const std::size_t taken = undo_escape(text_, p, reading_, undone);
      *own = taken == 0 ||
             (undone.size() == 1 && key_shapes::is_alnum(static_cast<unsigned char>(undone[0])));
    }
  }
  static constexpr std::size_t kLeastBlockLines = 3;
  static constexpr std::string_view kPercentEscaped = "<>^`{|}";
  static constexpr std::string_view kControlEscapes = "abfnrtv01234567";
  static constexpr std::size_t kLeastBlockWidth = 16;

  std::string_view text_;
  escapes::Reading reading_;
  bool plain_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  ValueBlocks own_blocks_;
  ValueBlocks* blocks_;
  bool percent_ = false;
  bool equals_ = false;
  bool slash_ = false;
};

#if defined(QX_VECTOR_SCAN)
// A block's short escapes a string's reading undoes ("\n", "\r", "\t" and
// those that stand for themselves) up to the first other one: where each
// begins, how many of the block's bytes they leave whole, and the block
// with their letters undone in place (each backslash still before its
// letter, for the caller's compress to drop).
struct ShortEscapes64 {
  std::uint64_t starts;
  std::size_t length;
  __m512i undone;
};
__attribute__((target("avx512f,avx512bw,popcnt"))) inline ShortEscapes64 short_escapes_64(
    __m512i v, std::uint64_t slashes) {
  auto [starts, length] = block_escapes(slashes);
  const std::uint64_t letters = starts << 1;
  const std::uint64_t n = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('n')) & letters;
  const std::uint64_t r = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('r')) & letters;
  const std::uint64_t t = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('t')) & letters;
  const std::uint64_t same = (slashes | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')) |
                              _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('/')) |
                              _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\''))) &
                             letters;
  if (const std::uint64_t others = letters & ~(n | r | t | same); others != 0) {
    // Only the bytes before the other escape's backslash are undone here.
    length = std::min(length, static_cast<std::size_t>(std::countr_zero(others)) - 1);
  }
  __m512i undone = _mm512_mask_mov_epi8(v, n, _mm512_set1_epi8('\n'));
  undone = _mm512_mask_mov_epi8(undone, r, _mm512_set1_epi8('\r'));
  undone = _mm512_mask_mov_epi8(undone, t, _mm512_set1_epi8('\t'));
  return {starts, length, undone};
}

// text[i, to)'s blocks of 64 undone into `out`, with their places (none
// where `origin` places its layer whole), while each escape in them is a
// string's short one and no byte in them opens another escape `opens`
// holds: a stretch of a body undone around its escapes holds a line break's
// escape every line, and undoing each on its own, its places with it, cost
// the stretch several times its bytes. A block's short escapes are told
// from its backslashes and undone in one compress, as a string's view's
// are (undo_short_escapes_64); the bytes from an escape or a byte of
// another kind on are left to the caller. `i` is moved past what was
// undone; whether an escape was.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) bool undo_short_escapes_placed_64(
    std::string_view text, std::size_t& i, std::size_t to, const EscapeOpens& opens,
    const Origin& origin, std::string& out, Places& places, ValuesOwnSigns* own) {
  const __m512i slash = _mm512_set1_epi8('\\');
  bool changed = false;
  std::size_t plain_from = i;  // the bytes copied whose places are not yet put
  alignas(64) char undone_bytes[64];
  for (; i + 64 <= to;) {
    const __m512i v = _mm512_loadu_si512(text.data() + i);
    const std::uint64_t slashes = _mm512_cmpeq_epi8_mask(v, slash);
    std::uint64_t opening = 0;
    if (opens.others()) {
      opening = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('%')) |
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('&'));
    }
    if (opens.equals()) opening |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('='));
    if (opens.plus()) opening |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('+'));
    auto [starts, length, undone] = short_escapes_64(v, slashes);
    // A byte that may open another escape, and what follows it, are the
    // caller's.
    if (opening != 0) {
      length = std::min(length, static_cast<std::size_t>(std::countr_zero(opening)));
    }
    // A base85 value's own backslash, and what follows it, are the caller's.
    // One run's backslashes are told at once.
    for (std::uint64_t each = own != nullptr ? slashes : 0; each != 0;) {
      const auto k = static_cast<std::size_t>(std::countr_zero(each));
      if (k >= length) break;
      if (own->holds(i + k)) {
        length = k;
        break;
      }
      const std::size_t told = own->told_to() - i;
      if (told >= 64) break;
      each &= ~((std::uint64_t{1} << told) - 1);
    }
    if (length == 0) break;
    const std::uint64_t in_block =
        length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    const std::uint64_t escapes = starts & in_block;
    const std::uint64_t kept = ~starts & in_block;
    _mm512_store_si512(undone_bytes, _mm512_maskz_compress_epi8(kept, undone));
    out.append(undone_bytes, static_cast<std::size_t>(std::popcount(kept)));
    if (!origin.whole) {
      for (std::uint64_t bits = escapes; bits != 0; bits &= bits - 1) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(bits));
        if (at > plain_from) append_places(origin, plain_from, at, places);
        places.escaped(origin.root(at), origin.root_end(at + 1), 1);
        plain_from = at + 2;
      }
    }
    changed = changed || escapes != 0;
    i += length;
  }
  if (!origin.whole && i > plain_from) append_places(origin, plain_from, i, places);
  return changed;
}
#endif

// The escapes of text[from, to) undone into `out`, each byte with its place
// in the scan's text (none where `origin` places its layer whole): only a
// string's backslash escapes where `strings_only`, else every escape a
// layer needs. False where there were none.
// `others`, where given, is set when an escape other than a string's was
// undone (a percent, an entity, quoted-printable, form's '+', CSS's), and
// `points` is told of each escape of a code point. `blocks` (the fast
// scan's): a string's short escapes are undone 64 bytes a block where the
// processor compresses bytes; the reference undoes each on its own.
bool undo_escapes(std::string_view text, std::size_t from, std::size_t to, const Origin& origin,
                  bool strings_only, const escapes::Reading& reading, std::string& out,
                  Places& places, bool* others = nullptr, PointsUndone* points = nullptr,
                  bool blocks = false, ValueBlocks* value_blocks = nullptr) {
  out.clear();
  places.clear();
  out.reserve(to - from);
  bool changed = false;
  const EscapeOpens opens(strings_only, reading);
  const bool kept = !strings_only && reading.backslashes_kept;
  ValuesOwnSigns own_signs(text, reading, !blocks, value_blocks);
  // A base85 value's own backslashes are left as they stand by a layer of
  // every escape (a view holds its string's escapes as the string does).
  const bool own_slashes = !strings_only && !kept;
  const auto own_sign = [&](std::size_t at) {
    const char c = text[at];
    return (c == '%' || c == '=' || (c == '+' && reading.form) || (c == '\\' && own_slashes)) &&
           own_signs.holds(at);
  };
#if defined(QX_VECTOR_SCAN)
  blocks = blocks && !kept && cpu::has_avx512vbmi2();
  // Where the blocks are tried again: a block cut short within a few bytes
  // (a stretch of percent escapes, of "\u" ones) leaves the escapes after
  // it to be undone one by one, for twice as far each time again, so that
  // a stretch dense with them compares next to no block.
  std::size_t blocks_from = from;
  std::size_t blocks_skip = 64;
#endif
  for (std::size_t i = from; i < to;) {
#if defined(QX_VECTOR_SCAN)
    if (blocks && i >= blocks_from) {
      const std::size_t was = i;
      if (undo_short_escapes_placed_64(text, i, to, opens, origin, out, places,
                                       own_slashes ? &own_signs : nullptr)) {
        changed = true;
      }
      if (i >= to) break;
      if (i - was >= 16) {
        blocks_skip = 64;
      } else {
        blocks_from = i + blocks_skip;
        blocks_skip = std::min<std::size_t>(blocks_skip * 2, 64 << 10);
      }
    }
#endif
    // The bytes up to one that may open an escape go as they are, with
    // their places, in one copy.
    const std::size_t plain = opens.next(text, i, to);
    if (plain > i) {
      out.append(text.substr(i, plain - i));
      if (!origin.whole) append_places(origin, i, plain, places);
      i = plain;
      continue;
    }
    const std::size_t before = out.size();
    std::size_t taken = kept || own_sign(i) ? 0 : escapes::undo_string_escape(text, i, out);
    if (taken == 0 && strings_only) taken = escapes::undo_string_control_escape(text, i, out);
    const bool string_escape = taken != 0;
    // A string of bytes written one a code point holds a '%' as a byte.
    if (taken == 0 && !(reading.bytes && text[i] == '%') && !own_sign(i))
      taken = undo_escape(text, i, reading, out);
    if (taken == 0) {
      out.push_back(text[i]);
      // A byte that opens no escape keeps its own place, as a copy: the
      // plain bytes around it run on in one run of places.
      if (!origin.whole && out.size() - before == 1) {
        append_places(origin, i, i + 1, places);
        ++i;
        continue;
      }
      taken = 1;
    } else {
      changed = true;
      if (others != nullptr && !string_escape && !escapes::is_string_escape(text, i, reading)) {
        *others = true;
      }
      // Only a code point's escape stands for more than one byte (its
      // UTF-8), and only one above 0x7F does.
      if (points != nullptr && !string_escape && escapes::is_point_escape(text, i, reading)) {
        points->escape(
            before, out.size(),
            out.size() - before > 1 ? escapes::numbered_point(text, i, reading) : std::nullopt,
            text[i] == '&');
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

// The bytes of a string's view, written over what the last view left
// without being cleared first: a body's views are many, and one may be
// most of the body.
class ViewBytes {
 public:
  // Room for `size` bytes, what was there before lost.
  char* room(std::size_t size) {
    if (size > capacity_) {
      bytes_.reset(new char[size]);
      capacity_ = size;
    }
    return bytes_.get();
  }
  // The view is the first `size` bytes of the room.
  void hold(std::size_t size) { size_ = size; }
  std::string_view bytes() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The backslashes of `slashes`, a bit each for the 64 bytes from `base` on,
// that stand before a hex digit. A JSON body holds a backslash every
// line, and a look at the byte after each cost its check more than a
// compare of each block that holds one, where the processor compares 64
// bytes at once.
std::uint64_t before_hex_digits(std::string_view text, std::size_t base, std::uint64_t slashes);

#if defined(QX_VECTOR_SCAN)
__attribute__((target("avx512f,avx512bw"))) std::uint64_t before_hex_digits_64(const char* at) {
  const __m512i v = _mm512_loadu_si512(at);
  const __m512i folded = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  return _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10)) |
         _mm512_cmplt_epu8_mask(_mm512_sub_epi8(folded, _mm512_set1_epi8('a')),
                                _mm512_set1_epi8(6));
}

#endif

std::uint64_t before_hex_digits(std::string_view text, std::size_t base, std::uint64_t slashes) {
#if defined(QX_VECTOR_SCAN)
  if (base + 65 <= text.size() && cpu::has_avx512bw()) {
    return slashes & before_hex_digits_64(text.data() + base + 1);
  }
#endif
  std::uint64_t before = 0;
  for (; slashes != 0; slashes &= slashes - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(slashes));
    if (escapes::hex_value(at(text, base + k + 1)) >= 0) before |= std::uint64_t{1} << k;
  }
  return before;
}

#if defined(QX_VECTOR_SCAN)
// text[i, to)'s blocks of 64 undone into `w` while each escape in them is
// a short one (a backslash before n, r, t, a quote, a backslash, '/' or
// '\''), which is nearly every escape of a body's strings: each block's
// escapes are told from its backslashes by how many stand in a row, their
// letters put in place, and their backslashes left out in one compress,
// with no branch on where each escape stands. Where a block holds another
// escape (a "\uXXXX") the bytes from it on are left to the caller, which
// undoes its escapes one by one. `i` and `w` are moved past what was
// undone; whether an escape was.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) bool undo_short_escapes_64(
    const char* text, std::size_t& i, std::size_t to, char*& w) {
  const __m512i slash = _mm512_set1_epi8('\\');
  bool changed = false;
  for (; i + 64 <= to;) {
    const __m512i v = _mm512_loadu_si512(text + i);
    const std::uint64_t slashes = _mm512_cmpeq_epi8_mask(v, slash);
    if (slashes == 0) {
      _mm512_storeu_si512(w, v);
      i += 64;
      w += 64;
      continue;
    }
    // The block begins past a whole escape.
    const auto [starts, length, undone] = short_escapes_64(v, slashes);
    if (length == 0) break;
    const std::uint64_t in_block =
        length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    const std::uint64_t kept = ~starts & in_block;
    _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(kept, undone));
    changed = changed || (starts & in_block) != 0;
    i += length;
    w += std::popcount(kept);
  }
  return changed;
}
#endif

// A string's view's bytes alone, text[from, to) with a string's escapes
// undone as undo_escapes undoes them without places: written straight
// into `out`, sixteen bytes a store up to each backslash, as a body's
// strings hold an escape every line and an append and a push for each
// cost the view more than its bytes did; 64 a block with their short
// escapes undone in it, where the processor compresses bytes. False where
// there were none.
bool undo_string_escapes(std::string_view text, std::size_t from, std::size_t to, ViewBytes& out) {
  // No escape stands for more bytes than it takes but one begun within two
  // bytes of `to` ("\uXXXX", three at most); a block's store writes
  // sixteen wherever it stands.
  char* const first = out.room(to - from + 16);
  char* w = first;
  bool changed = false;
  std::size_t i = from;
#if defined(QX_VECTOR_SCAN)
  const bool vbmi2 = cpu::has_avx512vbmi2();
#endif
  while (i < to) {
#if defined(QX_VECTOR_SCAN)
    if (vbmi2 && undo_short_escapes_64(text.data(), i, to, w)) changed = true;
#endif
#if defined(__SSE2__)
    const __m128i slash = _mm_set1_epi8('\\');
    for (; i + 16 <= to; i += 16, w += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, slash)); mask != 0) {
        const auto k = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += k;
        w += k;
        break;
      }
    }
#endif
    while (i < to && text[i] != '\\') *w++ = text[i++];
    if (i >= to) break;
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (next) {
      case 'n':
        *w++ = '\n';
        break;
      case 'r':
        *w++ = '\r';
        break;
      case 't':
        *w++ = '\t';
        break;
      case '"':
      case '\\':
      case '/':
      case '\'':
        *w++ = next;
        break;
      // undo_string_control_escape's.
      case 'b':
        *w++ = '\b';
        break;
      case 'f':
        *w++ = '\f';
        break;
      default: {
        // A "\uXXXX" (the only other escape a string's reading undoes), or
        // a backslash that stands for itself.
        std::string point;
        const std::size_t taken = escapes::undo_any_escape(text, i, escapes::Reading{}, point);
        if (taken == 0) {
          *w++ = '\\';
          ++i;
        } else {
          changed = true;
          std::memcpy(w, point.data(), point.size());
          w += point.size();
          i += taken;
        }
        continue;
      }
    }
    changed = true;
    i += 2;
  }
  out.hold(static_cast<std::size_t>(w - first));
  return changed;
}

void Places::place() const {
  // Places are asked of through an Origin, which holds them const; each is
  // a scan's own local, never made const, and is filled in here by the
  // undoing that would have filled it in at once.
  auto& self = const_cast<Places&>(*this);
  const Deferred view = *self.deferred_;
  std::string bytes;
  undo_escapes(view.text, view.from, view.to, *view.origin, view.strings_only, view.reading, bytes,
               self, nullptr, nullptr, true);
}

// Whether the backslashes right before text[at], counted back to `from`,
// are even in number: each pair is one backslash escaped, so no escape
// holds the byte.
bool even_slashes_before(std::string_view text, std::size_t from, std::size_t at) {
  std::size_t before = 0;
  while (at - before > from && text[at - before - 1] == '\\') ++before;
  return before % 2 == 0;
}

// Where the string whose escape ends at `from` ends, before `to`: the
// first quote or line break in text[from, to) that no backslash escapes;
// or `to`. A body's string holds an escaped quote every few lines, so each
// block's quotes and line breaks are told from its one compare, not
// looked for again from each one escaped; 32 bytes a compare where the
// processor has AVX2, as a body's strings are sought through megabytes.
#if defined(QX_VECTOR_SCAN)
__attribute__((target("avx2"))) std::size_t string_end_32(std::string_view text, std::size_t from,
                                                          std::size_t to, std::size_t& i) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i line = _mm256_set1_epi8('\n');
  for (; i + 32 <= to; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, line))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (even_slashes_before(text, from, at)) return at;
    }
  }
  return std::string_view::npos;
}
#endif
std::size_t string_end(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t i = from;
#if defined(QX_VECTOR_SCAN)
  if (has_avx2()) {
    if (const std::size_t end = string_end_32(text, from, to, i); end != std::string_view::npos) {
      return end;
    }
  }
#endif
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i line = _mm_set1_epi8('\n');
  for (; i + 16 <= to; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, line))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (even_slashes_before(text, from, at)) return at;
    }
  }
#endif
  for (; i < to; ++i) {
    if ((text[i] == '"' || text[i] == '\n') && even_slashes_before(text, from, i)) return i;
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
        next != 'u' && next != 'b' && next != 'f') {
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
    std::size_t reach = std::min(text.size(), walk_from + kAround);
    std::size_t end = string_end(text, std::min(walk_from, reach), reach);
    // A string that goes on past the reach may hold escapes further on,
    // each reaching as far again, and those are passed over below: it is
    // read on to the reach of the last of them. A body's string of a
    // file's text holds one a line, its last a line before the reach, and
    // the string's last bytes were left out of its view.
    while (end == reach && reach < text.size()) {
      const std::size_t last = text.rfind('\\', reach - 1);
      if (last == std::string_view::npos || last < walk_from) break;
      const std::size_t further = std::min(text.size(), last + 2 + kAround);
      if (further <= reach) break;
      // From the backslashes the reach stands after, which may escape the
      // quote past it.
      std::size_t resume = reach;
      while (resume > walk_from && text[resume - 1] == '\\') --resume;
      end = string_end(text, resume, further);
      reach = further;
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
  if (done()) return;
  if (!binary) unescaped_views(text, index, origin, depth, 0, undone);
}

// Whether a string's view is judged as a layer of its own, as the text it
// holds is, rather than by the rows alone: where it holds a block of base85
// lines and a '%', '&' or "=XX" besides. Those alphabets hold all three as
// characters of their own, which read as escapes by chance; the text alone
// is undone only around such an escape in a value's line, in each of its
// readings (percent, form, quoted-printable), while a body's string, an
// escape every line, is undone whole with them all at once. The two hold
// other layers, and a block cut or joined at such an escape falls back in
// step in one and not the other. Judged as a layer, the view is read as
// the text is, so a body's string holds the text's readings. Two lines one
// after the other that pass the first-line test, the second about as long,
// tell a block: a body's strings of code seldom hold one.
bool reads_as_a_layer(std::string_view view, const decoders::LayerIndex& index) {
  const auto other_escapes = [&] {
    if (view.find('%') != std::string_view::npos || view.find('&') != std::string_view::npos) {
      return true;
    }
    for (std::size_t k = view.find('='); k != std::string_view::npos; k = view.find('=', k + 1)) {
      if (k + 2 < view.size() && escapes::is_upper_hex(view[k + 1]) &&
          escapes::is_upper_hex(view[k + 2])) {
        return true;
      }
    }
    return false;
  };
  const auto block = [&] {
    constexpr std::size_t kLeastLine = 24;
    constexpr std::size_t kWidthGap = 8;
    const std::vector<decoders::AlphabetRun>& runs = index.runs(decoders::RunAlphabet::Printable);
    for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
      const decoders::AlphabetRun& run = runs[r];
      const decoders::AlphabetRun& next = runs[r + 1];
      if (run.end - run.begin >= kLeastLine && next.begin == run.end + 1 && view[run.end] == '\n' &&
          next.end - next.begin + kWidthGap >= run.end - run.begin &&
          decoders::base85_first_line(view.substr(run.begin, run.end - run.begin), false)) {
        return true;
      }
    }
    return false;
  };
  // The block first: most views hold a '%' or a '&' and no block.
  return block() && other_escapes();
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
  // undone. Its cursors are set up at the first string that holds an
  // escape, which many layers hold none of.
  std::optional<decoders::PlainViews> plain;
  const bool plain_views = text_index != nullptr && !reference_;
  // A string that holds a '%' (a format's "%d", as most messages of code
  // do) holds one of the layer's marks, and a view with a mark is never
  // let go so: such a string is undone at once, its bytes not read first
  // for digits and backslashes.
  std::optional<decoders::MarkCursor> percents;
  ViewBytes written;
  std::string plain_view;  // the plain road's
  Places places;
  std::size_t next_undone = 0;
  for (const auto& [from, to] :
       escaped_regions(text, reference_ ? nullptr : text_index, reference_)) {
    if (done()) return;
    // A stretch the layer's escapes were undone in already is a layer of
    // its own, which the rows read: but for a string that holds a byte
    // escape after a blank, ':' or '=' among the plain characters before
    // it, which that layer reads from the string's quote as one literal and
    // the view, holding the string bare, from past the blank ("\3\/ \x30..."
    // or "\3\/,ND PRIVATE KEY--\x30..." with a key after it).
    while (next_undone < undone.size() && undone[next_undone].second <= from) ++next_undone;
    if (!reference_ && next_undone < undone.size() && undone[next_undone].first <= from &&
        to <= undone[next_undone].second &&
        !decoders::byte_escape_after_a_label_end(text, from, to)) {
      continue;
    }
    if (plain_views) {
      if (!plain) {
        plain.emplace(*text_index);
        percents.emplace(*text_index, decoders::Mark::Percent);
      }
      const bool marked = percents->next(from) < to;
      if (const std::size_t size = marked ? std::string_view::npos : plain->none_in(from, to);
          size != std::string_view::npos) {
        if (!spend(size)) {
          not_judged(origin, from);
          return;
        }
        continue;
      }
    }
    // The view's bytes alone, written straight from the string's: its
    // places are put together only where a row hands on a segment of it
    // or a key is found in it, as most views hand on nothing, however much
    // a row reads in them. The plain road (views_at_once_) undoes a long
    // view by the escape undoer with its places at once, and a short one
    // again with them where it holds a candidate.
    constexpr std::size_t kPlacedAtOnce = 4096;
    const bool placed_at_once = views_at_once_ && !origin.whole && to - from >= kPlacedAtOnce;
    Origin bare;
    bare.whole = true;
    const bool changed = views_at_once_
                             ? undo_escapes(text, from, to, placed_at_once ? origin : bare, true,
                                            false, false, plain_view, places)
                             : undo_string_escapes(text, from, to, written);
    if (!changed) continue;
    const std::string_view view = views_at_once_ ? std::string_view(plain_view) : written.bytes();
    if (!spend(view.size())) {
      not_judged(origin, from);
      return;
    }
    const decoders::LayerIndex index(view);
    // Its runs and marks are mostly the text's own, placed back by the
    // escapes before them, and are taken so where they can be for a long
    // view: one of a few hundred KB has left the processor's caches by the
    // time its own walk would read it, and taking them costs less; a
    // shorter one, still at hand, is walked for less.
    constexpr std::size_t kTakenFrom = 256 << 10;
    if (!views_at_once_ && text_index != nullptr && view.size() >= kTakenFrom) {
      index.build_from(*text_index, from, to);
    }
    // A view with no candidate holds no backslash either (one is a mark),
    // so no string escaped again for the next level to undo.
    if (!reference_ && !index.holds_candidates()) continue;
    Origin placed = origin;
    if (!origin.whole) {
      if (!views_at_once_) {
        places.defer(text, from, to, origin);
      } else if (!placed_at_once) {
        undo_escapes(text, from, to, origin, true, false, false, plain_view, places);
      }
      placed = Origin{};
      placed.places = &places;
    }
    // A view of base85 lines that hold escapes of another kind reads as
    // its text does only judged as a layer of its own (reads_as_a_layer).
    if (reads_as_a_layer(view, index)) {
      layer(view, placed, depth + 1, false, true);
      if (done()) return;
      continue;
    }
    LayerSink sink(*this, placed, depth);
    decoders::find_all(index, false, sink, false);
    if (done()) return;
    // Strings escaped again are sought at the view's backslashes, which
    // its index holds: a view without one, as most are, holds none.
    if (!reference_ && index.marks(decoders::Mark::Backslash).empty()) continue;
    unescaped_views(view, &index, placed, depth, level + 1, {});
  }
}

void Scan::armor(std::string_view text, const Origin& origin, std::size_t hit,
                 std::size_t& resume, std::size_t& floor) {
  if (auto key = armor::key_at(text, hit, whole_only_, resume, floor)) add(origin, *key);
}

bool Scan::clipped(std::string_view text, const Origin& origin) {
  if (!origin.whole) return false;
  const auto key = armor::clipped_key(root_, origin.begin, origin.end, text);
  if (key) found_.push_back(*key);
  return key.has_value();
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

// Where the key a binary reading holds from its first byte ends, where its
// own lengths tell it exactly (else the reading's end): a row's stretch may
// run on past a key (a string's closing quote read as the start of one more
// literal), and a key found in bytes its lengths do not fit (a short DER
// in the UTF-8 of its code points) is marked to the end.
// A DER value: its outer length, where the values in it fill it exactly.
std::optional<std::size_t> der_end(std::string_view bytes) {
  // The value at `at`: where its contents begin and it ends, or nullopt.
  const auto tlv = [&](std::size_t at) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (at + 2 > bytes.size()) return std::nullopt;
    const auto first = static_cast<unsigned char>(bytes[at + 1]);
    std::size_t head = at + 2;
    std::size_t length = first;
    if (first >= 0x80) {
      if ((first & 0x7fu) == 0 || (first & 0x7fu) > 4) return std::nullopt;
      length = 0;
      for (std::size_t k = 0; k < (first & 0x7fu); ++k) {
        if (head >= bytes.size()) return std::nullopt;
        length = length * 256 + static_cast<unsigned char>(bytes[head++]);
      }
    }
    if (length > bytes.size() - head) return std::nullopt;
    return std::pair{head, head + length};
  };
  const auto outer = tlv(0);
  if (!outer) return std::nullopt;
  std::size_t at = outer->first;
  while (at < outer->second) {
    const auto inner = tlv(at);
    if (!inner || inner->second > outer->second) return std::nullopt;
    at = inner->second;
  }
  return outer->second;
}

// An OpenSSH key's body: past its magic, three strings (cipher, KDF and
// its options), the count of keys, each public key and the private block,
// each string behind its four bytes of length, where the block's two check
// numbers (or an encrypted block's length, a whole number of blocks) agree.
std::optional<std::size_t> openssh_body_end(std::string_view bytes) {
  std::size_t at = 15;  // "openssh-key-v1\0"
  bool fits = true;
  const auto number = [&]() -> std::size_t {
    if (at + 4 > bytes.size()) {
      fits = false;
      return 0;
    }
    std::size_t n = 0;
    for (int k = 0; k < 4; ++k) n = n * 256 + static_cast<unsigned char>(bytes[at++]);
    return n;
  };
  const auto string = [&]() -> std::size_t {
    const std::size_t length = number();
    if (!fits || length > bytes.size() - at) {
      fits = false;
      return at;
    }
    at += length;
    return at - length;
  };
  for (int k = 0; k < 3 && fits; ++k) string();
  const std::size_t keys = number();
  for (std::size_t k = 0; k < keys && k < 16 && fits; ++k) string();
  const std::size_t block = string();
  const std::size_t end = at;
  if (!fits || block + 8 > end) return std::nullopt;
  at = block;
  const std::size_t check = number();
  const std::size_t again = number();
  if (check != again && (end - block) % 8 != 0) return std::nullopt;
  return end;
}

// A run of OpenPGP packets: each header's length, as far as they run
// whole (a transferable key is a secret key's packet and those after it).
std::optional<std::size_t> pgp_end(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto tag = static_cast<unsigned char>(bytes[at]);
    if ((tag & 0x80u) == 0) break;
    std::size_t head = at + 1;
    std::size_t length = 0;
    const auto byte = [&]() -> std::size_t {
      return head < bytes.size() ? static_cast<unsigned char>(bytes[head++]) : 0x100;
    };
    if ((tag & 0x40u) != 0) {
      const std::size_t o = byte();
      if (o < 192) {
        length = o;
      } else if (o < 224) {
        length = ((o - 192) << 8) + byte() + 192;
      } else if (o == 255) {
        for (int k = 0; k < 4; ++k) length = length * 256 + byte();
      } else {
        return std::nullopt;  // a partial length
      }
    } else {
      const unsigned type = tag & 3u;
      if (type == 3) return std::nullopt;
      for (unsigned k = 0; k < (1u << type); ++k) length = length * 256 + byte();
    }
    if (head > bytes.size() || length > bytes.size() - head) return std::nullopt;
    at = head + length;
  }
  if (at == 0) return std::nullopt;
  return at;
}

// Where the lengths tell the key ends exactly, or nullopt.
std::optional<std::size_t> exact_key_end(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  if (bytes[0] == 0x30) return der_end(bytes);
  if (key_shapes::is_openssh_key_body(bytes)) return openssh_body_end(bytes);
  if ((static_cast<unsigned char>(bytes[0]) & 0x80u) != 0) return pgp_end(bytes);
  return std::nullopt;
}
std::size_t binary_key_end(std::string_view bytes) {
  return exact_key_end(bytes).value_or(bytes.size());
}

void Scan::binary_keys_in(std::string_view bytes, const Origin& origin,
                          const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
  // A key's binary bytes written one a code point stand inside the text
  // around them (a JSON member, a page's element), so each place a key's
  // bytes may begin at is judged as a binary file's first byte: where a
  // long run of code points begins, or the few plain bytes before it that
  // are no quote, blank or tag's end (OpenSSH's "openssh-key-v1", DER's
  // "0"), as far as the run goes and the plain bytes after it.
  constexpr std::size_t kPlain = 16;
  const auto plain = [&](std::size_t k) {
    const char c = bytes[k];
    return c > ' ' && c < 0x7f && c != '"' && c != '\'' && c != '>' && c != '<';
  };
  // Where a run's bytes end with the plain ones after it.
  const auto past_plain = [&](std::size_t run_end) {
    std::size_t to = run_end;
    while (to < bytes.size() && to - run_end < kPlain && plain(to)) ++to;
    return to;
  };
  for (const auto& [run_from, run_to] : runs) {
    std::size_t from = run_from;
    while (from > 0 && run_from - from < kPlain && plain(from - 1)) --from;
    const std::size_t to = past_plain(run_to);
    for (std::size_t k = from; k <= run_from; ++k) {
      const std::string_view at = bytes.substr(k, to - k);
      // Only a key its lengths place exactly: the bytes read from a stretch
      // hold what stands between its strings too.
      const auto end = exact_key_end(at);
      if (const auto found = end ? key_shapes::binary_secret_of(at) : std::nullopt) {
        add(origin, {k, k + *end, found->what, found->kind});
        break;
      }
      // An OpenSSH body its lengths do not place (cut off, or damaged past
      // its name) is a key to a text still, as the same bytes a decoder
      // hands on as a segment are (one of kLeastDecoded bytes or more): it
      // is marked as far as the run goes.
      if ((end || run_to - k >= decoders::kLeastDecoded) && key_shapes::is_openssh_key_body(at) &&
          (!whole_only_ || key_shapes::key_body_of(at, at.size()) == key_shapes::KeyBody::Whole)) {
        add(origin, {k, k + end.value_or(at.size()), "an OpenSSH private key"});
        break;
      }
    }
    if (done()) return;
  }
  // And each place a DER value may begin at: a SEQUENCE's tag before a
  // long length, or a short one before a number or a SEQUENCE, as every
  // key's and key store's DER begins, though plain bytes past kPlain
  // stand before its first escape.
  for (std::size_t k = 0; k + 2 < bytes.size(); ++k) {
    const void* tag = std::memchr(bytes.data() + k, 0x30, bytes.size() - k - 2);
    if (tag == nullptr) return;
    k = static_cast<std::size_t>(static_cast<const char*>(tag) - bytes.data());
    const auto length = static_cast<unsigned char>(bytes[k + 1]);
    const char next = bytes[k + 2];
    if (!(length >= 0x81 && length <= 0x84) && !(length < 0x80 && (next == 0x02 || next == 0x30)))
      continue;
    const std::string_view at = bytes.substr(k);
    const auto end = der_end(at);
    if (!end) continue;
    // Its bytes are the escapes' up to the plain bytes after the last run
    // it reaches into: what its length counts past them is the text after
    // the escaped string (its quote, a body's next members), no key's.
    const auto last_run = std::partition_point(
        runs.begin(), runs.end(), [&](const auto& run) { return run.first < k + *end; });
    if (last_run == runs.begin() || k + *end > past_plain(std::prev(last_run)->second)) continue;
    if (const auto found = key_shapes::binary_secret_of(at)) {
      add(origin, {k, k + *end, found->what, found->kind});
      if (done()) return;
      k += *end - 1;
    }
  }
}

// The first of text[from, to) that may open an escape escape_matters
// takes ('\\', '%', '&', '='), or `to`: a stretch's escapes are asked
// one by one, and a body's stretch is its whole text.
#if defined(QX_VECTOR_SCAN)
__attribute__((target("avx512f,avx512bw"))) std::uint64_t openers_64(const char* at) {
  const __m512i v = _mm512_loadu_si512(at);
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('%')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('&')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('='));
}
#endif
std::size_t next_opener(std::string_view text, std::size_t from, std::size_t to) {
#if defined(QX_VECTOR_SCAN)
  if (cpu::has_avx512bw()) {
    for (; from + 64 <= to; from += 64) {
      if (const std::uint64_t bits = openers_64(text.data() + from); bits != 0) {
        return from + static_cast<std::size_t>(std::countr_zero(bits));
      }
    }
  }
#endif
  for (; from < to; ++from) {
    const char c = text[from];
    if (c == '\\' || c == '%' || c == '&' || c == '=') return from;
  }
  return to;
}

std::vector<std::pair<std::size_t, std::size_t>> Scan::escaped(
    std::string_view text, const decoders::LayerIndex* index, const Origin& origin,
    std::size_t depth, const std::vector<std::pair<std::size_t, std::size_t>>& escapes_found,
    const std::vector<EscapesIn>& escapes_counted, const std::vector<std::size_t>& armor_marks,
    const decoders::ScanMarks& marks) {
  // CSS's escapes are none of the layer's walk's (a '\' before a digit is
  // a C string's octal too), so they are read off the index's backslashes
  // here, and each stands for the stretch around it as the others do:
  // undone wherever they stand, in a string or a bare stylesheet's text.
  std::vector<std::pair<std::size_t, std::size_t>> with_css;
  std::vector<EscapesIn> with_css_counted;
  std::vector<std::size_t> css_in;  // each stretch's CSS escapes
  if (index != nullptr) {
    std::size_t next = 0;
    const auto merge_in = [&](std::size_t from, std::size_t to, const EscapesIn& count,
                              std::size_t css) {
      if (!with_css.empty() && from <= with_css.back().second) {
        with_css.back().second = std::max(with_css.back().second, to);
        with_css_counted.back().join(count);
        css_in.back() += css;
      } else {
        with_css.emplace_back(from, to);
        with_css_counted.push_back(count);
        css_in.push_back(css);
      }
    };
    for (const decoders::MarkBlock& block : index->marks(decoders::Mark::Backslash)) {
      // Nearly every backslash of a layer (a string's "\n", a doubled
      // one) stands before no hex digit: those are passed over here, a
      // block's at once.
      for (std::uint64_t bits = before_hex_digits(text, block.block * 64, block.bits); bits != 0;
           bits &= bits - 1) {
        const std::size_t pos = block.block * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        if (!escapes::looks_like_css_escape(text, pos)) continue;
        const std::size_t from = pos > kEscapeReach ? pos - kEscapeReach : 0;
        while (next < escapes_found.size() && escapes_found[next].first <= from) {
          merge_in(escapes_found[next].first, escapes_found[next].second, escapes_counted[next], 0);
          ++next;
        }
        merge_in(from, std::min(text.size(), pos + kEscapeReach), EscapesIn{1, pos, pos}, 1);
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
  std::vector<EscapesIn> segment_escapes;  // each segment's stretches' escapes
  // Each segment's stretches around escapes inside a row's value, which
  // its views read again.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> segment_holes;
  std::size_t next_mark = 0;
  std::size_t checked = 0;
  // The layer's walk kept its bytes of base64 where it took the scan's
  // marks, so the stretches' bytes are not classed again.
  const key_text_runs::KeyRunStarts key_runs(text, marks.base64_bytes, marks.stop);
  // An escape inside a stretch a row reads, where no key text tells it:
  // a base85 value's characters hold '%', '&' and '=' as their own, so
  // one may stand inside a run base85's row reads as a value's line (the
  // value cut at it, undone, is read as the one before it was); one beside
  // a list of numbers joins it to the numbers or cuts a line of them; and
  // one glued to a run of base32's letters, undone, may be one more of its
  // letters or none. Every escape of a stretch is asked, as any one of
  // them may be the one beside the row's stretch.
  Base85Lines base85_lines(text, index);
  Base32RunsMet base32_runs(text, index);
  // The escape at `at`, one the walk hands on or CSS's: where it ends, or
  // `at` where none begins there, and what it stands for in `undone`. A
  // string's quote, backslash and slash, the most of a body's, are told
  // first.
  const auto escape_at = [&](std::size_t at, std::string& undone) {
    undone.clear();
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (text[at] == '\\' && (next == '"' || next == '\\' || next == '/')) {
      undone.push_back(next);
      return at + 2;
    }
    const bool css = text[at] == '\\' && escapes::hex_value(next) >= 0 &&
                     escapes::looks_like_css_escape(text, at);
    if (!css && !escape_matters(text, at)) return at;
    return at + std::max<std::size_t>(
                    1, escapes::undo_escape(text, at, escapes::Reading{.css = css}, undone));
  };
  std::string undone_escape;
  // Which of the rows' values an escape stands in, a bit each.
  enum Value : unsigned { kBase85Line = 1, kBase32Run = 2, kNumberList = 4 };
  // A string's own escape beside a list asks no list: its quote,
  // backslash or slash stands for a mark and is one, and in a list of a
  // string's escapes (a C string's "\x00\x1f", Python's "\U0000002d")
  // its "\u"s and CSS's look-alikes ("\b ", "\a0") are the list's own,
  // which the string's view undoes as the stretch would.
  const auto in_a_rows_stretch = [&](std::size_t at, std::size_t end) {
    const bool strings_own = text[at] == '\\' && (end == at + 2 || text[at + 1] == 'u' ||
                                                  (end < text.size() && text[end] == '\\') ||
                                                  (at >= 4 && text.find('\\', at - 4) < at));
    return (base85_lines.holds(at) ? kBase85Line : 0u) |
           (base32_runs.met(at, end, undone_escape) ? kBase32Run : 0u) |
           (!strings_own && beside_a_number_list(text, at, end) ? kNumberList : 0u);
  };
  // How far the value an escape at `at` stands in goes each way, a list's
  // lines or a base85 or base32 value's, told as the escape was, a step of
  // 64 bytes at a time until two steps find none: a key written ten
  // characters a byte runs farther than a key reaches, and undone short
  // of its ends it is read as two keys cut off, neither marked.
  const auto value_around = [&](std::size_t at, unsigned values) {
    constexpr std::size_t kStep = 64;
    const auto in_value = [&](std::size_t q) {
      return ((values & kNumberList) != 0 && beside_a_number_list(text, q, q)) ||
             ((values & kBase85Line) != 0 && base85_lines.holds(q)) ||
             ((values & kBase32Run) != 0 && base32_runs.holds(q));
    };
    std::size_t lo = at;
    for (std::size_t misses = 0; lo >= kStep && misses < 2 && at - lo < budget_;) {
      lo -= kStep;
      misses = in_value(lo) ? 0 : misses + 1;
    }
    std::size_t hi = at;
    for (std::size_t misses = 0; hi + kStep < text.size() && misses < 2 && hi - at < budget_;) {
      hi += kStep;
      misses = in_value(hi) ? 0 : misses + 1;
    }
    return std::pair{lo > kEscapeReach ? lo - kEscapeReach : 0,
                     std::min(text.size(), hi + kEscapeReach)};
  };
  // The values of rows that escapes of text[first, last] stand in, each as
  // far as it goes, put in `values`: whether there are any. An escape
  // inside a value found is passed over, as it stands in the same value:
  // a flood of such escapes costs its length, not its square.
  // `near_edges`: the escapes as far as a key reaches from the first and
  // the last alone, for a stretch undone whole, where only a value that
  // runs out past its ends reaches farther than its undoing does, and such
  // a value holds the escapes near them too.
  struct EscapedValue {
    std::size_t escape = 0;  // the first escape found in it
    std::size_t from = 0;
    std::size_t to = 0;
  };
  // Where the values found for earlier stretches end: a value runs past
  // the stretches it holds, and each of their escapes stands in it.
  std::size_t values_end = 0;
  const auto values_escaped = [&](const EscapesIn& in, bool near_edges,
                                  std::vector<EscapedValue>& values) {
    const std::size_t to = std::min(text.size(), in.last + 1);
    const std::size_t head_to = near_edges ? in.first + kKeyReach : to;
    const std::size_t tail_from = in.last > kKeyReach ? in.last - kKeyReach : 0;
    for (std::size_t i = std::max(in.first, values_end); (i = next_opener(text, i, to)) < to;) {
      if (i > head_to && i < tail_from) {
        i = tail_from;
        continue;
      }
      const std::size_t end = escape_at(i, undone_escape);
      // A '%' before no hex digits is an escape the walk hands on where it
      // stands in a base85 value's line, as a form's reading splits there.
      const unsigned kinds = end != i
                                 ? in_a_rows_stretch(i, end)
                                 : (text[i] == '%' && base85_lines.holds(i) ? kBase85Line : 0u);
      if (kinds != 0) {
        const auto [value_from, value_to] = value_around(i, kinds);
        values.push_back({i, value_from, value_to});
      }
      i = std::max({end, i + 1, kinds != 0 ? values.back().to : 0});
    }
    if (!values.empty()) values_end = std::max(values_end, values.back().to);
    return !values.empty();
  };
  std::vector<EscapedValue> values_in;
  // text[from, to) with its escapes `in` undone as far as a key reaches
  // each side, joined to the segments before it where they meet; `hole`,
  // where the views read it again.
  const auto add_segment = [&](std::size_t from, std::size_t to, EscapesIn in,
                               std::optional<std::pair<std::size_t, std::size_t>> hole) {
    std::size_t wide_from = from > kKeyReach ? from - kKeyReach : 0;
    std::size_t wide_to = std::min(text.size(), to + kKeyReach);
    std::vector<std::pair<std::size_t, std::size_t>> holes;
    while (!segments.empty() && wide_from <= segments.back().second) {
      wide_from = std::min(wide_from, segments.back().first);
      wide_to = std::max(wide_to, segments.back().second);
      in.join(segment_escapes.back());
      std::vector<std::pair<std::size_t, std::size_t>> earlier = std::move(segment_holes.back());
      earlier.insert(earlier.end(), holes.begin(), holes.end());
      holes = std::move(earlier);
      segments.pop_back();
      segment_escapes.pop_back();
      segment_holes.pop_back();
    }
    if (hole) {
      // Kept in order, overlapping ones joined, as the views ask them.
      if (!holes.empty() && hole->first <= holes.back().second) {
        holes.back().first = std::min(holes.back().first, hole->first);
        holes.back().second = std::max(holes.back().second, hole->second);
      } else {
        holes.push_back(*hole);
      }
    }
    segments.emplace_back(wide_from, wide_to);
    segment_escapes.push_back(in);
    segment_holes.push_back(std::move(holes));
  };
  for (std::size_t f = 0; f < found.size(); ++f) {
    const auto [from, to] = found[f];
    // Text escaped throughout (an escape every few bytes) hides the runs
    // that tell key text, so it is decoded as it is; so is a stretch of
    // CSS's escapes, which split key text at each of its marks (an age
    // key's dashes, base64's '+' and '/') and which ordinary text seldom
    // holds a few of.
    bool near_key_text = reference_ || escapes_in[f].dense() ||
                         (!css_in.empty() && css_in[f] >= kLeastCssEscapes) ||
                         escapes_in[f].dense_within(text);
    // A key's armor as far as the stretch decoded would reach: its body
    // may be a line cut short ("MIIEpAIBAAKCAQEA...") that no run of key
    // text tells, yet with the escapes undone it is a key cut off.
    while (next_mark < armor_marks.size() && armor_marks[next_mark] + kKeyReach < from) {
      ++next_mark;
    }
    near_key_text = near_key_text ||
                    (next_mark < armor_marks.size() && armor_marks[next_mark] < to + kKeyReach);
    // Every run of the stretch is looked at, in order, each once: the
    // walk's aligned blocks of 16 alone miss a body the escapes cut every
    // twenty characters or so (a '+' escaped as %2B), and a block looked at
    // first would pass over the runs before it.
    near_key_text = near_key_text || key_like_run_in(text, from, to, checked, key_runs);
    // A stretch near key text is read whatever its escapes are. Another is
    // undone only around the rows' values its escapes stand in (a body's
    // strings are one stretch, each escape near the next, and undone whole
    // for one such escape the body would be read twice); and either around
    // such a value as far as the value goes, where the views read it again
    // too (by the value's quotes, as a view holds what is between them).
    values_in.clear();
    const bool any_in_values =
        index != nullptr && values_escaped(escapes_in[f], near_key_text, values_in);
    if (near_key_text) {
      add_segment(from, to, escapes_in[f], std::nullopt);
    } else if (!any_in_values) {
      continue;
    }
    for (const EscapedValue& value : values_in) {
      add_segment(value.from, value.to, EscapesIn{1, value.escape, value.escape},
                  std::pair{value.from, value.to});
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> undone;
  std::string out;
  Places places;
  ValueBlocks value_blocks;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const auto [from, to] = segments[s];
    // A segment escaped throughout gives a place for every few bytes, more
    // memory than its bytes, and a row seldom asks where one stands: its
    // places are put together only where one is asked for. Another's are
    // few, and put together as its escapes are undone.
    const bool deferred = !reference_ && !origin.whole && segment_escapes[s].dense();
    Origin bare;
    bare.whole = true;
    const Origin& undone_by = deferred ? bare : origin;
    // The origin of a layer undone from text[a, b) in `reading`.
    const auto placed = [&](std::size_t a, std::size_t b, const escapes::Reading& reading) {
      if (origin.whole) return origin;
      if (deferred) places.defer(text, a, b, origin, false, reading);
      Origin inner;
      inner.places = &places;
      return inner;
    };
    // Each reading of the stretch that may differ is a layer of its own,
    // and each spends what it decodes to.
    const escapes::Readings readings = escapes::readings_of(text, from, to);
    // Whether the stretch was read as bytes without CSS's escapes, and
    // with them: a key found without them (a JSON string's "\b" is a hex
    // digit's escape to CSS) is not read again with them.
    std::array<bool, 2> read_as_bytes{};
    const std::size_t found_before = found_.size();
    // What the readings before undid the stretch to: a reading that undoes
    // it to the same bytes (where a form's '+' and CSS's backslashes are a
    // value's own characters) undid the same escapes, and is the same
    // layer at the same places, judged once.
    std::vector<std::string> read_before;
    for (std::size_t r = 0; r < readings.count; ++r) {
      // A reading whose escapes of code points above 0x7F number bytes
      // alone is read again with them as those bytes, and with only its
      // string's escapes undone besides (its '+', '%' and '=' are bytes).
      escapes::Reading reading = readings.each[r];
      PointsUndone points;
      for (const bool as_bytes : {false, true}) {
        if (done()) return undone;
        if (as_bytes && (!points.read_as_bytes() || read_as_bytes[reading.css] ||
                         (reading.css && found_.size() > found_before))) {
          break;
        }
        if (as_bytes) {
          read_as_bytes[reading.css] = true;
          reading = escapes::Reading{.css = reading.css, .bytes = true};
        }
        // What an escaped stretch decodes to is at most its own size.
        if (to - from > budget_ || unjudged_from_) {
          not_judged(origin, from);
          return undone;
        }
        bool others = false;
        PointsUndone as_read;  // the runs of the reading as bytes
        const bool changed =
            undo_escapes(text, from, to, undone_by, false, reading, out, places, &others,
                         as_bytes ? &as_read : &points, !reference_, &value_blocks);
        if (!changed) continue;
        if (!as_bytes) {
          if (std::find(read_before.begin(), read_before.end(), out) != read_before.end()) {
            continue;
          }
          if (r + 1 < readings.count) read_before.push_back(out);
        }
        budget_ -= out.size();  // no more than the part's size, which fit
        const Origin inner = placed(from, to, reading);
        if (as_bytes) {
          binary_keys_in(out, inner, as_read.runs_in_order());
          continue;
        }
        layer(out, inner, depth + 1, false, true);
        // Only a stretch whose string escapes alone were undone reads as
        // the rows' view of it would: a percent or an '=' undone in ascii85
        // or a git patch's lines is a misreading the view does not make.
        // Around an escape inside a row's value (a base85 value's, a list
        // of numbers') it is read again by the views too: undone, the
        // value is cut or joined at the escape, and its quotes stand in
        // this layer, where the view holds what is between them.
        if (r == 0 && !others) {
          std::size_t kept_from = from;
          for (const auto& [hole_from, hole_to] : segment_holes[s]) {
            if (hole_from > kept_from) undone.emplace_back(kept_from, hole_from);
            kept_from = std::max(kept_from, hole_to);
          }
          if (kept_from < to) undone.emplace_back(kept_from, to);
        }
      }
    }
    // And read with every backslash as it stands around a string's escaped
    // backslash before a number, as the same text a JSON string holds reads
    // once the string is undone.
    for (const auto& [kept_from, kept_to] :
         escapes::backslashes_kept_windows(text, from, to, kKeyReach)) {
      if (done()) return undone;
      if (kept_to - kept_from > budget_ || unjudged_from_) {
        not_judged(origin, kept_from);
        return undone;
      }
      escapes::Reading reading = readings.each[0];
      reading.backslashes_kept = true;
      if (!undo_escapes(text, kept_from, kept_to, undone_by, false, reading, out, places, nullptr,
                        nullptr, !reference_, &value_blocks)) {
        continue;
      }
      budget_ -= out.size();
      layer(out, placed(kept_from, kept_to, reading), depth + 1, false, true);
    }
  }
  return undone;
}

void Scan::layer(std::string_view text, const Origin& origin, std::size_t depth, bool object_start,
                 bool unescaped) {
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
        if (found->secret && found->secret->not_judged) {
          const auto [b, e] = origin.span(0, text.size());
          unreadable_.push_back({b, e, found->secret->what});
        } else if (found->secret) {
          add(origin, {0, text.size(), found->secret->what, found->secret->kind});
        } else if (!found->damaged) {
          not_judged(origin, 0, kCompressedUnjudged);
        } else if (cut_end_ && origin.span(0, text.size()).second + kNearEnd >= root_size_) {
          not_judged(origin, 0, kCutAtWindow);
        } else if (unjudged_from_) {
          not_judged(origin, 0);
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
      add(origin, {0, binary_key_end(text), binary->what, binary->kind});
      if (done()) return;
    } else if (depth > 0 && clipped(text, origin)) {
      if (done()) return;
    } else if (depth > 0 && key_shapes::is_openssh_key_body(text)) {
      // A body's first bytes alone (a document's first line of a key) are
      // a key cut off, which a file does not keep.
      const bool whole =
          key_shapes::key_body_of(text, text.size()) == key_shapes::KeyBody::Whole;
      if (whole || !whole_only_) add(origin, {0, binary_key_end(text), "an OpenSSH private key"});
      if (done()) return;
    }
  }
  const bool deeper = depth < kDepth;
  const bool binary = !unescaped && looks_binary(text);
  const bool escapes = deeper && places_fit_ && !binary;
  std::array<std::size_t, kShapes.size()> resume{};
  std::size_t armor_floor = 0;
  std::vector<std::size_t> runs;
  std::vector<std::size_t> dense;
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  std::vector<EscapesIn> escapes_in;     // each segment's
  std::vector<std::size_t> armor_marks;  // each "PRIVATE KEY"'s "KE", each JWK's "kt"
  std::vector<PrivateKeySpan> more;
  // A layer the scan reads on into is one the decoders read too: their
  // index of it is built in the walk that finds the scan's own marks.
  std::optional<decoders::LayerIndex> index;
  decoders::ScanMarks marks;
  if (escapes) {
    index.emplace(text);
    if (!reference_) index->build_with(marks);
  }
  // Escapes from `first` to `last`, `count` of them, each one's stretch
  // joined to the last stretch where they meet: those of a block of 64
  // meet each other, so they are joined as the first alone would be and
  // then the others with it.
  const auto add_escapes = [&](std::size_t first, std::size_t last, std::size_t count) {
    const std::size_t from = first > kEscapeReach ? first - kEscapeReach : 0;
    const std::size_t to = std::min(text.size(), last + kEscapeReach);
    if (!segments.empty() && from <= segments.back().second) {
      segments.back().second = to;
      escapes_in.back().join(EscapesIn{count, first, last});
    } else {
      segments.emplace_back(from, to);
      escapes_in.push_back(EscapesIn{count, first, last});
    }
  };
  static const std::vector<decoders::MarkBlock> kNoMarks;
  const std::vector<decoders::MarkBlock>& slashes =
      index && !reference_ ? index->marks(decoders::Mark::Backslash) : kNoMarks;
  std::size_t next_slashes = 0;
  // The escapes the walk hands on that a decoded layer needs: a '%' in a
  // base85 value too, which a form's reading of its stretch splits at '+'.
  Base85Lines walk_base85_lines(text, index ? &*index : nullptr);
  const auto needed = [&](std::size_t pos) {
    return escape_matters(text, pos) || (text[pos] == '%' && walk_base85_lines.holds(pos));
  };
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
            if (escapes && private_key_mark_at(text, pos)) armor_marks.push_back(pos);
            armor(text, origin, pos, resume[s], armor_floor);
            continue;
          }
          const std::size_t mark = pos - shape.anchor_at;
          // GnuPG's key file whose "Key:" is percent or form encoded: its
          // numbers are hex, which tells no key text, so its mark tells
          // that the stretch around it is to be decoded, as an armor's does.
          if (escapes && shape.shape == Shape::GnupgKey && text.compare(mark, 4, "Key%") == 0) {
            armor_marks.push_back(pos);
          }
          if (mark < resume[s] || text.substr(mark, shape.mark.size()) != shape.mark) continue;
          Found result;
          switch (shape.shape) {
            case Shape::Putty:
              result = key_shapes::putty_at(text, mark, shape.what);
              break;
            case Shape::Age:
              result = key_shapes::age_at(text, mark, shape.what);
              break;
            case Shape::WireGuard:
              result = key_shapes::wireguard_at(text, mark, shape.what);
              break;
            case Shape::Jwk:
              // A private member's value may be as short as 16 characters,
              // fewer than a run of key text tells: escapes a JWK's "kty"
              // stands near are undone as an armor's are.
              if (escapes) armor_marks.push_back(pos);
              more.clear();
              result = key_shapes::jwk_at(text, mark, resume[s], shape.what, more);
              for (const PrivateKeySpan& span : more) add(origin, span);
              break;
            case Shape::OpensslText:
              result = key_shapes::openssl_text_at(text, mark);
              break;
            case Shape::GnupgKey:
              result = key_shapes::gnupg_key_at(text, mark);
              break;
            case Shape::XmlKeyValue:
              result = key_shapes::xml_key_value_at(text, mark);
              break;
            case Shape::Armor:
              break;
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
        if (!needed(pos) && !(reference_ && escapes::begins_escape(text, pos))) return;
        add_escapes(pos, pos, 1);
      },
      [&](const decoders::MarkBlock& block) {
        // A backslash the walk hands on stands before a quote, a backslash,
        // a 'u' or a '/', each of which matters: only the rest, which the
        // index's backslashes of the block tell apart, are asked.
        while (next_slashes < slashes.size() && slashes[next_slashes].block < block.block) {
          ++next_slashes;
        }
        const std::uint64_t slash_bits =
            next_slashes < slashes.size() && slashes[next_slashes].block == block.block
                ? slashes[next_slashes].bits
                : 0;
        std::uint64_t bits = block.bits;
        for (std::uint64_t others = bits & ~slash_bits; others != 0; others &= others - 1) {
          const auto bit = static_cast<std::size_t>(std::countr_zero(others));
          if (!needed(block.block * 64 + bit)) bits &= ~(std::uint64_t{1} << bit);
        }
        if (bits == 0) return;
        const std::size_t first =
            block.block * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        const std::size_t last =
            block.block * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits));
        add_escapes(first, last, static_cast<std::size_t>(std::popcount(bits)));
      },
      reference_);
  if (done()) return;
  if (escapes) {
    // openssl asn1parse's form of a key has no mark of its own the walk
    // finds: it is read at the runs of hex digits the index found in the
    // same walk, where a value begins right after a line's ':'. The
    // reference reads at every ':'.
    std::size_t asn1_resume = 0;
    // Whether the scan is done, after a key it added.
    const auto asn1parse_at = [&](std::size_t value) {
      if (value < asn1_resume || !key_shapes::asn1parse_value_at(text, value)) return false;
      const Found result = key_shapes::asn1parse_at(text, value);
      asn1_resume = result.resume;
      if (result.key) add(origin, *result.key);
      return result.key && done();
    };
    if (reference_) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ':' && asn1parse_at(i + 1)) return;
      }
    } else {
      // Most runs are an indent's blanks, shorter than a value.
      for (const decoders::AlphabetRun& run : index->runs(decoders::RunAlphabet::HexDigits)) {
        if (run.end - run.begin >= key_shapes::kLeastAsn1parseDigits && asn1parse_at(run.begin)) {
          return;
        }
      }
    }
  }
  if (!deeper) return;
  if (binary) {
    // A binary layer's base64 is read at its runs of kLeastEncoded alone
    // (its narrow lines are not looked for, no block of 16 being kept):
    // the walk's blocks of 16 hand on shorter runs that fill two, which
    // the row would read there as narrow lines, by where the blocks fell.
    std::erase_if(runs, [&](std::size_t pos) {
      const auto alphabet = [&](std::size_t i) {
        return is_base64(static_cast<unsigned char>(text[i]));
      };
      std::size_t from = pos;
      while (from > 0 && pos - from < kLeastEncoded && alphabet(from - 1)) --from;
      std::size_t to = pos;
      while (to < text.size() && to - from < kLeastEncoded && alphabet(to)) ++to;
      return to - from < kLeastEncoded;
    });
  }
  if (!runs.empty() || !dense.empty()) {
    // Base64's row reads at the runs this walk found, ahead of the
    // escapes and in a binary layer too, as the scan always read it; a
    // layer the walk built no index for lends it one it never builds. A
    // layer with no run, as most are, asks it nothing. A block of 16 is a
    // place too: lines narrower than a run (a value wrapped at 16 to 47)
    // hold one where they hold no run, and the row joins them.
    const std::vector<std::size_t> narrow = decoders::narrow_line_places(text, runs, dense);
    std::vector<std::size_t> places;
    const std::vector<std::size_t>* hints = &runs;
    if (!narrow.empty()) {
      places.reserve(runs.size() + narrow.size());
      std::merge(runs.begin(), runs.end(), narrow.begin(), narrow.end(),
                 std::back_inserter(places));
      places.erase(std::unique(places.begin(), places.end()), places.end());
      hints = &places;
    }
    std::optional<decoders::LayerIndex> unindexed;
    if (!index) unindexed.emplace(text);
    LayerSink sink(*this, origin, depth, hints);
    decoders::base64_decoder().find(text, index ? *index : *unindexed, sink);
  }
  const auto undone = escaped(text, index ? &*index : nullptr, origin, depth, segments, escapes_in,
                              armor_marks, marks);
  if (places_fit_) {
    decoded(text, index ? &*index : nullptr, origin, depth, binary, undone);
  }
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

TextJudgement scan(std::string_view text, bool whole_only, bool first_only, bool object_start,
                   bool cut_start = false, bool reference = false, bool cut_end = false,
                   bool views_at_once = false) {
  Scan scan(text.size(), whole_only, first_only, cut_start, reference, cut_end, views_at_once);
  scan.layer(text, Origin{}, 0, object_start);
  return scan.take();
}

}  // namespace

namespace key_check_detail {

std::optional<SecretContent> judged_content_of(std::string_view bytes, bool from_start,
                                               bool cut_start, bool reference, bool cut_end) {
  auto found = scan(bytes, true, true, from_start, cut_start && !from_start, reference, cut_end);
  std::size_t unit = 1;
  if (found.empty()) {
    for (const utf16::View& view : utf16::as_bytes(bytes, reference)) {
      found = scan(view.text, true, true, false, false, reference);
      unit = view.unit;
      if (!found.empty()) break;
    }
  }
  // The scan stops at the first it finds, a key or what it cannot judge.
  if (!found.spans.empty()) {
    const PrivateKeySpan& key = found.spans.front();
    return SecretContent{key.kind, key.what, key.begin * unit};
  }
  if (found.not_judged.empty()) return std::nullopt;
  const UnjudgedStretch& stopped = found.not_judged.front();
  return SecretContent{SecretContentKind::PrivateKey, stopped.why, stopped.begin * unit, true};
}

TextJudgement judged_keys_in(std::string_view text, bool reference, bool views_at_once) {
  TextJudgement judged = scan(text, false, false, false, false, reference, false, views_at_once);
  judged.spans = merged(std::move(judged.spans));
  std::stable_sort(
      judged.not_judged.begin(), judged.not_judged.end(),
      [](const UnjudgedStretch& a, const UnjudgedStretch& b) { return a.begin < b.begin; });
  return judged;
}

std::size_t string_end(std::string_view text, std::size_t from, std::size_t to) {
  return types::string_end(text, from, to);
}

std::optional<std::string> string_view_of(std::string_view text, std::size_t from, std::size_t to,
                                          bool plain) {
  if (plain) {
    std::string out;
    Places places;
    if (!undo_escapes(text, from, to, Origin{}, true, false, false, out, places))
      return std::nullopt;
    return out;
  }
  ViewBytes out;
  if (!undo_string_escapes(text, from, to, out)) return std::nullopt;
  return std::string(out.bytes());
}

}  // namespace key_check_detail

std::optional<SecretContent> secret_content_of(std::string_view bytes, bool from_start,
                                               bool cut_start, bool cut_end) {
  return key_check_detail::judged_content_of(bytes, from_start, cut_start, false, cut_end);
}

TextJudgement private_keys_in(std::string_view text) {
  return key_check_detail::judged_keys_in(text, false);
}

std::vector<TextMark> marks_of(const TextJudgement& judged) {
  std::vector<TextMark> all;
  all.reserve(judged.spans.size() + judged.not_judged.size());
  for (const PrivateKeySpan& span : judged.spans) all.push_back({span.begin, span.end, span.what});
  for (const UnjudgedStretch& stretch : judged.not_judged) {
    all.push_back({stretch.begin, stretch.end, stretch.why, true});
  }
  if (judged.not_judged.empty()) return all;  // the keys are apart already
  // Stretches that overlap are one mark, the first's: a key's where it
  // begins first (a stretch that begins where a key does, and ends no
  // later, is the key's too).
  std::stable_sort(all.begin(), all.end(), [](const TextMark& a, const TextMark& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<TextMark> out;
  for (const TextMark& mark : all) {
    if (!out.empty() && mark.begin < out.back().end) {
      out.back().end = std::max(out.back().end, mark.end);
      continue;
    }
    out.push_back(mark);
  }
  return out;
}

std::string private_key_mark(std::string_view what) {
  return "[private key removed: " + std::string(what) + "]";
}

std::string mark_of(const TextMark& mark) {
  if (mark.not_judged) {
    return "[text removed: the key check could not judge it (" + std::string(mark.what) + ")]";
  }
  return private_key_mark(mark.what);
}

std::optional<std::string> without_private_keys(std::string_view text) {
  const TextJudgement judged = private_keys_in(text);
  if (judged.empty()) return std::nullopt;
  return with_key_marks(text, judged);
}

std::string with_key_marks(std::string_view text, const TextJudgement& judged) {
  std::string out;
  std::size_t at = 0;
  for (const TextMark& mark : marks_of(judged)) {
    out.append(text.substr(at, mark.begin - at));
    out += mark_of(mark);
    at = mark.end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace qx::types
