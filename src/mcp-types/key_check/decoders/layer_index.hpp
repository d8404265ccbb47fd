// Where a layer's candidates for the decoders stand, found in one walk of
// its bytes that every row then shares: the long runs of each alphabet a
// row looks for its values by, and the marks rows begin their reading at.
// Each row used to walk the whole layer for its own; on ordinary text, which
// holds few of either, ten walks cost ten times what one does, and a row
// now reads only where its candidates are.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qx::types::decoders {

// The alphabets whose long runs are indexed, each with the fewest bytes in
// a row its rows look for.
enum class RunAlphabet : std::uint8_t {
  Base32,  // A-Z a-z 0-9 =, 16
  Url,     // base32's and - _, 24
  // ! to ~, 24, those that hold a digit: base85's row alone reads them, and
  // passes over a run without one, as nearly every run of code is.
  Printable,
  HexDigits,  // 0-9 a-f A-F, space and tab, 16
};
inline constexpr std::size_t kRunAlphabets = 4;

using ByteTable = std::array<bool, 256>;

constexpr ByteTable run_bytes(RunAlphabet alphabet) {
  ByteTable in{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    switch (alphabet) {
      case RunAlphabet::Base32:
        in[c] = letter || digit || c == '=';
        break;
      case RunAlphabet::Url:
        in[c] = letter || digit || c == '=' || c == '-' || c == '_';
        break;
      case RunAlphabet::Printable:
        in[c] = c >= '!' && c <= '~';
        break;
      case RunAlphabet::HexDigits:
        in[c] = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ' ' || c == '\t';
        break;
    }
  }
  return in;
}

constexpr std::size_t least_run(RunAlphabet alphabet) {
  return alphabet == RunAlphabet::Url || alphabet == RunAlphabet::Printable ? 24 : 16;
}

// The marks indexed, each at its first byte.
enum class Mark : std::uint8_t {
  Backslash,  // '\\'
  Plus,       // '+'
  Percent,    // '%'
  // The 'x' or 'X' of a "0x" or "0X" that one or two hex digits follow and
  // then no third: a byte's constant, which the hex row reads its lists
  // at. Code writes most of its "0x" with more digits (an address, a mask),
  // and the row passes over those all the same. The letter of Lisp's "#x"
  // and Visual Basic's "&H" likewise, where the byte lists of those
  // notations are read.
  HexByte,
  // A digit no word or fraction stands before, or a '-' before the digit
  // does not: where the decimal row reads. But the '0' of a "0x" that three
  // hex digits or more follow, which begins no number of a list, where its
  // 'x' stands in the same block.
  ListDigit,
  EncodedWord,  // "=?"
  Ascii85,      // "<~"
  Uuencode,     // "begin "
  GitPatch,     // "GIT binary patch"
};
inline constexpr std::size_t kMarks = 9;

// A run of an alphabet, as long as can be: [begin, end).
struct AlphabetRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The marks of one kind in a block of 64 bytes, a bit each.
struct MarkBlock {
  std::size_t block = 0;
  std::uint64_t bits = 0;
};

// How a list of numbers read from a place in the layer came out, counted
// only: the hex row reads a list at every byte's "0x", and the decimal
// row, asked next, at the same '0' again. What the first reading found
// serves the second, where the room it was read within does not change it.
struct ListReading {
  std::size_t begin = 0;
  std::size_t room = 0;  // the decoded bytes the reading was let hold
  std::size_t count = 0;
  std::size_t decimals = 0;
  std::size_t resume = 0;
  bool pairs = false;
  bool too_large = false;
};

// How a string of escapes read from a backslash came out, counted only:
// the byte escapes row reads every string at the backslashes that may
// begin a numeric escape, and the code points row, asked next, the same
// strings again. Where no reading reached the room the code points row has
// (`peak`), the first row's readings serve it; `whole`: they run to the
// layer's end.
struct StringReading {
  std::size_t slash = 0;
  std::size_t start = 0;
  std::size_t resume = 0;
  std::size_t peak = 0;  // the most decoded bytes it held at once
  std::uint8_t kind = 0;
  char quote = '\0';
  bool css = false;
  bool too_large = false;
};
struct StringReadings {
  std::vector<StringReading> each;
  bool whole = false;
};

// What the key scan (secret_content.cpp) finds in a layer it reads on
// into, in the same walk as the index, so that it does not walk the layer
// again for its own: the anchors of its key shapes ("KE", "Ke", "kt") and
// the escapes a decoded layer needs, each at its first byte, and the
// aligned stretches of 16 bytes of base64, bit h of a block standing for
// its bytes [16h, 16h + 16); and each block's bytes of base64, a bit a
// byte, where the scan looks for key text around an escape, so that it
// does not class a body's bytes again for that. Only the blocks before
// `stop` are walked so; the scan reads the few bytes past it itself.
struct ScanMarks {
  std::vector<MarkBlock> anchors;
  std::vector<MarkBlock> escapes;
  std::vector<MarkBlock> base64;
  std::vector<std::uint64_t> base64_bytes;  // one a block, from the first
  std::size_t stop = 0;
};

// The vectors the walk takes a layer's classes by, the widest first: the
// processor's widest unless limited, so that a test can hold each way of
// walking to the byte-by-byte reading on a processor that has them all.
enum class WalkVectors : std::uint8_t { Widest, Avx2, Sse2, None };
void limit_walk_vectors(WalkVectors widest);

// Built the first time a row asks, so that a layer no row reads (a binary
// layer, which only UTF-16's row reads, by memchr) costs nothing more.
// Not to be shared between threads.
class LayerIndex {
 public:
  explicit LayerIndex(std::string_view layer) : layer_(layer) {}

  // Builds the index now, with the key scan's marks beside it, for a layer
  // the rows will read. Where the processor lacks the vectors the walk
  // takes its marks by (stop is 0), the scan finds them all itself.
  void build_with(ScanMarks& scan) const;

  // Builds the index of a string's view from the index of the layer it was
  // undone from, without a walk of its own: the view is outer.layer()[from,
  // to) with each backslash there and the byte after it undone as one
  // escape. A body's strings are long and hold an escape every line, and
  // their views were each walked again for runs and marks that are nearly
  // all the layer's own, placed back by the escapes before them. Taken so
  // only where every escape is of a line break, a quote, a backslash, a
  // slash or an apostrophe, whose bytes on either side join no run and make
  // no mark but where they are read again here; false where another stands
  // there (a "\t" joins two runs of hex, a "\u0041" two of letters), or
  // the view is shorter than a few blocks: the index is then walked when
  // first asked, as ever.
  bool build_from(const LayerIndex& outer, std::size_t from, std::size_t to) const;

  std::string_view layer() const { return layer_; }
  // Every run of the alphabet least_run(alphabet) long or longer, in order.
  const std::vector<AlphabetRun>& runs(RunAlphabet alphabet) const {
    built();
    return runs_[static_cast<std::size_t>(alphabet)];
  }
  // The blocks that hold such a mark, in order.
  const std::vector<MarkBlock>& marks(Mark mark) const {
    built();
    return marks_[static_cast<std::size_t>(mark)];
  }
  // Whether the layer holds any run or mark a row reads at: where it holds
  // none, as most short layers (a string's view with its escapes undone)
  // do, no row that reads by the index can find anything in it.
  bool holds_candidates() const {
    built();
    const auto any = [](const auto& lists) {
      return std::any_of(lists.begin(), lists.end(), [](const auto& l) { return !l.empty(); });
    };
    return any(runs_) || any(marks_);
  }
  // The lists of numbers read so far, in order of where they begin; a row
  // leaves its readings here for the rows after it.
  std::vector<ListReading>& list_readings() const { return lists_; }
  StringReadings& string_readings() const { return strings_; }

 private:
  void built() const {
    if (!built_) build();
  }
  void build(ScanMarks* scan = nullptr) const;

  std::string_view layer_;
  mutable bool built_ = false;
  mutable std::array<std::vector<AlphabetRun>, kRunAlphabets> runs_;
  mutable std::array<std::vector<MarkBlock>, kMarks> marks_;
  mutable std::vector<ListReading> lists_;
  mutable StringReadings strings_;
};

// The runs of one alphabet from a place on, for a row that asks again and
// again past where it stands: asked in order of place, each run is looked
// at once.
class RunCursor {
 public:
  RunCursor(const LayerIndex& index, RunAlphabet alphabet)
      : runs_(index.runs(alphabet)), least_(least_run(alphabet)) {}
  // The first stretch at or after `from` of least_run bytes or more of the
  // alphabet (from `from` where a run goes on across it), to the run's
  // end; begin is npos where there is none. Asked ahead of the last place,
  // as rows mostly ask, the cursor steps on inline.
  AlphabetRun next(std::size_t from) {
    if (from < last_from_) return next_after(from);
    last_from_ = from;
    while (at_ < runs_.size() && runs_[at_].end < from + least_) ++at_;
    if (at_ == runs_.size()) return {std::string_view::npos, std::string_view::npos};
    return {std::max(runs_[at_].begin, from), runs_[at_].end};
  }
  // The run after the one next gave, whatever its length; begin is npos
  // where there is none.
  AlphabetRun following() const {
    return at_ + 1 < runs_.size()
               ? runs_[at_ + 1]
               : AlphabetRun{std::string_view::npos, std::string_view::npos};
  }

 private:
  AlphabetRun next_after(std::size_t from);

  const std::vector<AlphabetRun>& runs_;
  std::size_t least_;
  std::size_t at_ = 0;
  std::size_t last_from_ = 0;
};

// The marks of one kind from a place on, likewise.
class MarkCursor {
 public:
  MarkCursor(const LayerIndex& index, Mark mark) : blocks_(index.marks(mark)) {}
  // The first such mark at or after `from`, or npos. Mostly in the block
  // the cursor stands at, which is told inline.
  std::size_t next(std::size_t from) {
    if (from >= last_from_ && at_ < blocks_.size()) {
      const MarkBlock& at = blocks_[at_];
      const std::size_t block = from / 64;
      const std::uint64_t bits = at.block > block    ? at.bits
                                 : at.block == block ? at.bits & ~std::uint64_t{0} << (from % 64)
                                                     : 0;
      if (bits != 0) {
        last_from_ = from;
        return at.block * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      }
    }
    return next_after(from);
  }

 private:
  std::size_t next_after(std::size_t from);

  const std::vector<MarkBlock>& blocks_;
  std::size_t at_ = 0;
  std::size_t last_from_ = 0;
};

// The stretches of a layer, asked in order, whose view with a string's
// escapes undone is known from the layer's index to hold no run or mark,
// without undoing and indexing it: where each backslash begins an escape
// of a line break, a quote, a slash or an apostrophe (each undone to one
// byte of no alphabet, in no mark and no digit), and the stretch holds no
// digit (which a list, "0x" and a printable run all need), every run and
// mark the view may hold is one of the layer's, within the stretch.
class PlainViews {
 public:
  explicit PlainViews(const LayerIndex& index);
  // The size of layer[from, to)'s view where it holds no run or mark and
  // at least one escape; npos where that cannot be told so.
  std::size_t none_in(std::size_t from, std::size_t to);

 private:
  std::string_view layer_;
  RunCursor base32_, url_, hex_;
  MarkCursor plus_, percent_, encoded_, ascii85_, uuencode_, git_;
  // Whether the layer holds any of those runs or marks: mostly it holds
  // none, and the cursors are not asked.
  bool any_run_ = false;
  bool any_mark_ = false;
};

}  // namespace qx::types::decoders
