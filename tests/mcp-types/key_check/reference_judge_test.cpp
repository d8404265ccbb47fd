// The fast judge held against the reference one (reference_judge.hpp),
// which takes none of the fast one's roads past work: on a generated
// table of keys, look-alikes, encodings and what stands beside them, and on
// the project's own sources, both give the same verdict on bytes as a file
// and the same spans on them as a text. And a file and a text agree: a
// file is refused where its text is marked, but for the two rules a file
// has that a text has not, each tested here.
#include "mcp-types/key_check/reference_judge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/code_point_bytes.hpp"
#include "support/compressed_files.hpp"
#include "support/generated_key_cases.hpp"
#include "support/key_encodings.hpp"
#include "support/key_material.hpp"
#include "support/key_wrappings.hpp"
#include "support/keys_in_texts.hpp"
#include "support/real_keys.hpp"
#include "support/text_encodings.hpp"

namespace qx::types::reference_judge_test {
namespace {

using qx::testing::besides;
using qx::testing::encoding_of;
using qx::testing::generated_cases;
using qx::testing::Holds;

std::string excerpt(std::string_view text) {
  if (text.size() <= 400) return std::string(text);
  return std::string(text.substr(0, 240)) + " [...] " + std::string(text.substr(text.size() - 120));
}

std::string said(const std::optional<SecretContent>& found) {
  if (!found) return "nothing";
  return std::string(found->what) + (found->not_judged ? " (not judged)" : "");
}

std::string said(const TextJudgement& judged) {
  if (judged.empty()) return "no span";
  std::ostringstream out;
  for (const PrivateKeySpan& s : judged.spans) {
    out << "[" << s.begin << ", " << s.end << ") " << s.what << "; ";
  }
  for (const UnjudgedStretch& s : judged.not_judged) {
    out << "[" << s.begin << ", " << s.end << ") not judged: " << s.why << "; ";
  }
  return out.str();
}

bool same(const std::optional<SecretContent>& a, const std::optional<SecretContent>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->kind == b->kind && a->what == b->what);
}

// Whether the two judges mark the same spans of a text: where the
// reference could not judge the bytes past a place, before it alone.
::testing::AssertionResult texts_agree(std::string_view bytes, TextJudgement fast,
                                       TextJudgement reference) {
  const auto unjudged = [](const TextJudgement& judged) {
    return judged.not_judged.empty() ? std::string_view::npos : judged.not_judged.back().begin;
  };
  if (unjudged(fast) < unjudged(reference)) {
    return ::testing::AssertionFailure()
           << "the fast judge gives up sooner: " << said(fast) << ", the reference "
           << said(reference) << ": " << excerpt(bytes);
  }
  if (const std::size_t at = unjudged(reference); at != std::string_view::npos) {
    fast = judged_before(fast, at);
    reference = judged_before(reference, at);
  }
  if (fast != reference) {
    return ::testing::AssertionFailure()
           << "as a text the fast judge marks " << said(fast) << ", the reference "
           << said(reference) << ": " << excerpt(bytes);
  }
  return ::testing::AssertionSuccess();
}

// What both judges say of some bytes: whether they agree, and whether
// the reference refuses them as a file past its start and marks them as a
// text, and whether the fast judge marks them.
struct Judged {
  ::testing::AssertionResult agree = ::testing::AssertionSuccess();
  bool refused = false;
  bool marked = false;
  bool fast_marked = false;
};

// Both judges on `bytes` as a file past its start (and at it, where
// `at_start`) and as a text. The reference undoes more than the fast judge
// does, and so may spend the budget of decoded bytes sooner: where it
// could not judge the bytes past a place, they are compared before it
// alone, and the fast judge must not give up sooner than it.
Judged judged(std::string_view bytes, bool at_start = true) {
  Judged out;
  for (const bool from_start : {false, true}) {
    if (from_start && !at_start) continue;
    const auto fast = secret_content_of(bytes, from_start);
    const auto reference = reference_secret_content_of(bytes, from_start);
    if (!from_start) out.refused = reference.has_value();
    if (reference && reference->not_judged) continue;
    if (!same(fast, reference) && out.agree) {
      out.agree = ::testing::AssertionFailure()
                  << "as a file" << (from_start ? "" : " past its start") << " the fast judge says "
                  << said(fast) << ", the reference " << said(reference) << ": " << excerpt(bytes);
    }
  }
  const auto fast = private_keys_in(bytes);
  const auto reference = reference_private_keys_in(bytes);
  out.fast_marked = !fast.empty();
  out.marked = !reference.empty();
  if (out.agree) out.agree = texts_agree(bytes, fast, reference);
  return out;
}

::testing::AssertionResult judges_agree(std::string_view bytes) { return judged(bytes).agree; }

// `text` read alike by both judges, and as a JSON string, its controls
// written by their letters and as "\u00XX", marked as the text is and read
// alike by both judges; whether the text is marked.
bool text_and_strings_read_alike(const std::string& text, const std::string& form) {
  const bool text_marked = !private_keys_in(text).spans.empty();
  EXPECT_TRUE(judges_agree(text)) << form;
  for (const bool points : {false, true}) {
    const std::string json_body =
        "{\"details\":" +
        (points ? qx::testing::json_quoted_as_points(text) : qx::testing::json_quoted(text)) +
        ",\"n\":1}";
    EXPECT_EQ(!private_keys_in(json_body).spans.empty(), text_marked)
        << form << (points ? ", as \\u00XX" : ", by its letter");
    EXPECT_TRUE(judges_agree(json_body)) << form << ", in a body";
  }
  return text_marked;
}

// A text is marked where the same bytes past a file's start are refused,
// and the other way round. `cut_off`: the case holds a key cut off, which a
// text loses and a file, keeping whole keys only, keeps: the one way they
// may differ.
::testing::AssertionResult file_and_text_agree(std::string_view bytes, bool refused, bool marked,
                                               bool cut_off) {
  if (refused == marked) return ::testing::AssertionSuccess();
  if (cut_off && marked && !refused) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (refused ? "the file is refused, the text unmarked"
                                                   : "the text is marked, the file kept")
                                       << ": " << excerpt(bytes);
}

// `quoted`, a JSON string of a text `both` judged, among a body's other
// members: each judge marks the body as it marks the text. False where the
// fast judge could not judge the body whole, which is then not compared.
bool body_reads_as_text(const std::string& quoted, const Judged& both, const std::string& form) {
  const std::string members = "\"at\":\"2027-01-03T19:47:15.1288+00:00\",\"n\":1";
  const std::string body = "{" + members + ",\"details\":" + quoted + "," + members + "}";
  const TextJudgement fast = private_keys_in(body);
  if (!fast.not_judged.empty()) return false;
  EXPECT_EQ(!fast.spans.empty(), both.fast_marked) << form;
  EXPECT_EQ(!reference_private_keys_in(body).spans.empty(), both.marked)
      << form << ", by the reference";
  return true;
}

// An armored key's BEGIN line (without its break), its body, and its END
// line with whatever follows it.
struct ArmorLines {
  std::string begin_line;
  std::string body;
  std::string end_on;
};
ArmorLines lines_of(std::string_view armored) {
  const std::size_t begin_end = armored.find('\n');
  const std::size_t end_at = armored.rfind("-----END");
  return {std::string(armored.substr(0, begin_end)),
          std::string(armored.substr(begin_end + 1, end_at - begin_end - 1)),
          std::string(armored.substr(end_at))};
}

// Each case judged once for the tests below. The table is of texts, whose
// first bytes are no binary format's, so a file is judged past its start
// alone (AFileIsJudgedByItsFirstBytesAsNoTextIs judges one at it).
const std::vector<Judged>& generated_judgements() {
  static const std::vector<Judged> all = [] {
    std::vector<Judged> out;
    for (const qx::testing::GeneratedCase& c : generated_cases())
      out.push_back(judged(c.text, false));
    return out;
  }();
  return all;
}

TEST(ReferenceJudge, TheTableHoldsKeysAndLookAlikesTheFastJudgeTellsApart) {
  // The agreement below means something only if the table is no table of
  // nothing: its keys are found and its look-alikes are not.
  std::size_t keys = 0;
  std::size_t look_alikes = 0;
  std::size_t found = 0;
  const auto& cases = generated_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const bool marked = generated_judgements()[i].fast_marked;
    found += marked;
    if (cases[i].holds == Holds::Key) {
      ++keys;
      EXPECT_TRUE(marked) << cases[i].name;
    } else if (cases[i].holds == Holds::None) {
      ++look_alikes;
      EXPECT_FALSE(marked) << cases[i].name;
    }
  }
  EXPECT_GT(keys, 150u);
  EXPECT_GT(look_alikes, 50u);
  // The forms beside their neighbours hold keys the judges find too.
  EXPECT_GT(found, keys + 30);
}

TEST(ReferenceJudge, BothJudgesAgreeOnTheGeneratedTable) {
  const auto& cases = generated_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(generated_judgements()[i].agree) << cases[i].name;
  }
}

// A case a caller may put in a JSON string: whole, UTF-8 text with no NUL.
bool in_json_string(const qx::testing::GeneratedCase& c) {
  return !c.cut_off && c.text.find('\0') == std::string::npos && valid_utf8(c.text);
}

// A case as a road sends it, a JSON string among a body's other members,
// whatever their length: the verdict is the text's. A stretch of escapes
// was judged by the bytes around it, so that a key in HTML references,
// marked as a text, went up in a memory note whose body carried a
// timestamp after it.
TEST(ReferenceJudge, WhatStandsAroundACaseInABodyLeavesItsVerdictAsItIs) {
  const auto members = [](std::size_t length) {
    std::string out;
    for (std::size_t n = 0; out.size() < length; ++n) {
      out += "\"m" + std::to_string(n) + "\":\"2027-01-03T19:47:15.1288+00:00\",";
    }
    return out;
  };
  const auto& cases = generated_cases();
  std::size_t judged_in_bodies = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const qx::testing::GeneratedCase& c = cases[i];
    if (!in_json_string(c)) continue;
    // The members before and after it take turns at each length.
    const std::size_t before = std::array<std::size_t, 3>{12, 300, 700}[i % 3];
    const std::size_t after = std::array<std::size_t, 3>{700, 120, 300}[i % 3];
    const std::string body = "{" + members(before) +
                             "\"details\":" + qx::testing::json_quoted(c.text) + "," +
                             members(after) + "\"n\":1}";
    const std::string alone = "{\"details\":" + qx::testing::json_quoted(c.text) + "}";
    const bool marked_alone = !private_keys_in(alone).empty();
    const TextJudgement in_body = private_keys_in(body);
    EXPECT_EQ(!in_body.empty(), marked_alone)
        << c.name << " between " << before << " and " << after << " bytes of members";
    if (c.holds == Holds::Key) EXPECT_TRUE(marked_alone) << c.name;
    // The same spans: none runs on past its string into the members after.
    EXPECT_TRUE(texts_agree(body, in_body, reference_private_keys_in(body)))
        << c.name << " in a body";
    ++judged_in_bodies;
  }
  EXPECT_GT(judged_in_bodies, 200u);
}

// A compact JSON body has no blank between its members, so a base85 value's
// string and every member beside it are one run of printable bytes: the
// value is read as its own whatever the members around it hold and however
// long they are (a line's first-line test of the whole run decided it, and
// the suite's random keys passed it or not by chance).
TEST(ReferenceJudge, ABase85ValueInACompactBodyReadsAsItsStringAlone) {
  const auto members = [](std::size_t length, std::string_view value) {
    std::string out;
    for (std::size_t n = 0; out.size() < length; ++n) {
      out += "\"m" + std::to_string(n) + "\":\"" + std::string(value) + "\",";
    }
    return out;
  };
  std::size_t judged_in_bodies = 0;
  for (const qx::testing::GeneratedCase& c : generated_cases()) {
    if (!in_json_string(c) || c.name.find("85") == std::string::npos) continue;
    const std::string quoted = qx::testing::json_quoted(c.text);
    const bool marked_alone = !private_keys_in("{\"details\":" + quoted + "}").empty();
    for (const std::string_view value : {"2027-01-03T19:47:15.1288+00:00", "ok", "A1B2C3D4E5F6"}) {
      for (const std::size_t length : {300, 2000}) {
        const std::string body = "{" + members(length, value) + "\"details\":" + quoted + "," +
                                 members(length, value) + "\"n\":1}";
        const TextJudgement in_body = private_keys_in(body);
        EXPECT_EQ(!in_body.empty(), marked_alone)
            << c.name << " between " << length << " bytes of members like " << value;
        EXPECT_TRUE(texts_agree(body, in_body, reference_private_keys_in(body))) << c.name;
        ++judged_in_bodies;
      }
    }
  }
  EXPECT_GT(judged_in_bodies, 60u);
}

// JSON writes a line break as "\n" or as "\u000a" (some writers escape
// every control character so, and '/' as "\/"): the readers of a key's
// lines in a string read them alike, however the body's writer spelled
// them.
TEST(ReferenceJudge, HowAJsonWriterSpellsACaseLeavesItsVerdictAsItIs) {
  const auto& cases = generated_cases();
  std::size_t judged_in_bodies = 0;
  for (const qx::testing::GeneratedCase& c : cases) {
    if (!in_json_string(c)) continue;
    const bool marked =
        !private_keys_in("{\"details\":" + qx::testing::json_quoted(c.text) + "}").spans.empty();
    for (const bool capitals : {false, true}) {
      const std::string body =
          "{\"details\":" + qx::testing::json_quoted_as_points(c.text, capitals) + "}";
      EXPECT_EQ(!private_keys_in(body).spans.empty(), marked)
          << c.name << (capitals ? " as \\u000A and \\/" : " as \\u000a");
      EXPECT_EQ(!reference_private_keys_in(body).spans.empty(), marked)
          << c.name << " by the reference" << (capitals ? " as \\u000A and \\/" : " as \\u000a");
    }
    ++judged_in_bodies;
  }
  EXPECT_GT(judged_in_bodies, 200u);
}

// A control character at a line's edge of a case (before its break, after
// it, or standing for it: a form feed between pages, a terminal's escape,
// a tab that joins what a writer put on one line), and the case as a JSON
// string, whose writer spells most of them "\u00XX" and five of them with
// a letter ("\b", "\f", "\t", "\r", "\n"): both judges read the text
// alike, and its string in a body as the text. The characters take turns
// over the cases, so that each meets keys of every row.
TEST(ReferenceJudge, AControlCharacterAtALinesEdgeReadsAlikeInATextAndItsString) {
  std::vector<std::pair<std::string, std::string>> edges;
  for (int c = 1; c <= 0x7f; c = c == 0x1f ? 0x7f : c + 1) {
    if (c == '\n') continue;
    const std::string control(1, static_cast<char>(c));
    const std::string code = std::to_string(c);
    edges.emplace_back("before its break, " + code, control + "\n");
    edges.emplace_back("after its break, " + code, "\n" + control);
    edges.emplace_back("for its break, " + code, control);
  }
  const auto replaced = [](std::string_view text, std::string_view with) {
    std::string out;
    for (const char c : text) {
      if (c == '\n') {
        out += with;
      } else {
        out += c;
      }
    }
    return out;
  };
  const auto& cases = generated_cases();
  std::size_t turn = 0;
  std::size_t judged_in_bodies = 0;
  for (const qx::testing::GeneratedCase& c : cases) {
    if (!in_json_string(c) || c.text.find('\n') == std::string::npos) continue;
    for (int k = 0; k < 2; ++k) {
      const auto& [edge, with] = edges[turn++ % edges.size()];
      const std::string text = replaced(c.text, with);
      const std::string form = c.name + ", a control character " + edge;
      const Judged both = judged(text, false);
      ASSERT_TRUE(both.agree) << form;
      for (const bool points : {false, true}) {
        judged_in_bodies += body_reads_as_text(
            points ? qx::testing::json_quoted_as_points(text) : qx::testing::json_quoted(text),
            both, form + (points ? ", every control character as \\u00XX" : ""));
      }
    }
  }
  EXPECT_GT(judged_in_bodies, 1000u);
}

// A case with a character past ASCII at a line's edge (a read tool's
// gutter arrow, a box's rule, an accent, an emoji, a zero-width space), as
// a string of a writer that keeps to ASCII and writes each as "\uXXXX", and
// of one that writes HTML's marks so too ("\u0026" for '&'): the body's
// verdict is the text's, by both judges. An escape above 0xFF made the
// entities of a key's bytes beside it read as text, though the text holds
// the character as it is; and entities whose '&' the string escaped were
// too sparse to be undone by the fast judge.
TEST(ReferenceJudge, ACaseInAStringThatKeepsToAsciiReadsAsTheText) {
  // As UTF-8, which the compiler writes them in.
  const std::array<std::string, 6> characters = {"\u2192",     "\u2502 ", "\u00e9",
                                                 "\U0001F511", "\u200b",  "\u3000"};
  std::size_t turn = 0;
  std::size_t judged_in_bodies = 0;
  for (const qx::testing::GeneratedCase& c : generated_cases()) {
    if (!in_json_string(c)) continue;
    const std::string& character = characters[turn % characters.size()];
    const std::size_t place = turn++ / characters.size() % 3;
    std::string text;
    for (const char ch : c.text) {
      if (ch == '\n' && place == 0) text += character;
      text += ch;
      if (ch == '\n' && place == 1) text += character;
    }
    if (place == 2) text = character + text + character;
    const Judged both = judged(text, false);
    ASSERT_TRUE(both.agree) << c.name;
    for (const bool html_safe : {false, true}) {
      judged_in_bodies += body_reads_as_text(
          qx::testing::json_quoted_in_ascii(text, html_safe), both,
          c.name + ", beside " + character + (html_safe ? ", HTML's marks escaped" : ""));
    }
  }
  EXPECT_GT(judged_in_bodies, 1000u);
}

// A base64 stretch that lost a character or two on its first lines reads
// out of step from there: however its string spells its line breaks, no
// reading glues an escape's letters ("u000a") to the run after it, which
// would put the rest back in step by chance.
TEST(ReferenceJudge, ABase64StretchCutShortReadsAlikeHoweverItsBreaksAreSpelled) {
  const auto& cases = generated_cases();
  std::size_t damaged = 0;
  for (const qx::testing::GeneratedCase& c : cases) {
    if (!in_json_string(c) || c.name.find("base64") == std::string::npos) {
      continue;
    }
    const std::size_t first_break = c.text.find('\n');
    for (const std::size_t cut : {40, 83, 130}) {
      for (const std::size_t lost : {1, 2}) {
        const std::size_t at = first_break == std::string::npos ? cut : first_break + cut;
        if (at + lost >= c.text.size()) continue;
        const std::string text = c.text.substr(0, at) + c.text.substr(at + lost);
        const bool marked = !private_keys_in(text).spans.empty();
        const std::string as_points =
            "{\"details\":" + qx::testing::json_quoted_as_points(text) + "}";
        EXPECT_EQ(
            !private_keys_in("{\"details\":" + qx::testing::json_quoted(text) + "}").spans.empty(),
            marked)
            << c.name << ", " << lost << " lost " << cut << " in";
        EXPECT_EQ(!private_keys_in(as_points).spans.empty(), marked)
            << c.name << ", " << lost << " lost " << cut << " in, as \\u000a";
        EXPECT_EQ(!reference_private_keys_in(as_points).spans.empty(), marked)
            << c.name << ", " << lost << " lost " << cut << " in, as \\u000a, by the reference";
        ++damaged;
      }
    }
  }
  EXPECT_GT(damaged, 500u);
}

// Base64 of a key, or of its PEM's text, whose first line is narrower than
// the rest (a value pasted after a name, a line cut short), at every place
// against the walk's blocks of 16: the two judges read the same stretch
// whichever of its lines a place is found in first. Lines joined by a
// blank alone, a first line cut by a character, and the first line with
// a break and a gutter before the rest are read alike too.
TEST(ReferenceJudge, Base64LinesReadAlikeWhereverTheyFallAgainstTheWalksBlocks) {
  const auto& real = qx::testing::real_keys();
  std::size_t tried = 0;
  for (const qx::testing::RealKey& key : real.keys) {
    if (key.der.size() > 400) continue;  // the short ones make the short stretches
    for (const std::string& bytes : {key.der, key.armored}) {
      const std::string chars = base64_standard(bytes);
      for (const std::size_t first : {16, 18, 23, 31, 35, 40, 47}) {
        for (const std::string_view join : {"\n", " ", "\n  12 "}) {
          for (const std::size_t lost : {0, 1}) {
            std::string value = chars.substr(0, first - lost) + std::string(join);
            for (std::size_t at = first; at < chars.size(); at += 64) {
              value += chars.substr(at, 64) + "\n";
            }
            for (std::size_t lead = 0; lead < 16; ++lead) {
              const std::string text = "Before the key." + std::string(lead, ' ') + "\n" + value;
              ++tried;
              EXPECT_TRUE(judges_agree(text))
                  << key.name << ", a first line of " << first - lost << ", " << lead << " in";
            }
          }
        }
      }
    }
  }
  EXPECT_GT(tried, 1000u);
}

// A key's bytes written one code point a byte, whole, cut short or with a
// byte lost (its lengths then place nothing), in every notation the check
// reads, with code of any length after it: the text, the same text as a
// JSON string and the reference give one verdict, and what follows the
// key's string does not change it. A cut key's DER length counted the
// next members of a body as its bytes, and an OpenSSH body its lengths do
// not place was marked as a decoder's segment and not as the escapes'.
TEST(ReferenceJudge, AKeyWrittenACodePointAByteReadsAlikeWhateverFollowsIt) {
  const std::string ed25519 =
      std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) +
      qx::testing::made_up_bytes(32, 91);
  const std::string openssh = qx::testing::openssh_key_bytes(92).substr(0, 240);
  std::size_t tried = 0;
  for (const std::string& key : {ed25519, openssh}) {
    const std::vector<std::string> damaged = {key, key.substr(0, 23), key.substr(0, 60),
                                              key.substr(0, 30) + key.substr(31)};
    for (const std::string& bytes : damaged) {
      for (const qx::testing::PointNotation& notation : qx::testing::point_notations()) {
        const std::string value =
            qx::testing::written_points(notation, qx::testing::points_of(bytes));
        std::optional<bool> first;
        for (const std::size_t tail : {0, 40, 200}) {
          const std::string text =
              "my $key = " + value + ";\nprint $key;\n" + qx::testing::filler_words(tail, 60);
          const bool marked = !private_keys_in(text).spans.empty();
          ++tried;
          const std::string trace = notation.name + ", " + std::to_string(bytes.size()) +
                                    " of the key's bytes, " + std::to_string(tail) + " after";
          EXPECT_TRUE(judges_agree(text)) << trace;
          EXPECT_EQ(!private_keys_in("{\"details\":" + qx::testing::json_quoted(text) +
                                     ",\"at\":\"2027-01-03T19:47:15.1288+00:00\",\"n\":1}")
                         .spans.empty(),
                    marked)
              << trace << ", as a JSON string";
          if (!first) first = marked;
          EXPECT_EQ(marked, *first) << trace;
        }
      }
    }
  }
  EXPECT_GT(tried, 300u);
}

// A key's armor in a string whose escapes stand for its line breaks (as a
// text quotes a tool's JSON), with one character of a body's line made a
// mark that ends a run: the string reads as the same lines with their
// breaks do, by both judges, and percent-encoded as a URL writes it. The
// letter of an escaped break was read as the first of the next line's key
// text, which put the line out of step where nothing else joined it.
TEST(ReferenceJudge, AKeyInAStringReadsAsItsLinesDoWhereALineIsDamaged) {
  const auto& real = qx::testing::real_keys();
  std::size_t tried = 0;
  for (const qx::testing::RealKey& key : real.keys) {
    const std::size_t body = key.armored.find('\n') + 1;
    for (const std::size_t into : {10, 57, 70, 130}) {
      for (const char mark : {'%', '#', '.', '*'}) {
        std::string lines = key.armored;
        if (body + into >= lines.size() || lines[body + into] == '\n') continue;
        lines[body + into] = mark;
        const bool marked = !private_keys_in(lines).spans.empty();
        const std::string quoted = qx::testing::json_quoted(lines);
        for (const std::string& text :
             {quoted, "id_key: " + qx::testing::percent_escaped(quoted, "-")}) {
          ++tried;
          const std::string trace = key.name + ", '" + mark + "' " + std::to_string(into) + " in";
          EXPECT_TRUE(judges_agree(text)) << trace;
          EXPECT_EQ(!private_keys_in(text).spans.empty(), marked) << trace << ": " << text;
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
}

// A base85 value holds '%', '&', '=' and '#' as characters of its own, so
// what reads as an escape may stand inside one, as it may in a damaged
// run of hex digits: a percent or entity escape put into each base85, Z85
// and hex case at three places, and quoted-printable's into base85's,
// leaves both judges with one verdict (the fast judge undid such a stretch only near key text;
// undone, the value cut or joined at the escape is read again).
TEST(ReferenceJudge, AnEscapeInsideAValueReadsAlikeByBothJudges) {
  std::size_t tried = 0;
  for (const qx::testing::GeneratedCase& c : generated_cases()) {
    if (c.name.find("85") == std::string::npos && c.name.find("| hex") == std::string::npos) {
      continue;
    }
    const std::size_t first_break = c.text.find('\n');
    for (const std::size_t into : {12, 45, 90}) {
      const std::size_t at = (first_break == std::string::npos ? 0 : first_break + 1) + into;
      if (at >= c.text.size()) continue;
      // Quoted-printable's "=3D" where '=' is a value's own character.
      const bool base85 = c.name.find("85") != std::string::npos;
      for (const std::string_view escape : {"%A4", "%2b", "&#65;", "=3D"}) {
        if (!base85 && escape == "=3D") continue;
        for (const std::size_t replaced : {0, 1}) {
          const std::string text =
              c.text.substr(0, at) + std::string(escape) + c.text.substr(at + replaced);
          ++tried;
          EXPECT_TRUE(judges_agree(text)) << c.name << ", " << escape << " " << into << " in";
        }
      }
    }
  }
  EXPECT_GT(tried, 300u);
}

// Hex lines each behind an indent, an escape between the blanks and the
// digits (or after the digits, before the blanks and the line break; in a
// body, the quotes' escapes): the escape joins the digits on one side, and
// the run of blanks on the other is what tells the fast judge to undo the
// stretch as the reference does, where the digits' own runs are too short
// (dashed hex, a registry's values, a dump's groups) or the escape is none
// of the stretch's first and last. A run of blanks beside an escape is no
// sign the stretch may be left as it stands.
TEST(ReferenceJudge, AnEscapeBetweenAnIndentAndHexDigitsReadsAlikeByBothJudges) {
  const std::string indent(20, ' ');
  std::size_t tried = 0;
  for (const qx::testing::GeneratedCase& c : generated_cases()) {
    if (!in_json_string(c) || c.name.find("hex") == std::string::npos) continue;
    for (const std::string_view escape : {"&#65;", "%2b", "\"\""}) {
      for (const bool before_digits : {true, false}) {
        std::string file;
        for (std::size_t at = 0; at < c.text.size();) {
          const std::size_t eol = std::min(c.text.find('\n', at), c.text.size());
          const std::string line = c.text.substr(at, eol - at);
          file += before_digits ? indent + std::string(escape) + line
                                : line + std::string(escape) + indent;
          file += "\n";
          at = eol + 1;
        }
        for (const std::string& text :
             {file, "{\"content\":" + qx::testing::json_quoted(file) + "}"}) {
          ++tried;
          EXPECT_TRUE(judges_agree(text))
              << c.name << ", " << escape << (before_digits ? " before" : " after")
              << " the digits";
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
}

// An escape glued to a line of a value a row reads (at the line's start or
// end, for its first blank or after its first mark), alone or with other
// escapes in the prose around the value: undone, it joins the value or
// cuts a line of it otherwise than where it stands, and the fast judge
// undoes it as the reference does, whichever of a stretch's escapes it is
// and whatever notation the value's numbers or letters are written in.
TEST(ReferenceJudge, AnEscapeGluedToAValuesLineReadsAlikeWhereverItStands) {
  struct Place {
    std::string_view name;
    std::string_view after;  // where on the line it is glued: first of these
  };
  const std::array<Place, 4> places{{{"at the line's start", ""},
                                     {"at the line's end", "\n"},
                                     {"for its first blank", " "},
                                     {"after its first mark", "-,:"}}};
  const std::array<std::string_view, 3> escapes{"&#x41;", "%2b", "%A4"};
  std::size_t turn = 0;
  std::size_t tried = 0;
  for (const qx::testing::GeneratedCase& c : generated_cases()) {
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    for (std::size_t at = 0; at < c.text.size();) {
      const std::size_t eol = std::min(c.text.find('\n', at), c.text.size());
      lines.emplace_back(at, eol);
      at = eol + 1;
    }
    if (lines.size() < 3) continue;
    for (int k = 0; k < 2; ++k, ++turn) {
      const std::string_view escape = escapes[turn % escapes.size()];
      const Place& place = places[turn / escapes.size() % places.size()];
      const bool among_others = turn / (escapes.size() * places.size()) % 2 == 1;
      const std::size_t line = (k + 1) * lines.size() / 3;
      const auto [begin, end] = lines[line];
      std::size_t at = begin;
      if (place.after == "\n") {
        at = end;
      } else if (!place.after.empty()) {
        at = c.text.find_first_of(place.after, begin);
        if (at >= end) continue;
        if (place.after != " ") ++at;
      }
      std::string text = c.text;
      text.insert(at, escape);
      if (among_others) {
        // Prose with an escape of its own two lines before and after.
        text.insert(
            lines[std::min(line + 2, lines.size() - 1)].second +
                (at <= lines[std::min(line + 2, lines.size() - 1)].second ? escape.size() : 0),
            " see " + std::string(escape) + " here");
        text.insert(lines[line >= 2 ? line - 2 : 0].first, "note " + std::string(escape) + " ");
      }
      ++tried;
      EXPECT_TRUE(judges_agree(text)) << c.name << ", " << escape << " " << place.name
                                      << (among_others ? ", among others" : "");
    }
  }
  EXPECT_GT(tried, 1000u);
}

// A key written many characters a byte (Python's "\U000000XX", U+
// notation, a list of "0x" constants) runs farther than a key reaches
// from an escape: one glued at a line's start in its middle cuts it, as it
// stands, into two keys cut off, neither marked, and undone only as far as
// a key reaches it holds neither end. It is undone as far as its value
// goes, and marked by both judges.
TEST(ReferenceJudge, AKeyWrittenLongerThanAKeyReachesIsMarkedWithAnEscapeInIt) {
  std::size_t tried = 0;
  for (const qx::testing::GeneratedCase& c : generated_cases()) {
    if (c.text.size() < 16 << 10 || private_keys_in(c.text).spans.empty()) continue;
    for (const std::size_t part : {3, 2}) {
      std::string text = c.text;
      const std::size_t line = text.find('\n', text.size() / part);
      if (line == std::string::npos) continue;
      const std::string_view escape = part == 3 ? "%2b" : "&#x41;";
      text.insert(line + 1, escape);
      ++tried;
      const Judged both = judged(text, false);
      EXPECT_TRUE(both.agree) << c.name << ", " << escape;
      EXPECT_TRUE(both.fast_marked && both.marked) << c.name << ", " << escape;
    }
  }
  EXPECT_GT(tried, 10u);
}

// A stretch undone around a key's escapes is undone 64 bytes a block while
// its escapes are a string's short ones: a key in a JSON string, with
// quotes, backslashes, and bytes that open other escapes or none ('%', '&',
// '=', '+') around it and between its lines, is marked where the
// reference, which undoes each escape on its own, marks it, at every
// phase of the blocks against the stretch.
TEST(ReferenceJudge, AKeyInAStringReadsAlikeWhereverItsEscapesFallAgainstTheBlocks) {
  const std::string key = qx::testing::rsa_private_key(94);
  std::string spliced;  // the key with code's bytes on each line's end
  for (std::size_t at = 0, line = 0; at < key.size(); ++line) {
    const std::size_t eol = key.find('\n', at);
    spliced += key.substr(at, eol - at);
    if (line % 4 == 1) spliced += std::array<const char*, 3>{"\t", "\\", "\r"}[line / 4 % 3];
    spliced += '\n';
    at = eol + 1;
  }
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"its lines", key},
      {"code's bytes on its lines' ends", spliced},
      {"percent escaped", qx::testing::percent_escaped(key, "-")},
  };
  const std::string code = "if (a == b && c + d > 0) f(\"%s\\n\", \"C:\\\\x\", 100% & e=f);\n";
  std::size_t tried = 0;
  for (const auto& [how, form] : forms) {
    for (std::size_t lead = 0; lead < 64; lead += 3) {
      const std::string text = code.substr(0, lead % code.size()) + code + form + code;
      const std::string body = "{\"content\":" + qx::testing::json_quoted(text) + "}";
      const TextJudgement fast = private_keys_in(body);
      EXPECT_FALSE(fast.empty()) << how << ", " << lead << " bytes in";
      EXPECT_TRUE(texts_agree(body, fast, reference_private_keys_in(body)))
          << how << ", " << lead << " bytes in";
      ++tried;
    }
  }
  EXPECT_EQ(tried, forms.size() * 22);
}

// A string's escape of a control character ("\u0000") beside a key's
// armor, in a text whose escapes are undone once or twice: its letters are
// no key text, and what it stands for leaves the rest of the text a text
// whose escapes are undone as any other's. The text, the same text as a
// JSON string and the reference give one verdict.
TEST(ReferenceJudge, AControlCharactersEscapeBesideAKeyLeavesItsVerdictAsItIs) {
  const auto lines_of = [](const std::string& key, std::size_t from, std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < key.size();) {
      const std::size_t eol = key.find('\n', at);
      lines.push_back(key.substr(at, eol - at));
      at = eol == std::string::npos ? key.size() : eol + 1;
    }
    std::string out;
    for (std::size_t k = from; k < std::min(lines.size(), from + count); ++k)
      out += lines[k] + "\n";
    return out;
  };
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{
           {"an RSA key", qx::testing::rsa_private_key(91)},
           {"a PGP key block", qx::testing::pgp_private_key_block(92)},
           {"an OpenSSH key", qx::testing::openssh_private_key(93)}}) {
    const std::size_t lines = static_cast<std::size_t>(std::count(key.begin(), key.end(), '\n'));
    keys.emplace_back(name, key);
    keys.emplace_back(name + ", its first lines", lines_of(key, 0, 4));
    keys.emplace_back(name + ", its last lines", lines_of(key, lines - 4, 4));
  }
  std::size_t judged_forms = 0;
  for (const auto& [name, key] : keys) {
    for (const std::string_view control : {"\\u0000", "\\u0001", "\\u001b"}) {
      for (const bool before : {true, false}) {
        for (const int times : {1, 2}) {
          std::string text = key.substr(0, key.size() - 1);  // without its last line break
          for (int t = 0; t < times; ++t) text = qx::testing::percent_escaped(text);
          text = before ? std::string(control) + text : text + std::string(control);
          const std::string form = name + ", " + std::string(control) +
                                   (before ? " before" : " after") + ", percent escaped " +
                                   std::to_string(times) + " times";
          const bool marked = !private_keys_in(text).spans.empty();
          EXPECT_TRUE(marked) << form;
          EXPECT_EQ(!private_keys_in("{\"details\":" + qx::testing::json_quoted(text) + "}")
                         .spans.empty(),
                    marked)
              << form << " in a body";
          EXPECT_EQ(!reference_private_keys_in(text).spans.empty(), marked)
              << form << " by the reference";
          ++judged_forms;
        }
      }
    }
  }
  EXPECT_EQ(judged_forms, keys.size() * 12);
}

// A key's bytes written as escapes after a label ("key: \x30\x2e..."), bare
// or in a string of its own, in each spelling of the escapes: the text,
// the same text as a JSON string and the reference give one verdict, the
// key's where the escapes stand bare. In a body the text stands between
// the body's quotes, and a string's bytes were read from its quote, the
// label with them, so that the key's bytes began past the segment's first
// byte; the fast judge took that reading for the string's view, which
// begins at the escapes, and let the view go.
TEST(ReferenceJudge, AKeysByteEscapesAfterALabelReadAlikeOnEveryRoad) {
  std::vector<std::pair<std::string, std::string>> keys = {
      {"a made-up Ed25519 key",
       std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) +
           qx::testing::made_up_bytes(32, 95)},
      {"an OpenSSH key's bytes", qx::testing::openssh_key_bytes(96)},
  };
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (!key.der.empty() && key.der.size() <= 1300) keys.emplace_back(key.name, key.der);
  }
  const auto spelt = [](std::string_view bytes, const char* format) {
    std::string out;
    for (const char c : bytes) {
      char unit[8];
      std::snprintf(unit, sizeof unit, format, static_cast<unsigned char>(c));
      out += unit;
    }
    return out;
  };
  std::size_t tried = 0;
  for (const auto& [name, bytes] : keys) {
    for (const char* format : {"\\x%02x", "\\x%02X", "\\%03o", "\\%o"}) {
      const std::string escapes = spelt(bytes, format);
      for (const std::string_view label : {"", "key: ", "key:", "KEY=", "the key was "}) {
        const std::string line = std::string(label) + escapes;
        for (const auto& [how, text] : std::vector<std::pair<std::string, std::string>>{
                 {"bare", line + "\n"},
                 {"in double quotes", "k = \"" + line + "\";\n"},
                 {"in single quotes", "k = '" + line + "'\n"}}) {
          const std::string form =
              name + ", " + format + " after '" + std::string(label) + "', " + how;
          ++tried;
          EXPECT_TRUE(judges_agree(text)) << form;
          const bool marked = !private_keys_in(text).spans.empty();
          // A string's plain characters before its escapes are its first
          // bytes (Python's b'0\x82...'), but a label's blank, ':' or '='
          // tells them a label, and the string is read from its escapes
          // too, as its view reads it: a key wherever it stands.
          if (how == "bare" || !label.empty()) EXPECT_TRUE(marked) << form;
          for (const bool points : {false, true}) {
            const std::string body = "{\"at\":\"2027-01-03T19:47:15.1288+00:00\",\"details\":" +
                                     (points ? qx::testing::json_quoted_as_points(text)
                                             : qx::testing::json_quoted(text)) +
                                     ",\"n\":1}";
            EXPECT_EQ(!private_keys_in(body).spans.empty(), marked)
                << form << (points ? ", in a body as \\u000a" : ", in a body");
            EXPECT_EQ(!reference_private_keys_in(body).spans.empty(), marked)
                << form << ", in a body, by the reference";
          }
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
}

// A made-up Ed25519 key's DER: its header and 32 private bytes.
std::string ed25519_der(std::string_view private_bytes) {
  return std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) +
         std::string(private_bytes);
}
// `bytes` as C's "\x.." escapes, but those whose place `plain` holds,
// written as themselves.
std::string byte_escapes(std::string_view bytes, const std::function<bool(std::size_t)>& plain) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "\\x%02x", static_cast<unsigned char>(bytes[i]));
    out += plain(i) ? std::string(1, bytes[i]) : std::string(unit);
  }
  return out;
}

// A key's byte escapes with a run of its bytes plain among them, shorter
// or longer than a bare text's escapes may leave between them, or holding
// a blank: the text and the same text as a JSON member's string give one
// verdict. In a body the string's view stands between the body's quotes,
// and its escapes were read from the quote on as a code literal's, whose
// plain characters may run four times as far: the body was marked where
// the text alone held no key.
TEST(ReferenceJudge, ByteEscapesWithPlainBytesAmongThemReadAlikeInATextAndItsString) {
  std::size_t tried = 0;
  for (const std::size_t run : {8u, 30u, 63u, 64u, 65u, 72u, 120u}) {
    for (const bool blank : {false, true}) {
      std::string plain;
      for (std::size_t i = 0; i < run; ++i) plain += "0123456789ABCDEF"[(i * 7 + run) % 16];
      if (blank) plain[run / 2] = ' ';
      // The key's 48 bytes end within the run or past it; what follows
      // them is text after the key.
      const std::string bytes =
          ed25519_der(qx::testing::made_up_bytes(7, static_cast<std::uint32_t>(run)) + plain +
                      qx::testing::made_up_bytes(40, 99));
      const std::string escapes =
          byte_escapes(bytes, [&](std::size_t i) { return i >= 23 && i < 23 + run; });
      for (const std::string_view label : {"", "key: "}) {
        const std::string form = std::to_string(run) + " plain bytes" +
                                 (blank ? " with a blank" : "") + " after '" + std::string(label) +
                                 "'";
        ++tried;
        const bool marked = text_and_strings_read_alike(std::string(label) + escapes + "\n", form);
        // A bare text's plain run of 64 bytes or fewer holds the rest of
        // the key.
        if (!blank && run <= 64) EXPECT_TRUE(marked) << form;
      }
    }
  }
  EXPECT_GT(tried, 20u);
}

// A key's byte escapes whose first bytes are written plain, as Python
// writes 0x30 as "0": read from them, bare, as a literal's and as a JSON
// member's value in code, and the same in a body's string. Bare, the bytes
// were read from the first escape alone; a member's value in code was so
// read once a member's string was read as its text standing bare.
TEST(ReferenceJudge, AKeysByteEscapesAfterItsPlainFirstBytesReadAlikeOnEveryRoad) {
  std::vector<std::string> keys = {ed25519_der(qx::testing::made_up_bytes(32, 17))};
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (!key.der.empty() && key.der.size() <= 1300) keys.push_back(key.der);
  }
  std::size_t tried = 0;
  for (const std::string& der : keys) {
    for (const std::size_t plain : {1u, 2u}) {
      // Only printable bytes are written as themselves.
      const bool printable = std::all_of(der.begin(), der.begin() + plain, [](char c) {
        return c > ' ' && c < 0x7f && c != '\\' && c != '"' && c != ':' && c != '=';
      });
      if (!printable) continue;
      const std::string line = byte_escapes(der, [&](std::size_t i) { return i < plain; });
      for (const auto& [how, text] : std::vector<std::pair<std::string, std::string>>{
               {"bare", line + "\n"},
               {"a member's value in code", "const keys = {\"der\": \"" + line + "\"};\n"},
               {"in double quotes", "k = \"" + line + "\";\n"}}) {
        const std::string form =
            std::to_string(der.size()) + " bytes, " + std::to_string(plain) + " plain, " + how;
        ++tried;
        EXPECT_TRUE(text_and_strings_read_alike(text, form)) << form;
      }
    }
  }
  EXPECT_GT(tried, 5u);
}

// A key's byte escapes with its bytes below a blank written as they are,
// as a writer that escapes only what is no control character and no ASCII
// does, each control in turn (a tab and a line break end a bare string,
// and are escaped): bare and in quotes, the text is marked, and its JSON
// string, which writes a backspace and a form feed by their letters and
// the others as "\u00XX", reads as the text. A bare string ended at its
// first such byte, where the body's layer of every escape undone, which
// leaves "\b" and "\f" as they stand, read on through them: the body was
// marked and the text was not.
TEST(ReferenceJudge, AKeysByteEscapesWithItsControlBytesWrittenAsTheyAreAreFoundOnEveryRoad) {
  std::vector<std::string> keys = {ed25519_der(qx::testing::made_up_bytes(32, 23))};
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (!key.der.empty() && key.der.size() <= 1300) keys.push_back(key.der);
  }
  std::vector<char> controls;
  for (int c = 1; c <= 0x7f; c = c == 0x1f ? 0x7f : c + 1) {
    if (c != '\t' && c != '\n' && c != '\r') controls.push_back(static_cast<char>(c));
  }
  std::size_t tried = 0;
  std::size_t turn = 0;
  for (const std::string& key : keys) {
    for (std::size_t k = 0; k < controls.size(); ++k) {
      const char control = controls[(k + turn) % controls.size()];
      // The key's own controls as they are, and the control in turn after
      // its version, where an Ed25519 key has none but its zero byte.
      std::string der = key;
      if (k % 2 == 1) der.insert(der.size() / 2, 1, control);
      const auto raw = [&](std::size_t i) {
        const auto b = static_cast<unsigned char>(der[i]);
        return (b >= 1 && b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7f;
      };
      if (std::none_of(der.begin(), der.end(), [&](char c) { return c == control; })) continue;
      const std::string line = byte_escapes(der, raw);
      for (const auto& [how, text] : std::vector<std::pair<std::string, std::string>>{
               {"bare", line + "\n"}, {"in double quotes", "k = \"" + line + "\";\n"}}) {
        const std::string form = std::to_string(der.size()) + " bytes, control " +
                                 std::to_string(static_cast<int>(control)) + ", " + how;
        ++tried;
        EXPECT_TRUE(text_and_strings_read_alike(text, form)) << form;
      }
    }
    turn += 5;
  }
  EXPECT_GT(tried, 60u);
}

// The real keys in armor with four lines of body or more: each with its
// body's lines and its BEGIN and END lines.
struct ArmoredKey {
  qx::testing::RealKey key;
  std::vector<std::string> lines;
  std::string begin_line;
  std::string end_line;
};
std::vector<ArmoredKey> armored_keys_of_four_lines() {
  std::vector<ArmoredKey> out;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (!key.armored.starts_with("-----BEGIN")) continue;
    auto lines = qx::testing::armor_body_lines(key.armored);
    if (lines.size() < 4) continue;
    out.push_back({key, std::move(lines), key.armored.substr(0, key.armored.find('\n')),
                   key.armored.substr(key.armored.rfind("-----END"))});
  }
  return out;
}

// A key cut off after its BEGIN line, and a key's tail before its END,
// with prose lines between its runs of key text, as much as the share of
// key text in what lies between its marks allows and a little more: the
// text and its JSON string, its line breaks written "\n" and "\u000a",
// give one verdict. The marks' measures counted a line break's escape as
// the two or six characters the string spells it in, so that a key cut
// off that a text's measures kept was sent whole in a body.
TEST(ReferenceJudge, AnArmorsShareOfKeyTextIsMeasuredAsItsStringHoldsIt) {
  std::size_t tried = 0;
  std::array<std::size_t, 2> verdicts{};  // unmarked, marked
  for (const auto& [key, lines, begin_line, end_line] : armored_keys_of_four_lines()) {
    for (const std::size_t width : {9u, 21u, 40u}) {
      for (std::size_t filler = 150; filler <= 330; filler += 12) {
        // Words no run of key text is made of, broken into lines.
        std::string prose;
        std::string line;
        for (std::size_t i = 0; prose.size() + line.size() < filler; ++i) {
          line += std::array{"see ", "it at ", "no. "}[i % 3];
          if (line.size() >= width) {
            prose += line + "\n";
            line.clear();
          }
        }
        if (!line.empty()) prose += line + "\n";
        // Less than a key's least text on one side of the prose, so that
        // the runs on both sides make a key only where they are near.
        for (const auto& [how, text] : std::vector<std::pair<std::string, std::string>>{
                 {"cut off",
                  begin_line + "\n" + lines[0].substr(0, 40) + "\n" + prose + lines[1] + "\n"},
                 {"a tail",
                  lines[lines.size() - 2] + "\n" + prose + lines.back() + "\n" + end_line}}) {
          const std::string form = key.name + ", " + how + ", " + std::to_string(prose.size()) +
                                   " characters of prose in lines of " + std::to_string(width);
          ++verdicts[text_and_strings_read_alike(text, form)];
          ++tried;
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
  // The table reaches past the share on both sides of it.
  EXPECT_GT(verdicts[0], 5u);
  EXPECT_GT(verdicts[1], 5u);
}

// The same, with backslashes in what lies between the runs (a C string's
// byte escapes, a pattern's "\d" and "\(", escaped quotes, a path's
// doubled backslashes): a JSON string writes each backslash twice, and the
// measures counted the doubled ones as two characters, or the string's
// "\\u0000" as the escape's backslash and key text, so that a key cut off
// that the text's measures let go was marked in a body.
TEST(ReferenceJudge, ARunOfBackslashesBetweenAKeysRunsMeasuresAsTheOneItsStringHolds) {
  std::size_t tried = 0;
  std::array<std::size_t, 2> verdicts{};  // unmarked, marked
  const std::vector<std::pair<std::string, std::vector<std::string>>> fillers = {
      {"byte escapes", {"\\x30", "\\x2e", "\\x02", "\\x01", "\\2", " "}},
      {"a pattern's escapes", {"\\d+", "\\s*", "\\(", "\\w", "\\.", " "}},
      {"quoted words", {"say ", "\\\"it\\\" ", "no. "}},
      {"backslashes", {"C:\\\\dir", "\\\\", "x "}},
      {"a string's escapes", {"\\u0000", "b000b", "\\n", "\\t "}},
  };
  for (const auto& [key, lines, begin_line, end_line] : armored_keys_of_four_lines()) {
    for (const auto& [kind, words] : fillers) {
      for (std::size_t filler = 150; filler <= 330; filler += 30) {
        std::string between;
        for (std::size_t i = 0; between.size() < filler; ++i) between += words[i % words.size()];
        for (const auto& [how, text] : std::vector<std::pair<std::string, std::string>>{
                 {"cut off", begin_line + lines[0] + ":" + between + lines[1].substr(0, 16)},
                 {"a tail", lines[lines.size() - 2].substr(48) + between + ":" + lines.back() +
                                "\n" + end_line}}) {
          ++verdicts[text_and_strings_read_alike(
              text, key.name + ", " + how + ", " + std::to_string(between.size()) + " of " + kind)];
          ++tried;
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
  EXPECT_GT(verdicts[0], 5u);
  EXPECT_GT(verdicts[1], 5u);
}

// Ascii85 as PostScript writes an image's stream: lines of one width of
// characters drawn at random, whose '%', '=', '&' and '\' read here and
// there as some reading's escape. Each reading undone was the stream again
// a few bytes apart, judged whole at each level, until a stream of 128 KB
// spent the budget and was refused as not judged: a stream of lines of one
// width is one value, its signs its own where any begins no escape. A
// key's stream is found raw, beside a random one, and quoted-printable
// (every '=' an escape, its long lines broken), where its signs are undone
// with the rest.
TEST(ReferenceJudge, AnAscii85StreamIsOneValueWhoseSignsAreItsOwn) {
  const auto ascii85 = [](std::string_view bytes, std::size_t width) {
    return qx::testing::python_output(
        "import sys,base64;sys.stdout.write(base64.a85encode(sys.stdin.buffer.read(),"
        "adobe=True,wrapcol=" +
            std::to_string(width) + ").decode())",
        bytes);
  };
  const auto crlf = [](std::string text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  const auto postscript = [](const std::string& stream) {
    return "%!PS-Adobe-3.0\n/DeviceRGB setcolorspace\ncurrentfile /ASCII85Decode filter\n" +
           stream + "\nshowpage\n";
  };
  for (const std::size_t width : {64u, 72u, 75u, 80u}) {
    // CRLF at one width.
    for (const bool returns : {false, width == 72}) {
      const std::string stream =
          ascii85(qx::testing::made_up_bytes(112 << 10, 97001 + width), width);
      const std::string text = postscript(returns ? crlf(stream) : stream);
      SCOPED_TRACE(::testing::Message()
                   << "a random stream, lines of " << width << (returns ? ", CRLF" : ""));
      const Judged both = judged(text);
      EXPECT_TRUE(both.agree);
      EXPECT_FALSE(both.refused);
      EXPECT_FALSE(both.marked);
      EXPECT_FALSE(both.fast_marked);
    }
  }
  std::size_t tried = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    for (const std::size_t width : {64u, 76u}) {
      const std::string stream = ascii85(key.armored, width);
      const std::string random = ascii85(qx::testing::made_up_bytes(6 << 10, 97021 + width), width);
      const struct {
        const char* name;
        std::string text;
      } forms[] = {
          {"alone", postscript(stream)},
          {"quoted-printable", qx::testing::quoted_printable(postscript(stream))},
          {"between random streams", postscript(random) + postscript(stream) + postscript(random)},
          {"between random streams, quoted-printable",
           qx::testing::quoted_printable(postscript(random) + postscript(stream) +
                                         postscript(random))},
      };
      for (const auto& form : forms) {
        SCOPED_TRACE(::testing::Message()
                     << key.name << ", lines of " << width << ", " << form.name);
        const Judged both = judged(form.text);
        EXPECT_TRUE(both.agree);
        EXPECT_TRUE(both.refused);
        EXPECT_TRUE(both.marked);
        ++tried;
      }
    }
  }
  EXPECT_GT(tried, 30u);
}

// An ascii85 stream whose every '=' is quoted-printable's "=3D" and whose
// lines were never broken again (wider, escaped, than the reading's 76):
// each reading of its stretch (form's and CSS's besides, its '+' and
// backslashes the value's own) undid it to the same bytes, each judged as
// a layer of its own, and 300 KB of it spent the budget and was refused.
TEST(ReferenceJudge, ReadingsThatUndoAStretchToTheSameBytesAreJudgedOnce) {
  const auto escaped_stream = [](std::string_view bytes) {
    std::string stream = qx::testing::python_output(
        "import sys,base64;sys.stdout.write(base64.a85encode(sys.stdin.buffer.read(),"
        "adobe=True,wrapcol=75).decode())",
        bytes);
    std::string out;
    for (const char c : stream) out += c == '=' ? std::string("=3D") : std::string(1, c);
    return "%!PS-Adobe-3.0\ncurrentfile /ASCII85Decode filter\n" + out + "\nshowpage\n";
  };
  const std::string random = escaped_stream(qx::testing::made_up_bytes(300 << 10, 97031));
  const auto refused = secret_content_of(random, false);
  EXPECT_FALSE(refused.has_value()) << (refused ? refused->what : "");
  const TextJudgement marked = private_keys_in(random);
  EXPECT_TRUE(marked.spans.empty());
  EXPECT_TRUE(marked.not_judged.empty());
  const qx::testing::RealKey& key = qx::testing::real_keys().keys.front();
  const std::string around = escaped_stream(qx::testing::made_up_bytes(100 << 10, 97032));
  const Judged both = judged(around + escaped_stream(key.armored) + around);
  EXPECT_TRUE(both.agree) << key.name;
  EXPECT_TRUE(both.refused) << key.name;
  EXPECT_TRUE(both.marked) << key.name;
}

// A key's base64 with one of its characters written as quoted-printable
// writes an '=' ("=50" for 'P'), which no encoder writes for a letter, a
// digit, '+' or '/', and what stands beside it: nothing, a sign that
// begins no escape ("100%", "%zz", a last "=3"), or a real escape of some
// reading. The verdict is the same beside each, by both judges: the "=50"
// was read as quoted-printable's wherever a stretch was undone around it,
// so that a real escape beside it, or to the reference a '%' alone, made
// the run one key's start and marked it.
TEST(ReferenceJudge, AnEqualsSignBeforeHexInKeyTextReadsAlikeWhateverStandsBesideIt) {
  const std::vector<std::string> neighbours = {"",     "100% ",   "%zz ",  " =3",   "%41 ",
                                               "=3D ", "=C3=A9 ", "\\\" ", "&amp; "};
  std::size_t tried = 0;
  std::size_t differ = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (key.der.empty()) continue;
    const std::string chars = base64_standard(key.der).substr(0, 60);
    for (std::size_t at = 28; at < 48; at += 3) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", static_cast<unsigned char>(chars[at]));
      const std::string value = chars.substr(0, at) + hex + chars.substr(at + 1);
      std::optional<bool> first;
      for (const std::string& beside : neighbours) {
        const std::string text =
            beside.starts_with(' ') ? value + beside + "\n" : beside + value + "\n";
        const std::string form =
            key.name + ", '" + hex + "' at " + std::to_string(at) + ", beside '" + beside + "'";
        const Judged both = judged(text);
        ASSERT_TRUE(both.agree) << form;
        if (!first) first = both.marked;
        differ += both.marked != *first;
        EXPECT_EQ(both.marked, *first) << form;
        ++tried;
      }
    }
  }
  EXPECT_GT(tried, 100u);
  EXPECT_EQ(differ, 0u);
}

// A key's base64 in lines of a width no multiple of four, each line ended
// by a mark of a gutter (`cat -A`'s "$", a list's ',', a quote) written as
// quoted-printable's "=XX", as an encoder that escapes every mark writes
// it: read as the mark is, by both judges and as a JSON string. The '='
// after the line's last character read, as it stood, as the value's
// padding, which ended the value at its first line, and the escape was
// undone only where a stretch was for another escape beside it (a body's
// "\u000a"), so that the same text went up alone and was marked in a body;
// and the value's short last line, with the mark after it (and a line
// break or a string's quote), was left out of it as a word that prose goes
// on after.
TEST(ReferenceJudge, AGuttersMarkEscapedAfterAValuesLineReadsAsTheMarkDoes) {
  std::string marks = " \t";
  for (char c = '!'; c <= '~'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
      marks += c;
  }
  const std::size_t widths[] = {57, 62, 70, 78};
  std::size_t tried = 0;
  std::size_t k = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    std::vector<std::string> values = {base64_standard(key.armored)};
    if (!key.der.empty()) values.push_back(base64_standard(key.der));
    // Each mark with every third key, a key's values and widths in turn.
    for (std::size_t m = k++ % 3; m < marks.size(); m += 3) {
      const char mark = marks[m];
      char escape[4];
      std::snprintf(escape, sizeof escape, "=%02X", static_cast<unsigned char>(mark));
      const std::string& value = values[(m / 3) % values.size()];
      const std::size_t width = widths[(m / 3 + k) % std::size(widths)];
      std::string raw;
      std::string escaped;
      for (std::size_t at = 0; at < value.size(); at += width) {
        raw += value.substr(at, width) + mark + "\n";
        escaped += value.substr(at, width) + escape + "\n";
      }
      // Or the text ends at the last line's mark (a JSON string's quote
      // after it, where the text is one).
      const bool cut = m % 2 == 1;
      if (cut) {
        raw.pop_back();
        escaped.pop_back();
      }
      const std::string form = key.name +
                               ((m / 3) % values.size() == 0 ? ", its text" : ", its DER") +
                               " in lines of " + std::to_string(width) + " ended by '" + escape +
                               "'" + (cut ? ", the text ending there" : "");
      const Judged as_written = judged(raw);
      const Judged as_escaped = judged(escaped);
      EXPECT_TRUE(as_escaped.agree) << form;
      EXPECT_EQ(as_escaped.refused, as_written.refused) << form;
      EXPECT_EQ(as_escaped.marked, as_written.marked) << form;
      EXPECT_TRUE(as_escaped.refused) << form;
      EXPECT_TRUE(as_escaped.marked) << form;
      text_and_strings_read_alike(escaped, form);
      ++tried;
    }
  }
  EXPECT_GT(tried, 100u);
}

// Base64 of a key's first bytes in lines narrower than a run, in a layer
// that reads as binary (a NUL among its bytes), at each offset against the
// walk's blocks: both judges read it alike. Narrow lines are looked for
// in a text's layer alone; the fast judge's walk, which hands on a run
// that fills two blocks of 16, read them in a binary one too where the
// blocks happened to fall so.
TEST(ReferenceJudge, NarrowBase64LinesInBinaryBytesReadAlikeWhereverTheBlocksFall) {
  std::size_t tried = 0;
  std::size_t marked = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (key.der.empty()) continue;
    const std::string chars = base64_standard(key.der).substr(0, 96);
    for (const std::size_t width : {32u, 40u, 47u, 48u, 64u}) {
      for (const std::string_view line_break : {"\n", "\\n"}) {
        for (std::size_t offset = 0; offset < 32; offset += 5) {
          std::string text = std::string(offset, '.') + "\x01\xd3 ";
          for (std::size_t at = 0; at < chars.size(); at += width) {
            text += chars.substr(at, width);
            text += line_break;
          }
          text += std::string(1, '\0') + "tail";
          const std::string form = key.name + ", lines of " + std::to_string(width) + " at " +
                                   std::to_string(offset) + (line_break.size() > 1 ? ", \\n" : "");
          const Judged both = judged(text);
          EXPECT_TRUE(both.agree) << form;
          marked += both.marked;
          ++tried;
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
  // The lines of a run's width are read.
  EXPECT_GT(marked, 0u);
}

// A key's byte escapes in a string after a label written in escapes of
// its own ("\x6b\x65\x79: ", "\/\x ", octal), or after escapes that read
// as no word in a string that holds a string's escape ("\3\/ "), before a
// blank, ':' or '=': the key is found, by both judges, in the text and in
// its JSON string. The literal was read from its quote as one string, the
// key's bytes after the label's, while the reference, reading the string's
// view where a string's escape stood in it, read on from the blank alone.
// So with plain words after escapes that read as no word, a blank among
// them and the last glued to the key's escapes ("\3\/,ND PRIVATE
// KEY--\x30..."): the reference's view, whose bare literals a blank ends,
// read the key from its first escape, and the fast judge let the view go
// as the stretch undone already, which holds the key's bytes themselves.
TEST(ReferenceJudge, AKeysByteEscapesAfterALabelWrittenInEscapesAreFound) {
  // Whole keys, and their first bytes alone, read alike whether or not a
  // text takes them for a key cut off.
  std::vector<std::pair<std::string, bool>> keys = {
      {ed25519_der(qx::testing::made_up_bytes(32, 29)), true}};
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (!key.der.empty() && key.der.size() <= 1300) keys.emplace_back(key.der, true);
    if (key.der.size() > 64) keys.emplace_back(key.der.substr(0, 64), false);
  }
  const std::vector<std::string> labels = {"\\x6b\\x65\\x79", "\\x\\/",      "\\153\\145\\171",
                                           "\\u006b\\x65y",   "k\\x65\\x79", "\\3\\/",
                                           "\\x01\\\""};
  const std::vector<std::string> ends = {" ", ": ", "=", ":"};
  const std::vector<std::string> plain_words = {",ND PRIVATE KEY--", " key->", " the key#"};
  constexpr std::size_t kWords = 5;  // the labels that read as a word
  std::size_t tried = 0;
  std::size_t turn = 0;
  for (const auto& [der, whole] : keys) {
    const std::string escapes = byte_escapes(der, [](std::size_t) { return false; });
    for (std::size_t l = 0; l < labels.size(); ++l) {
      const std::string& label = labels[l];
      // Escapes that read as no word end where a bare string does, at a
      // blank alone.
      const std::string& end = l >= kWords ? ends[0] : ends[turn++ % ends.size()];
      std::vector<std::pair<std::string, std::string>> texts = {
          {"in a call", "load(\"" + label + end + escapes + "\")\n"},
          {"unclosed", "\"" + label + end + escapes + "\n"}};
      // Or, after escapes that read as no word, plain words a blank splits,
      // the last of them glued to the escapes.
      const std::string& words = plain_words[turn % plain_words.size()];
      if (l >= kWords) {
        texts.emplace_back("with '" + words + "' in its place, in a call",
                           "load(\"" + label + words + escapes + "\")\n");
      }
      for (const auto& [how, text] : texts) {
        const std::string form =
            std::to_string(der.size()) + " bytes after '" + label + end + "', " + how;
        ++tried;
        const bool marked = text_and_strings_read_alike(text, form);
        if (whole) EXPECT_TRUE(marked) << form;
      }
    }
  }
  EXPECT_GT(tried, 30u);
}

// A key's byte escapes on a line after one that opens a quote, however the
// lines end, or after a quoted word on their own line: the string a quote
// opens ends at its line's end or its closing quote, before the escapes,
// and the escapes are read from the first of them. A lone '\r' ended no
// line to the quote's search, and the string read from the quote on the
// line before ended there, its reading taken for the first escape's: the
// key was read from its second byte and missed.
TEST(ReferenceJudge, AKeysByteEscapesAfterAQuoteThatEndsBeforeThemAreFound) {
  const std::vector<std::string> keys = {ed25519_der(qx::testing::made_up_bytes(32, 23)),
                                         qx::testing::pkcs8_private_key_der()};
  std::size_t tried = 0;
  for (const std::string& der : keys) {
    const std::string escapes = byte_escapes(der, [](std::size_t) { return false; });
    for (const std::string_view eol : {"\r", "\n", "\r\n"}) {
      for (const std::string& before : {"title = \"notes on the key" + std::string(eol),
                                        std::string("said \"here\" then key: "),
                                        "{\"a\": [\"x\"," + std::string(eol) + "key: "}) {
        const std::string text = before + escapes + std::string(eol);
        const std::string form = std::to_string(der.size()) + " bytes after " + before;
        ++tried;
        EXPECT_TRUE(text_and_strings_read_alike(text, form)) << form;
      }
    }
  }
  EXPECT_EQ(tried, 18u);
}

// A key's byte escapes, one of its bytes a backslash written as a string
// writes one ("\\x20" for the bytes '\', 'x', '2', '0'), and its last
// bytes plain and glued to a text of percent escapes ("IN%20PRIVATE"):
// undone whole, the text's "\\x20" becomes an escape of its own, while the
// same text in a JSON string, its string's escapes undone, keeps it and
// has its percent escapes undone (whose blank ends the plain run the key's
// tail stands in). The text is read so too, every backslash as it stands:
// the body was marked and the text sent.
TEST(ReferenceJudge, APercentEscapeBesideAStringsEscapedBackslashReadsAlikeInATextAndItsString) {
  for (const std::size_t at : {0u, 9u, 20u}) {
    for (const std::size_t tail : {1u, 2u, 4u}) {
      for (const std::string_view percent : {"%20", "%0A", "%09"}) {
        std::string secret =
            qx::testing::made_up_bytes(32, static_cast<std::uint32_t>(at * 10 + tail));
        secret.replace(at, 4, "\\x20");
        for (std::size_t i = 32 - tail; i < 32; ++i) secret[i] = "EGIN"[i % 4];
        const std::string bytes = ed25519_der(secret);
        const std::size_t slash = 16 + at;
        std::string text = "key: ";
        text += byte_escapes(bytes.substr(0, slash), [](std::size_t) { return false; });
        text += "\\\\x20";
        text += byte_escapes(bytes.substr(slash + 4),
                             [&](std::size_t i) { return slash + 4 + i >= bytes.size() - tail; });
        text += "IN" + std::string(percent) + "PRIVATE" + std::string(percent) + "KEY-----" +
                std::string(60, 'Q') + "\n";
        const std::string form = "a backslash at " + std::to_string(at) + ", " +
                                 std::to_string(tail) + " plain, then " + std::string(percent);
        EXPECT_TRUE(text_and_strings_read_alike(text, form)) << form;
      }
    }
  }
}

// A JWK's private member whose value the text ends in, its backslashes
// aside: a text cut off in the key's number, as the text a JSON string
// holds is, whose closing quote ends the value where the string stands in
// a body. Written as JSON
// and escaped once and twice in a text around it; marked alike.
TEST(ReferenceJudge, AJwksPrivateValueTheTextEndsInIsMarkedAsInItsString) {
  std::size_t tried = 0;
  for (const std::string_view kty : {"EC", "OKP", "RSA"}) {
    const std::vector<qx::testing::JwkMember> members = qx::testing::jwk_members(kty, true, 41);
    const std::string& last = members.back().value;
    std::string jwk = qx::testing::jwk_text(members, false);
    for (int escaped = 0; escaped <= 2; ++escaped) {
      // The value's place: the last private member's, before its quote.
      const std::size_t value = jwk.rfind(last);
      ASSERT_NE(value, std::string::npos);
      for (const std::size_t cut : {std::size_t{16}, std::size_t{20}, last.size() - 1}) {
        // Cut before the value's quote's backslashes too, or among them.
        for (const std::string_view tail : {"", "\\", "\\\\"}) {
          const std::string text = "the key: " + jwk.substr(0, value + cut) + std::string(tail);
          const std::string form = std::string(kty) + " escaped " + std::to_string(escaped) +
                                   " times, cut " + std::to_string(cut) + " into its value, " +
                                   std::to_string(tail.size()) + " backslashes after it";
          ++tried;
          EXPECT_TRUE(text_and_strings_read_alike(text, form)) << form;
        }
      }
      const std::string quoted = qx::testing::json_quoted(jwk);
      jwk = quoted.substr(1, quoted.size() - 2);
    }
  }
  EXPECT_EQ(tried, 81u);
}

// A key's DER as character references, a few at a time between plain
// text and line breaks: a run of such escapes, which tells bytes one a
// code point, is told in the bytes undone and by its notation, so that a
// JSON string's own escape of each break ("\u000a", which the text holds
// as it is) neither joins the references into a run nor parts them. Runs
// of fewer than a run's least, each a few bytes of text from the next,
// were one run in a body and read as the key's bytes, and none in the
// text. And a key whose newline bytes stand as they are among the
// references of its other bytes is marked, alike.
TEST(ReferenceJudge, ReferencesOfAKeysBytesAmongLineBreaksReadAlikeInATextAndItsString) {
  const std::vector<std::string> keys = {ed25519_der(qx::testing::made_up_bytes(32, 5)),
                                         qx::testing::pkcs8_private_key_der()};
  std::size_t tried = 0;
  for (const std::string& der : keys) {
    for (const char* notation : {"&#x%02x;", "&#%d;"}) {
      const auto reference = [&](char c) {
        char unit[12];
        std::snprintf(unit, sizeof unit, notation, static_cast<unsigned char>(c));
        return std::string(unit);
      };
      for (const std::size_t every : {4u, 9u, 15u}) {
        for (const std::string_view gap : {"\nab\ncd\nef\n", "\n\nkey;\n\n\n", "x\ny\nz\nw\nv\n"}) {
          std::string text;
          for (std::size_t i = 0; i < der.size(); ++i) {
            text += reference(der[i]);
            if ((i + 1) % every == 0) text += gap;
          }
          ++tried;
          text_and_strings_read_alike(
              text, std::string(notation) + ", a gap after every " + std::to_string(every));
        }
      }
      for (const std::size_t breaks : {1u, 2u, 3u}) {
        std::string with_breaks = der;
        with_breaks.replace(std::min<std::size_t>(30, der.size() - 4), breaks,
                            std::string(breaks, '\n'));
        std::string text;
        for (const char c : with_breaks) text += c == '\n' ? std::string(1, c) : reference(c);
        const std::string form =
            std::string(notation) + ", " + std::to_string(breaks) + " of the key's bytes newlines";
        ++tried;
        EXPECT_TRUE(text_and_strings_read_alike(text, form)) << form;
      }
    }
  }
  EXPECT_EQ(tried, 2u * 2u * (9u + 3u));
}

// A key's armor whose marks' blanks alone are escaped, as a path or a page
// escapes them ("-----BEGIN%20PRIVATE%20KEY-----"), its body whole or cut
// to its first characters: with nothing else escaped near, the mark is
// what tells the stretch is a key's, as "PRIVATE KEY" tells it where the
// blank is plain, and the armor reads as it does with its blanks plain.
// The fast judge knew the mark only with the blank plain, and let a body
// cut short go undecoded.
TEST(ReferenceJudge, AnArmorWhoseMarksBlanksAreEscapedReadsAsWithPlainBlanks) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (key.armored.starts_with("-----BEGIN") &&
        key.armored.find("PRIVATE KEY-----") != std::string::npos) {
      keys.emplace_back(key.name, key.armored);
    }
  }
  keys.emplace_back("a made-up RSA key", qx::testing::rsa_private_key(97));
  const auto replaced = [](std::string text, std::string_view blank) {
    for (std::size_t at = text.find(' '); at != std::string::npos;
         at = text.find(' ', at + blank.size())) {
      text.replace(at, 1, blank);
    }
    return text;
  };
  std::size_t tried = 0;
  std::size_t marked = 0;
  for (const auto& [name, armored] : keys) {
    const auto [begin_line, body, end_on] = lines_of(armored);
    const std::string end_line = end_on.substr(0, end_on.find('\n'));
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"whole", body},
        {"cut to 16 characters", body.substr(0, 16) + "...\n"},
        {"cut to 64 characters", body.substr(0, 64)},
    };
    for (const std::string_view blank : {"%20", "&#32;", "&#x20;", "&nbsp;"}) {
      for (const auto& [cut, kept] : bodies) {
        for (const bool both : {false, true}) {
          const std::string text = replaced(begin_line, blank) + "\n" + kept +
                                   (both ? replaced(end_line, blank) : end_line) + "\n";
          for (const std::string_view before : {"", "key: ", "the file reads \""}) {
            const std::string form = name + ", its blanks as " + std::string(blank) + ", " + cut +
                                     (both ? ", both marks" : ", its BEGIN line") + " after '" +
                                     std::string(before) + "'";
            const std::string placed = std::string(before) + text;
            const bool plain_marked =
                !private_keys_in(std::string(before) + begin_line + "\n" + kept + end_line + "\n")
                     .spans.empty();
            ++tried;
            EXPECT_TRUE(judges_agree(placed)) << form;
            EXPECT_EQ(!private_keys_in(placed).spans.empty(), plain_marked) << form;
            marked += plain_marked;
          }
        }
      }
    }
  }
  EXPECT_GT(tried, 200u);
  // The whole keys and those cut to a line, at the least.
  EXPECT_GT(marked * 3, tried * 2);
}

// Quoted-printable's "=XX" of a byte no key text holds (a high byte, a
// control, a blank), right after a base64 value's padding or inside it,
// with more text after it: both judges read it alike. Only "=3D" hides a
// key text's character; another is undone where it stands beside the
// value's characters (as it stands, its '=' is the value's padding and its
// digits the value's own), and elsewhere read as it stands. The reference
// undid every "=XX" and so read a value's tail on past such a one, where
// the fast judge's walk took "=3" alone.
TEST(ReferenceJudge, AQuotedPrintableByteBesideBase64ReadsAlikeByBothJudges) {
  std::size_t tried = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    std::vector<std::string> values = {base64_standard(key.armored),
                                       qx::testing::base64_lines(key.armored, 64)};
    if (!key.der.empty()) values.push_back(base64_standard(key.der));
    for (std::string value : values) {
      while (!value.empty() && value.back() == '\n') value.pop_back();
      for (const std::string_view escape : {"=BE", "=0A", "=20", "=C3=A9", "=FF"}) {
        for (const std::size_t into : {std::string::npos, std::size_t{2}, std::size_t{40}}) {
          for (const std::string_view after : {"", "\n9F5", " and so on\n"}) {
            const std::size_t at = into == std::string::npos ? value.size() : value.size() - into;
            const std::string text =
                value.substr(0, at) + std::string(escape) + value.substr(at) + std::string(after);
            ++tried;
            EXPECT_TRUE(judges_agree(text))
                << key.name << ", " << escape << " "
                << (into == std::string::npos ? std::string("after the value")
                                              : std::to_string(into) + " before its end")
                << ", then '" << after << "'";
          }
        }
      }
    }
  }
  EXPECT_GT(tried, 300u);
}

// A URL-safe base64 value of a key's bytes, whole or cut a little short of
// the row's least, as a JSON member's value before the body's next member,
// whose name ("at", "id") is of the value's alphabet: the value reads as
// it does as the body's last member, and no mark runs on past its closing
// quote. The next member's name was joined to the value as its short last
// line, which put a value cut short over the row's least.
TEST(ReferenceJudge, ABase64urlValueEndsAtItsStringBeforeTheNextMembersName) {
  std::vector<std::pair<std::string, std::string>> keys = {
      {"made-up OpenSSH key bytes", qx::testing::openssh_key_bytes(98)}};
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    keys.emplace_back(key.name, key.der.empty() ? key.armored : key.der);
  }
  std::size_t tried = 0;
  std::size_t marked = 0;
  for (const auto& [name, bytes] : keys) {
    const std::string whole = qx::testing::base64url(bytes);
    for (const std::size_t length : {44, 45, 46, 47, 64, 0}) {
      const std::string value = length == 0 ? whole : whole.substr(0, length);
      const std::string last = "{\"details\":\"" + value + "\"}";
      const bool alone = !private_keys_in(last).spans.empty();
      marked += alone;
      for (const std::string_view next : {"at", "id", "Key"}) {
        for (const std::string_view comma : {",", ", "}) {
          const std::string body = "{\"details\":\"" + value + "\"" + std::string(comma) + "\"" +
                                   std::string(next) +
                                   "\":\"2027-01-03T19:47:15.1288+00:00\",\"n\":1}";
          const std::string form = name + ", " + std::to_string(value.size()) +
                                   " characters, before \"" + std::string(next) + "\"";
          ++tried;
          const TextJudgement judged = private_keys_in(body);
          EXPECT_EQ(!judged.spans.empty(), alone) << form << ": " << body;
          for (const PrivateKeySpan& span : judged.spans) {
            // The value begins past `{"details":"`; its closing quote at most.
            EXPECT_LE(span.end, 12 + value.size() + 1) << form;
          }
          EXPECT_TRUE(judges_agree(body)) << form;
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
  // The whole values at the least.
  EXPECT_GE(marked, keys.size());
}

// A key's tail, its BEGIN line in another text: the last characters of its
// body on lines of one width but the first, cut to a few characters, and
// the last, and its END line, with LF or CRLF line ends. As a text and as a
// JSON string, its breaks written "\n" and "\u000a", it gives one verdict:
// the letter of a string's "\n" or "\r" is no key text, where the reading
// back from the END line took it for the first character of the line after
// it, which put a line cut to 15 characters over the least run and a tail
// a character short over the least key text.
TEST(ReferenceJudge, AKeysTailReadsAlikeHoweverItsLineBreaksAreWritten) {
  std::size_t tried = 0;
  std::size_t marked = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    const std::size_t end_at = key.armored.rfind("-----END");
    if (end_at == std::string::npos) continue;
    std::string body;
    for (const std::string& line : qx::testing::armor_body_lines(key.armored)) body += line;
    const std::string end_line = key.armored.substr(end_at);
    for (const std::size_t kept : {14, 15, 16, 17}) {
      for (const std::size_t full : {0, 1}) {
        for (const std::size_t last : {40, 47, 48, 49, 64}) {
          const std::size_t total = kept + 64 * full + last;
          if (total > body.size()) continue;
          const std::string chars = body.substr(body.size() - total);
          std::string lines = chars.substr(0, kept) + "\n";
          for (std::size_t at = kept; at < total - last; at += 64)
            lines += chars.substr(at, 64) + "\n";
          lines += chars.substr(total - last) + "\n" + end_line;
          for (const bool crlf : {false, true}) {
            std::string text;
            for (const char c : lines)
              text += c == '\n' && crlf ? std::string("\r\n") : std::string(1, c);
            const std::string form = key.name + ", a first line of " + std::to_string(kept) + ", " +
                                     std::to_string(full) + " full, a last of " +
                                     std::to_string(last) + (crlf ? ", CRLF" : ", LF");
            marked += text_and_strings_read_alike(text, form);
            ++tried;
          }
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
  // The tails of 64 characters of key text or more, at the least.
  EXPECT_GT(marked * 4, tried);
}

// A key's last lines before its END after a digest's hex, a control
// character right before the hex (a terminal's escape, a form feed): the
// text and its JSON string, which writes the control by its letter or as
// "\u00XX", give one verdict. The escape's letters ("u000f") were taken
// with the hex as one run, no hex alone, and the digest as key text: the
// tail was marked in a body alone.
TEST(ReferenceJudge, ADigestBesideAControlBeforeAKeysTailReadsAlikeInATextAndItsString) {
  std::size_t tried = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    const std::size_t end_at = key.armored.rfind("-----END");
    if (!key.armored.starts_with("-----BEGIN") || end_at == std::string::npos) continue;
    const auto lines = qx::testing::armor_body_lines(key.armored);
    const std::string end_line = key.armored.substr(end_at);
    const std::string digest =
        qx::testing::hex_of(qx::testing::made_up_bytes(32, 41)).substr(0, 47);
    for (int c = 1; c <= 0x7f; c = c == 0x1f ? 0x7f : c + 1) {
      if (c == '\n') continue;
      const std::string control(1, static_cast<char>(c));
      // The last line cut to the fewest characters a tail's run holds, and
      // whole.
      for (const std::size_t last : {17u, 64u}) {
        const std::string tail = lines.back().size() >= last
                                     ? lines.back().substr(lines.back().size() - last)
                                     : lines[lines.size() - 2].substr(64 - last) + lines.back();
        const std::string text = control + digest + "}" + tail + end_line;
        ++tried;
        text_and_strings_read_alike(text, key.name + ", control " + std::to_string(c) +
                                              ", a run of " + std::to_string(last));
      }
    }
  }
  EXPECT_GT(tried, 100u);
}

// A JWK's private member whose value is 16 to 19 characters (fewer than a
// run of key text tells) with a string's escapes about its name: the fast
// judge undid no stretch around them where no run of key text stood near,
// and let go a member the reference read with its escapes undone. Escapes
// near a "kty" are undone as an armor's are.
TEST(ReferenceJudge, AShortJwkValueBesideEscapesReadsAlikeByBothJudges) {
  std::size_t tried = 0;
  std::size_t marked = 0;
  for (const char* kty : {"\"kty\"", "\\\"kty\\\"", "kty"}) {
    for (const char* name : {"d", "p", "dq", "qi"}) {
      for (const std::string& written :
           {std::string(name) + "\\\\\":", "\\\"" + std::string(name) + "\\\":",
            std::string(name) + "\\\\\\\\\":", "\"" + std::string(name) + "\\\\\":"}) {
        for (std::size_t length = 16; length < 20; ++length) {
          const std::string value =
              qx::testing::base64url(qx::testing::made_up_bytes(16, 7 + length)).substr(0, length);
          for (const std::string& text : {std::string(kty) + written + value,
                                          std::string(kty) + ":1," + written + "\"" + value + "\"",
                                          std::string(kty) + written + "\\\"" + value + "\\\"}"}) {
            ++tried;
            const Judged both = judged(text);
            EXPECT_TRUE(both.agree) << text;
            marked += both.marked;
          }
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
  EXPECT_GT(marked, 10u);
}

// A backspace or a form feed before hex digits, then a JWK whose private
// value ends in a backslash before a character (cut there, or closed
// after it): a JSON string writes the control as "\b" or "\f", which CSS
// reads as an escape of a character no key text holds. Taken for CSS, the
// string was read with CSS's escapes undone, its "\g" as "g", and a value
// the text holds unclosed was closed and marked in a body alone.
TEST(ReferenceJudge, AStringsBackspaceOrFormFeedBeforeHexReadsAsTheTextsControl) {
  std::size_t tried = 0;
  for (const char* kty : {"EC", "OKP", "RSA"}) {
    std::string jwk = qx::testing::jwk_text(qx::testing::jwk_members(kty, true), false);
    jwk.resize(jwk.size() - 2);  // its last value's closing quote and brace
    for (const char control : {'\b', '\f'}) {
      for (const char* digits : {"B", "0", "a1", "F00", "bad", "fB "}) {
        for (const char* after : {"\\g", "\\z", "\\_", "\\~\"}", "\\-\n"}) {
          const std::string text = std::string(1, control) + digits + "\"kty\"d:\"" +
                                   jwk.substr(jwk.rfind('"') + 1) + after;
          ++tried;
          text_and_strings_read_alike(text, std::string(kty) + ", control " +
                                                std::to_string(control) + digits + ", " + after);
          text_and_strings_read_alike(std::string(1, control) + digits + jwk + after,
                                      std::string(kty) + " whole, control " +
                                          std::to_string(control) + digits + ", " + after);
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
}

// A key's armor with a control character before its body (a backspace, a
// form feed, a tab, a carriage return), after its BEGIN line's break or in
// its place, the body whole or cut to its first characters: as a text and
// as a JSON string, the control written by its letter ("\b", "\f") and as
// "\u0008", it gives one verdict. The letter of "\b" and "\f" was read as
// the body's first character, so that a key cut to a line of 20 went
// unmarked in a body though its text was marked.
TEST(ReferenceJudge, AControlBeforeAnArmorsBodyReadsAlikeHoweverItIsWritten) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (key.armored.starts_with("-----BEGIN")) keys.emplace_back(key.name, key.armored);
  }
  keys.emplace_back("a made-up RSA key", qx::testing::rsa_private_key(99));
  std::size_t tried = 0;
  std::size_t marked = 0;
  for (const auto& [name, armored] : keys) {
    const auto [begin_line, body, end_line] = lines_of(armored);
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"whole", body},
        {"cut to 20 characters", body.substr(0, 20) + "...\n"},
        {"cut to 64 characters", body.substr(0, 64) + "\n"},
    };
    for (const char control : {'\b', '\f', '\t', '\r'}) {
      for (const bool in_place : {false, true}) {
        for (const auto& [cut, kept] : bodies) {
          const std::string text =
              begin_line + (in_place ? "" : "\n") + std::string(1, control) + kept + end_line;
          const std::string form = name + ", control " + std::to_string(int{control}) +
                                   (in_place ? " in place of the break, " : " after the break, ") +
                                   cut;
          marked += text_and_strings_read_alike(text, form);
          ++tried;
        }
      }
    }
  }
  EXPECT_GT(tried, 100u);
  // The whole keys at the least.
  EXPECT_GT(marked * 3, tried);
}

// A key's base64 on the line of another value's last narrow lines (a
// certificate's END line in base64, cut into two lines of 16 and 17), after
// a blank, at every place against the walk's blocks of 16: both judges
// read the key's run as a value of its own, whichever line a place is
// found in first. Read from the narrow lines, the stretch took the run on
// after them, which read back from the run does not join them.
TEST(ReferenceJudge, ARunAfterNarrowLinesOfAnotherWidthReadsAsItsOwnValue) {
  std::size_t tried = 0;
  const std::string other = base64_standard("-----END CERTIFICATE-----\nthe rest of the chain\n");
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    for (const std::string& bytes : {key.armored, key.der}) {
      if (bytes.empty()) continue;
      const std::string value = base64_standard(bytes).substr(0, 128);
      for (const auto& [first, second] : std::vector<std::pair<std::size_t, std::size_t>>{
               {16, 17}, {16, 18}, {20, 23}, {17, 30}}) {
        for (const std::string_view line_break : {"\n", "\\n"}) {
          const std::string narrow =
              other.substr(0, first) + std::string(line_break) + other.substr(first, second) + " ";
          std::optional<bool> marked;
          for (std::size_t lead = 0; lead < 16; ++lead) {
            const std::string text = std::string(lead, ' ') + "\"" + narrow + value + "\"";
            const std::string form = key.name + ", narrow lines of " + std::to_string(first) +
                                     " and " + std::to_string(second) + " parted by " +
                                     std::string(line_break) + ", " + std::to_string(lead) + " in";
            ++tried;
            EXPECT_TRUE(judges_agree(text)) << form;
            const bool now = !private_keys_in(text).spans.empty();
            if (!marked) marked = now;
            EXPECT_EQ(now, *marked) << form;
          }
        }
      }
    }
  }
  EXPECT_GT(tried, 1000u);
}

// Base64 lines of a key's armor, whole or their first lines alone, with a
// control character at a line's start or end (a backspace, a form feed, a
// shift, an escape): as a text and as a JSON string, whose writers spell
// the control "\b", "\f" or "\u000e", it gives one verdict. The letters of
// such an escape were read as base64 glued to the line after them, which
// put the rest out of step, or back in step by chance.
TEST(ReferenceJudge, AControlAmongBase64LinesReadsAlikeHoweverItIsWritten) {
  std::size_t tried = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    const std::string lines = qx::testing::base64_lines(key.armored, 64);
    std::vector<std::size_t> breaks;
    for (std::size_t at = lines.find('\n'); at != std::string::npos && breaks.size() < 3;
         at = lines.find('\n', at + 1)) {
      breaks.push_back(at);
    }
    if (breaks.size() < 3) continue;
    for (const bool whole : {true, false}) {
      const std::string value = whole ? lines : lines.substr(0, breaks[2] + 1);
      for (const char control : {'\x01', '\b', '\f', '\x0e', '\x1b'}) {
        for (const std::size_t k : {0, 1}) {
          for (const bool at_start : {true, false}) {
            std::string text = value;
            text.insert(at_start ? breaks[k] + 1 : breaks[k], 1, control);
            text = "key: " + text;
            const std::string form = key.name + (whole ? ", whole" : ", its first lines") +
                                     ", control " + std::to_string(int{control}) +
                                     (at_start ? " opening line " : " closing line ") +
                                     std::to_string(k + (at_start ? 2 : 1));
            text_and_strings_read_alike(text, form);
            ++tried;
          }
        }
      }
    }
  }
  EXPECT_GT(tried, 200u);
}

// A key's armor in base64 or URL-safe base64 at a line's start, a stray
// character or two of the URL-safe alphabet before it ("-da"): as a text
// and as a JSON string, its line break written "\n" or "\u000a", it gives
// one verdict. The URL-safe row read the break's letters as the value's
// first characters, which put a value a character or two out of step back
// in step by chance.
TEST(ReferenceJudge, AValueAfterALineBreakReadsAlikeHoweverTheBreakIsWritten) {
  std::size_t tried = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    for (const std::string& value : {base64_standard(key.armored).substr(0, 160),
                                     qx::testing::base64url(key.armored).substr(0, 160)}) {
      for (const std::string_view stray : {"", "-", "-d", "-da", "_x"}) {
        const std::string text = "the key:\n" + std::string(stray) + value;
        const std::string form =
            key.name + ", after '" + std::string(stray) + "'" +
            (value.find_first_of("-_") == std::string::npos ? ", base64" : ", URL-safe");
        text_and_strings_read_alike(text, form);
        ++tried;
      }
    }
  }
  EXPECT_GT(tried, 50u);
}

TEST(ReferenceJudge, AFileIsRefusedWhereItsTextIsMarked) {
  const auto& cases = generated_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Judged& j = generated_judgements()[i];
    EXPECT_TRUE(file_and_text_agree(cases[i].text, j.refused, j.marked, cases[i].cut_off))
        << cases[i].name;
  }
}

// The two rules a file has that a text has not, the only ones the test
// above lets them differ by.
TEST(ReferenceJudge, AFileKeepsAKeyCutOffThatATextLoses) {
  std::size_t cut_off = 0;
  std::size_t marked = 0;
  const auto& cases = generated_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].cut_off) continue;
    SCOPED_TRACE(cases[i].name);
    ++cut_off;
    marked += generated_judgements()[i].marked;
    EXPECT_FALSE(generated_judgements()[i].refused);
  }
  EXPECT_GT(marked * 2, cut_off);
  // A key's tail, its BEGIN line in another text.
  const std::string key = qx::testing::rsa_private_key(81);
  const std::string tail = "the rest of it:\n" + key.substr(key.size() / 2);
  EXPECT_FALSE(reference_secret_content_of(tail, false).has_value());
  EXPECT_FALSE(secret_content_of(tail, false).has_value());
  EXPECT_FALSE(reference_private_keys_in(tail).empty());
  EXPECT_TRUE(judges_agree(tail));
}

TEST(ReferenceJudge, AFileIsJudgedByItsFirstBytesAsNoTextIs) {
  const std::vector<std::pair<std::string, std::string>> binaries = {
      {"a PKCS #8 DER", qx::testing::pkcs8_private_key_der(82)},
      {"an OpenPGP secret key", qx::testing::openpgp_rsa_key(true, 83)},
      {"a KeePass database", qx::testing::keepass_database(84)},
      {"a PKCS #12 store", qx::testing::pkcs12_store(85)},
  };
  for (const auto& [name, bytes] : binaries) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(reference_secret_content_of(bytes, true).has_value());
    EXPECT_TRUE(secret_content_of(bytes, true).has_value());
    // Past the file's start, or as a text, the same bytes carry no format
    // mark where a reader would look.
    EXPECT_FALSE(reference_secret_content_of(bytes, false).has_value());
    EXPECT_TRUE(reference_private_keys_in(bytes).empty());
    EXPECT_TRUE(judges_agree(bytes));
  }
}

// A key cut off to a line shorter than any run of key text, in a string
// whose escapes stand for its line breaks: beside an escape the scan
// undoes (an escaped quote, a backslash, a slash, a \u escape) the string
// is undone, and what it holds is a key cut off, however little of the
// key's text it keeps. The fast judge undid the string only near a run of
// key text.
TEST(ReferenceJudge, AKeyCutOffInAStringBesideAnEscapeIsMarked) {
  const std::vector<std::pair<std::string, std::string>> neighbours = {
      {"an escaped quote", R"(\"hi\")"},
      {"a backslash", R"(C:\\keys)"},
      {"an escaped slash", R"(keys\/deploy)"},
      {"a \\u escape", R"(caf\u00e9)"},
  };
  std::vector<std::string> bodies = {"MIIEpAIBAAKCAQEA", "MIIEowIBAAKCAQEA"};
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    const auto lines = qx::testing::armor_body_lines(key.armored);
    if (!lines.empty()) bodies.push_back(lines.front().substr(0, 16));
  }
  const auto in_json = [](std::string_view escaped, std::string_view body) {
    return R"({"note": ")" + std::string(escaped) +
           R"(", "key": "-----BEGIN RSA PRIVATE KEY-----\n)" + std::string(body) +
           R"(...\n-----END RSA PRIVATE KEY-----\n"})";
  };
  std::size_t marked = 0;
  for (const auto& [neighbour, escaped] : neighbours) {
    for (const std::string& body : bodies) {
      SCOPED_TRACE(neighbour + ", " + body);
      const std::string text = in_json(escaped, body);
      EXPECT_TRUE(judges_agree(text));
      EXPECT_FALSE(secret_content_of(text, false).has_value());
      marked += !private_keys_in(text).empty();
    }
    // The placeholder of openssl's RSA keys, as documents quote it.
    const std::string text = in_json(escaped, "MIIEpAIBAAKCAQEA");
    const auto spans = private_keys_in(text).spans;
    ASSERT_EQ(spans.size(), 1u) << neighbour;
    EXPECT_EQ(text.substr(spans[0].begin, spans[0].end - spans[0].begin),
              R"(-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA...\n-----END RSA PRIVATE KEY-----)");
  }
  EXPECT_GE(marked, neighbours.size() * 2);
}

// Base64 lines joined by HTML's named line break ("&NewLine;", as
// html_escaped() and strict encoders write a line end), with no other
// escape within reach where the body has no '+', '/' or padding for some
// lines.
std::vector<std::string> base64_lines_joined_by_entities(const qx::testing::RealKey& key) {
  std::string joined;
  for (const char c : qx::testing::base64_lines(key.armored, 64)) {
    joined += c == '\n' ? std::string("&NewLine;") : std::string(1, c);
  }
  return {joined, qx::testing::html_escaped(qx::testing::base64_lines(key.armored, 76))};
}

// The reference undoes every escape its walk finds, a named entity too,
// and finds the key.
TEST(ReferenceJudge, TheReferenceJoinsBase64LinesANamedLineBreakJoins) {
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    SCOPED_TRACE(key.name);
    for (const std::string& text : base64_lines_joined_by_entities(key)) {
      EXPECT_FALSE(reference_private_keys_in(text).empty()) << excerpt(text);
      EXPECT_TRUE(reference_secret_content_of(text, false).has_value()) << excerpt(text);
    }
  }
}

// So does the fast judge, where no other escape stands within reach: the
// decoders' index and the scan's own walk take an '&' before a letter for
// an escape's start, as they do one before a '#'.
TEST(ReferenceJudge, Base64LinesJoinedByANamedLineBreakAreJoined) {
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    SCOPED_TRACE(key.name);
    for (const std::string& text : base64_lines_joined_by_entities(key)) {
      EXPECT_TRUE(judges_agree(text));
    }
  }
}

// A key percent-escaped whole, its dashes left (as a path escaper writes
// it), at every place in the text from its start to past a block of the
// walk: the fast judge told key text in an escaped stretch only at the
// walk's aligned blocks of 16 base64 characters, which a body cut by %2B
// and %2F every twenty characters or so may not hold at some places, and
// let the stretch go undecoded; the reference decodes every stretch.
TEST(ReferenceJudge, AnEscapedKeyIsFoundWhereverItBegins) {
  // Ed25519 keys in PKCS #8 of made-up seeds, whose one line of body is
  // short enough to hold no block at some places, and the tools' keys.
  std::vector<std::pair<std::string, std::string>> keys;
  for (std::uint32_t seed = 0; seed < 48; ++seed) {
    const std::string der = std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) +
                            qx::testing::made_up_bytes(32, 700 + seed);
    keys.emplace_back("made-up Ed25519 " + std::to_string(seed),
                      qx::testing::pem_of("PRIVATE KEY", der));
  }
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    keys.emplace_back(key.name, key.armored);
  }
  for (const auto& [name, armored] : keys) {
    SCOPED_TRACE(name);
    const std::string escaped = qx::testing::percent_escaped(armored, "-");
    for (const std::string_view before : {"x", "%22", " "}) {
      for (std::size_t count = 0; count <= 33; ++count) {
        std::string text;
        for (std::size_t k = 0; k < count; ++k) text += before;
        text += escaped;
        SCOPED_TRACE(std::to_string(count) + " of '" + std::string(before) + "'");
        EXPECT_TRUE(secret_content_of(text, true).has_value());
        EXPECT_FALSE(private_keys_in(text).spans.empty());
        EXPECT_TRUE(judges_agree(text));
      }
    }
  }
}

// The same, over many more made-up keys, where a whole block of 16 in the
// body lies past a run of key text that no block holds: the block looked
// at first passed over the run before it, and the stretch went undecoded.
// The fast judge alone, as the reference reads every stretch.
TEST(ReferenceJudge, AnEscapedKeyIsFoundWhereverItsBlocksFall) {
  std::size_t missed = 0;
  std::size_t cases = 0;
  for (std::uint32_t seed = 0; seed < 600; ++seed) {
    const std::string der =
        std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) +
        qx::testing::made_up_bytes(32, 5000 + seed);
    const std::string escaped =
        qx::testing::percent_escaped(qx::testing::pem_of("PRIVATE KEY", der), "-");
    for (std::size_t count = 0; count < 16; ++count) {
      const std::string text = std::string(count, 'x') + escaped;
      ++cases;
      if (!secret_content_of(text, true).has_value() || private_keys_in(text).spans.empty()) {
        ADD_FAILURE() << count << " of 'x': " << text;
        if (++missed > 5) return;
      }
    }
  }
  EXPECT_EQ(cases, 600u * 16u);
}

// The regular files of the project's own sources and tests, up to 1 MiB:
// the key check's own and its tests' all, of the rest every tenth in the
// order of their paths, so that the sanitized suite judges some 2 MB
// with each judge. The bench driver (bench/judge_agreement.cpp) judges them all.
std::vector<std::filesystem::path> project_files() {
  std::vector<std::filesystem::path> all;
  for (const char* top : {"src", "tests"}) {
    const std::filesystem::path root = std::filesystem::path(QX_SOURCE_DIR) / top;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.file_size() <= (1u << 20)) all.push_back(entry.path());
    }
  }
  std::sort(all.begin(), all.end());
  std::vector<std::filesystem::path> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool own = all[i].string().find("/key_check/") != std::string::npos;
    if (own || i % 10 == 0) out.push_back(all[i]);
  }
  return out;
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A backslash before one hex digit and what no CSS escape ends with ("\\8x",
// C's "\\0" and "\\a" before a letter) only begins like CSS's escape of a
// code point: a stretch is read with CSS's escapes undone where one is
// written as CSS writes it (two digits or more, or one before a blank).
// Read as CSS, a backslash before any other character stands for it, so
// key text with a backslash before every few of its letters is key text
// again: both judges read such lines alike, with one of those that only
// begin like CSS's escapes among them and without, and with one CSS
// writes, as a text and as a file, bare and as a JSON array of the lines.
TEST(ReferenceJudge, BackslashesThatOnlyBeginLikeCssEscapesAreReadAlike) {
  const std::vector<std::string> look_alikes = {"\\8x", "\\0Q", "\\ag", "\\fz", "\\Ek", ""};
  std::mt19937 draw(8);
  std::size_t cases = 0;
  std::size_t marked = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const std::string key =
        seed % 2 == 0
            ? qx::testing::openssh_private_key(seed)
            : qx::testing::pem_of("RSA PRIVATE KEY", qx::testing::pkcs1_rsa_private_key_der(seed));
    std::vector<std::string> lines;
    for (std::size_t at = 0, next; at < key.size(); at = next + 1) {
      next = std::min(key.find('\n', at), key.size());
      lines.push_back(key.substr(at, next - at));
    }
    for (const std::string& look_alike : look_alikes) {
      for (const bool css : {false, true}) {
        // A backslash before each letter no hex digit is, a few apart, in
        // the key's first lines of text.
        std::vector<std::string> cut = lines;
        for (std::size_t line = 1; line < std::min<std::size_t>(4, cut.size() - 1); ++line) {
          std::string escaped;
          std::size_t since = 0;
          for (const char c : cut[line]) {
            if (++since >= 4 + draw() % 4 && std::isalpha(static_cast<unsigned char>(c)) &&
                !std::isxdigit(static_cast<unsigned char>(c))) {
              escaped += '\\';
              since = 0;
            }
            escaped += c;
          }
          cut[line] = escaped;
        }
        cut[1] += look_alike + (css ? "\\2d " : "");
        std::string text;
        std::string array = "{\"lines\":[";
        for (std::size_t k = 0; k < cut.size(); ++k) {
          text += cut[k] + "\n";
          std::string quoted = qx::testing::json_quoted(cut[k]);
          array += (k == 0 ? "" : ",") + quoted;
        }
        array += "]}";
        for (const std::string& form : {text, array}) {
          ++cases;
          const Judged both = judged(form);
          EXPECT_TRUE(both.agree) << form;
          marked += both.marked ? 1 : 0;
        }
      }
    }
  }
  EXPECT_EQ(cases, 12u * 6 * 2 * 2);
  // The forms with CSS's own escape are read as CSS, and their keys found.
  EXPECT_GE(marked, 12u * 6 * 2);
}

// A key's value in base32, URL-safe base64, the base85 forms and bare
// uuencode lines, where the string it stands in closes and the text goes on
// past its quote on the same line (`<value>"8`, `<value>"AB`, `<value>" a
// word`): a character past the quote read as the value's last line left it
// a count no encoder writes, a longer last line was left out of the value
// and a short one with the quote in it, and base85's value was read only
// between two quotes. As a body's string, the same quote is escaped, which
// no line follows, and the key was marked there and not in the text. A
// table of what follows the quote, each with the value bare and quoted:
// both judges alike, and the text and its string marked.
TEST(ReferenceJudge, AValueIsFoundWhereTheTextGoesOnPastItsClosingQuote) {
  const std::vector<std::string_view> encodings = {"base32",
                                                   "base85",
                                                   "ascii85",
                                                   "Z85",
                                                   "uuencode lines alone",
                                                   "base64url of the DER, unpadded"};
  // After the quote: one, two and three characters each alphabet holds
  // (one too many of a whole group, and the rest), of each case, a blank
  // and a word, a list's next item, the next line.
  const std::vector<std::string> afters = {"8",   "AB", "ABC", "a",         "Ab",
                                           "x3Z", " 8", ",8",  " and more", "\n8"};
  // Each value with three of them in turn, through the table, so that
  // every one follows every encoding's last line of some key. The keys of
  // a few hundred bytes: a value's last line is as long whatever its size.
  std::size_t tried = 0;
  for (const qx::testing::KeyRow& row : qx::testing::key_rows()) {
    if (row.encoding == nullptr || row.text.size() > 1600 ||
        std::find(encodings.begin(), encodings.end(), row.encoding->name) == encodings.end()) {
      continue;
    }
    std::string value = row.text;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    for (const bool opened : {false, true}) {
      for (std::size_t k = 0; k < 3; ++k, ++tried) {
        const std::string& after = afters[(tried * 7) % afters.size()];
        const char quote = tried % 2 == 0 ? '"' : '\'';
        const std::string text = (opened ? std::string(1, quote) : "") + value + quote + after;
        const std::string form = row.name + (opened ? ", quoted" : "") + ", then " + quote + after;
        const Judged both = judged(text);
        EXPECT_TRUE(both.agree) << form;
        EXPECT_TRUE(both.refused) << form;
        EXPECT_TRUE(both.marked) << form;
        for (const bool points : {false, true}) {
          const std::string quoted =
              points ? qx::testing::json_quoted_as_points(text) : qx::testing::json_quoted(text);
          EXPECT_TRUE(body_reads_as_text(quoted, both,
                                         form + (points ? ", as \\u00XX" : ", by its letters")))
              << form << ": the body was not judged whole";
        }
      }
    }
  }
  EXPECT_GE(tried, 100u);
}

// A body's string is read with its escapes undone as far as a key's
// notation reaches from each of them: a string that holds one on every
// line was read only as far as that from its first, and its last line,
// past that reach, was cut from its view. A list of a key's bytes in such
// a string, its first escape a quote the text begins with, its last line
// standing across that reach: both judges found the list one number short,
// and the fast judge, which reads the view alone, marked nothing. The
// string's end is moved across the reach a few bytes at a time.
TEST(ReferenceJudge, AStringIsReadToItsEndFarPastItsFirstEscape) {
  const std::vector<std::string_view> lists = {"0x bytes of the DER after a full stop", "xxd -i",
                                               "a Python list of decimal bytes"};
  std::size_t tried = 0;
  for (const qx::testing::KeyEncoding& e : qx::testing::key_encodings()) {
    if (std::find(lists.begin(), lists.end(), e.name) == lists.end()) continue;
    for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
      if (key.der.empty()) continue;
      const std::string list =
          e.encode(e.input == qx::testing::KeyInput::Der ? key.der : key.armored);
      const auto breaks = static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n'));
      // The string's bytes as the body writes them: its quote and each line
      // break escaped.
      constexpr std::size_t kFrom = 8150;
      if (list.size() + breaks + 2 + 40 > kFrom) continue;
      for (std::size_t end = kFrom; end < kFrom + 160; end += 16, ++tried) {
        const std::string text =
            "\"" + qx::testing::filler_words(end - list.size() - breaks - 2, 0) + list;
        const std::string form = key.name + " | " + e.name + ", its string " + std::to_string(end) +
                                 " bytes long in a body";
        ASSERT_EQ(qx::testing::json_quoted(text).size(), end + 2) << form;
        EXPECT_TRUE(text_and_strings_read_alike(text, form)) << form;
      }
    }
  }
  EXPECT_GE(tried, 30u);
}

// Each real key's bytes (its armor, and its DER where `der`) in each of
// the named encodings, as one line (the tools that write Z85 and ascii85
// wrap it, and ascii85's delimits it), handed to `each` with its names.
void for_each_encoded_key(
    const std::vector<std::string_view>& encodings, bool der,
    const std::function<void(const std::string& value, const std::string& name)>& each) {
  for (const qx::testing::KeyEncoding& e : qx::testing::key_encodings()) {
    if (std::find(encodings.begin(), encodings.end(), e.name) == encodings.end()) continue;
    for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
      for (const std::string& bytes : {key.armored, der ? key.der : std::string()}) {
        if (bytes.empty()) continue;
        std::string value = e.encode(bytes);
        std::erase(value, '\n');
        if (value.starts_with("<~")) value = value.substr(2, value.size() - 4);
        each(value, key.name + " | " + e.name);
      }
    }
  }
}

// `text` marked by both judges alike, and so as a body's string.
void expect_marked_on_every_road(const std::string& text, const std::string& form) {
  const Judged both = judged(text);
  EXPECT_TRUE(both.agree) << form;
  EXPECT_TRUE(both.marked) << form;
  EXPECT_TRUE(body_reads_as_text(qx::testing::json_quoted(text), both, form))
      << form << ": the body was not judged whole";
}

// A wrapped base85 or Z85 value whose first line gained a character or
// lost one, or has a mark glued before it, is out of step past the change
// however it is read from there. Its first line's reading gave junk, and
// the lines after it were read with it or, after a narrower line, from a
// group's start they do not begin at: the text was sent, while a body's
// string of it, whose other readings put more before the first line, was
// marked where one of them fell back in step by chance. The lines from
// the second are read in their own step: every such key is marked, on
// every road (a file, which keeps whole keys only, is kept as before).
// Places and widths from a fixed seed; a key whose lines past the first
// hold too little of it to tell (a PKCS #8 Ed25519 key's) is left out.
TEST(ReferenceJudge, AWrappedValueWhoseFirstLineIsChangedIsReadInItsLinesStep) {
  const std::vector<std::string_view> encodings = {"base85", "Z85"};
  const std::vector<std::string_view> changes = {"a character added", "two added",
                                                 "a character lost",  "two lost",
                                                 "'>' before it",     "'#:' before it"};
  std::mt19937 random(20270105);
  std::size_t tried = 0;
  for_each_encoded_key(encodings, false, [&](const std::string& value, const std::string& name) {
    // The armor of a PKCS #8 Ed25519 key is 119 bytes.
    if (value.size() < 250) return;
    for (std::size_t c = 0; c < changes.size(); ++c) {
      for (std::size_t k = 0; k < 3; ++k, ++tried) {
        const std::size_t width = std::uniform_int_distribution<std::size_t>(40, 79)(random);
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < value.size(); at += width) {
          lines.push_back(value.substr(at, width));
        }
        std::string& first = lines.front();
        const std::size_t at =
            std::uniform_int_distribution<std::size_t>(0, first.size() - 2)(random);
        switch (c) {
          case 0:
            first.insert(at, "7");
            break;
          case 1:
            first.insert(at, "Qq");
            break;
          case 2:
            first.erase(at, 1);
            break;
          case 3:
            first.erase(at, 2);
            break;
          case 4:
            first.insert(0, ">");
            break;
          default:
            first.insert(0, "#:");
            break;
        }
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        expect_marked_on_every_road(text, name + " in lines of " + std::to_string(width) +
                                              ", the first with " + std::string(changes[c]) +
                                              " at " + std::to_string(at));
      }
    }
  });
  EXPECT_GE(tried, 100u);
}

// A base85 or Z85 value in a string that holds a name and its '=' of its
// own before it, as an environment's entry in a shell's or a manifest's
// string does (`V="DEPLOY_KEY=<value>"`): the value was read from the
// string's quote, out of step by the inner name's length, and marked only
// where a key's inner structure fell back in step by chance, or not at
// all. Outer names, operators, quotes, inner names and what closes the
// string in turn, through the keys: each is marked by both judges, as a
// text and as a body's string.
TEST(ReferenceJudge, AValueAfterANameInsideAnAssignedStringIsFound) {
  const std::vector<std::string_view> encodings = {"base85", "Z85"};
  const std::vector<std::string_view> outers = {
      "V=", "export ENVIRONMENT=", "env := ", "\"env\":", "cfg.vars=", "ARGS+="};
  // Not a backtick: base85's alphabet holds it, so a value it closes runs
  // on into what follows.
  const std::vector<char> quotes = {'"', '\''};
  const std::vector<std::string_view> inners = {
      "DEPLOY_KEY=", "K=", "signing.key_2=", "A_VERY_LONG_NAME_OF_THIRTY_ONE="};
  const std::vector<std::string_view> closers = {"", ";", "]", ",\"n\":1}", " # set by CI"};
  std::size_t tried = 0;
  for_each_encoded_key(encodings, true, [&](const std::string& value, const std::string& name) {
    for (std::size_t k = 0; k < 4; ++k, ++tried) {
      const std::string_view outer = outers[tried % outers.size()];
      const char quote = quotes[(tried / 7) % quotes.size()];
      const std::string_view inner = inners[(tried / 3) % inners.size()];
      const std::string_view closer = closers[(tried / 5) % closers.size()];
      const std::string text = std::string(outer) + quote + std::string(inner) + value + quote +
                               std::string(closer) + "\n";
      expect_marked_on_every_road(
          text, name + " after " + std::string(outer) + quote + std::string(inner));
    }
  });
  EXPECT_GE(tried, 100u);
}

// Wrapped base85, ascii85 and Z85 values with a line that gained or lost
// a character or two (the first, the second or the one before the last),
// with a name, a quote or a blank before them and text after: their
// alphabets hold '%', '+' and '=', which read as escapes by chance. The
// text alone is undone only around such an escape in a value's line, a
// body's string of it whole in each reading, so the two held other layers,
// and a block marked as a text was sent as a body's string where only the
// text's reading fell back in step. A body's string of such a text is now
// read as the text is: where the text is marked, so is the body, by both
// judges. (The other way round is left: a body's own readings of the
// whole string still mark some blocks the text's do not.) Forms from a
// fixed seed through the keys.
TEST(ReferenceJudge, ABodysStringOfDamagedBase85LinesIsMarkedWhereItsTextIs) {
  const std::vector<std::string_view> encodings = {"base85", "ascii85", "Z85"};
  const std::vector<std::string_view> befores = {"", "", "key=", "  ", "data: ", "\"", "K="};
  const std::vector<std::string_view> afters = {"", "\n", "\nDone.\n", "\"\n"};
  std::mt19937 random(20270105);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::size_t tried = 0;
  std::size_t marked = 0;
  for_each_encoded_key(encodings, true, [&](const std::string& value, const std::string& name) {
    for (std::size_t k = 0; k < 8; ++k, ++tried) {
      const std::size_t width = 40 + pick(41);
      std::vector<std::string> lines;
      for (std::size_t at = 0; at < value.size(); at += width)
        lines.push_back(value.substr(at, width));
      if (lines.size() < 3) continue;
      const std::array<std::size_t, 3> which = {0, 1, lines.size() - 2};
      std::string& line = lines[which[pick(which.size())]];
      const std::size_t at = pick(line.size());
      const std::string added = std::string(1, "ABCdef0123!#"[pick(12)]);
      switch (pick(4)) {
        case 0:
          line.insert(at, added);
          break;
        case 1:
          line.insert(at, added + added);
          break;
        case 2:
          line.erase(at, 1);
          break;
        default:
          line.erase(at, 2);
          break;
      }
      std::string text(befores[pick(befores.size())]);
      for (std::size_t l = 0; l < lines.size(); ++l) text += (l > 0 ? "\n" : "") + lines[l];
      text += afters[pick(afters.size())];
      const std::string form =
          name + " in lines of " + std::to_string(width) + ": " + excerpt(text);
      const Judged both = judged(text);
      EXPECT_TRUE(both.agree) << form;
      if (!both.marked) continue;
      ++marked;
      for (const bool points : {false, true}) {
        const std::string quoted =
            points ? qx::testing::json_quoted_as_points(text) : qx::testing::json_quoted(text);
        EXPECT_TRUE(body_reads_as_text(quoted, both, form)) << form;
      }
    }
  });
  EXPECT_GE(tried, 250u);
  EXPECT_GE(marked, tried / 4);
}

TEST(ReferenceJudge, BothJudgesAgreeOnTheProjectsOwnFiles) {
  const auto files = project_files();
  ASSERT_GT(files.size(), 250u);
  for (const auto& path : files) {
    EXPECT_TRUE(judges_agree(contents(path))) << path;
  }
}

// Only the tests and the bench driver call the reference judge: no road
// in src/ but the key check itself names it.
TEST(ReferenceJudge, NoRoadCallsIt) {
  const std::filesystem::path src = std::filesystem::path(QX_SOURCE_DIR) / "src";
  const std::filesystem::path own = src / "mcp-types" / "key_check";
  std::size_t read = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    ++read;
    const std::string text = contents(entry.path());
    const bool names = text.find("reference_judge") != std::string::npos ||
                       text.find("reference_secret_content_of") != std::string::npos ||
                       text.find("reference_private_keys_in") != std::string::npos;
    if (!names) continue;
    const auto relative = std::filesystem::relative(entry.path(), own);
    EXPECT_FALSE(relative.empty() || relative.begin()->string() == "..")
        << entry.path() << " calls the reference judge";
  }
  EXPECT_GT(read, 100u);
}

}  // namespace
}  // namespace qx::types::reference_judge_test
