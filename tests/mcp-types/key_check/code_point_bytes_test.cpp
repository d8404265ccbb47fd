// A key's binary bytes written one code point a byte, as code keeps binary
// bytes in a string (Perl's "\x{82}", a JavaScript binary string, JSON of
// bytes read as Latin-1, HTML's references, CSS's escapes): every real
// key's DER or binary body, and its armor, in every notation and every
// place, is refused as a file and marked in a text, the mark taking the
// stretch and leaving the code around it. Code points read as text alone
// where one is above 0xFF, and what looks alike (made-up bytes, accented
// prose, emoji, icon fonts, an ordinary page) is neither refused nor
// marked.
#include "support/code_point_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/key_check/judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/key_material.hpp"
#include "support/real_keys.hpp"

namespace qx::types::code_point_bytes_test {
namespace {

using namespace qx::testing;

struct KeyBytes {
  std::string name;
  std::string bytes;
  bool armored = false;
};

std::vector<KeyBytes> key_bytes() {
  std::vector<KeyBytes> out;
  for (const RealKey& key : real_keys().keys) {
    if (!key.der.empty()) out.push_back({key.name + " (binary)", key.der});
    out.push_back({key.name + " (armored)", key.armored, true});
  }
  out.push_back({"a made-up SEC1 key", sec1_ec_private_key_der()});
  return out;
}

// What point_placements puts before and after a stretch.
const std::map<std::string, std::pair<std::string, std::string>> kAround = {
    {"alone", {"", ""}},
    {"in a string", {"my $key = ", ";\nprint $key;\n"}},
    {"after key=", {"key=", "\n"}},
    {"in a JSON value", {"{\"id_key\": \"", "\", \"n\": 1}\n"}},
    {"over lines", {"key = (\n  ", "\n)\n"}},
};

TEST(CodePointBytes, EveryKeyInEveryNotationAndPlaceIsRefusedAndMarkedAtItsStretch) {
  ASSERT_FALSE(real_keys().keys.empty()) << "no real key was made";
  std::size_t cases = 0;
  for (const KeyBytes& key : key_bytes()) {
    for (const PointNotation& notation : point_notations()) {
      const std::string one = written_points(notation, points_of(key.bytes));
      // Whether the mark is held to the stretch: a long DER's, whose
      // lengths place it exactly. A short DER's lengths and an OpenSSH
      // body's magic fit the UTF-8 of their code points too, and a PGP
      // block's packets are read only so far: such a reading is marked as
      // far as its row read, which may run on past a string's end into a
      // JSON value's next member. (So, for some keys, is JSON of Latin-1
      // quoted as JSON again.)
      const bool placed = key.armored || key.bytes.starts_with("0\x82");
      const bool json_twice = notation.json;
      for (const auto& [how, text] : point_placements(notation, points_of(key.bytes))) {
        // An armor in literals of "\u002d" joined over lines is the scan's
        // own string reading's, which joins no literals: a text's, apart
        // from what its code points number.
        if (key.armored && how == "over lines" && notation.name == "JavaScript \\u00XX") continue;
        SCOPED_TRACE(key.name + " | " + notation.name + " | " + how);
        ++cases;
        const Verdict file = judge_file_bytes(text);
        EXPECT_TRUE(file && file.kind != Verdict::Kind::NotJudged) << file.what;
        const TextJudgement judged = private_keys_in(text);
        EXPECT_TRUE(judged.not_judged.empty());
        ASSERT_EQ(judged.spans.size(), 1u);
        // What stands around the stretch is left as it is (a JSON value's
        // next member, which a string's reading may run on into).
        const auto marked = without_private_keys(text);
        ASSERT_TRUE(marked.has_value());
        const auto& [before, after] = kAround.at(how);
        if (placed && !(json_twice && how == "in a JSON value")) {
          EXPECT_TRUE(marked->starts_with(before) && marked->ends_with(after)) << *marked;
        }
        // Where the units stand as they were written (not quoted again in
        // a JSON value, nor over lines).
        const std::size_t at = text.find(one);
        if (at == std::string::npos) continue;
        // The mark takes the units, from within the first few (a DER's
        // "0", OpenSSH's magic stand as they are) to the last bytes, and
        // nothing of the code around them.
        const PrivateKeySpan& span = judged.spans.front();
        EXPECT_GE(span.begin, at);
        EXPECT_LE(span.begin, at + 24);
        EXPECT_LE(span.end, at + one.size());
        EXPECT_GE(span.end + 24, at + one.size());
      }
    }
  }
  EXPECT_GT(cases, 500u);
}

// A code point above 0xFF makes the stretch text: an RSA key's DER with
// one after it, which read as bytes would be a key with a byte more, goes
// as it is in every notation. (A short key's DER, an EC key's, is found
// in its text's UTF-8 too: its lengths ask for no more bytes than that
// holds.)
TEST(CodePointBytes, AStretchWithACodePointAboveFFIsReadAsTextAlone) {
  std::vector<std::string> ders;
  for (const RealKey& key : real_keys().keys) {
    if (key.name.find("RSA") != std::string::npos && key.der.starts_with("0\x82")) {
      ders.push_back(key.der);
    }
  }
  ASSERT_FALSE(ders.empty()) << "no RSA key was made";
  for (const std::uint32_t wide : {0x100u, 0x263au, 0xfffdu}) {
    for (const PointNotation& notation : point_notations()) {
      for (const std::string& der : ders) {
        SCOPED_TRACE(notation.name + " with U+" + std::to_string(wide));
        std::vector<std::uint32_t> points = points_of(der);
        points.push_back(wide);
        const std::string text = "key = " + written_points(notation, points) + ";\n";
        EXPECT_FALSE(judge_file_bytes(text)) << judge_file_bytes(text).what;
        EXPECT_TRUE(private_keys_in(text).empty());
        // The same with the code point below 0x100 is a key.
        points.back() = 0xe9;
        EXPECT_TRUE(judge_file_bytes("key = " + written_points(notation, points) + ";\n"));
      }
    }
  }
}

// Made-up bytes in each notation read two ways, and neither is a key.
TEST(CodePointBytes, MadeUpBytesInEveryNotationHoldNoKey) {
  const std::vector<std::string> made_up = {
      made_up_bytes(1200, 71001),
      // A DER's head on bytes that hold no key.
      std::string("0\x82\x04\xa4\x02\x01\x00\x02\x82\x01\x01", 11) + made_up_bytes(1180, 71002),
      std::string("0\x82\x04\xbe\x02\x01\x00\x30\x0d", 9) + made_up_bytes(600, 71003)};
  for (const PointNotation& notation : point_notations()) {
    for (const std::string& bytes : made_up) {
      for (const auto& [how, text] : point_placements(notation, points_of(bytes))) {
        SCOPED_TRACE(notation.name + " | " + how);
        EXPECT_FALSE(judge_file_bytes(text)) << judge_file_bytes(text).what;
        EXPECT_TRUE(private_keys_in(text).empty());
      }
    }
  }
}

std::string repeated(std::string_view line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

// The code points of UTF-8 text below U+0800, as accented Latin letters are.
std::vector<std::uint32_t> points_of_utf8(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 0x80 ? c
                           : ((c & 0x1fu) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3fu));
  }
  return out;
}

const PointNotation& notation(std::string_view name) {
  for (const PointNotation& n : point_notations()) {
    if (n.name == name) return n;
  }
  ADD_FAILURE() << "no notation " << name;
  return point_notations().front();
}

// Text whose code points are below 0x100 read as bytes too, and holds no
// key that way either; nor is it refused for what reading it cost.
TEST(CodePointBytes, AccentsEmojiIconFontsAndPagesAreNeitherRefusedNorMarked) {
  const std::string prose = repeated(
      "Le caf\u00e9 cr\u00e8me co\u00fbte deux \u00e9cus \u00e0 la gare, d\u00e9j\u00e0 "
      "pay\u00e9s. ",
      400);
  const std::vector<std::uint32_t> latin1 = points_of_utf8(
      "Cr\u00e8me br\u00fbl\u00e9e, d\u00e9j\u00e0 vu, na\u00efve fa\u00e7ade \u00e0 "
      "l'\u00e9t\u00e9, \u00a9 2024 ");
  std::string css;
  for (unsigned icon = 0xf101; icon < 0xf101 + 300; ++icon) {
    char rule[96];
    std::snprintf(rule, sizeof rule, ".icon-%u::before { content: \"\\%x\"; }\n", icon, icon);
    css += rule;
  }
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"accented prose in JSON", "{\"log\": " + json_quoted(prose) + "}\n"},
      {"accented prose in JSON, ASCII only",
       "{\"log\": " + written_points(notation("JSON of Latin-1"), points_of_utf8(prose)) + "}\n"},
      {"Latin-1 text as Perl's \\x{..}",
       "my $t = " + written_points(notation("Perl \\x{..}"), latin1) + ";\n"},
      {"Latin-1 text as JSON's \\u00XX", written_points(notation("JSON of Latin-1"), latin1)},
      {"Latin-1 text as HTML references",
       written_points(notation("HTML decimal references"), latin1)},
      {"emoji escapes in JSON",
       "{\"messages\": [" +
           repeated("\"\\ud83d\\ude00 caf\\u00e9 \\u00e0 \\ud83c\\udf89\\u00e9\\u00e8\\u00ea"
                    "\\u00eb\\u00e0\\u00e2\\u00ee\\u00ef\\u00f4\\u00fb\\u00f9\\u00e7\\u00c9\", ",
                    400) +
           "\"\"]}\n"},
      {"an icon font's stylesheet", css},
      {"an ordinary page",
       "<!DOCTYPE html><html><body>\n" +
           repeated("<p>Caf&eacute; &#233;t&#233; &#xe0; l&#8217;h&ocirc;tel &nbsp;&mdash; "
                    "&#169; 2024, &#60;tag&#62; &#38; &#x2014; &#128512;</p>\n",
                    300) +
           "</body></html>\n"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(judge_file_bytes(text)) << judge_file_bytes(text).what;
    EXPECT_TRUE(private_keys_in(text).empty());
  }
}

}  // namespace
}  // namespace qx::types::code_point_bytes_test
