// The index the decoders' rows share, against a reading of the same layer
// byte by byte: runs and marks placed across the edges of the index's
// blocks of 64 bytes, at the layer's very end and in layers shorter than a
// block, amid bytes of every alphabet and of none, and what its cursors
// answer from every place; and what it tells of a stretch's view with its
// escapes undone, against the view's own index.
#include "mcp-types/key_check/decoders/layer_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/generated_key_cases.hpp"
#include "support/text_encodings.hpp"

namespace qx::types::layer_index_test {
namespace {

using decoders::AlphabetRun;
using decoders::kMarks;
using decoders::kRunAlphabets;
using decoders::LayerIndex;
using decoders::least_run;
using decoders::Mark;
using decoders::MarkCursor;
using decoders::RunAlphabet;
using decoders::RunCursor;

constexpr std::size_t npos = std::string_view::npos;

bool wordish(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// Whether the 'x' of a "0x" stands at `i`, and a hex digit.
bool prefix_at(std::string_view text, std::size_t i) {
  return i > 0 && i < text.size() && (text[i] == 'x' || text[i] == 'X') && text[i - 1] == '0';
}
// Whether the letter of Lisp's "#x" or Visual Basic's "&H" stands at `i`.
bool lettered_prefix_at(std::string_view text, std::size_t i) {
  if (i == 0 || i >= text.size()) return false;
  const char letter = static_cast<char>(text[i] | 0x20);
  return (letter == 'x' && text[i - 1] == '#') || (letter == 'h' && text[i - 1] == '&');
}
bool hex_at(std::string_view text, std::size_t i) {
  return i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
}

// What each mark is, read at one place.
bool mark_at(std::string_view text, std::size_t i, Mark mark) {
  const std::string_view rest = text.substr(i);
  const char c = text[i];
  switch (mark) {
    case Mark::Backslash:
      return c == '\\';
    case Mark::Plus:
      return c == '+';
    case Mark::Percent:
      return c == '%';
    case Mark::HexByte:
      return (prefix_at(text, i) || lettered_prefix_at(text, i)) && hex_at(text, i + 1) &&
             !(hex_at(text, i + 2) && hex_at(text, i + 3));
    case Mark::ListDigit: {
      if (c < '0' || c > '9') return false;
      // The '0' of a wide constant is left in where its 'x' begins a block.
      if (prefix_at(text, i + 1) && (i + 1) % 64 != 0 && hex_at(text, i + 2) &&
          hex_at(text, i + 3) && hex_at(text, i + 4)) {
        return false;
      }
      if (i > 0 && text[i - 1] == '-') return i == 1 || !wordish(text[i - 2]);
      return i == 0 || !wordish(text[i - 1]);
    }
    case Mark::EncodedWord:
      return rest.starts_with("=?");
    case Mark::Ascii85:
      return rest.starts_with("<~");
    case Mark::Uuencode:
      return rest.starts_with("begin ");
    case Mark::GitPatch:
      return rest.starts_with("GIT binary patch");
  }
  return false;
}

std::vector<std::size_t> marks_read(std::string_view text, Mark mark) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (mark_at(text, i, mark)) at.push_back(i);
  }
  return at;
}

std::vector<std::size_t> marks_indexed(const LayerIndex& index, Mark mark) {
  std::vector<std::size_t> at;
  for (const auto& block : index.marks(mark)) {
    for (std::size_t bit = 0; bit < 64; ++bit) {
      if ((block.bits >> bit) & 1) at.push_back(block.block * 64 + bit);
    }
  }
  return at;
}

std::vector<std::pair<std::size_t, std::size_t>> runs_read(std::string_view text,
                                                           RunAlphabet alphabet) {
  const auto in = decoders::run_bytes(alphabet);
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i;
    while (end < text.size() && in[static_cast<unsigned char>(text[end])]) ++end;
    const std::string_view run = text.substr(i, end - i);
    const bool indexed = alphabet != RunAlphabet::Printable ||
                         run.find_first_of("0123456789") != std::string_view::npos;
    if (run.size() >= least_run(alphabet) && indexed) runs.emplace_back(i, end);
    i = end == i ? i + 1 : end;
  }
  return runs;
}

std::vector<std::pair<std::size_t, std::size_t>> runs_indexed(const LayerIndex& index,
                                                              RunAlphabet alphabet) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (const AlphabetRun& run : index.runs(alphabet)) runs.emplace_back(run.begin, run.end);
  return runs;
}

// The index of `text` holds what the reading finds, and its cursors answer
// each place as the reading does, asked forwards and then again from the
// start.
void expect_indexed(std::string_view text) {
  const LayerIndex index(text);
  // The rows pass over a layer the index says has nothing for them: it
  // must say so only where the reading finds no run and no mark.
  bool any_read = false;
  for (std::size_t a = 0; a < kRunAlphabets; ++a) {
    any_read = any_read || !runs_read(text, static_cast<RunAlphabet>(a)).empty();
  }
  for (std::size_t m = 0; m < kMarks; ++m) {
    any_read = any_read || !marks_read(text, static_cast<Mark>(m)).empty();
  }
  ASSERT_EQ(index.holds_candidates(), any_read);
  for (std::size_t a = 0; a < kRunAlphabets; ++a) {
    const auto alphabet = static_cast<RunAlphabet>(a);
    const auto read = runs_read(text, alphabet);
    ASSERT_EQ(runs_indexed(index, alphabet), read) << "alphabet " << a;
    RunCursor cursor(index, alphabet);
    for (const std::size_t from : {std::size_t{0}, text.size() / 2, std::size_t{0}}) {
      for (std::size_t at = from; at <= text.size(); ++at) {
        std::size_t begin = npos;
        std::size_t end = npos;
        for (const auto& [b, e] : read) {
          if (e >= at + least_run(alphabet)) {
            begin = std::max(b, at);
            end = e;
            break;
          }
        }
        const AlphabetRun found = cursor.next(at);
        ASSERT_EQ(found.begin, begin) << "alphabet " << a << " from " << at;
        ASSERT_EQ(found.end, end) << "alphabet " << a << " from " << at;
      }
    }
  }
  for (std::size_t m = 0; m < kMarks; ++m) {
    const auto mark = static_cast<Mark>(m);
    const auto read = marks_read(text, mark);
    ASSERT_EQ(marks_indexed(index, mark), read) << "mark " << m;
    MarkCursor cursor(index, mark);
    for (const std::size_t from : {std::size_t{0}, text.size() / 2, std::size_t{0}}) {
      for (std::size_t at = from; at <= text.size(); ++at) {
        std::size_t first = npos;
        for (const std::size_t p : read) {
          if (p >= at) {
            first = p;
            break;
          }
        }
        ASSERT_EQ(cursor.next(at), first) << "mark " << m << " from " << at;
      }
    }
  }
}

// Stretches that make runs and marks: the shortest run of each alphabet
// and one short of it (of the printable one, with a digit and without),
// each mark and a mark cut short, and digits a list may begin at among
// those it may not.
const std::vector<std::string>& stretches() {
  static const std::vector<std::string> all{
      "ABCDEFGHIJKLMNOP",
      "ABCDEFGHIJKLMNO",
      "abc-def_ghi-jkl_mno-pqr_",
      "abc-def_ghi-jkl_mno-pqr",
      "!#$%&()*+-;<=>?@^_`{|}~!",
      "!#$%&()*+-;<=>?@^_`{|}~7",
      "1#$%&()*+-;<=>?@^_`{|}~!",
      "!#$%&()*+-;<=>?@^_`{|}7",
      // A printable run across blocks, its digit in one of them.
      "5" + std::string(130, '!'),
      std::string(130, '!') + "5",
      "0123 4567\t89ab CDEF",
      // An indent is a run of hex's alphabet too.
      "                ",
      "\\x2d\\x2d",
      "U+002D +",
      "%u002D%2d",
      "0x2d, 0X2D, 0x",
      // Byte constants among wider ones, and one cut off at a block's edge.
      "0x7,0x1f0 0xabcd;0X2dz 0x1",
      "0x123",
      // The other notations' byte prefixes, and their look-alikes.
      "#x2d #X7 &H30,&h8 #x123 &Habc 0h1 #h2 &x3 &HZ",
      "-12, a-1, .5, _1, 7, --3, x-4",
      "=?utf-8?b?",
      "<~",
      "begin 644 k\n",
      "begin",
      "GIT binary patch\n",
      "GIT binary",
  };
  return all;
}

// Every way of walking a layer the processor has (AVX-512, AVX2, SSE2 and
// byte by byte), each held to the reading byte by byte.
class DecoderLayerIndexWalk : public ::testing::TestWithParam<decoders::WalkVectors> {
 protected:
  void SetUp() override { decoders::limit_walk_vectors(GetParam()); }
  void TearDown() override { decoders::limit_walk_vectors(decoders::WalkVectors::Widest); }
};

std::string walk_name(const ::testing::TestParamInfo<decoders::WalkVectors>& info) {
  static const std::vector<std::string> names = {"Widest", "Avx2", "Sse2", "None"};
  return names[static_cast<std::size_t>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, DecoderLayerIndexWalk,
                         ::testing::Values(decoders::WalkVectors::Widest,
                                           decoders::WalkVectors::Avx2, decoders::WalkVectors::Sse2,
                                           decoders::WalkVectors::None),
                         walk_name);

TEST_P(DecoderLayerIndexWalk, HoldsWhatAReadingByteByByteFindsAcrossEveryBlockEdge) {
  // Around the blocks: from the layer's start, each edge of the first two
  // blocks and the layer's end.
  const std::vector<std::size_t> places = {0,  1,  31, 32, 40, 47,  48, 50,
                                           56, 62, 63, 64, 65, 127, 128};
  // Bytes of no alphabet, of the printable one only, of all, and none.
  const std::vector<char> fillers = {'\n', '#', 'Q', ' ', '\0'};
  for (const std::string& stretch : stretches()) {
    for (const char filler : fillers) {
      for (const std::size_t place : places) {
        for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{70}}) {
          const std::string text =
              std::string(place, filler) + stretch + std::string(after, filler);
          SCOPED_TRACE(::testing::Message()
                       << "stretch \"" << stretch << "\" filler " << static_cast<int>(filler)
                       << " at " << place << " then " << after);
          expect_indexed(text);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST_P(DecoderLayerIndexWalk, HoldsWhatAReadingByteByByteFindsInMixedLayersOfEveryLength) {
  // Stretches strung together, and cut at every length up to three blocks:
  // each layer shorter than a block, and each end, falls somewhere else in
  // a run or a mark.
  std::uint32_t seed = 7;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int layer = 0; layer < 24; ++layer) {
    std::string text;
    while (text.size() < 200) {
      text += stretches()[next() % stretches().size()];
      text.append(next() % 5, " \n-0+"[next() % 5]);
    }
    for (std::size_t length = 0; length <= 192; length += 1 + next() % 3) {
      SCOPED_TRACE(::testing::Message() << "layer " << layer << " cut at " << length);
      expect_indexed(std::string_view(text).substr(0, length));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST_P(DecoderLayerIndexWalk, HoldsWhatAReadingByteByByteFindsInALongLayer) {
  // A layer of some thousands of bytes, as a source file is, whose lists
  // the walk is given room for at once: stretches strung together with
  // fillers of every length, so that each mark of one byte and each "0x"
  // falls at every place of a whole block, the byte after it in the next.
  std::uint32_t seed = 11;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::string text;
  while (text.size() < 6000) {
    text += stretches()[next() % stretches().size()];
    text.append(next() % 67, " \\\n#Q+%0x"[next() % 9]);
  }
  expect_indexed(text);
}

// A string's escapes of a line break, a quote, a slash and an apostrophe
// undone, as the key scan undoes them; none where text[from, to) holds
// another backslash (of another escape, or none).
std::optional<std::string> plain_view(std::string_view text, std::size_t from, std::size_t to) {
  std::string view;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] != '\\') {
      view.push_back(text[i]);
      continue;
    }
    switch (i + 1 < text.size() ? text[i + 1] : '\0') {
      case 'n': view.push_back('\n'); break;
      case 'r': view.push_back('\r'); break;
      case '"': view.push_back('"'); break;
      case '/': view.push_back('/'); break;
      case '\'': view.push_back('\''); break;
      default: return std::nullopt;
    }
    ++i;
  }
  return view;
}

TEST(DecoderLayerIndex, LetsGoOnlyStretchesWhoseViewItsOwnIndexLetsGo) {
  // Stretches of a layer asked in order, each told to hold nothing from
  // the layer's index where its view's own index holds nothing: views whose
  // escapes join two runs ("\t" between hex, "\u0041" between letters, a
  // doubled backslash), make a mark ("\u002d" before a digit, "\u002b") or
  // a digit, whose escape reaches past the stretch, whose runs and marks
  // begin before it or end after it, and plain prose and code between.
  std::uint32_t seed = 31;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::vector<std::string> fragments = {
      "\\n", "\\r", "\\\"", "\\/", "\\'", "\\t", "\\\\", "\\u002d", "\\u0041", "\\u002b", "\\x41",
      "\\", "the parser keeps ", "const auto at = text.rfind('", "', start);", "ABCDEFGH",
      "abcdef ", "    ", "IJKLMNOP", "-_-_", "=?", "<~", "begin ", "GIT binary patch", "+", "%",
      "\n", "\"", "line's start. ",
  };
  std::size_t let_go = 0;
  std::size_t held = 0;
  for (int layer = 0; layer < 1000; ++layer) {
    std::string text;
    while (text.size() < 400) {
      if (next() % 16 == 0) {
        text += stretches()[next() % stretches().size()];
      } else {
        text += fragments[next() % fragments.size()];
      }
    }
    const LayerIndex index(text);
    decoders::PlainViews plain(index);
    for (std::size_t from = next() % 8; from < text.size();) {
      const std::size_t to = std::min(text.size(), from + 1 + next() % 60);
      const std::size_t size = plain.none_in(from, to);
      if (size != npos) {
        const std::optional<std::string> view = plain_view(text, from, to);
        ASSERT_TRUE(view.has_value()) << "layer " << layer << " [" << from << ", " << to << ")";
        ASSERT_EQ(view->size(), size);
        ASSERT_FALSE(LayerIndex(*view).holds_candidates())
            << "layer " << layer << " [" << from << ", " << to << ") \"" << *view << "\"";
        ASSERT_NE(view->size(), to - from);  // it held an escape
        ++let_go;
      } else if (const auto view = plain_view(text, from, to);
                 view && !LayerIndex(*view).holds_candidates() && view->size() != to - from) {
        ++held;
      }
      from = to + next() % 8;
    }
  }
  // Both kinds were asked about: views let go, and views held that their
  // own index would let go (a digit, a run of the layer's crossing in).
  EXPECT_GT(let_go, 100u);
  EXPECT_GT(held, 0u);
}

// What the key scan takes from the index's walk, read byte by byte: its
// anchors and escapes at their first byte and each aligned 16 bytes of
// base64, in the blocks before the walk's stop; the index beside them is
// the one a row builds for itself.
bool base64_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool scan_anchor_at(std::string_view text, std::size_t i) {
  const char next = text[i + 1];
  return (text[i] == 'K' && (next == 'E' || next == 'e')) || (text[i] == 'k' && next == 't');
}

bool scan_escape_at(std::string_view text, std::size_t i) {
  const char next = text[i + 1];
  switch (text[i]) {
    case '%': return true;
    case '\\': return next == '"' || next == '\\' || next == 'u' || next == '/';
    case '&': return next == '#' || (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z');
    case '=':
      return (next >= '0' && next <= '9') || (next >= 'A' && next <= 'F') || next == '\n' ||
             next == '\r' || next == '\\';
    default: return false;
  }
}

std::vector<std::size_t> bits_of(const std::vector<decoders::MarkBlock>& blocks) {
  std::vector<std::size_t> at;
  for (const auto& block : blocks) {
    for (std::size_t bit = 0; bit < 64; ++bit) {
      if ((block.bits >> bit) & 1) at.push_back(block.block * 64 + bit);
    }
  }
  return at;
}

void expect_scan_marks(std::string_view text) {
  const LayerIndex index(text);
  decoders::ScanMarks scan;
  index.build_with(scan);
  // The whole blocks that lie in the layer with the byte after them, or
  // none where the walk has no vectors for the scan.
  const std::size_t whole = text.size() == 0 ? 0 : (text.size() - 1) / 64 * 64;
  ASSERT_TRUE(scan.stop == whole || scan.stop == 0) << scan.stop;
  std::vector<std::size_t> anchors;
  std::vector<std::size_t> escapes;
  std::vector<std::size_t> halves;
  std::vector<std::uint64_t> base64_bytes(scan.stop / 64);
  for (std::size_t i = 0; i < scan.stop; ++i) {
    if (scan_anchor_at(text, i)) anchors.push_back(i);
    if (scan_escape_at(text, i)) escapes.push_back(i);
    if (base64_byte(text[i])) base64_bytes[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  for (std::size_t half = 0; half < scan.stop; half += 16) {
    bool full = true;
    for (std::size_t k = half; k < half + 16; ++k) full = full && base64_byte(text[k]);
    if (full) halves.push_back(half / 64 * 64 + half % 64 / 16);
  }
  ASSERT_EQ(bits_of(scan.anchors), anchors);
  ASSERT_EQ(bits_of(scan.escapes), escapes);
  ASSERT_EQ(bits_of(scan.base64), halves);
  ASSERT_EQ(scan.base64_bytes, base64_bytes);
  const LayerIndex alone(text);
  for (std::size_t a = 0; a < kRunAlphabets; ++a) {
    const auto alphabet = static_cast<RunAlphabet>(a);
    ASSERT_EQ(runs_indexed(index, alphabet), runs_indexed(alone, alphabet)) << "alphabet " << a;
  }
  for (std::size_t m = 0; m < kMarks; ++m) {
    const auto mark = static_cast<Mark>(m);
    ASSERT_EQ(marks_indexed(index, mark), marks_indexed(alone, mark)) << "mark " << m;
  }
}

TEST_P(DecoderLayerIndexWalk, GivesTheKeyScanWhatAReadingByteByByteFinds) {
  // The scan's anchors and escapes with their second byte in the next
  // block, escapes' near misses (an '&' before the bytes around the
  // letters, which a letter's case bit folds onto them), base64 across
  // the edges of its halves, and runs of it about the 20 that key text is
  // looked for by, among the rows' own stretches.
  const std::vector<std::string> stretches = {
      "KEY", "Key", "kty", "KT", "kE", "Ket", "\\\"", "\\\\", "\\u", "\\/", "\\n", "%",
      "&#", "&a", "&NewLine;", "&amp;", "&Z", "&z", "&@", "&[", "&`", "&{", "&&", "& ",
      "&\xc1", "&\xe1", "=3D", "=\n", "=\r", "=\\", "=4", "ABCDEFGHIJKLMNOP", "abc+def/ghi+jkl/",
      std::string(40, 'Q') + "+/" + std::string(40, 'z'), "ABCDEFGHIJKLMNO", "0x2d, 0x2d",
      "ABCDEFGHIJabcdefghi", "0123456789abcdefghij", "+/+/ABCDEFGHIJKLMNOPQ",
  };
  std::uint32_t seed = 3;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int layer = 0; layer < 24; ++layer) {
    std::string text;
    while (text.size() < 400) {
      text += stretches[next() % stretches.size()];
      text.append(next() % 7, " \nQ+\xe9"[next() % 5]);
    }
    for (std::size_t length = 0; length <= 400; length += 1 + next() % 5) {
      SCOPED_TRACE(::testing::Message() << "layer " << layer << " cut at " << length);
      expect_scan_marks(std::string_view(text).substr(0, length));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  {
    std::string text;
    while (text.size() < 6000) {
      text += stretches[next() % stretches.size()];
      text.append(next() % 67, " \nQ+\xe9%0"[next() % 7]);
    }
    SCOPED_TRACE("a long layer");
    expect_scan_marks(text);
    if (::testing::Test::HasFatalFailure()) return;
  }
  const std::vector<std::size_t> places = {0,  15, 16, 31, 44,  45, 48,
                                           55, 62, 63, 64, 65, 126, 127};
  for (const std::string& stretch : stretches) {
    for (const std::size_t place : places) {
      const std::string text = std::string(place, '#') + stretch + std::string(70, '#');
      SCOPED_TRACE(::testing::Message() << "stretch \"" << stretch << "\" at " << place);
      expect_scan_marks(text);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// A string's view as the key scan undoes it, from `from` on: each
// backslash and the byte after it one escape, the short ones undone to
// their byte; none where another stands in text[from, to) (a "\uXXXX", a
// backslash whose byte is past the stretch).
std::optional<std::string> string_view_undone(std::string_view text, std::size_t from,
                                              std::size_t to) {
  std::string view;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] != '\\') {
      view.push_back(text[i]);
      continue;
    }
    if (i + 1 >= to) return std::nullopt;
    const char letter = text[++i];
    switch (letter) {
      case 'n':
        view.push_back('\n');
        break;
      case 'r':
        view.push_back('\r');
        break;
      case 't':
        view.push_back('\t');
        break;
      case '"':
      case '\\':
      case '/':
      case '\'':
        view.push_back(letter);
        break;
      default:
        return std::nullopt;
    }
  }
  return view;
}

// The JSON strings of a layer, each between its quotes: a quote after a
// backslash is escaped, and a string ends at the first quote that is not.
std::vector<std::pair<std::size_t, std::size_t>> strings_of(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::size_t end = i + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end >= text.size()) break;
    out.emplace_back(i + 1, end);
    i = end;
  }
  return out;
}

struct TakenCount {
  std::size_t taken = 0;   // views whose index was taken from the layer's
  std::size_t walked = 0;  // views left to walk their own
};

// The view of outer's layer [from, to), its index taken from outer's where
// build_from takes it, against the view's own walk, run by run and mark by
// mark; and the strings inside that view (a string escaped twice) so too,
// from the index taken, two levels deep as the scan reads them.
void expect_taken_as_walked(const LayerIndex& outer, std::size_t from, std::size_t to,
                            TakenCount& count, int level = 0) {
  const std::optional<std::string> view = string_view_undone(outer.layer(), from, to);
  if (!view || view->size() == to - from) return;
  const LayerIndex own(*view);
  const LayerIndex taken(*view);
  if (!taken.build_from(outer, from, to)) {
    ++count.walked;
  } else {
    ++count.taken;
    SCOPED_TRACE(::testing::Message() << "level " << level << " [" << from << ", " << to << ")");
    ASSERT_EQ(taken.holds_candidates(), own.holds_candidates());
    for (std::size_t a = 0; a < kRunAlphabets; ++a) {
      const auto alphabet = static_cast<RunAlphabet>(a);
      ASSERT_EQ(runs_indexed(taken, alphabet), runs_indexed(own, alphabet)) << "alphabet " << a;
    }
    for (std::size_t m = 0; m < kMarks; ++m) {
      const auto mark = static_cast<Mark>(m);
      ASSERT_EQ(marks_indexed(taken, mark), marks_indexed(own, mark)) << "mark " << m;
    }
  }
  if (level >= 1) return;
  const LayerIndex& inner = taken.holds_candidates() ? taken : own;
  for (const auto& [b, e] : strings_of(*view)) {
    expect_taken_as_walked(inner, b, e, count, level + 1);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Every string of `body`, and stretches across its strings (the scan
// joins the strings near each other into one view), held so.
void expect_body_taken_as_walked(std::string_view body, TakenCount& count,
                                 const std::function<std::uint32_t()>& next) {
  const LayerIndex outer(body);
  const auto strings = strings_of(body);
  for (const auto& [from, to] : strings) {
    expect_taken_as_walked(outer, from, to, count);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (std::size_t s = 0; s + 1 < strings.size(); s += 1 + next() % 3) {
    const std::size_t last = std::min(strings.size() - 1, s + next() % 4);
    expect_taken_as_walked(outer, strings[s].first - next() % 2, strings[last].second, count);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(DecoderLayerIndex, TakesAStringViewsIndexFromItsLayersAsItsOwnWalkFindsIt) {
  // Random JSON of strings with escapes: code's lines, lists' digits and
  // wide constants right after a line break, a '-' or a word, every run and
  // mark of the walk's own table, and the generated table's cases (keys in
  // every escaped form it makes), a string's text a string again at every
  // nesting, each value set at a random place against the blocks.
  std::uint32_t seed = 77;
  const std::function<std::uint32_t()> next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<std::string> soup = {
      "\n",
      "\n",
      "\r\n",
      "\"",
      "\\",
      "/",
      "'",
      "\t",
      " ",
      "-",
      "0",
      "7",
      "n5",
      "\n5",
      "\n-5",
      "x-4",
      "\n0x1234",
      "0x12345",
      "0x1f",
      "#x2d",
      "&H30",
      "\n0x1",
      "  return 0x7f & x;\n",
      "const auto at = text.rfind('\\\\', start);\n",
      "printf(\"%d\\n\", 42);\n",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567",
      "abc-def_ghi-jkl_mno-pqr_stu",
      "deadbeef cafe f00d 1234",
      "\"" + std::string(30, '!') + "7\"",
      "=?utf-8?b?",
      "<~",
      "begin 644 k\n",
      "GIT binary patch\n",
      "+",
      "%",
      "\\u0041",
      "\xc3\xa9",
  };
  for (const std::string& s : stretches()) soup.push_back(s);
  const auto& cases = qx::testing::generated_cases();
  for (std::size_t c = 0; c < cases.size(); c += 1 + cases.size() / 150) {
    soup.push_back(cases[c].text.substr(0, 6000));
  }
  const auto text_of = [&](std::size_t size) {
    std::string text;
    while (text.size() < size) text += soup[next() % soup.size()];
    return text;
  };
  // A value: a string (its '/' escaped or not), a string of a JSON text
  // (a string escaped again), or an array or object of values.
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const std::uint32_t kind = depth >= 3 ? next() % 3 : next() % 5;
    switch (kind) {
      case 0:
        return qx::testing::json_quoted(text_of(next() % 900), next() % 2 == 0);
      case 1:
        return qx::testing::json_quoted(std::string(next() % 70, ' ') + text_of(next() % 3000));
      case 2:
        return qx::testing::json_quoted("{\"report\": " + value(depth + 1) + "}");
      default: {
        std::string out = depth % 2 == 0 ? "{" : "[";
        for (std::uint32_t n = 1 + next() % 4; n > 0; --n) {
          if (depth % 2 == 0) out += "\"k" + std::to_string(n) + "\": ";
          out += value(depth + 1);
          if (n > 1) out += ", ";
        }
        return out + (depth % 2 == 0 ? "}" : "]");
      }
    }
  };
  // The escapes are read a block at a time where the processor has
  // AVX-512, and one by one where not: every other body is read so.
  struct WidestAgain {
    ~WidestAgain() { decoders::limit_walk_vectors(decoders::WalkVectors::Widest); }
  } widest_again;
  TakenCount count;
  for (int body = 0; body < 40; ++body) {
    decoders::limit_walk_vectors(body % 2 == 0 ? decoders::WalkVectors::Widest
                                               : decoders::WalkVectors::None);
    const std::string text = std::string(next() % 64, ' ') + value(0);
    SCOPED_TRACE(::testing::Message() << "body " << body);
    expect_body_taken_as_walked(text, count, next);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // A wide constant's '0', a list's digits after line breaks and escapes
  // after a doubled backslash at every place about a block's edge, in the layer and in the view,
  // which a few escapes before them put apart.
  for (std::size_t escapes = 1; escapes <= 3; ++escapes) {
    for (std::size_t place = 0; place < 280; ++place) {
      decoders::limit_walk_vectors(place % 2 == 0 ? decoders::WalkVectors::Widest
                                                  : decoders::WalkVectors::None);
      std::string text = "{\"k\": \"" + std::string(place / 2, 'a') + " ";
      for (std::size_t e = 0; e < escapes; ++e) text += "\\n";
      // A backslash doubled before a line break, "\\\n", across the edge.
      text += "\\\\\\n7 \\\\\\\\\\n";
      text += " 0x12345 =0X1a2b3, (0x1234\\n5\\r-7\\n0x1f\\\"0x123456" + std::string(200, ' ');
      text += "\"}";
      SCOPED_TRACE(::testing::Message() << escapes << " escapes, the constant at " << place / 2);
      expect_body_taken_as_walked(text, count, next);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // The way was taken, and left where it may not be (a tab, a "\u0041").
  EXPECT_GT(count.taken, 200u);
  EXPECT_GT(count.walked, 10u);
}

TEST(DecoderLayerIndex, TakesTheIndexOfRealJsonFilesStringsAsTheirOwnWalksFindIt) {
  // The lockfiles and package.json files of a node_modules, each as it is
  // and as a request carries it: its text a JSON string of a body.
  const std::filesystem::path root = "/work/corpus/nm";
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) GTEST_SKIP() << "no " << root << " here";
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(error) && (name == "package.json" || name == "package-lock.json" ||
                                       name == "yarn.lock" || name == "pnpm-lock.yaml")) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::uint32_t seed = 5;
  const std::function<std::uint32_t()> next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  TakenCount count;
  std::size_t bytes = 0;
  for (std::size_t f = 0; f < files.size() && bytes < (24u << 20); f += 1 + files.size() / 400) {
    std::ifstream in(files[f], std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    bytes += text.size();
    SCOPED_TRACE(files[f].string());
    expect_body_taken_as_walked(text, count, next);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string body = "{\"path\": " + qx::testing::json_quoted(files[f].string()) +
                             ", \"content\": " + qx::testing::json_quoted(text) + "}";
    expect_body_taken_as_walked(body, count, next);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(count.taken, 50u);
}

}  // namespace
}  // namespace qx::types::layer_index_test
