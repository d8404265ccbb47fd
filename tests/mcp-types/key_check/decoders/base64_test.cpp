// Base64's row of the key scan's decoders, called on its own: the keys the
// key tools make, encoded whole (a PEM file) or bare (its DER body) and
// laid out as texts lay out a value, are each one segment placed whole
// where the scan marks them; a window cut inside a value is read at each
// of its four phases; look-alikes are not handed on; and the row reads at
// the runs its sink knows of, finding them itself as the scan's walk does
// where it knows none.
#include "mcp-types/key_check/decoders/base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mcp-types/digest/digest.hpp"
#include "mcp-types/key_check/judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/key_encodings.hpp"
#include "support/key_material.hpp"
#include "support/project_sources.hpp"
#include "support/real_keys.hpp"
#include "support/real_keys_test.hpp"

namespace qx::types::base64_test {
namespace {

using decoders::base64_decoder;
using decoders::base64_runs;
using decoders::find_one;
using decoders::kLeastEncoded;
using decoders::Segment;
using decoders::Sink;

class Collected : public Sink {
 public:
  explicit Collected(bool cut = false, std::size_t stop_after = 0)
      : cut_(cut), stop_after_(stop_after) {}
  std::size_t room() const override { return std::size_t{1} << 26; }
  bool take(Segment&& segment) override {
    segments.push_back(std::move(segment));
    return stop_after_ == 0 || segments.size() < stop_after_;
  }
  bool cut_start() const override { return cut_; }
  const std::vector<std::size_t>* base64_runs() const override { return runs; }
  void not_judged(std::size_t at) override { unjudged.push_back(at); }
  bool reference() const override { return plain; }

  std::vector<Segment> segments;
  std::vector<std::size_t> unjudged;
  const std::vector<std::size_t>* runs = nullptr;
  bool plain = false;  // the reference judge's road

 private:
  bool cut_;
  std::size_t stop_after_;
};

std::vector<Segment> found_in(std::string_view layer, bool cut = false) {
  Collected sink(cut);
  find_one(base64_decoder(), layer, sink);
  EXPECT_TRUE(sink.unjudged.empty());
  return std::move(sink.segments);
}

using Base64Row = qx::testing::RealKeysTest;

// How a text lays a value's lines out: what stands before each line, and
// what joins two.
enum class Json : std::uint8_t { None, String, EscapedSlashes };
struct Layout {
  std::size_t width;  // 0: one line
  std::string_view gutter;
  std::string_view glue;
  Json json = Json::None;
};

std::vector<Layout> layouts() {
  std::vector<Layout> out;
  // White space alone joins lines; a gutter needs a line break between.
  const std::vector<std::string_view> gutters = {"", "# ", "\t", "  12  "};
  // Widths of whole units of four and of none: a last line's padding
  // completes the stretch's last unit, whatever the line's own count.
  for (const std::size_t width : {std::size_t{0}, std::size_t{49}, std::size_t{60},
                                  std::size_t{61}, std::size_t{63}, std::size_t{64},
                                  std::size_t{70}, std::size_t{72}, std::size_t{76},
                                  std::size_t{77}}) {
    for (const std::string_view gutter : gutters) {
      for (const Json json : {Json::String, Json::EscapedSlashes}) {
        if (width == 0) {
          out.push_back({0, gutter, "", json});
        } else {
          out.push_back({width, gutter, "\\n", json});
          out.push_back({width, gutter, "\\r\\n", json});
        }
      }
      if (width == 0) {
        out.push_back({0, gutter, "", Json::None});
        continue;
      }
      out.push_back({width, gutter, "\n", Json::None});
      out.push_back({width, gutter, "\r\n", Json::None});
      if (gutter.empty()) out.push_back({width, gutter, " ", Json::None});
    }
  }
  return out;
}

std::string name_of(const Layout& layout) {
  return "width " + std::to_string(layout.width) + ", gutter '" + std::string(layout.gutter) +
         "', glue '" + std::string(layout.glue) + "'" +
         (layout.json == Json::String           ? ", in JSON"
          : layout.json == Json::EscapedSlashes ? ", in JSON with its slashes escaped"
                                                : "");
}

// A text holding `bytes` base64'd in `layout`; where the encoding's first
// and last characters stand, and what a reader of its lines takes of it.
struct Laid {
  std::string text;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string bytes;
  bool whole = false;
  // One full line with a short one after it is read with the short line
  // (`bytes`) and without it: these.
  std::optional<std::string> alone;
  std::size_t alone_end = 0;
};

Laid laid_out(std::string_view bytes, const Layout& layout) {
  const std::string encoded = base64_standard(bytes);
  const std::size_t width = layout.width == 0 ? encoded.size() : layout.width;
  Laid out;
  out.text = layout.json != Json::None ? "{\"data\": \"" : "The value reads:\n";
  std::size_t line = 12;
  std::size_t read = 0;  // the characters of the lines a reader takes
  for (std::size_t at = 0; at < encoded.size(); at += width, ++line) {
    const std::string_view chars = std::string_view(encoded).substr(at, width);
    // Shorter than a run, a last line is known as the value's by the line
    // break before it; after one full line alone, it is read both ways.
    const bool short_line = at > 0 && chars.size() < 16;
    const bool short_unknown = short_line && layout.glue == " ";
    if (short_line && !short_unknown && at == width) {
      out.alone = qx::testing::base64_decoded(encoded.substr(0, at));
      out.alone_end = out.text.size();
    }
    if (at > 0) out.text += layout.glue;
    out.text += layout.gutter == "  12  " ? "  " + std::to_string(line) + "  "
                                          : std::string(layout.gutter);
    if (at == 0) out.begin = out.text.size();
    if (!short_unknown) read = at + chars.size();
    for (const char c : chars) {
      out.text += layout.json == Json::EscapedSlashes && c == '/' ? std::string("\\/")
                                                                  : std::string(1, c);
    }
    if (read == at + chars.size()) out.end = out.text.size();
  }
  out.bytes = qx::testing::base64_decoded(encoded.substr(0, read));
  out.whole = read == encoded.size() || out.bytes == bytes;
  out.text += layout.json != Json::None ? "\"}\n" : "\nwhich is all of it.\n";
  return out;
}

// Each key as a whole PEM file encoded and as its bare body, in each
// layout, is one segment: what its lines decode to, placed whole over the
// characters of the encoding, and the scan marks that place. Only a
// string's view reads a value whose slashes are escaped as a whole: the
// scan marks it all the same.
TEST_F(Base64Row, EachKeyInEachLayoutIsOneSegmentWhereTheScanMarksIt) {
  const std::vector<Layout> all = layouts();
  std::size_t cases = 0;
  std::size_t marked = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    for (const bool bare : {false, true}) {
      const std::string& bytes = bare ? key.der : key.armored;
      const std::string_view what = bare ? key.der_what : key.what;
      for (const Layout& layout : all) {
        SCOPED_TRACE(key.name + (bare ? ", bare, " : ", armored, ") + name_of(layout));
        const Laid laid = laid_out(bytes, layout);
        if (layout.json != Json::EscapedSlashes) {
          const std::vector<Segment> segments = found_in(laid.text);
          EXPECT_EQ(segments.size(), laid.alone ? 2u : 1u) << laid.text;
          if (segments.size() != (laid.alone ? 2u : 1u)) continue;
          const Segment& segment = segments.front();
          EXPECT_EQ(segment.bytes, laid.bytes);
          EXPECT_EQ(segment.begin, laid.begin);
          EXPECT_EQ(segment.end, laid.end);
          EXPECT_TRUE(segment.starts.empty());
          EXPECT_TRUE(segment.ends.empty());
          EXPECT_TRUE(segment.object_start);
          if (laid.alone) {
            EXPECT_EQ(segments.back().bytes, *laid.alone);
            EXPECT_EQ(segments.back().begin, laid.begin);
            EXPECT_EQ(segments.back().end, laid.alone_end);
          }
        }
        ++cases;
        if (!laid.whole) continue;
        ++marked;
        const std::vector<PrivateKeySpan> spans = private_keys_in(laid.text).spans;
        EXPECT_EQ(spans.size(), 1u) << laid.text;
        if (spans.size() != 1) continue;
        EXPECT_EQ(spans.front().begin, laid.begin);
        EXPECT_EQ(spans.front().end, laid.end);
        EXPECT_EQ(spans.front().what, what);
      }
    }
  }
  // Nearly every layout's lines are all read: the scan's marks were held
  // to account for them.
  EXPECT_GE(marked * 10, cases * 9);
}

// Every width a tool wraps a value at, from a run's to the widest, with what
// stands beside the value: each key's PEM and bare body is refused as a
// file and marked as a text. A last line of its padding alone, two lines
// (one full), a width of four and one whose lines begin with '+', and
// padding that completes the value's count rather than its line's were
// each read wrong before.
TEST_F(Base64Row, EveryWidthAValueIsWrappedAtIsJudgedWhole) {
  std::size_t cases = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    for (const bool bare : {false, true}) {
      const std::string encoded = base64_standard(bare ? key.der : key.armored);
      for (std::size_t width = kLeastEncoded; width <= 80; ++width) {
        std::string lines;
        for (std::size_t at = 0; at < encoded.size(); at += width) {
          lines += encoded.substr(at, width) + "\n";
        }
        for (const std::string_view before : {"", "key: ", "  "}) {
          for (const std::string_view after : {"", "Done.\n", "done\nand more text here\n"}) {
            const std::string text = std::string(before) + lines + std::string(after);
            SCOPED_TRACE(key.name + (bare ? ", bare" : ", armored") + ", width " +
                         std::to_string(width) + ", before '" + std::string(before) +
                         "', after '" + std::string(after) + "'");
            ++cases;
            EXPECT_TRUE(judge_file_bytes(text)) << text;
            const std::vector<PrivateKeySpan> spans = private_keys_in(text).spans;
            ASSERT_EQ(spans.size(), 1u) << text;
            EXPECT_EQ(spans.front().begin, before.size());
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 0u);
}

// A value whose first line follows another value's line after a word
// ("data: ", a log line's head): the line before is read as the value's
// first when nothing says otherwise, so the value is read from its own
// first line as well, and each key is marked where its encoding begins.
TEST_F(Base64Row, AValueAfterAnotherValuesLineIsReadFromItsOwnFirstLine) {
  const std::vector<std::string> before_lines = {
      std::string(64, 'a'),                                 // a digest in hex
      base64_standard(qx::testing::made_up_bytes(75, 3)),  // a token of 100
      std::string(40, 'x') + "1234567890abcdef0123456789",
  };
  std::size_t cases = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    const std::string lines = qx::testing::wrapped_base64(key.der, 76);
    for (const std::string& line : before_lines) {
      for (const std::string_view word : {"data: ", "INFO key "}) {
        const std::string head = line + "\n" + std::string(word);
        const std::string text = head + lines + "done\n";
        SCOPED_TRACE(key.name + ", after a line of " + std::to_string(line.size()) + ", '" +
                     std::string(word) + "'");
        ++cases;
        EXPECT_TRUE(judge_file_bytes(text)) << text;
        const std::vector<PrivateKeySpan> spans = private_keys_in(text).spans;
        ASSERT_EQ(spans.size(), 1u) << text;
        EXPECT_EQ(spans.front().begin, head.size());
      }
    }
  }
  EXPECT_GT(cases, 0u);
}

// Padding where a value's count needs none (an '=' of a line of its own,
// a YAML line "= x") ends no line and is passed over: the stretch before
// it is read as it is, and the row goes on.
TEST_F(Base64Row, PaddingAValueDoesNotNeedEndsNothing) {
  const std::string bytes = qx::testing::made_up_bytes(48, 21);
  const std::string value = base64_standard(bytes);  // 64 characters, no padding
  for (const std::string_view after : {"\n=\n", "\n= x\n", "\n  12  =\n", "\n==\nmore\n"}) {
    SCOPED_TRACE(std::string(after));
    const std::vector<Segment> segments = found_in("v: " + value + std::string(after));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments.front().bytes, bytes);
  }
}

// A window cut inside a one-line value holds its characters from any
// phase: where the sink says the layer begins at a cut, the stretch at the
// layer's first byte is read at all four, the one in phase with the value
// gives its bytes, and only the first phase's may begin a stream or a key.
// Not at a cut, or past the layer's first byte, it is read once.
TEST_F(Base64Row, AStretchAtACutIsReadAtEachPhaseAndOnlyThere) {
  const std::string& bytes = qx::testing::real_keys().keys.front().armored;
  const std::string value = base64_standard(bytes);
  for (std::size_t cut = 1; cut <= 8; ++cut) {
    SCOPED_TRACE(cut);
    const std::string window = value.substr(cut) + "\"}\n";
    const std::vector<Segment> phases = found_in(window, true);
    ASSERT_EQ(phases.size(), 4u);
    const std::size_t in_phase = (4 - cut % 4) % 4;
    for (std::size_t phase = 0; phase < 4; ++phase) {
      SCOPED_TRACE(phase);
      const Segment& segment = phases[phase];
      EXPECT_EQ(segment.begin, 0u);
      EXPECT_EQ(segment.end, value.size() - cut);
      EXPECT_EQ(segment.object_start, phase == 0);
      const std::string wanted = bytes.substr((cut + phase) / 4 * 3);
      EXPECT_EQ(segment.bytes == wanted, phase == in_phase);
    }

    const std::vector<Segment> uncut = found_in(window, false);
    ASSERT_EQ(uncut.size(), 1u);
    EXPECT_EQ(uncut.front().bytes, phases.front().bytes);
    EXPECT_TRUE(uncut.front().object_start);

    const std::string after_name = "\"data\": \"" + window;
    const std::vector<Segment> past = found_in(after_name, true);
    ASSERT_EQ(past.size(), 1u);
    EXPECT_EQ(past.front().begin, 9u);
    EXPECT_TRUE(past.front().object_start);
  }
}

// What is written in base64's alphabet but is no value of it, or too short
// to be a key's, is not handed on, however it is laid out around.
TEST_F(Base64Row, LookAlikesAreNotHandedOn) {
  const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  const std::string sri = "sha256-" + base64_standard(std::string(32, '\x5a'));
  const std::string token = base64_standard(std::string(33, '\x17'));  // 44 characters
  const std::vector<std::string> texts = {
      "commit " + sha1 + "\nAuthor: someone\n",
      "<script integrity=\"" + sri + "\" src=\"app.js\"></script>\n",
      "const auto timeout = default_connection_pool_maximum_idle_timeout_milliseconds;\n",
      "import org.example.service.internal.ConnectionPoolFactoryBeanConfiguration;\n",
      "see https://docs.example.org/guides/getting-started/install-from-source.html?lang=en\n",
      "ids: 123e4567-e89b-12d3-a456-426614174000 9f1c2d3e-4b5a-6c7d-8e9f-0a1b2c3d4e5f\n",
      "token: " + token + "\n",
      // Short tokens on lines of their own are no lines of one value.
      "token: " + token.substr(0, 20) + "\n" + token.substr(20, 20) + "\n",
      // Two tokens joined by prose, each too short.
      "first " + token + " and then " + token + "\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(found_in(text).empty());
    EXPECT_TRUE(found_in("{\"v\": \"" + text.substr(0, text.size() - 1) + "\\n\"}").empty());
  }
}

// The row reads at the runs its sink knows of: none known, it reads
// nothing; the runs it finds alone known, it reads what it reads alone;
// and it stops at the first segment the sink takes no more after.
TEST_F(Base64Row, TheRowReadsAtItsSinksRunsAndStopsWhenTold) {
  const std::string& bytes = qx::testing::real_keys().keys.front().armored;
  const std::string text = "a: " + base64_standard(bytes) +
                           "\nand below it, farther than a gutter stands from its line:\n\nb: " +
                           base64_standard(bytes) + "\n";
  const std::vector<Segment> alone = found_in(text);
  ASSERT_EQ(alone.size(), 2u);

  const std::vector<std::size_t> none;
  Collected told_none;
  told_none.runs = &none;
  find_one(base64_decoder(), text, told_none);
  EXPECT_TRUE(told_none.segments.empty());

  const std::vector<std::size_t> runs = base64_runs(text);
  Collected told;
  told.runs = &runs;
  find_one(base64_decoder(), text, told);
  ASSERT_EQ(told.segments.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(told.segments[k].begin, alone[k].begin);
    EXPECT_EQ(told.segments[k].end, alone[k].end);
    EXPECT_EQ(told.segments[k].bytes, alone[k].bytes);
  }

  Collected stopping(false, 1);
  find_one(base64_decoder(), text, stopping);
  EXPECT_EQ(stopping.segments.size(), 1u);
}

// Held against a plain reading of the runs on generated layers of every
// size (so that each run may end in the bytes too few for a block): every
// run of kLeastEncoded or more base64 characters holds a place the row is
// given, and every place lies in a run of two blocks at least.
TEST(Base64Runs, EveryLongRunHoldsAPlaceAndEveryPlaceARun) {
  std::mt19937 random(11);
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::vector<std::string> breaks = {" ", "\n", "=", "-", "\\/", "\"", ".", "=="};
  for (int trial = 0; trial < 400; ++trial) {
    std::string layer;
    const std::size_t size = 1 + random() % 600;
    while (layer.size() < size) {
      const std::size_t run = random() % 4 == 0 ? 40 + random() % 30 : random() % 100;
      for (std::size_t k = 0; k < run; ++k) layer += alphabet[random() % alphabet.size()];
      layer += breaks[random() % breaks.size()];
    }
    layer.resize(size);
    SCOPED_TRACE(layer);
    std::vector<std::pair<std::size_t, std::size_t>> plain;
    for (std::size_t i = 0; i < layer.size();) {
      if (alphabet.find(layer[i]) == std::string::npos) {
        ++i;
        continue;
      }
      std::size_t e = i;
      while (e < layer.size() && alphabet.find(layer[e]) != std::string::npos) ++e;
      plain.emplace_back(i, e);
      i = e;
    }
    const std::vector<std::size_t> places = base64_runs(layer);
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
    for (const auto& [b, e] : plain) {
      if (e - b < kLeastEncoded) continue;
      EXPECT_TRUE(std::any_of(places.begin(), places.end(),
                              [&](std::size_t at) { return b <= at && at < e; }))
          << "no place in the run [" << b << ", " << e << ")";
    }
    // Each place is in a run of 32 or more, or a narrow line's block.
    for (const std::size_t at : places) {
      const auto run = std::find_if(plain.begin(), plain.end(),
                                    [&](const auto& r) { return r.first <= at && at < r.second; });
      ASSERT_NE(run, plain.end()) << at;
      EXPECT_TRUE(run->second - run->first >= 32u || decoders::narrow_line_at(layer, at)) << at;
    }
  }
}

// The segments the row hands on reading `layer` on the fast road and on
// the plain one, which reads a stretch's lines again from their start where
// the fast one pads what it read once: the same, each at the same place.
std::size_t expect_same_segments(std::string_view layer, bool cut) {
  Collected fast(cut);
  Collected plain(cut);
  plain.plain = true;
  find_one(base64_decoder(), layer, fast);
  find_one(base64_decoder(), layer, plain);
  EXPECT_EQ(fast.segments.size(), plain.segments.size());
  for (std::size_t k = 0; k < std::min(fast.segments.size(), plain.segments.size()); ++k) {
    EXPECT_EQ(fast.segments[k].begin, plain.segments[k].begin) << k;
    EXPECT_EQ(fast.segments[k].end, plain.segments[k].end) << k;
    EXPECT_EQ(fast.segments[k].bytes, plain.segments[k].bytes) << k;
    EXPECT_EQ(fast.segments[k].object_start, plain.segments[k].object_start) << k;
  }
  return plain.segments.size();
}

// Layers of the alphabet's runs at every length about a line's least (16)
// and a run's (48), in lines of one width or not, with padding of every
// length after them, joined by every kind of line break and gutter, with
// escaped slashes and the bytes beside the alphabet's ranges among them;
// every byte at every place of a run's first blocks; a class file's names
// and descriptors between their length bytes (some of which read as line
// breaks); real keys' encodings among them at every offset; and the
// project's own sources. Read from the start and as a window cut inside
// them, both roads hand on the same.
TEST(Base64Roads, TheFastRoadHandsOnWhatThePlainOneDoes) {
  std::mt19937 draw(6112);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(draw);
  };
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::vector<std::string> glues = {"\\n",  "\\r\\n", "\n",   "\r\n",  " ", "\n  12  ",
                                          "\n# ", "\t",     "\n\n", "\":\"", ", "};
  // The bytes beside the alphabet's ranges, and above ASCII, which end a run.
  const std::string neighbours = "@[`{:*,-.\x7f\x80\xc1\xe1\xfa\xff";
  const std::vector<std::string> keys = {base64_standard(qx::testing::pkcs8_private_key_der(31)),
                                         base64_standard(qx::testing::openssh_private_key(32)),
                                         base64_standard(qx::testing::made_up_bytes(301, 33))};
  std::size_t handed = 0;
  for (int round = 0; round < 600; ++round) {
    std::string layer;
    const std::size_t width = 12 + pick(70);
    const std::size_t lines = 1 + pick(6);
    for (std::size_t line = 0; line < lines; ++line) {
      if (pick(3) == 0) {
        // A class file's constant: its tag, its length in two bytes, its name.
        const std::size_t length = 8 + pick(60);
        layer += '\x01';
        layer += '\0';
        layer += static_cast<char>(pick(4) == 0 ? (pick(2) == 0 ? 10 : 13) : length);
        for (std::size_t k = 0; k < length; ++k) {
          layer += k % 9 == 8 ? '/' : alphabet[pick(62)];
        }
        continue;
      }
      const std::size_t size =
          pick(4) == 0 ? width - 1 - pick(std::min<std::size_t>(width, 8)) : width;
      for (std::size_t k = 0; k < size; ++k) {
        if (pick(40) == 0) {
          layer += "\\/";
        } else if (pick(60) == 0) {
          layer += neighbours[pick(neighbours.size())];
        } else {
          layer += alphabet[pick(alphabet.size())];
        }
      }
      if (pick(3) == 0) layer.append(1 + pick(3), '=');
      layer += glues[pick(glues.size())];
    }
    if (pick(3) == 0) {
      const std::string& key = keys[pick(keys.size())];
      const std::size_t key_width = pick(2) == 0 ? key.size() : 16 + pick(60);
      std::string laid;
      for (std::size_t at = 0; at < key.size(); at += key_width) {
        laid += key.substr(at, key_width) + glues[pick(4)];
      }
      layer.insert(pick(layer.size() + 1), laid);
    }
    SCOPED_TRACE(layer);
    handed += expect_same_segments(layer, false);
    expect_same_segments(layer, true);
  }
  // Lines of every width about the thresholds, at every offset from the
  // walk's blocks, joined by each kind of glue (a word in it makes the
  // lines after it a reading of their own), the first line another
  // value's or not, and a short last line with every padding: where the
  // lines before a line set the count its padding completes.
  const std::vector<std::size_t> widths = {14, 15, 16, 17, 19, 31, 32, 33, 34, 35, 45,
                                           46, 47, 48, 49, 50, 51, 63, 64, 65, 76, 77};
  for (const std::size_t width : widths) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      for (const std::string_view glue : {" ", "\n", "\\n", "\x01\x00\x0a", "\ndata: "}) {
        for (const std::size_t first : {std::size_t{0}, width + 1, width + 2}) {
          for (std::size_t last = 0; last <= 3; ++last) {
            for (std::size_t padding = 0; padding <= 3; ++padding) {
              std::string layer(offset, '.');
              for (std::size_t line = 0; line < 3; ++line) {
                if (line > 0) layer += glue;
                const std::size_t size = line == 0 && first != 0 ? first : width;
                for (std::size_t k = 0; k < size; ++k) layer += alphabet[pick(alphabet.size())];
              }
              if (last != 0) {
                layer += glue == "\ndata: " ? "\n" : glue;
                for (std::size_t k = 0; k < last; ++k) layer += alphabet[pick(alphabet.size())];
              }
              layer.append(padding, '=');
              layer += pick(2) == 0 ? "\n" : " and the text goes on";
              SCOPED_TRACE(layer);
              handed += expect_same_segments(layer, false);
              expect_same_segments(layer, true);
            }
          }
        }
      }
    }
  }
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string layer = "v: ";
      for (std::size_t k = 0; k < 64; ++k) layer += alphabet[pick(alphabet.size())];
      layer[3 + at] = static_cast<char>(byte);
      layer += "\n";
      expect_same_segments(layer, false);
    }
  }
  // The table reaches the stretches the two roads read apart.
  EXPECT_GT(handed, 300u);
  for (const std::string& file : qx::testing::project_files("src")) {
    expect_same_segments(file, false);
  }
}

}  // namespace
}  // namespace qx::types::base64_test

namespace qx::types::decoders {
namespace {

// Base64 read a character at a time, as its definition reads: the fast
// reading, four characters at a time, is held to it.
std::string base64_each_character(std::string_view text) {
  static const std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    if (c == '=') break;
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  return out;
}

// Lines of every width, line breaks and gutters between them, padding at
// the end and in the middle, stray characters, every cut of a real key's
// base64 and random bytes read as if they were base64.
TEST(DecodedBase64, FourAtATimeReadsAsEachCharacterDoes) {
  std::mt19937 draw(112);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string others = "\n\r\t =-_.:\\\"%";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 300)(draw);
    const int other_one_in = std::uniform_int_distribution<int>(2, 80)(draw);
    for (std::size_t k = 0; k < size; ++k) {
      if (std::uniform_int_distribution<int>(1, other_one_in)(draw) == 1) {
        text += others[std::uniform_int_distribution<std::size_t>(0, others.size() - 1)(draw)];
      } else {
        text += alphabet[std::uniform_int_distribution<std::size_t>(0, 63)(draw)];
      }
    }
    ASSERT_EQ(decoded_base64(text), base64_each_character(text)) << text;
  }
  const std::string key = qx::types::base64_standard(qx::testing::pkcs8_private_key_der(5));
  for (std::size_t width = 1; width <= 80; ++width) {
    std::string lines;
    for (std::size_t at = 0; at < key.size(); at += width) lines += key.substr(at, width) + "\n";
    for (std::size_t cut = 0; cut < 8; ++cut) {
      ASSERT_EQ(decoded_base64(std::string_view(lines).substr(cut)),
                base64_each_character(std::string_view(lines).substr(cut)))
          << width << " " << cut;
    }
  }
  const std::string random = qx::testing::made_up_bytes(4096, 6);
  EXPECT_EQ(decoded_base64(random), base64_each_character(random));
}

}  // namespace
}  // namespace qx::types::decoders

namespace qx::types::base64_test {
namespace {

// A value wrapped at any width from 16 up, after any count of bytes (so
// that its lines stand at every alignment of the walk's blocks of 16): a
// key's DER, its PEM file and an OpenSSH key, found as a file and marked
// as a text; the same widths of random bytes and lines of commit ids, one
// per line, are neither.
TEST(Base64Stretch, AValueWrappedNarrowerThanARunIsRead) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"der", base64_standard(qx::testing::pkcs8_private_key_der(21))},
      {"pem",
       base64_standard(qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(22)))},
      {"openssh", base64_standard(qx::testing::openssh_private_key(23))},
      {"random", base64_standard(qx::testing::made_up_bytes(1200, 24))},
  };
  const auto wrapped = [](const std::string& value, std::size_t width, std::size_t before) {
    std::string text = std::string(before, 'x') + "\n";
    for (std::size_t at = 0; at < value.size(); at += width) text += value.substr(at, width) + "\n";
    return text + "done\n";
  };
  for (const auto& [kind, value] : values) {
    for (std::size_t width = 16; width <= 48; ++width) {
      for (std::size_t before = 0; before < 16; before += 3) {
        const std::string text = wrapped(value, width, before);
        SCOPED_TRACE(kind + " at " + std::to_string(width) + ", " + std::to_string(before) +
                     " before");
        const bool key = kind != "random";
        EXPECT_EQ(secret_content_of(text).has_value(), key);
        EXPECT_EQ(without_private_keys(text).has_value(), key);
      }
    }
  }
  std::string ids;
  for (std::uint32_t i = 0; i < 64; ++i)
    ids += qx::testing::hex_of(qx::testing::made_up_bytes(20, 100 + i)) + "\n";
  EXPECT_FALSE(secret_content_of(ids).has_value());
  EXPECT_FALSE(without_private_keys(ids).has_value());
}

}  // namespace
}  // namespace qx::types::base64_test
