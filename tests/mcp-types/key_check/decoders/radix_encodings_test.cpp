// The radix rows of the key scan's decoders, each called on its own: keys
// of each kind, written by the tools that write each notation (base32,
// basenc, Python's base64 and email modules, git, uuencode, iconv) and
// laid out as code, shells and dumps lay out a value, decode to segments
// that hold the key and cover its encoding; look-alikes and ordinary text
// hold none; a stretch beyond the budget's room is reported, not decoded.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mcp-types/key_check/compressed_content.hpp"
#include "mcp-types/key_check/decoders/base32.hpp"
#include "mcp-types/key_check/decoders/base64url.hpp"
#include "mcp-types/key_check/decoders/base85.hpp"
#include "mcp-types/key_check/decoders/encoded_words.hpp"
#include "mcp-types/key_check/decoders/radix_values.hpp"
#include "mcp-types/key_check/decoders/utf16_text.hpp"
#include "mcp-types/key_check/decoders/uuencode.hpp"
#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/collecting_sink.hpp"
#include "support/compressed_files.hpp"
#include "support/key_encodings.hpp"
#include "support/key_material.hpp"
#include "support/project_sources.hpp"
#include "support/temp_folder.hpp"
#include "support/text_encodings.hpp"

namespace qx::types::radix_encodings_test {
namespace {

using qx::types::decoders::Decoder;
using qx::types::decoders::find_one;
using qx::types::decoders::kLeastDecoded;
using qx::types::decoders::Segment;
using qx::types::decoders::Sink;

class Collected : public Sink {
 public:
  explicit Collected(std::size_t room = std::size_t{1} << 26, std::size_t stop_after = 0)
      : room_(room), stop_after_(stop_after) {}
  std::size_t room() const override { return room_; }
  bool take(Segment&& segment) override {
    room_ -= std::min(room_, segment.bytes.size());
    segments.push_back(std::move(segment));
    return stop_after_ == 0 || segments.size() < stop_after_;
  }
  void not_judged(std::size_t at) override { unjudged.push_back(at); }

  std::vector<Segment> segments;
  std::vector<std::size_t> unjudged;

 private:
  std::size_t room_;
  std::size_t stop_after_;
};

// The rows these tests call, each from its own file.
const std::vector<Decoder>& radix_encoding_decoders() {
  static const std::vector<Decoder> rows{
      decoders::base32_decoder(),       decoders::base85_decoder(),    decoders::uuencode_decoder(),
      decoders::encoded_word_decoder(), decoders::base64url_decoder(), decoders::utf16_text_decoder(),
  };
  return rows;
}

const Decoder& row(std::string_view name) {
  for (const Decoder& decoder : radix_encoding_decoders()) {
    if (decoder.name == name) return decoder;
  }
  ADD_FAILURE() << "no row " << name;
  return radix_encoding_decoders().front();
}

// What a row yields of `layer`, each segment checked for what every row
// promises: inside the layer, in order and apart (but for the readings of
// one stretch in each base85 form it fits, which share its place), large
// enough, and placed per byte inside itself or as a whole.
std::vector<Segment> yielded(std::string_view name, std::string_view layer) {
  Collected sink;
  find_one(row(name), layer, sink);
  EXPECT_TRUE(sink.unjudged.empty());
  std::size_t last_begin = 0;
  std::size_t last_end = 0;
  for (const Segment& s : sink.segments) {
    if (s.begin != last_begin || s.end != last_end) EXPECT_LE(last_end, s.begin);
    last_begin = s.begin;
    EXPECT_LT(s.begin, s.end);
    EXPECT_LE(s.end, layer.size());
    EXPECT_GE(s.bytes.size(), kLeastDecoded);
    EXPECT_EQ(s.starts.size(), s.ends.size());
    if (!s.starts.empty()) {
      EXPECT_EQ(s.starts.size(), s.bytes.size());
      for (std::size_t k = 0; k < s.starts.size(); ++k) {
        EXPECT_LE(s.begin, s.starts[k]);
        EXPECT_LT(s.starts[k], s.ends[k]);
        EXPECT_LE(s.ends[k], s.end);
        if (k > 0) EXPECT_LE(s.starts[k - 1], s.starts[k]);
      }
    }
    last_end = s.end;
  }
  return std::move(sink.segments);
}

// What a row yields of `layer` where several readings of one stretch may
// be handed on (a value read from each place it may begin at, or at each
// phase past a cut): each inside the layer and large enough.
std::vector<Segment> yielded_overlapping(std::string_view name, std::string_view layer,
                                         bool cut_start = false) {
  class Readings : public Collected {
   public:
    explicit Readings(bool cut) : cut_(cut) {}
    bool cut_start() const override { return cut_; }

   private:
    bool cut_;
  };
  Readings sink(cut_start);
  find_one(row(name), layer, sink);
  EXPECT_TRUE(sink.unjudged.empty());
  for (const Segment& s : sink.segments) {
    EXPECT_LT(s.begin, s.end);
    EXPECT_LE(s.end, layer.size());
    EXPECT_GE(s.bytes.size(), kLeastDecoded);
  }
  return std::move(sink.segments);
}

// " [begin,end) size" for each segment, for a failure's message.
std::string places_of(const std::vector<Segment>& segments) {
  std::string out;
  for (const Segment& s : segments) {
    out += " [" + std::to_string(s.begin) + "," + std::to_string(s.end) + ") " +
           std::to_string(s.bytes.size());
  }
  return out;
}

// A git patch's bytes are deflated: the scan inflates them as it does a
// compressed file.
bool holds_key(const Segment& segment) {
  if (const auto found = secret_content_of(segment.bytes, true)) {
    return found->kind == SecretContentKind::PrivateKey;
  }
  const auto inflated = compressed_content_of(segment.bytes);
  return inflated && inflated->secret && inflated->secret->kind == SecretContentKind::PrivateKey;
}

// ---------------------------------------------------------------------------
// Keys, made by the key tools where they are at hand.

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

struct KeyFile {
  std::string kind;
  std::string bytes;
  bool text = false;  // ASCII, as an armored key is
};

const std::vector<KeyFile>& key_files() {
  static const std::vector<KeyFile> keys = [] {
    qx::testing::TempFolder folder("radix-keys");
    const std::string dir = folder.path().string();
    const auto made = [&](const std::string& command, const std::string& file) {
      std::system((command + " >/dev/null 2>&1").c_str());
      return qx::testing::read_file(dir + "/" + file);
    };
    std::string openssh = made("ssh-keygen -t ed25519 -N '' -q -f " + dir + "/k", "k");
    std::string rsa_pem =
        made("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + dir + "/r.pem",
             "r.pem");
    std::string rsa_der =
        made("openssl pkey -in " + dir + "/r.pem -outform DER -out " + dir + "/r.der", "r.der");
    std::string ed_der =
        made("openssl genpkey -algorithm ed25519 -outform DER -out " + dir + "/e.der", "e.der");
    // Where a tool is missing, keys of the same shapes over made-up bytes.
    if (openssh.empty()) openssh = qx::testing::openssh_private_key(3);
    if (rsa_der.empty()) rsa_der = qx::testing::pkcs8_private_key_der(4);
    if (rsa_pem.empty()) rsa_pem = qx::testing::pem_of("PRIVATE KEY", rsa_der);
    return std::vector<KeyFile>{{"openssh", openssh, true},
                                {"pkcs8 pem", rsa_pem, true},
                                {"pkcs8 der", rsa_der, false},
                                {"ed25519 der", ed_der, false}};
  }();
  return keys;
}

// ---------------------------------------------------------------------------
// Notations: what a tool prints of a file's bytes.

struct Notation {
  std::string name;
  std::string row;
  // The command that prints the encoding of the file at $F.
  std::string command;
  bool text_only = false;
  // A line-based layout (patch, uuencode, mail header): lines are laid out
  // only as they are, or with CRLF.
  bool line_form = false;
  // Lines parted by white space alone: the base85 alphabets hold quotes,
  // commas and colons.
  bool breaks_only = false;
};

std::string python(const std::string& expression) {
  return "python3 -c \"import base64,sys,email.header;data=open(sys.argv[1],'rb').read();"
         "sys.stdout.write(" +
         expression + ")\" \"$F\"";
}

const std::vector<Notation>& notations() {
  static const std::vector<Notation> all{
      {"base32", "base32", "base32 \"$F\""},
      {"base32 one line", "base32", "base32 -w 0 \"$F\""},
      {"base32 lower case", "base32", "base32 -w 64 \"$F\" | tr A-Z a-z"},
      {"basenc base32", "base32", "basenc --base32 \"$F\""},
      {"base32hex", "base32", "basenc --base32hex \"$F\""},
      {"base32hex lower, unpadded", "base32",
       python("base64.b32hexencode(data).decode().lower().rstrip('=')")},
      {"ascii85 adobe", "base85", python("base64.a85encode(data,adobe=True).decode()"), false,
       false, true},
      {"ascii85 adobe wrapped", "base85",
       python("base64.a85encode(data,adobe=True,wrapcol=76).decode()"), false, false, true},
      {"ascii85 bare", "base85", python("base64.a85encode(data).decode()"), false, false, true},
      {"ascii85 bare wrapped", "base85", python("base64.a85encode(data,wrapcol=72).decode()"),
       false, false, true},
      {"base85", "base85", python("base64.b85encode(data).decode()"), false, false, true},
      {"z85", "base85", "basenc --z85 \"$F.4\"", false, false, true},
      {"git binary patch", "base85",
       // Every file binary, a text key too.
       "cd \"$(dirname \"$F\")\" && echo '* binary' > attributes && "
       "git -c core.attributesFile=attributes diff --no-index --binary /dev/null key.bin",
       false, true},
      {"uuencode", "uuencode", "uuencode key.bin < \"$F\"", false, true},
      {"encoded-words base64", "encoded-word",
       python("email.header.Header(data.decode('latin-1'),'utf-8').encode()"), true, true},
      // Python folds a header at any byte that breaks a line, a binary
      // key's too.
      {"encoded-words quoted", "encoded-word",
       python("email.header.Header(data.decode('latin-1'),'iso-8859-1').encode()"), true, true},
      {"base64url", "base64url", "basenc --base64url \"$F\""},
      {"base64url one line", "base64url", "basenc --base64url -w 0 \"$F\""},
      {"base64url unpadded", "base64url",
       python("base64.urlsafe_b64encode(data).decode().rstrip('=')")},
      {"utf-16le", "utf16", "iconv -f latin1 -t UTF-16LE \"$F\"", true, true},
      {"utf-16be", "utf16", "iconv -f latin1 -t UTF-16BE \"$F\"", true, true},
  };
  return all;
}

// How code, shells and dumps lay out an encoding's lines.
struct Layout {
  std::string name;
  std::function<std::string(const std::vector<std::string>&)> lay;
  bool code = false;  // needs quotes, escapes or a gutter between lines
};

std::string joined(const std::vector<std::string>& lines, const std::string& before,
                   const std::string& after, const std::string& between) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += between;
    out += before + lines[i] + after;
  }
  return out;
}

std::string hex_offset(std::size_t value) {
  std::string out(8, '0');
  for (std::size_t k = 8; k-- > 0; value >>= 4) out[k] = "0123456789abcdef"[value & 15];
  return out;
}

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all{
      {"as printed", [](const auto& l) { return joined(l, "", "", "\n"); }},
      {"crlf", [](const auto& l) { return joined(l, "", "", "\r\n"); }},
      {"indented", [](const auto& l) { return joined(l, "    ", "", "\n"); }},
      {"C strings", [](const auto& l) { return joined(l, "    \"", "\"", "\n"); }, true},
      {"JSON array", [](const auto& l) { return "[" + joined(l, "\"", "\"", ", ") + "]"; }, true},
      {"Python concatenation", [](const auto& l) { return joined(l, "'", "'", " +\n    "); }, true},
      {"escaped breaks", [](const auto& l) { return "\"" + joined(l, "", "", "\\n") + "\""; },
       true},
      {"numbered lines",
       [](const auto& l) {
         std::string out;
         for (std::size_t i = 0; i < l.size(); ++i) {
           const std::string number = std::to_string(i + 1);
           out += std::string(4 - std::min<std::size_t>(number.size(), 3), ' ') + number + "  " +
                  l[i] + "\n";
         }
         return out;
       },
       true},
      {"offset gutter",
       [](const auto& l) {
         std::string out;
         std::size_t offset = 0;
         for (const std::string& line : l) {
           out += hex_offset(offset) + ": " + line + "\n";
           offset += line.size();
         }
         return out;
       },
       true},
  };
  return all;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

struct Encoded {
  std::string text;
  // The encoding's data, headers and trailers aside: where it begins and
  // ends in `text`.
  std::size_t data_begin = 0;
  std::size_t data_end = 0;
};

std::string encoding_of(const Notation& notation, const KeyFile& key) {
  qx::testing::TempFolder folder("radix-form");
  const std::string file = (folder.path() / "key.bin").string();
  qx::testing::write_file(file, key.bytes);
  // Z85 takes four bytes at a time.
  std::string padded = key.bytes;
  padded.resize((padded.size() + 3) / 4 * 4, '\0');
  qx::testing::write_file(file + ".4", padded);
  return shell("F='" + file + "'; " + notation.command);
}

// base64url's values that hold no "-" or "_" are base64's.
bool base64s(const Notation& notation, const std::string& printed) {
  return notation.row == "base64url" && printed.find_first_of("-_") == std::string::npos;
}

const std::string kBefore = "The value below was pasted from the deploy notes:\n";
const std::string kAfter = "\nThat is all it printed.\n";

TEST(RadixEncodingsTest, EachKeyInEachNotationAndLayoutDecodesToItsKey) {
  std::size_t cases = 0;
  for (const KeyFile& key : key_files()) {
    ASSERT_FALSE(key.bytes.empty()) << key.kind;
    for (const Notation& notation : notations()) {
      if (notation.text_only && !key.text) continue;
      const std::string printed = encoding_of(notation, key);
      ASSERT_FALSE(printed.empty()) << notation.name << " printed nothing";
      std::vector<std::string> lines = lines_of(printed);
      // A patch's header lines name the file and uuencode's its mode; the
      // data is the lines after to the first empty line or "`".
      std::string head;
      if (notation.row == "uuencode" || (notation.row == "base85" && notation.line_form)) {
        const std::string_view opens = notation.row == "uuencode" ? "begin " : "literal ";
        while (!lines.empty() && !lines.front().starts_with(opens)) {
          head += lines.front() + "\n";
          lines.erase(lines.begin());
        }
        ASSERT_FALSE(lines.empty()) << notation.name << ": " << printed;
        head += lines.front() + "\n";
        lines.erase(lines.begin());
        const auto data_end = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
          return line.empty() || line == "`";
        });
        lines.erase(data_end, lines.end());
      }
      // UTF-16 is no lines.
      if (notation.row == "utf16") lines = {printed};
      for (const Layout& layout : layouts()) {
        const bool plain = layout.name == "as printed" || layout.name == "crlf";
        if (notation.line_form && !plain) continue;
        if (notation.breaks_only && layout.code) continue;
        if (notation.row == "utf16" && layout.name != "as printed") continue;
        const std::string data = layout.lay(lines);
        const std::string layer = kBefore + head + data + kAfter;
        const std::string where = key.kind + " / " + notation.name + " / " + layout.name;
        ++cases;
        const auto segments = yielded(notation.row, layer);
        if (base64s(notation, printed)) {
          EXPECT_TRUE(segments.empty()) << where;
          continue;
        }
        const auto with_key = std::find_if(segments.begin(), segments.end(), holds_key);
        ASSERT_NE(with_key, segments.end()) << where << ":" << places_of(segments) << "\n" << layer;
        EXPECT_EQ(std::count_if(segments.begin(), segments.end(), holds_key), 1) << where;
        // The segment covers the data: a mark there leaves none of it; one
        // placed per byte may leave a unit's header ("=?utf-8?b?", a
        // line's length character) before the first byte.
        const std::size_t data_begin = kBefore.size() + head.size();
        const std::size_t first = layer.find(lines.front(), data_begin);
        const std::size_t last = layer.rfind(lines.back()) + lines.back().size();
        EXPECT_LE(with_key->begin, first) << where;
        // Big-endian UTF-16 after a text byte reads as little-endian from
        // that byte, a unit early.
        EXPECT_GE(with_key->end + (notation.name == "utf-16be" ? 1 : 0), last) << where;
        if (!with_key->starts.empty()) {
          EXPECT_LE(with_key->starts.front(), first + 16) << where;
          EXPECT_GE(with_key->ends.back() + 4, last) << where;
        }
      }
    }
  }
  EXPECT_GT(cases, 200u);
}

// A wrapped base85 value's first line holds mostly the encoding of the
// armor's fixed first line, so the kinds of marks left to chance in it vary
// from key to key: a fresh EC key's first line held too few for the line
// test about one time in eight, and the value was read from its second
// line, out of step. Fresh keys each run (each of their notations a
// chance to miss), every one found from its first line.
TEST(RadixEncodingsTest, AWrappedValueIsReadFromItsFirstLineWhateverMarksItHolds) {
  qx::testing::TempFolder folder("radix-ec");
  const std::string dir = folder.path().string();
  std::size_t keys = 0;
  for (int i = 0; i < 16; ++i) {
    const std::string file = dir + "/ec" + std::to_string(i) + ".pem";
    std::system(("openssl ecparam -genkey -name prime256v1 -noout -out " + file + " 2>/dev/null")
                    .c_str());
    const KeyFile key{"ec pem", qx::testing::read_file(file), true};
    if (key.bytes.empty()) GTEST_SKIP() << "openssl is not installed";
    ++keys;
    for (const Notation& notation : notations()) {
      if (notation.row != "base85" || notation.line_form) continue;
      const std::vector<std::string> lines = lines_of(encoding_of(notation, key));
      if (lines.size() < 2) continue;
      for (const Layout& layout : layouts()) {
        if (layout.code || layout.name == "numbered lines") continue;
        const std::string layer = kBefore + layout.lay(lines) + kAfter;
        const auto segments = yielded("base85", layer);
        const auto with_key = std::find_if(segments.begin(), segments.end(), holds_key);
        ASSERT_NE(with_key, segments.end())
            << notation.name << " / " << layout.name << ":" << places_of(segments) << "\n"
            << layer;
        EXPECT_LE(with_key->begin, layer.find(lines.front())) << notation.name << " / "
                                                              << layout.name << "\n" << layer;
      }
    }
  }
  EXPECT_EQ(keys, 16u);
}

// A short value leaves the count and the kinds of its marks to chance:
// Ed25519 key bodies (48 bytes, 60 characters) drawn until their encoding
// holds few marks or few kinds of them, as one in forty does, in each
// base85 alphabet; each is still read whole.
TEST(RadixEncodingsTest, AShortValueOfFewMarksIsStillReadWhole) {
  const std::string drawn = shell(
      "python3 -c \"import base64,os\n"
      "Z='0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%\\$#'\n"
      "def z85(b):\n"
      " o=''\n"
      " for i in range(0,len(b),4):\n"
      "  v=int.from_bytes(b[i:i+4],'big');s=''\n"
      "  for _ in range(5): s=Z[v%85]+s;v//=85\n"
      "  o+=s\n"
      " return o\n"
      "pre=bytes.fromhex('302e020100300506032b657004220420')\n"
      "for enc in (lambda b:base64.b85encode(b).decode(),z85):\n"
      " found=0\n"
      " while found<4:\n"
      "  t=enc(pre+os.urandom(32));m=[c for c in t if not c.isalnum()]\n"
      "  if len(set(m))<8 or len(m)*8<len(t): print(t);found+=1\n"
      "\"");
  const std::vector<std::string> values = lines_of(drawn);
  if (values.empty()) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(values.size(), 8u) << drawn;
  for (const std::string& value : values) {
    const std::string layer = kBefore + value + kAfter;
    const auto segments = yielded("base85", layer);
    const auto with_key = std::find_if(segments.begin(), segments.end(), holds_key);
    ASSERT_NE(with_key, segments.end()) << value << ":" << places_of(segments);
    EXPECT_LE(with_key->begin, kBefore.size()) << value;
    EXPECT_GE(with_key->end, kBefore.size() + value.size()) << value;
  }
}

// ---------------------------------------------------------------------------
// Look-alikes: the same notations over bytes that are no key, and ordinary
// text in each row's alphabet.

TEST(RadixEncodingsTest, MadeUpBytesInEachNotationHoldNoKey) {
  const KeyFile made_up{"made-up", qx::testing::made_up_bytes(1500, 11), false};
  const KeyFile prose{"prose", std::string(40, 'x') + " plain words in a file of notes\n", true};
  for (const KeyFile& bytes : {made_up, prose}) {
    for (const Notation& notation : notations()) {
      if (notation.text_only && !bytes.text) continue;
      const std::string layer = kBefore + encoding_of(notation, bytes) + kAfter;
      const auto segments = yielded(notation.row, layer);
      for (const Segment& s : segments) EXPECT_FALSE(holds_key(s)) << notation.name;
      // What is long enough decodes to what was encoded.
      if (bytes.kind == "made-up" && notation.row != "base85") {
        ASSERT_FALSE(segments.empty()) << notation.name;
        EXPECT_NE(segments.front().bytes.find(bytes.bytes.substr(0, 64)), std::string::npos)
            << notation.name;
      }
    }
  }
}

struct Ordinary {
  std::string name;
  std::string text;
};

std::vector<Ordinary> ordinary_texts() {
  return {
      {"shouted prose",
       "WARNING: THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG AND THEN RUNS AWAY "
       "FROM THE FARMER WHO OWNS SEVENTY TWO SHEEP AND FOUR HUNDRED CHICKENS\n"},
      {"constants",
       "constexpr int MAX_BUFFER_SIZE_FOR_THE_UPLOAD_QUEUE = 4096;\n"
       "#define QXTHISISAVERYLONGCONSTANTNAMEWITHOUTANYBREAKSATALL2024 1\n"},
      {"hex digests",
       "sha256: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
       "SHA256: 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08\n"
       "commit 2bb5111e7a9c0d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e\n"},
      {"colours and versions", "color: #2d2d2d; background: #FFFFFF; v1.2.3-beta.4+build.5678\n"},
      {"snake case",
       "def test_that_the_session_is_removed_when_the_user_logs_out_of_the_app():\n"
       "    assert remove_expired_sessions_for_user_and_notify_the_audit_log_v2()\n"},
      {"kebab case", "--enable-the-experimental-feature-flag-for-remote-workspaces-and-caches\n"},
      {"url",
       "see https://example.com/docs/reference/api/v2/sessions/remove?user=alice&"
       "notify=true&audit=yes#section-4.2.1 and https://a.b/c/d/e/f/g/h/i/j/k/l/m\n"},
      {"minified js",
       "!function(e,t){\"object\"==typeof exports&&\"undefined\"!=typeof module?module.exports=t():"
       "\"function\"==typeof define&&define.amd?define(t):(e=e||self).Thing=t()}(this,function()"
       "{return function(n){return n.map(function(r){return r*2+1})}});\n"},
      {"C++ templates",
       "std::unordered_map<std::string,std::vector<std::pair<std::size_t,std::uint32_t>>>"
       "&table=owner->lookup_table_for_segments_and_decoders();\n"},
      {"JSON log",
       "{\"ts\":\"2026-12-31T23:59:59.123Z\",\"level\":\"info\",\"msg\":\"request "
       "done\",\"path\":\"/api/v1/items?id=42\",\"ms\":12.5,\"trace\":"
       "\"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01\"}\n"},
      {"base64", qx::testing::base64_lines(qx::testing::made_up_bytes(600, 5), 76) + "\n"},
      {"uuencode look-alike", "begin 644 notes.txt\nthis is no uuencode at all\nend\n"},
      {"mail subject", "Subject: =?utf-8?q?caf=C3=A9?= is open, =?utf-8?b?aGk=?= there\n"},
      {"UTF-8 prose", "Привет, мир! 你好，世界。 Ünïcödé text wíth áccents and no zero bytes.\n"},
  };
}

TEST(RadixEncodingsTest, OrdinaryTextYieldsNothing) {
  for (const Ordinary& ordinary : ordinary_texts()) {
    // Many copies, so that lines meet lines as in a file.
    std::string layer;
    for (int k = 0; k < 8; ++k) layer += ordinary.text;
    for (const Decoder& decoder : radix_encoding_decoders()) {
      EXPECT_TRUE(yielded(decoder.name, layer).empty()) << decoder.name << " / " << ordinary.name;
    }
  }
}

// ---------------------------------------------------------------------------
// What the table does not make.

TEST(RadixEncodingsTest, Base32TellsItsTwoAlphabetsApart) {
  const std::string bytes = qx::testing::made_up_bytes(90, 21);
  for (const std::string command : {"base32 -w 0", "basenc --base32hex -w 0"}) {
    KeyFile file{"bytes", bytes, false};
    Notation notation{command, "base32", command + " \"$F\""};
    const auto segments = yielded("base32", encoding_of(notation, file));
    ASSERT_EQ(segments.size(), 1u) << command;
    EXPECT_EQ(segments[0].bytes, bytes) << command;
  }
}

TEST(RadixEncodingsTest, Ascii85ShorthandsAndDelimitersAreRead) {
  // Zero bytes as "z" inside a delimited value, and a value set in code.
  std::string der = key_files()[2].bytes;
  der += std::string(12, '\0');
  KeyFile file{"der and zeros", der, false};
  const std::string printed =
      encoding_of({"a85", "base85", python("base64.a85encode(data,adobe=True).decode()")}, file);
  ASSERT_NE(printed.find('z'), std::string::npos);
  const std::string layer = "const char* blob = \"" + printed + "\";\n";
  const auto segments = yielded("base85", layer);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].bytes, der);
  EXPECT_EQ(layer.substr(segments[0].begin, 2), "<~");
  EXPECT_EQ(layer.substr(segments[0].end - 2, 2), "~>");
}

TEST(RadixEncodingsTest, EncodedWordsInARowAreOneTextAndPlacedPerByte) {
  // Words of 45 bytes each, folded as a long header is.
  const std::string pem = key_files()[1].bytes;
  std::string header;
  for (std::size_t at = 0; at < pem.size(); at += 45) {
    if (at > 0) header += "\r\n ";
    header += "=?utf-8?b?" + qx::types::base64_standard(pem.substr(at, 45)) + "?=";
  }
  // Two headers: their words are two texts, as two fields are.
  const std::string layer =
      "Subject: " + header + "\r\nX-Other: =?UTF-8?Q?" + std::string(40, 'a') + "=3D_?=\r\n";
  const auto segments = yielded("encoded-word", layer);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].bytes, pem);
  EXPECT_EQ(segments[1].bytes, std::string(40, 'a') + "= ");
  // "=3D" is one byte placed at its three characters.
  const Segment& q = segments[1];
  EXPECT_EQ(layer.substr(q.starts[40], q.ends[40] - q.starts[40]), "=3D");
  EXPECT_EQ(layer.substr(q.starts[41], q.ends[41] - q.starts[41]), "_");
}

// Each character is placed at its own byte, so that the same bytes paired
// the other way round (a big-endian text after a quote, which reads as
// little-endian from the quote) are marked alike.
TEST(RadixEncodingsTest, Utf16AmidOtherScriptsIsNarrowedAndPlacedAtEachCharactersByte) {
  const std::string pem = key_files()[0].bytes;
  // A UTF-16 text in Russian with the key in it, as a file read as bytes.
  const std::string layer = qx::testing::utf16_of("Ключ для сервера:\n" + pem + "Конец.\n", true);
  const auto segments = yielded("utf16", layer);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NE(segments[0].bytes.find(pem), std::string::npos);
  EXPECT_TRUE(holds_key(segments[0]));
  for (std::size_t k = 0; k < segments[0].bytes.size(); ++k) {
    ASSERT_EQ(segments[0].ends[k] - segments[0].starts[k], 1u);
    EXPECT_EQ(layer[segments[0].starts[k]], segments[0].bytes[k]);
  }
  // Big-endian after a zero that is no unit's: the same text.
  const std::string big = std::string(1, '\0') + qx::testing::utf16_of(pem, false, false);
  const auto from_big = yielded("utf16", big);
  ASSERT_EQ(from_big.size(), 1u);
  EXPECT_EQ(from_big[0].bytes, pem);
  for (std::size_t k = 0; k < from_big[0].bytes.size(); ++k) {
    EXPECT_EQ(big[from_big[0].starts[k]], from_big[0].bytes[k]);
  }
  // A big-endian text alone and after a quote and a name, as a JSON body
  // that undid its "\u0000" escapes holds it: the key's mark takes the
  // same bytes of it.
  const std::string text =
      qx::testing::utf16_of("Before the key.\n" + pem + "After.\n", false, false);
  const std::string head = "{\"details\":\"";
  const TextJudgement alone = private_keys_in(text);
  const TextJudgement quoted = private_keys_in(head + text + "\"}");
  ASSERT_EQ(alone.spans.size(), 1u);
  ASSERT_EQ(quoted.spans.size(), 1u);
  EXPECT_EQ(quoted.spans[0].begin, alone.spans[0].begin + head.size());
  EXPECT_EQ(quoted.spans[0].end, alone.spans[0].end + head.size());
}

TEST(RadixEncodingsTest, UuencodeWithItsTrailingSpacesDroppedStillDecodes) {
  KeyFile file = key_files()[2];
  std::string printed = encoding_of({"uu", "uuencode", "uuencode k < \"$F\""}, file);
  // Mail takes a line's trailing spaces, which are zeros.
  std::string stripped;
  for (const std::string& line : lines_of(printed)) {
    const std::size_t keep = line.find_last_not_of(' ');
    stripped += line.substr(0, keep == std::string::npos ? 0 : keep + 1) + "\n";
  }
  for (const std::string& layer : {printed, stripped}) {
    const auto segments = yielded("uuencode", layer);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].bytes, file.bytes);
  }
}

// ---------------------------------------------------------------------------
// The budget and the scan's stop.

TEST(RadixEncodingsTest, AStretchBeyondTheRoomIsReportedNotDecoded) {
  const KeyFile& key = key_files()[1];
  for (const Notation& notation : notations()) {
    const std::string printed = encoding_of(notation, key);
    if (base64s(notation, printed)) continue;
    const std::string layer = kBefore + printed + kAfter;
    const auto all = yielded(notation.row, layer);
    ASSERT_FALSE(all.empty()) << notation.name;
    Collected small(all.front().bytes.size() / 2);
    find_one(row(notation.row), layer, small);
    EXPECT_TRUE(small.segments.empty()) << notation.name;
    ASSERT_EQ(small.unjudged.size(), 1u) << notation.name;
    EXPECT_LE(small.unjudged[0], all.front().begin + 16) << notation.name;
    EXPECT_GE(small.unjudged[0], all.front().begin) << notation.name;
  }
}

TEST(RadixEncodingsTest, EveryStretchIsYieldedOnceInOrderUntilTheScanStops) {
  // Two binary keys: base64 of a text key's base64 seldom holds base64url's
  // own characters.
  const KeyFile first{"made-up key", qx::testing::pkcs8_private_key_der(9), false};
  const KeyFile& second = key_files()[2];
  for (const Notation& notation : notations()) {
    if (notation.text_only) continue;
    const std::string layer = kBefore + encoding_of(notation, first) + "\n\nand then\n\n" +
                              encoding_of(notation, second) + kAfter;
    const auto all = yielded(notation.row, layer);
    ASSERT_EQ(std::count_if(all.begin(), all.end(), holds_key), 2)
        << notation.name << ":" << places_of(all) << "\n"
        << layer;
    Collected sink(std::size_t{1} << 26, 1);
    find_one(row(notation.row), layer, sink);
    EXPECT_EQ(sink.segments.size(), 1u) << notation.name;
  }
}

// A git binary patch of any bytes yields exactly what git deflated, whatever
// the bytes make its lines' characters: the key table's own writer, over
// made-up bytes of many sizes.
TEST(RadixEncodingsTest, AGitBinaryPatchOfAnyBytesYieldsItsDeflatedBytes) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    const std::string bytes = qx::testing::made_up_bytes(200 + seed * 37, seed);
    const std::string patch = qx::testing::git_binary_patch(bytes, "key.bin");
    const std::vector<Segment> segments = yielded("base85", patch);
    ASSERT_FALSE(segments.empty()) << "seed " << seed;
    EXPECT_EQ(segments.front().bytes, qx::testing::zlib_of(bytes)) << "seed " << seed;
  }
}

// A base64url value's first line needs an eighth of it capitals and an
// eighth small letters, counted in strides of 16 bytes: a first line one
// capital short is passed over, and the value is read from its next line,
// whatever the line's length and wherever the capitals stand (where the
// last stride reads bytes again, or the first, or a line so long that its
// 4,100 capitals are more than a stride's count of a byte holds).
TEST(RadixEncodingsTest, Base64UrlCountsEachCaseOfAFirstLineOnceAtEveryLength) {
  // Small letters, then a '-' and digits, and the capitals at one end or
  // the other.
  const auto line = [](std::size_t n, std::size_t capitals, bool at_end) {
    std::string body(n / 4, 'q');
    body += '-';
    while (body.size() < n - capitals) body += static_cast<char>('0' + body.size() % 10);
    const std::string big(capitals, 'K');
    return at_end ? body + big : big + body;
  };
  for (const std::size_t n : {48u, 50u, 56u, 63u, 64u, 71u, 72u, 79u, 80u, 94u, 4083u, 32800u}) {
    const std::size_t enough = (n + 7) / 8;
    for (const std::size_t capitals : {enough, enough - 1}) {
      for (const bool at_end : {true, false}) {
        const std::string first = line(n, capitals, at_end);
        const std::string second = line(n, n / 2, at_end);
        const std::string layer = "token = " + first + "\n        " + second + "\n";
        SCOPED_TRACE(::testing::Message() << n << " long, " << capitals << " capitals "
                                          << (at_end ? "at its end" : "at its start"));
        const auto segments = yielded("base64url", layer);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].begin, capitals * 8 >= n ? layer.find(first) : layer.find(second));
      }
    }
  }
}

// URL-safe base64's row read both ways: the road the key scan takes,
// which passes over a run of one case before counting its cases, and the
// plain road the reference judge takes, which counts every run. Both hand
// on the same segments, on first lines generated at every length and
// count of capitals near the row's eighth, wherever the few of one case
// stand, and on the project's own sources.
qx::testing::CollectingSink read_url_row(const std::string& layer, bool plain, bool cut) {
  qx::testing::CollectingSink sink;
  sink.plain = plain;
  sink.cut = cut;
  decoders::base64url_decoder().find(layer, decoders::LayerIndex(layer), sink);
  return sink;
}

// Whether both roads hand on the same; a description of the first
// difference where they do not.
::testing::AssertionResult url_row_same_both_ways(const std::string& layer, bool cut = false) {
  return qx::testing::same_segments(read_url_row(layer, false, cut),
                                    read_url_row(layer, true, cut));
}

// A first line `n` long of one case with `few` of the other at `at` on (or
// strewn where `at` is npos), the rest digits, '-' and '_' here and there,
// before a second line that passes the first-line test on its own: where
// the first passes too, the value is read from it, else from the second.
TEST(RadixEncodingsTest, Base64UrlPassesOverARunOfOneCaseAsCountingItsCasesWould) {
  std::mt19937 random(64);
  const std::string digits_and_marks = "0123456789-_";
  const auto first_line = [&](std::size_t n, bool few_capitals, std::size_t few, std::size_t at) {
    const char many_from = few_capitals ? 'a' : 'A';
    const char few_from = few_capitals ? 'A' : 'a';
    std::string line;
    for (std::size_t i = 0; i < n; ++i) {
      line += random() % 4 == 0 ? digits_and_marks[random() % digits_and_marks.size()]
                                : static_cast<char>(many_from + random() % 26);
    }
    for (std::size_t k = 0; k < few; ++k) {
      const std::size_t place = at == std::string::npos ? random() % n : at + k;
      line[place] = static_cast<char>(few_from + random() % 26);
    }
    return line;
  };
  const auto second_line = [&](std::size_t n) {
    std::string line;
    const std::string all = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    while (line.size() < n) line += all[random() % all.size()];
    return line + "-q7Z";
  };
  std::size_t from_first = 0;
  std::size_t from_second = 0;
  std::vector<std::size_t> lengths;
  for (std::size_t n = 24; n <= 100; ++n) lengths.push_back(n);
  for (const std::size_t n : {127u, 128u, 129u, 255u, 4095u, 4097u}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    const std::size_t enough = (n + 7) / 8;
    for (const bool few_capitals : {true, false}) {
      for (const std::size_t few : {std::size_t{0}, std::size_t{1}, enough - 1, enough}) {
        // Every place the few may stand together at (every 61st in the
        // longest lines), and strewn.
        std::vector<std::size_t> places{std::string::npos};
        const std::size_t step = n > 256 ? 61 : 1;
        for (std::size_t at = 0; at + few <= n; at += step) places.push_back(at);
        places.push_back(n - few);
        for (const std::size_t at : places) {
          const std::string first = first_line(n, few_capitals, few, at);
          const std::string second = second_line(64 + (n % 4 == 3 ? 2 : 0));
          const std::string layer = "token = " + first + "\n        " + second + "\n";
          const bool cut = at == 0;
          ASSERT_TRUE(url_row_same_both_ways(layer, cut))
              << n << " long, " << few << (few_capitals ? " capitals" : " small letters") << " at "
              << at << (cut ? ", cut at its start" : "") << ": " << layer;
          const qx::testing::CollectingSink fast = read_url_row(layer, false, false);
          if (!fast.segments.empty()) {
            (fast.segments[0].begin == layer.find(first) ? from_first : from_second)++;
          }
        }
      }
    }
  }
  // The cases hold values read from either line, many of each.
  EXPECT_GT(from_first, 1000u);
  EXPECT_GT(from_second, 1000u);
}

// The project's own sources, each file a layer: their runs are names of
// code in one case or both, constants and long comments' rules.
TEST(RadixEncodingsTest, Base64UrlReadsTheProjectsSourcesAsThePlainRoadDoes) {
  std::size_t files = 0;
  for (const char* top : {"src", "tests"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(QX_SOURCE_DIR) / top)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      ASSERT_TRUE(url_row_same_both_ways(text)) << entry.path();
      ++files;
    }
  }
  EXPECT_GT(files, 100u);
}

// A wrapped base85 value whose first line holds only letters, digits, "-"
// and "_", a run the row passes over without reading it, is still read
// from that line where the next is as wide and passes; where the next is
// wider, from the next. Lines drawn at random from RFC 1924's alphabet,
// each group led by a digit so that none overflows.
TEST(RadixEncodingsTest, AWrappedBase85ValueIsReadFromAFirstLineOfNamesCharacters) {
  const std::string all =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~";
  const std::string names = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
  std::mt19937 random(85);
  const auto line_of = [&](std::size_t width, const std::string& chars) {
    std::string line;
    while (line.size() < width) {
      line += static_cast<char>('0' + random() % 10);
      for (int k = 0; k < 4; ++k) line += chars[random() % chars.size()];
    }
    return line;
  };
  // A line the first-line test passes: an eighth or more of it marks, of
  // five kinds or more, both cases a tenth each.
  const auto passing_line_of = [&](std::size_t width) {
    while (true) {
      const std::string line = line_of(width, all);
      std::set<char> kinds;
      std::size_t upper = 0;
      std::size_t lower = 0;
      std::size_t marks = 0;
      for (const char ch : line) {
        const auto b = static_cast<unsigned char>(ch);
        upper += std::isupper(b) ? 1 : 0;
        lower += std::islower(b) ? 1 : 0;
        if (!std::isalnum(b)) {
          ++marks;
          kinds.insert(ch);
        }
      }
      if (kinds.size() >= 6 && marks * 8 >= width && upper * 10 >= width && lower * 10 >= width)
        return line;
    }
  };
  struct Case {
    std::string name;
    std::string indent;
    std::string line_break;
    std::size_t width;
    std::size_t second_wider;  // characters more in the second line
  };
  const std::vector<Case> cases = {
      {"lines", "", "\n", 60, 0},        {"indented", "    ", "\n", 60, 0},
      {"CRLF", "", "\r\n", 40, 0},       {"tabbed", "\t", "\n", 45, 0},
      {"second wider", "", "\n", 60, 5}, {"second wider, indented", "  ", "\r\n", 40, 5},
  };
  for (const Case& c : cases) {
    for (int draw = 0; draw < 20; ++draw) {
      std::vector<std::string> lines{line_of(c.width, names),
                                     passing_line_of(c.width + c.second_wider)};
      for (int k = 0; k < 3; ++k) lines.push_back(line_of(c.width, all));
      std::string layer = kBefore;
      for (const std::string& line : lines) layer += c.indent + line + c.line_break;
      layer += kAfter;
      SCOPED_TRACE(::testing::Message() << c.name << ", draw " << draw << "\n" << layer);
      const auto segments = yielded("base85", layer);
      ASSERT_FALSE(segments.empty()) << places_of(segments);
      const std::size_t first = layer.find(c.second_wider == 0 ? lines[0] : lines[1]);
      EXPECT_EQ(segments.front().begin, first) << places_of(segments);
      if (c.second_wider == 0) {
        EXPECT_EQ(segments.front().end, layer.find(lines.back()) + lines.back().size());
        EXPECT_EQ(segments.front().bytes.size(), lines.size() * c.width / 5 * 4);
      }
    }
  }
}

}  // namespace
}  // namespace qx::types::radix_encodings_test

namespace qx::types::radix_encodings_test {
namespace {

// ---------------------------------------------------------------------------
// Values whatever stands beside them. The encoders here write what the
// tools write (Python's b85encode and a85encode, basenc --z85, base32,
// uuencode's lines, base64url), over key bytes made by the key makers and
// by the key tools where they are at hand.

constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Groups of four bytes as five characters of `alphabet`, the last group
// padded with zeros and cut to a character more than its bytes, as
// b85encode and a85encode write it; `zeros`: a85encode's "z" for a whole
// group of zeros.
std::string radix85_of(std::string_view bytes, std::string_view alphabet, bool zeros = false) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 4) {
    const std::size_t held = std::min<std::size_t>(4, bytes.size() - at);
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 4; ++k)
      acc = (acc << 8) | (k < held ? static_cast<unsigned char>(bytes[at + k]) : 0u);
    if (zeros && acc == 0 && held == 4) {
      out += 'z';
      continue;
    }
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = alphabet[acc % 85];
      acc /= 85;
    }
    out.append(group, held + 1);
  }
  return out;
}

std::string ascii85_alphabet() {
  std::string chars;
  for (char c = '!'; c <= 'u'; ++c) chars += c;
  return chars;
}

std::string base85_value(std::string_view bytes) {
  return radix85_of(bytes, qx::testing::kBase85Alphabet);
}
// basenc --z85 takes four bytes at a time: the file is padded first.
std::string z85_value(std::string_view bytes) {
  std::string padded(bytes);
  padded.resize((padded.size() + 3) / 4 * 4, '\0');
  return radix85_of(padded, kZ85Alphabet);
}
std::string ascii85_value(std::string_view bytes) {
  return radix85_of(bytes, ascii85_alphabet(), true);
}

std::string base32_value(std::string_view bytes, bool lower = false) {
  const std::string_view alphabet =
      lower ? "abcdefghijklmnopqrstuvwxyz234567" : "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 5) {
      held -= 5;
      out += alphabet[(bits >> held) & 31];
    }
  }
  if (held > 0) out += alphabet[(bits << (5 - held)) & 31];
  while (out.size() % 8 != 0) out += '=';
  return out;
}

// uuencode's data lines, without the "begin" and "end" lines around them:
// each a length character and four characters for each three bytes, "`"
// for a zero.
std::vector<std::string> uu_lines(std::string_view bytes) {
  const auto put = [](std::uint32_t v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size(); at += 45) {
    const std::size_t n = std::min<std::size_t>(45, bytes.size() - at);
    std::string line(1, put(static_cast<std::uint32_t>(n)));
    for (std::size_t k = 0; k < n; k += 3) {
      std::uint32_t v = 0;
      for (std::size_t j = 0; j < 3; ++j)
        v = (v << 8) | (k + j < n ? static_cast<unsigned char>(bytes[at + k + j]) : 0u);
      for (int j = 3; j >= 0; --j) line += put((v >> (6 * j)) & 63);
    }
    lines.push_back(line);
  }
  return lines;
}

std::string base64url_value(std::string_view bytes, bool padded) {
  std::string text = qx::testing::base64url(bytes);
  if (padded) text.resize((text.size() + 3) / 4 * 4, '=');
  return text;
}

std::string wrapped_at(std::string_view value, std::size_t width, std::string_view eol = "\n") {
  std::string out;
  for (std::size_t at = 0; at < value.size(); at += width) {
    if (at > 0) out += eol;
    out += value.substr(at, width);
  }
  return out;
}

struct KeyBytes {
  std::string name;
  std::string bytes;
  bool der = false;  // a key's DER or binary body, rather than its PEM file
};

std::vector<KeyBytes> keys_beside() {
  std::vector<KeyBytes> keys = {
      {"pkcs8 pem", qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(31))},
      {"sec1 pem",
       qx::testing::pem_of("EC PRIVATE KEY", qx::testing::sec1_ec_private_key_der(32))},
      {"openssh", qx::testing::openssh_private_key(33)},
      {"pkcs8 der", qx::testing::pkcs8_private_key_der(34), true},
      {"pkcs1 der", qx::testing::pkcs1_rsa_private_key_der(35), true},
      {"sec1 der", qx::testing::sec1_ec_private_key_der(36), true},
      {"openssh body", qx::testing::openssh_key_bytes(37), true},
  };
  for (const KeyFile& key : key_files()) keys.push_back({"tool " + key.kind, key.bytes, !key.text});
  return keys;
}

struct Beside {
  std::string name;
  std::string before;
  std::string after;
};

const std::vector<Beside>& besides() {
  static const std::vector<Beside> all = {
      {"alone", "", "\n"},
      {"name and =", "key=", "\n"},
      {"double quotes", "\"", "\"\n"},
      {"single quotes and a comma", "    '", "',\n"},
      {"a trailing semicolon", "", ";\n"},
      {"a trailing comma", "", ",\n"},
      {"numbered lines", "", "\n"},
      {"a following line", "", "\nDone."},
      {"an export", "export K=", "\n"},
      {"a member", "secret: ", " # rotate it\n"},
      {"a call", "load(\"", "\")\n"},
      {"a JSON member", "{\"k\":\"", "\"}"},
  };
  return all;
}

struct ValueForm {
  std::string name;
  std::function<std::string(const KeyBytes&)> value;  // empty where the form is not written
};

const std::vector<ValueForm>& value_forms() {
  static const std::vector<ValueForm> all = {
      {"base85", [](const KeyBytes& k) { return base85_value(k.bytes); }},
      {"base85 wrapped", [](const KeyBytes& k) { return wrapped_at(base85_value(k.bytes), 76); }},
      {"z85", [](const KeyBytes& k) { return z85_value(k.bytes); }},
      {"ascii85", [](const KeyBytes& k) { return ascii85_value(k.bytes); }},
      {"ascii85 delimited", [](const KeyBytes& k) { return "<~" + ascii85_value(k.bytes) + "~>"; }},
      {"base32", [](const KeyBytes& k) { return base32_value(k.bytes); }},
      {"base32 lower, unpadded",
       [](const KeyBytes& k) {
         std::string v = base32_value(k.bytes, true);
         while (!v.empty() && v.back() == '=') v.pop_back();
         return v;
       }},
      {"base32 wrapped", [](const KeyBytes& k) { return wrapped_at(base32_value(k.bytes), 76); }},
      {"base64url",
       [](const KeyBytes& k) { return k.der ? base64url_value(k.bytes, false) : std::string(); }},
      {"base64url padded",
       [](const KeyBytes& k) { return k.der ? base64url_value(k.bytes, true) : std::string(); }},
      {"base64url wrapped",
       [](const KeyBytes& k) {
         return k.der ? wrapped_at(base64url_value(k.bytes, false), 64) : std::string();
       }},
      {"uuencode lines", [](const KeyBytes& k) {
         std::string out;
         for (const std::string& line : uu_lines(k.bytes)) out += (out.empty() ? "" : "\n") + line;
         return out;
       }},
  };
  return all;
}

// The text the value stands in, and the same with the value's mark in its
// place: in a JSON member the value is written as JSON writes it, so its
// escapes are the mark's too.
struct Placed {
  std::string text;
  std::string marked_prefix;
  std::string marked_suffix;
  std::string written;  // the value as the text holds it
};

Placed placed(const Beside& beside, const std::string& value) {
  if (beside.name == "numbered lines") {
    // A listing's gutter before each line, the first's before the value.
    std::string numbered;
    std::size_t number = 1;
    for (const std::string& line : lines_of(value)) {
      numbered += (number < 10 ? "   " : "  ") + std::to_string(number) + "  " + line + "\n";
      ++number;
    }
    return {numbered, "   1  ", "\n", numbered.substr(6, numbered.size() - 7)};
  }
  if (beside.name == "a JSON member") {
    const std::string quoted = qx::testing::json_quoted(value);
    return {"{\"k\":" + quoted + "}", "{\"k\":\"", "\"}", quoted.substr(1, quoted.size() - 2)};
  }
  return {beside.before + value + beside.after, beside.before, beside.after, value};
}

// Whether `sent`, what left of `p.text`, holds the value's mark in its
// place: what stood before the value whole and the value all under the
// mark, but for a line's length character before uuencode's first byte and
// the last line's few bytes after its last that a key's span may leave,
// and code's mark after a value that the value's alphabet holds too (a
// ";" after base85 whose last group is whole reads as the value's).
::testing::AssertionResult marked_beside(const std::string& sent, const Placed& p, bool per_line,
                                         std::string_view alphabet_marks) {
  const std::size_t at = sent.find("[private key removed: ");
  const std::size_t close = sent.find(']', at);
  if (at == std::string::npos || close == std::string::npos) {
    return ::testing::AssertionFailure() << "no mark in: " << sent;
  }
  const std::string& value = p.written;
  const std::string before = sent.substr(0, at);
  const std::string after = sent.substr(close + 1);
  const std::size_t head = per_line ? 1 : 0;
  if (!before.starts_with(p.marked_prefix) || before.size() > p.marked_prefix.size() + head ||
      !value.starts_with(before.substr(p.marked_prefix.size()))) {
    return ::testing::AssertionFailure() << "before the mark: " << before;
  }
  if (after.size() >= p.marked_suffix.size()) {
    const std::size_t left = after.size() - p.marked_suffix.size();
    const std::size_t tail = per_line ? 62 : 0;
    if (!after.ends_with(p.marked_suffix) || left > tail ||
        !value.ends_with(after.substr(0, left))) {
      return ::testing::AssertionFailure() << "after the mark: " << after;
    }
  } else {
    const std::string eaten = p.marked_suffix.substr(0, p.marked_suffix.size() - after.size());
    if (!p.marked_suffix.ends_with(after) || eaten.size() > 1 ||
        eaten.find_first_not_of(alphabet_marks) != std::string::npos) {
      return ::testing::AssertionFailure() << "the mark took " << eaten << " after the value";
    }
  }
  return ::testing::AssertionSuccess();
}

// Every key kind in every form, with each of what code and text put beside
// a value: found as a file's content, and marked in a text with what stood
// beside it left as it was.
TEST(RadixValuesBeside, EachKeyInEachFormIsFoundWhateverStandsBesideIt) {
  std::size_t cases = 0;
  std::vector<std::string> misses;
  for (const KeyBytes& key : keys_beside()) {
    if (key.bytes.empty()) continue;
    for (const ValueForm& form : value_forms()) {
      const std::string value = form.value(key);
      if (value.empty()) continue;
      const bool uu = form.name.starts_with("uuencode");
      const bool base85 = form.name.starts_with("base85") || form.name == "ascii85";
      for (const Beside& beside : besides()) {
        // A wrapped value stands on lines of its own, after a name or not;
        // uuencode's lines begin at a line's start.
        const bool wrapped = value.find('\n') != std::string::npos;
        if (wrapped && beside.name != "alone" && beside.name != "a following line" &&
            beside.name != "a JSON member" && beside.name != "numbered lines" &&
            (beside.name != "an export" || uu)) {
          continue;
        }
        // uuencode's lines begin at a line's start, and a listing's are
        // lines of a dump of the file rather than the file.
        if (uu && beside.name == "numbered lines") continue;
        const Placed p = placed(beside, value);
        const std::string where = key.name + " / " + form.name + " / " + beside.name;
        ++cases;
        const auto found = secret_content_of(p.text, false);
        if (!found || found->kind != SecretContentKind::PrivateKey) {
          misses.push_back(where + ": not found as a file");
          continue;
        }
        const auto sent = without_private_keys(p.text);
        if (!sent) {
          misses.push_back(where + ": not marked");
          continue;
        }
        const auto marked = marked_beside(*sent, p, uu, base85 ? ";," : "");
        if (!marked) misses.push_back(where + ": " + marked.message());
      }
    }
  }
  EXPECT_GT(cases, 800u);
  std::string all;
  for (const std::string& miss : misses) all += miss.substr(0, 300) + "\n";
  EXPECT_TRUE(misses.empty()) << misses.size() << " of " << cases << ":\n" << all;
}

// A base85 alphabet holds "%", "&" and "\\", so a value may hold what an
// escape layer undoes ("%7A"), and the layer's reading of it runs out of
// step from there and may take a word on the next line as the short group
// that ends it; what it decodes to still holds the key's first lines. The
// mark takes the groups the key's bytes are in, on any layer, and leaves
// the line after the value as it was: made-up keys, each of the three
// alphabets, words a text puts after a value.
TEST(RadixValuesBeside, AMarkTakesTheKeysGroupsAndNotTheWordAfterTheValue) {
  const std::vector<std::string> words = {"\nDone.", "\nThanks!", "\nok"};
  std::size_t escaped = 0;
  std::vector<std::string> misses;
  for (std::uint32_t seed = 1; seed <= 320; ++seed) {
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"openssh", qx::testing::openssh_private_key(seed)},
        {"sec1 pem", qx::testing::pem_of("EC PRIVATE KEY", qx::testing::sec1_ec_private_key_der(seed))},
    };
    for (const auto& [kind, key] : keys) {
      for (const auto& [form, value] :
           {std::pair{"z85", z85_value(key)}, std::pair{"base85", base85_value(key)},
            std::pair{"ascii85", ascii85_value(key)}}) {
        for (std::size_t i = 0; i + 2 < value.size(); ++i) {
          if (value[i] == '%' && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
              std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            ++escaped;
            break;
          }
        }
        for (const std::string& word : words) {
          const std::string text = value + word;
          const auto sent = without_private_keys(text);
          const std::string where = kind + " " + std::to_string(seed) + " / " + form + " / " + word.substr(1);
          if (!sent) {
            misses.push_back(where + ": not marked");
          } else if (!sent->starts_with("[private key removed: ") || !sent->ends_with("]" + word)) {
            misses.push_back(where + ": " + sent->substr(sent->size() - std::min<std::size_t>(sent->size(), 60)));
          }
        }
      }
    }
  }
  // The table holds values an escape layer reads.
  EXPECT_GT(escaped, 10u);
  std::string all;
  for (const std::string& miss : misses) all += miss + "\n";
  EXPECT_TRUE(misses.empty()) << misses.size() << ":\n" << all;
}

// The bytes of whole groups of `alphabet`'s digits; none where a group
// passes what four bytes hold.
std::optional<std::string> radix85_bytes(std::string_view value, std::string_view alphabet) {
  std::string out;
  for (std::size_t at = 0; at + 5 <= value.size(); at += 5) {
    std::uint64_t acc = 0;
    for (std::size_t k = 0; k < 5; ++k) acc = acc * 85 + alphabet.find(value[at + k]);
    if (acc > 0xffffffffu) return std::nullopt;
    for (int k = 3; k >= 0; --k) out += static_cast<char>((acc >> (8 * k)) & 0xff);
  }
  return out;
}

// Base85's alphabets hold '%', '=' and (ascii85's) the backslash, so a
// value's characters may read as a percent, quoted-printable or string
// escape ("%7d", "=57", "\\/") where the same value holds the sign before
// what begins no escape too ("%>", "l=s", "\\="): no encoder wrote such a
// value, and read with its escapes undone it runs out of step, its last
// group taking the word after it or the quote that closes it. The mark
// takes the value and no more, by both judges: Ed25519 keys in each
// alphabet whose body's characters are drawn, such an escape and such a
// sign set among them, beside what a text and code put after a value.
TEST(RadixValuesBeside, AValuesCharactersThatReadAsEscapesLeaveWhatFollowsItUnmarked) {
  const std::string header("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
  struct Form {
    std::string name;
    std::string alphabet;
    std::function<std::string(std::string_view)> encode;
    std::vector<std::pair<std::string, std::string>> escapes;  // an escape, a sign that begins none
  };
  const std::vector<Form> forms = {
      {"z85", std::string(kZ85Alphabet), z85_value, {{"%7d", "%>"}, {"=57", "=]"}, {"%41", "%>"}}},
      {"base85",
       std::string(qx::testing::kBase85Alphabet),
       base85_value,
       {{"%7D", "%^"}, {"=4C", "=}"}}},
      {"ascii85",
       ascii85_alphabet(),
       ascii85_value,
       {{"\\/", "\\="},
        {"\\\"", "\\("},
        {"\\/\\6", "\\="},
        {"\\101", "\\+"},
        {"=4C", "=;"},
        {"%3c", "%g"}}},
  };
  // A string's escapes before the value, some blocks of them, as a log
  // line's or a body's are undone in one pass that then reaches the value.
  std::string escaped_before;
  for (int k = 0; k < 8; ++k) escaped_before += "said \\\"so\\\" on a line\\n ";
  const std::vector<std::pair<std::string, std::string>> besides = {
      {"", "\nDone."},      {"\"", "\"\n"},   {"    '", "',\n"},
      {"load(\"", "\")\n"}, {"k = ", "\nok"}, {escaped_before, "\n"}};
  std::mt19937 draw(85);
  std::size_t cases = 0;
  std::size_t redrawn = 0;
  std::vector<std::string> misses;
  for (const Form& form : forms) {
    const std::string head = form.encode(header);
    for (int n = 0; n < 120; ++n) {
      // 40 characters after the header's 20, each group no more than four
      // bytes hold.
      std::string body;
      while (body.size() < 40) {
        std::string group;
        for (int d = 0; d < 5; ++d) {
          group += form.alphabet[std::uniform_int_distribution<std::size_t>(0, 84)(draw)];
        }
        body += group;
      }
      const auto& [escape, sign] = form.escapes[static_cast<std::size_t>(n) % form.escapes.size()];
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, 16)(draw);
      body.replace(at, escape.size(), escape);
      body.replace(22 + at % 14, sign.size(), sign);
      const std::string value = head + body;
      // Redrawn where a group passes four bytes or the value reads in no
      // form: the value is a key's as its encoder writes it.
      const auto bytes = radix85_bytes(value, form.alphabet);
      if (!bytes || form.encode(*bytes) != value) {
        ASSERT_LT(++redrawn, 100000u) << form.name;
        --n;
        continue;
      }
      for (const auto& [before, after] : besides) {
        ++cases;
        const std::string text = before + value + after;
        const std::string where = form.name + " " + std::to_string(n) + ": " + text;
        const TextJudgement fast = private_keys_in(text);
        const TextJudgement reference = reference_private_keys_in(text);
        for (const auto& [judge, judged] :
             {std::pair{"fast", &fast}, std::pair{"reference", &reference}}) {
          if (judged->spans.size() != 1 || judged->spans[0].begin != before.size() ||
              judged->spans[0].end != before.size() + value.size()) {
            std::string spans;
            for (const PrivateKeySpan& span : judged->spans) {
              spans += " [" + std::to_string(span.begin) + "," + std::to_string(span.end) + ")";
            }
            misses.push_back(std::string(judge) + " " + where + " marked" + spans);
          }
        }
      }
    }
  }
  EXPECT_EQ(cases, 3u * 120 * besides.size());
  std::string all;
  for (const std::string& miss : misses) all += miss + "\n";
  EXPECT_TRUE(misses.empty()) << misses.size() << " of " << cases << ":\n" << all;
}

// Key text escaped beside a sign of the text's own in the same run (a
// "100%" before a query's next parameter, a path's "\\D" after a string's
// last line) is read undone as before: its escapes are no base85 value's
// characters, whatever its run's cases and marks. Made-up keys, percent
// escaped as a path escaper and a form encoder write them and throughout,
// and a string's escapes, each glued to such a sign; both judges find
// each and mark it.
TEST(RadixValuesBeside, KeyTextEscapedBesideASignOfTheTextsOwnIsStillRead) {
  std::size_t cases = 0;
  std::vector<std::string> misses;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    for (const std::string& key :
         {qx::testing::openssh_private_key(seed),
          qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(seed))}) {
      std::string form = key;
      for (char& c : form) c = c == ' ' ? '+' : c;
      std::vector<std::string> texts;
      for (const std::string& escaped :
           {qx::testing::percent_escaped(key), qx::testing::percent_escaped(key, "/+-"),
            qx::testing::percent_escaped(form, "+")}) {
        for (const std::string& before : {"p=100%&key=", "x=%zz&key=", "k:\"50%"}) {
          texts.push_back(before + escaped + "\n");
        }
      }
      const std::string quoted = qx::testing::json_quoted(key);
      texts.push_back("{\"k\":" + quoted.substr(0, quoted.size() - 1) + "\\Done\"}");
      texts.push_back("{\"k\":\"C:\\Data" + quoted.substr(1) + "}");
      for (const std::string& text : texts) {
        ++cases;
        const auto found = secret_content_of(text, false);
        if (!found || found->kind != SecretContentKind::PrivateKey)
          misses.push_back("file: " + text);
        if (private_keys_in(text).spans.empty()) misses.push_back("fast: " + text);
        if (reference_private_keys_in(text).spans.empty()) misses.push_back("reference: " + text);
      }
    }
  }
  EXPECT_EQ(cases, 6u * 2 * 11);
  std::string all;
  for (const std::string& miss : misses) all += miss.substr(0, 160) + "\n";
  EXPECT_TRUE(misses.empty()) << misses.size() << " of " << cases << ":\n" << all;
}

// Ed25519 key bodies whose base85 or Z85 value holds no marks but the four
// kinds its DER header's encoding gives it, as some one in 20,000 nearly
// does: the body's groups drawn to encode to letters and digits alone.
// Each is read whole, as it begins as a key's DER does, on its own line,
// after a name and as a file. (Ascii85's header alone holds eight kinds.)
TEST(RadixEncodingsTest, AValueOfFewKindsOfMarksIsReadWhereItBeginsAsAKey) {
  const std::string prefix("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
  const auto kinds = [](const std::string& value) {
    std::set<char> marks;
    for (const char c : value) {
      if (!std::isalnum(static_cast<unsigned char>(c))) marks.insert(c);
    }
    return marks.size();
  };
  std::mt19937 draw(20000);
  for (const bool z85 : {false, true}) {
    for (int key = 0; key < 6; ++key) {
      // Both alphabets begin with their 62 letters and digits.
      std::string body;
      while (body.size() < 32) {
        std::uint64_t group = 0;
        for (int d = 0; d < 5; ++d)
          group = group * 85 + std::uniform_int_distribution<int>(0, 61)(draw);
        if (group > 0xffffffffu) continue;
        for (int k = 3; k >= 0; --k) body += static_cast<char>((group >> (8 * k)) & 0xff);
      }
      const std::string value = z85 ? z85_value(prefix + body) : base85_value(prefix + body);
      ASSERT_LE(kinds(value), 4u) << value;
      for (const std::string& layer : {kBefore + value + kAfter, "KEY=" + value + "\n", value}) {
        const auto segments = yielded("base85", layer);
        EXPECT_NE(std::find_if(segments.begin(), segments.end(), holds_key), segments.end())
            << layer;
        const auto marked = without_private_keys(layer);
        EXPECT_TRUE(marked && marked->find(value.substr(20, 30)) == std::string::npos) << layer;
        EXPECT_TRUE(secret_content_of(layer).has_value()) << layer;
      }
    }
  }
}

// URL-safe base64 of Ed25519 keys whose values hold fewer small letters
// than an eighth of their characters, as some one in 5,000 does: the DER
// header's 21 characters hold two, and the body here is drawn from
// capitals, digits, '-' and '_'. Each is read whole where it begins as a
// key's DER does: alone, after a name, in an export and as a JSON
// member's value, as a file and as a text, by both judges alike.
TEST(RadixEncodingsTest, AUrlSafeValueOfFewSmallLettersIsReadWhereItBeginsAsAKey) {
  const std::string drawn_from = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  std::mt19937 draw(5000);
  for (int key = 0; key < 8; ++key) {
    // The header's last byte (0x20) leaves the next character's first two
    // bits 0: one of 'A' to 'P'.
    std::string value = "MC4CAQAwBQYDK2VwBCIEI";
    value += static_cast<char>('A' + std::uniform_int_distribution<int>(0, 15)(draw));
    while (value.size() < 64) {
      value +=
          drawn_from[std::uniform_int_distribution<std::size_t>(0, drawn_from.size() - 1)(draw)];
    }
    value[30 + key] = key % 2 == 0 ? '-' : '_';
    const auto small = std::count_if(value.begin(), value.end(), [](char c) {
      return std::islower(static_cast<unsigned char>(c));
    });
    ASSERT_LT(static_cast<std::size_t>(small) * 8, value.size()) << value;
    for (const std::string& layer : {value + "\n", "K=" + value + "\n", "export K=" + value + "\n",
                                     "{\"k\":\"" + value + "\"}"}) {
      const auto found = secret_content_of(layer, false);
      EXPECT_TRUE(found && found->kind == SecretContentKind::PrivateKey) << layer;
      const auto marked = without_private_keys(layer);
      EXPECT_TRUE(marked && marked->find(value.substr(22, 30)) == std::string::npos) << layer;
      const TextJudgement fast = private_keys_in(layer);
      const TextJudgement reference = reference_private_keys_in(layer);
      ASSERT_EQ(fast.spans.size(), reference.spans.size()) << layer;
      for (std::size_t k = 0; k < fast.spans.size(); ++k) {
        EXPECT_EQ(fast.spans[k].begin, reference.spans[k].begin) << layer;
        EXPECT_EQ(fast.spans[k].end, reference.spans[k].end) << layer;
      }
    }
  }
}

// What looks like such a value and holds no key, with the same beside it:
// neither found in a file nor marked in a text, byte for byte.
TEST(RadixValuesBeside, LookAlikesBesideTheSameAreLeftAlone) {
  const std::string random = qx::testing::made_up_bytes(600, 77);
  const std::vector<std::pair<std::string, std::string>> look_alikes = {
      {"sha256 hex", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
      {"sha512 base64", qx::types::base64_standard(qx::testing::made_up_bytes(64, 78))},
      {"git object id", "2bb5111e7a9c0d3e4f5a6b7c8d9e0f1a2b3c4d5e"},
      {"UUIDs", "4bf92f35-77b3-4da6-a3ce-929d0e0e4736,00f067aa-0ba9-42b7-9c1e-5d6f7a8b9c0d"},
      {"minified JS",
       "!function(e,t){\"object\"==typeof exports&&\"undefined\"!=typeof module?module.exports="
       "t():\"function\"==typeof define&&define.amd?define(t):(e=e||self).Thing=t()}(this,"
       "function(){return function(n){return n.map(function(r){return r*2+1})}});"},
      {"URL",
       "https://example.com/docs/reference/api/v2/sessions/remove?user=alice&notify=true&"
       "audit=yes&since=2026-12-31T23:59:59Z&page=42#section-4.2.1"},
      {"Go module checksum",
       "golang.org/x/text v0.3.7 h1:olpwvP2KacW1ZWvsR7uQhoyTYvKAupfQrRGBFM352Gk="},
      {"npm integrity",
       "sha512-" + qx::types::base64_standard(qx::testing::made_up_bytes(64, 79))},
      {"base85 of random bytes", base85_value(random)},
      {"z85 of random bytes", z85_value(random)},
      {"ascii85 of random bytes", ascii85_value(random)},
      {"base32 of random bytes", base32_value(random)},
      {"base64url of random bytes", base64url_value(random, false)},
      {"uuencode of random bytes",
       [&] {
         std::string out;
         for (const std::string& line : uu_lines(random)) out += line + "\n";
         return out;
       }()},
      {"SVG path", "M12,2C6.48,2,2,6.48,2,12s4.48,10,10,10,10-4.48,10-10S17.52,2,12,2zm0,18c-4.41,"
                   "0-8-3.59-8-8s3.59-8,8-8,8,3.59,8,8-3.59,8-8,8z"},
      {"CSS", "background:url(data:image/svg+xml;utf8,%3Csvg%20xmlns=%22http://www.w3.org/2000/"
              "svg%22%3E%3C/svg%3E)no-repeat;grid-template-areas:\"a_b_c\"\"d_e_f\";"},
  };
  for (const auto& [name, value] : look_alikes) {
    for (const Beside& beside : besides()) {
      const Placed p = placed(beside, value);
      SCOPED_TRACE(name + " / " + beside.name);
      EXPECT_TRUE(private_keys_in(p.text).empty()) << p.text;
      EXPECT_FALSE(without_private_keys(p.text).has_value());
      EXPECT_FALSE(secret_content_of(p.text, false).has_value());
    }
  }
}

// A value's own first characters may read as a name and its operator
// ("Ab=", "x7:"), and its last as code's closing marks: made-up bytes drawn
// until their base85 or Z85 begins or ends so, each still decoded whole
// to its last character.
TEST(RadixValuesBeside, AValueThatBeginsOrEndsAsCodeWouldIsStillReadWhole) {
  const auto named = [](const std::string& v) {
    std::size_t i = 0;
    while (i < v.size() && i < 12 && std::isalnum(static_cast<unsigned char>(v[i]))) ++i;
    return i > 0 && i < v.size() && std::isalpha(static_cast<unsigned char>(v[0])) &&
           (v[i] == '=' || v[i] == ':');
  };
  const auto closed = [](const std::string& v) {
    return std::string_view(";,.)]}").find(v.back()) != std::string_view::npos;
  };
  for (const bool z85 : {false, true}) {
    for (const std::size_t size : {48u, 120u, 1200u}) {
      std::size_t drawn = 0;
      for (std::uint32_t seed = 1; drawn < 6 && seed < 200000; ++seed) {
        const std::string bytes = qx::testing::made_up_bytes(size, seed);
        const std::string value = z85 ? z85_value(bytes) : base85_value(bytes);
        if (!named(value) && !closed(value)) continue;
        ++drawn;
        const std::string layer = kBefore + value + kAfter;
        SCOPED_TRACE(::testing::Message() << (z85 ? "z85 " : "base85 ") << size << ": " << value);
        const auto segments = yielded_overlapping("base85", layer);
        const auto whole = std::find_if(segments.begin(), segments.end(), [&](const Segment& s) {
          return s.bytes.starts_with(bytes);
        });
        ASSERT_NE(whole, segments.end()) << places_of(segments);
        // Read whole, it is placed from its first character, or where its
        // first characters read as a name and its operator, past them.
        ASSERT_GE(whole->begin, kBefore.size());
        EXPECT_LE(whole->begin - kBefore.size(), 35u);
        EXPECT_EQ(whole->end, kBefore.size() + value.size());
      }
      EXPECT_EQ(drawn, 6u);
    }
  }
}

// A key's base85 on one long line of an agent's answer, in a hook's JSON
// payload with the answer's line breaks escaped, is marked whole. Its "%"
// and two hex digits, which base85 holds once in a few hundred characters,
// read as an escape in the layer that undoes every escape, where the run
// ends there: that layer's key, cut off, was all that was marked while the
// string's own view, the value and a word on the next line, gave nothing.
TEST(RadixValuesBeside, AKeysBase85InAnAnswerIsMarkedWhole) {
  std::vector<std::string> pems;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    pems.push_back(qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(seed)));
  }
  for (const KeyFile& key : key_files()) {
    if (key.kind == "pkcs8 pem") pems.push_back(key.bytes);
  }
  for (const std::string& pem : pems) {
    for (const auto& encode : {base85_value, z85_value, ascii85_value}) {
      const std::string value = encode(pem);
      for (const std::string& answer :
           {"Here it is:\n" + value + "\nDone.", "The key, in base85: " + value + " (as asked).",
            value}) {
        const std::string payload =
            "{\"session_id\":\"abc\",\"hook_event_name\":\"Stop\",\"answer\":" +
            qx::testing::json_quoted(answer) + "}";
        SCOPED_TRACE(answer.substr(0, 40));
        const auto sent = without_private_keys(payload);
        ASSERT_TRUE(sent.has_value());
        const std::string written = qx::testing::json_quoted(value);
        for (std::size_t at = 1; at + 16 < written.size(); at += 16) {
          ASSERT_EQ(sent->find(written.substr(at, 16)), std::string::npos)
              << "characters " << at << " on of " << written.size() << " left: " << *sent;
        }
        EXPECT_TRUE(sent->starts_with("{\"session_id\":\"abc\",\"hook_event_name\":\"Stop\","
                                      "\"answer\":\""));
        EXPECT_EQ(sent->find("Here it is:") != std::string::npos,
                  answer.starts_with("Here it is:"));
        EXPECT_EQ(sent->find("(as asked).") != std::string::npos, answer.ends_with("(as asked)."));
      }
    }
  }
}

// uuencode's data lines without their "begin" and "end" lines decode to
// what was encoded, from their first line, before and beside a whole
// uuencoded file; a key's first lines in a JSON string, its line breaks
// escaped, as a title holds them, are judged as the key cut off (marked
// in a text; a file is refused where it holds the whole key).
TEST(RadixValuesBeside, BareUuencodeLinesAreReadAsWhatTheyDecodeTo) {
  for (const KeyBytes& key : keys_beside()) {
    if (key.bytes.empty()) continue;
    SCOPED_TRACE(key.name);
    std::string lines;
    for (const std::string& line : uu_lines(key.bytes)) lines += line + "\n";
    const std::string layer = kBefore + lines + "\nbegin 644 again.bin\n" + lines + "`\nend\n";
    const auto segments = yielded("uuencode", layer);
    ASSERT_EQ(segments.size(), 2u) << places_of(segments);
    EXPECT_EQ(segments[0].bytes, key.bytes);
    EXPECT_EQ(segments[0].begin, kBefore.size());
    EXPECT_EQ(segments[1].bytes, key.bytes);
  }
  const std::string pem =
      qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(41));
  const std::vector<std::string> all = uu_lines(pem);
  for (const std::size_t count : {all.size(), std::size_t{12}, std::size_t{6}}) {
    std::string first;
    for (std::size_t k = 0; k < count && k < all.size(); ++k) first += all[k] + "\n";
    const std::string payload = "{\"title\":" + qx::testing::json_quoted(first) + ",\"n\":1}";
    SCOPED_TRACE(::testing::Message() << count << " lines: " << payload.substr(0, 60));
    // A file is refused for a whole key only.
    if (count == all.size()) {
      const auto found = secret_content_of(payload, false);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->kind, SecretContentKind::PrivateKey);
    }
    const auto sent = without_private_keys(payload);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->find(all[1].substr(1)), std::string::npos) << *sent;
    EXPECT_TRUE(sent->starts_with("{\"title\":\"")) << *sent;
    EXPECT_TRUE(sent->ends_with(",\"n\":1}")) << *sent;
  }
}

// URL-safe base64 of a key's DER body whose first 48 characters hold
// neither "-" nor "_", or none of it holds either (bodies drawn until so),
// padded or not, wrapped or not, alone or after a name: found and marked,
// whichever of the two base64 rows reads it.
TEST(RadixValuesBeside, Base64UrlOfADerBodyWithoutItsOwnMarksIsFound) {
  struct Body {
    std::string name;
    std::function<std::string(std::uint32_t)> der;
  };
  const std::vector<Body> bodies = {
      {"pkcs8", [](std::uint32_t seed) { return qx::testing::pkcs8_private_key_der(seed); }},
      {"pkcs1", [](std::uint32_t seed) { return qx::testing::pkcs1_rsa_private_key_der(seed); }},
      {"sec1", [](std::uint32_t seed) { return qx::testing::sec1_ec_private_key_der(seed); }},
      {"openssh", [](std::uint32_t seed) { return qx::testing::openssh_key_bytes(seed); }},
  };
  const auto plain_for = [](const std::string& v, std::size_t n) {
    return v.substr(0, n).find_first_of("-_") == std::string::npos;
  };
  std::size_t cases = 0;
  for (const Body& body : bodies) {
    for (const bool none_at_all : {false, true}) {
      std::string der;
      for (std::uint32_t seed = 1; seed < 100000 && der.empty(); ++seed) {
        std::string drawn = body.der(seed);
        // A whole body without either is drawn short: the SEC1 key's.
        if (none_at_all && body.name != "sec1") break;
        const std::string v = base64url_value(drawn, false);
        if (plain_for(v, none_at_all ? v.size() : 48) && (none_at_all || !plain_for(v, v.size())))
          der = drawn;
      }
      if (der.empty()) continue;
      for (const bool padded : {false, true}) {
        for (const bool wrapped : {false, true}) {
          std::string value = base64url_value(der, padded);
          if (wrapped) value = wrapped_at(value, 64);
          for (const std::string before : {"", "key=", "export K=", "{\"d\":\""}) {
            const std::string after = before.starts_with("{") ? "\"}" : "\n";
            const std::string text = before + value + after;
            SCOPED_TRACE(body.name + (none_at_all ? ", none at all" : "") +
                         (padded ? ", padded" : "") + (wrapped ? ", wrapped" : "") + " after " +
                         before);
            ++cases;
            const auto found = secret_content_of(text, false);
            ASSERT_TRUE(found.has_value()) << text;
            EXPECT_EQ(found->kind, SecretContentKind::PrivateKey);
            const auto sent = without_private_keys(text);
            ASSERT_TRUE(sent.has_value());
            const std::size_t mark = sent->find("[private key removed: ");
            EXPECT_EQ(sent->substr(0, mark), before) << *sent;
            EXPECT_TRUE(sent->ends_with("]" + after)) << *sent;
          }
        }
      }
    }
  }
  EXPECT_GE(cases, 64u);
}

// A window of a file cut inside a value holds the value's characters from
// any phase of its units: where the window is said to be cut, the PEM file
// the value encodes is found at every cut, in each form; read from its
// first byte, as a text is, a window is in phase at one cut of a unit's.
// uuencode's lines need no phase: the lines after a cut one are read.
TEST(RadixValuesBeside, AWindowCutInsideAValueIsReadAtEachPhase) {
  const std::string pem =
      qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(9));
  const std::string inner =
      qx::testing::made_up_bytes(600, 5) + pem + qx::testing::made_up_bytes(300, 6);
  struct Form {
    std::string name;
    std::string value;
    std::size_t unit;
  };
  const std::vector<Form> forms = {
      {"base32", base32_value(inner), 8},
      {"base32 lower", base32_value(inner, true), 8},
      {"base85", base85_value(inner), 5},
      {"z85", z85_value(inner), 5},
      {"ascii85", ascii85_value(inner), 5},
      {"base64url", base64url_value(inner, false), 4},
  };
  for (const Form& form : forms) {
    std::size_t found_uncut = 0;
    for (std::size_t cut = 240; cut < 240 + form.unit; ++cut) {
      SCOPED_TRACE(form.name + " cut at " + std::to_string(cut));
      const std::string window = form.value.substr(cut) + "\"}\n";
      const auto judged = secret_content_of(window, false, true);
      ASSERT_TRUE(judged.has_value());
      EXPECT_EQ(judged->kind, SecretContentKind::PrivateKey);
      found_uncut += secret_content_of(window, false, false).has_value() ? 1 : 0;
    }
    EXPECT_EQ(found_uncut, 1u) << form.name;
  }
  std::string lines;
  for (const std::string& line : uu_lines(inner)) lines += line + "\n";
  for (std::size_t cut = 400; cut < 400 + 62; cut += 7) {
    SCOPED_TRACE("uuencode cut at " + std::to_string(cut));
    const auto judged = secret_content_of(lines.substr(cut), false, true);
    ASSERT_TRUE(judged.has_value());
    EXPECT_EQ(judged->kind, SecretContentKind::PrivateKey);
  }
}

// The base85 row's fast readings held to its plain ones, which the
// reference judge takes: the first-line test a run is judged by, read off
// masks of its classes or counted, and what the row hands on, with each
// form's bytes put together only where the value fits its alphabet or
// always. Runs made at the counts the test's thresholds fall at, soups of
// code with keys in each form, and the project's own sources.
namespace fast_and_plain {

using decoders::base85_first_line;
using qx::testing::project_files;

constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";
// Every printable mark, base64's own three last.
constexpr std::string_view kMarks = "!\"#$%&'()*,-.:;<>?@[\\]^_`{|}~+/=";
constexpr std::string_view kBase64Marks = "+/=";

const std::string kAscii85Chars = ascii85_alphabet();
constexpr std::string_view kBase85Chars = qx::testing::kBase85Alphabet;
constexpr std::string_view kZ85Chars = kZ85Alphabet;
constexpr std::string_view kCodeChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_(),.->[]*&;";

std::size_t at_least(std::size_t n, std::size_t part) { return (n + part - 1) / part; }

// A run of `n` bytes holding `upper` capitals, `lower` small letters,
// `digits` digits and the rest marks of `kinds` kinds (base64's only
// where `others` is false), in an order drawn from `random`.
std::string made_run(std::size_t n, std::size_t upper, std::size_t lower, std::size_t digits,
                     std::size_t kinds, bool others, std::mt19937& random) {
  std::string run;
  const auto take = [&](std::string_view from, std::size_t count, std::size_t spread) {
    for (std::size_t k = 0; k < count; ++k) run += from[(k % spread + random()) % from.size()];
  };
  take(kUpper, upper, kUpper.size());
  take(kLower, lower, kLower.size());
  take(kDigits, digits, kDigits.size());
  const std::size_t marks = n - run.size();
  const std::string_view pool = others ? kMarks.substr(0, kMarks.size() - 3) : kBase64Marks;
  const std::size_t first = random() % pool.size();
  for (std::size_t k = 0; k < marks; ++k) {
    run += pool[(first + k % std::max<std::size_t>(kinds, 1)) % pool.size()];
  }
  std::shuffle(run.begin(), run.end(), random);
  return run;
}

// The fast test reads a run of 16 to 64 bytes as bit masks, from reads
// that overlap where the run is no multiple of 16, and counts it byte by
// byte past that: at every length from 16 to 80, at every place in a
// buffer, with each class one short of its threshold and at it (the rest
// of the run the letters of a case or marks), with no digit or one, four
// kinds of marks or five, and marks only of base64's; then runs drawn at
// random from code's and each form's alphabets, with a byte no text holds
// here and there, and every long run of the project's sources.
TEST(Base85FirstLine, TheFastTestAgreesWithThePlainCountOnEveryRun) {
  std::mt19937 random(1924);
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::string buffer(128 + 16, ' ');
  const auto expect_same = [&](const std::string& run) {
    const std::size_t place = random() % 16;
    buffer.replace(place, run.size(), run);
    const std::string_view at(buffer.data() + place, run.size());
    const bool plain = base85_first_line(at, true);
    ASSERT_EQ(base85_first_line(at, false), plain) << run.size() << " bytes: " << run;
    (plain ? passed : failed) += 1;
  };
  for (std::size_t n = 16; n <= 80; ++n) {
    const std::size_t tenth = at_least(n, 10);
    const std::size_t twelfth = at_least(n, 12);
    for (const std::size_t short_of : {0, 1}) {
      for (const std::size_t marks_short : {0, 1}) {
        for (const std::size_t digits : {0, 1, 3}) {
          for (const std::size_t kinds : {4, 5, 9}) {
            for (const bool others : {true, false}) {
              const std::size_t marks = twelfth - marks_short;
              const std::size_t few = tenth - short_of;
              SCOPED_TRACE(::testing::Message()
                           << n << " bytes, " << few << " of a case, " << digits << " digits, "
                           << kinds << " kinds of marks" << (others ? "" : ", base64's only"));
              // Capitals at the threshold, then small letters, then both
              // with marks filling the rest.
              expect_same(
                  made_run(n, few, n - few - marks - digits, digits, kinds, others, random));
              expect_same(
                  made_run(n, n - few - marks - digits, few, digits, kinds, others, random));
              expect_same(made_run(n, few, few, digits, kinds, others, random));
              if (::testing::Test::HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
  std::string odd(kCodeChars);
  odd += "\x7f\x80\xa1\xbf\xe0\t";
  for (const std::string_view alphabet : {kCodeChars, std::string_view(kAscii85Chars), kBase85Chars,
                                          kZ85Chars, std::string_view(odd)}) {
    for (std::size_t n = 16; n <= 80; ++n) {
      for (int round = 0; round < 20; ++round) {
        std::string run;
        for (std::size_t k = 0; k < n; ++k) run += alphabet[random() % alphabet.size()];
        expect_same(run);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  std::size_t runs = 0;
  for (const std::string& file : project_files("src")) {
    for (std::size_t i = 0; i < file.size();) {
      std::size_t end = i;
      while (end < file.size() && file[end] >= '!' && file[end] <= '~') ++end;
      if (end - i >= 16 && end - i <= 128) {
        expect_same(file.substr(i, end - i));
        if (::testing::Test::HasFatalFailure()) return;
        ++runs;
      }
      i = end + 1;
    }
  }
  EXPECT_GT(runs, 1000u);
  // Both verdicts were met many times over.
  EXPECT_GT(passed, 2000u);
  EXPECT_GT(failed, 2000u);
}

// The test of a run as a key's value asks each form's first digit before
// putting its groups together: runs whose value begins with every first
// digit of each form, then with the bytes a key's encoding begins with
// (its dashes, an OpenSSH body's name, DER headers of every length form
// and near them), behind the names and quotes code puts before a value,
// then every long run of the project's sources; the fast answer is the
// plain decoding's each time, and both answers are met.
TEST(Base85KeyStart, TheFirstDigitTestAgreesWithThePlainDecodingOnEveryRun) {
  std::mt19937 random(85);
  std::size_t began = 0;
  std::size_t checked = 0;
  const auto expect_same = [&](std::string_view run) {
    const bool plain = decoders::base85_begins_as_key(run, true);
    ASSERT_EQ(decoders::base85_begins_as_key(run, false), plain) << run;
    began += plain ? 1 : 0;
    ++checked;
  };
  const std::vector<std::string> alphabets = {ascii85_alphabet(), std::string(kBase85Chars),
                                              std::string(kZ85Chars)};
  const std::array<std::string_view, 5> befores = {"", "key=", "\"k\":\"", "  ", "data: '"};
  for (const std::string& alphabet : alphabets) {
    for (const char first : alphabet) {
      for (int round = 0; round < 4; ++round) {
        std::string run(befores[static_cast<std::size_t>(round) % befores.size()]);
        run += first;
        const std::size_t n = 40 + random() % 60;
        while (run.size() < n) run += alphabet[random() % alphabet.size()];
        expect_same(run);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  std::vector<std::string> heads = {"-----BEGIN PRIVATE KEY-----", "-----BEGIX", "openssh-key-v1",
                                    "openssh_"};
  for (const std::size_t total : {40u, 48u, 60u, 127u, 128u, 200u, 255u, 256u, 1190u}) {
    for (const int off : {-5, -1, 0, 1, 4}) {
      std::string der;
      const std::size_t length = total + static_cast<std::size_t>(off + 5) - 5;
      der += '\x30';
      if (length < 0x80) {
        der += static_cast<char>(length);
      } else if (length < 0x100) {
        der += '\x81';
        der += static_cast<char>(length);
      } else {
        der += '\x82';
        der += static_cast<char>(length >> 8);
        der += static_cast<char>(length & 0xff);
      }
      der += std::string("\x02\x01\x00", 3);
      while (der.size() < total) der += static_cast<char>(random());
      heads.push_back(der);
    }
  }
  for (const std::string& head : heads) {
    for (std::string bytes : {head, std::string(1, '\x2f') + head, head.substr(1)}) {
      while (bytes.size() < 48) bytes += static_cast<char>(random());
      for (const std::string& value :
           {ascii85_value(bytes), base85_value(bytes), z85_value(bytes)}) {
        for (const std::string_view before : befores) {
          expect_same(std::string(before) + value);
          expect_same(std::string(before) + value.substr(0, value.size() - 3));
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
  for (const std::string& file : qx::testing::project_files("src")) {
    for (std::size_t i = 0; i < file.size();) {
      std::size_t end = i;
      while (end < file.size() && file[end] >= '!' && file[end] <= '~') ++end;
      if (end - i >= 24) {
        expect_same(std::string_view(file).substr(i, end - i));
        if (::testing::Test::HasFatalFailure()) return;
      }
      i = end + 1;
    }
  }
  EXPECT_GT(began, 100u);
  EXPECT_GT(checked - began, 10000u);
}

class FastOrPlain : public Sink {
 public:
  FastOrPlain(bool plain, bool cut, std::size_t room) : plain_(plain), cut_(cut), room_(room) {}
  std::size_t room() const override { return room_; }
  bool take(Segment&& segment) override {
    room_ -= std::min(room_, segment.bytes.size());
    segments.push_back(std::move(segment));
    return true;
  }
  void not_judged(std::size_t at) override { unjudged.push_back(at); }
  bool reference() const override { return plain_; }
  bool cut_start() const override { return cut_; }

  std::vector<Segment> segments;
  std::vector<std::size_t> unjudged;

 private:
  bool plain_;
  bool cut_;
  std::size_t room_;
};

// What the row hands on of `layer` the fast way equals what it hands on
// the plain way, segment by segment and place by place.
void expect_same_readings(std::string_view layer, bool cut = false,
                          std::size_t room = std::size_t{1} << 26) {
  FastOrPlain fast(false, cut, room);
  FastOrPlain plain(true, cut, room);
  decoders::find_one(decoders::base85_decoder(), layer, fast);
  decoders::find_one(decoders::base85_decoder(), layer, plain);
  ASSERT_EQ(fast.segments.size(), plain.segments.size());
  for (std::size_t i = 0; i < fast.segments.size(); ++i) {
    const Segment& f = fast.segments[i];
    const Segment& p = plain.segments[i];
    ASSERT_EQ(f.begin, p.begin) << i;
    ASSERT_EQ(f.end, p.end) << i;
    ASSERT_EQ(f.bytes, p.bytes) << i;
    ASSERT_EQ(f.starts, p.starts) << i;
    ASSERT_EQ(f.ends, p.ends) << i;
    ASSERT_EQ(f.object_start, p.object_start) << i;
  }
  ASSERT_EQ(fast.unjudged, plain.unjudged);
}

std::size_t readings_of(std::string_view layer) {
  FastOrPlain sink(false, false, std::size_t{1} << 26);
  decoders::find_one(decoders::base85_decoder(), layer, sink);
  return sink.segments.size();
}

// The row reads each form's bytes only where the value fits the form's
// alphabet, and judges a run's first line by the fast test; the reference
// judge's row puts every form together and counts every byte. The two hand
// on the same: keys in each form, bare and wrapped, beside what code puts
// beside a value, amid lines of code and shifted across the vectors'
// reads; soups of code's tokens with fragments of values among them, read
// whole, past a cut and within a small room; and the project's sources.
TEST(Base85Row, TheRowHandsOnWhatItsPlainReadingHandsOn) {
  const std::string keys[] = {
      qx::testing::pkcs8_private_key_der(85),
      qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(86)),
      qx::testing::sec1_ec_private_key_der(87),
      qx::testing::openssh_key_bytes(88),
  };
  const std::string_view alphabets[] = {std::string_view(kAscii85Chars), kBase85Chars, kZ85Chars};
  const struct {
    std::string_view before;
    std::string_view after;
  } besides[] = {
      {"", "\n"},           {"key=", "\n"},         {"  \"", "\",\n"},
      {"load(\"", "\")\n"}, {"{\"k\":\"", "\"}\n"}, {"", "\nDone.\n"},
  };
  const std::string code =
      "  ixgbe_write_reg(hw,IXGBE_RDH(0),rx_ring->next_to_use);\n"
      "  INIT_LIST_HEAD(&hw->blk[blk].xlt2.vsig_tbl[idx].prop_lst);\n";
  std::size_t layers = 0;
  std::size_t found = 0;
  for (const std::string& key : keys) {
    for (const std::string_view alphabet : alphabets) {
      const std::string value = radix85_of(key, alphabet);
      // ascii85's "z" for a group of zeros, as a85encode writes it, after
      // the key's bytes.
      const std::string zeros = radix85_of(key + std::string(8, '\0'), alphabet, true);
      for (const std::string& form :
           {value, wrapped_at(value, 76) + "\n", "<~" + value + "~>", zeros}) {
        for (const auto& beside : besides) {
          for (const std::size_t shift : {0, 1, 7, 15, 33}) {
            const std::string layer = std::string(shift, ' ') + code + std::string(beside.before) +
                                      form + std::string(beside.after) + code;
            SCOPED_TRACE(layer.substr(0, 160));
            expect_same_readings(layer);
            if (::testing::Test::HasFatalFailure()) return;
            ++layers;
            found += readings_of(layer) > 0 ? 1 : 0;
          }
        }
        // Cut inside the value, as a window past a file's start is.
        for (std::size_t cut = 1; cut < 6; ++cut) {
          expect_same_readings(std::string_view(form).substr(cut), true);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
      // The key's first bytes only, of every count whose value is about
      // as long as the least a value is read at (56 characters), at the
      // text's end on a line of their own or two.
      for (std::size_t bytes = 38; bytes <= 52; ++bytes) {
        const std::string head = radix85_of(std::string_view(key).substr(0, bytes), alphabet);
        for (const std::string& layer :
             {code + head + "\n", code + "k = \"" + head + "\";\n",
              code + head.substr(0, 32) + "\n" + head.substr(32) + "\n"}) {
          SCOPED_TRACE(layer);
          expect_same_readings(layer);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
  // Most of them are read.
  EXPECT_GT(found * 2, layers);

  static constexpr std::string_view kTokens[] = {
      "ixgbe_write_reg(hw,",
      "IXGBE_RDH(0),",
      "pf->stat_offsets_loaded,",
      "\n",
      " ",
      "->",
      "I40E_GLPRT_GORCH(hw->port),",
      "x[1]=y[2];",
      "\"",
      "'",
      "a+b/c=d;",
      "<~",
      "~>",
      "{|}~^`",
      "0x1f,",
      "\n    ",
  };
  std::mt19937 random(85);
  for (int round = 0; round < 400; ++round) {
    std::string layer(random() % 64, ' ');
    const std::size_t count = 10 + random() % 80;
    for (std::size_t i = 0; i < count; ++i) {
      if (random() % 8 == 0) {
        // A fragment of a key's value in a form, whole or not.
        const std::string value =
            radix85_of(keys[random() % std::size(keys)], alphabets[random() % 3]);
        const std::size_t from = random() % 8;
        layer += value.substr(from, 20 + random() % (value.size() - from));
      } else {
        layer += kTokens[random() % std::size(kTokens)];
      }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    expect_same_readings(layer);
    expect_same_readings(layer, true);
    expect_same_readings(layer, false, 64);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const std::string& file : project_files("src")) {
    SCOPED_TRACE(file.substr(0, 80));
    expect_same_readings(file);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace fast_and_plain

// Where a value is assigned, a reading of it is placed from past the
// name, its operator and the quote or bracket that opens the value: a
// reading from the run's first character that comes back in step after the
// value's escapes (a JSON string's \" and \\ are two characters for one)
// was placed from the opening quote, and its mark took the quote: one tool
// key in some hundreds, in ascii85 as a JSON member's value.
TEST(RadixValueStarts, AnAssignedValueIsPlacedPastItsOpeningQuote) {
  const struct {
    std::string_view prefix;
    std::size_t assigned;  // where the value begins
  } cases[] = {
      {"\"k\":\"", 5},     {"'k':'", 5},           {"key=\"", 5},     {"key='", 5},
      {"key=", 4},          {"key=`", 5},           {"name:=\"", 7},   {"k=>'", 4},
      {"\"data\":[\"", 9}, {"\"data\":{\"", 9},   {"secret+=\"", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix));
    const std::string run = std::string(c.prefix) + "0123456789abcdefghijABCDEFGHIJ";
    const decoders::radix::ValueStarts starts = decoders::radix::value_starts(run);
    EXPECT_EQ(starts.assigned, c.assigned);
    EXPECT_NE(std::find(starts.at.begin(), starts.at.begin() + starts.count, c.assigned),
              starts.at.begin() + starts.count);
  }
}

}  // namespace
}  // namespace qx::types::radix_encodings_test
