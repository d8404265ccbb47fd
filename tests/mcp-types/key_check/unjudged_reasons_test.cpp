// What a text the key check could not judge is marked from, and why: the
// earliest place nothing was judged past, named by the cause that stopped
// the scan, whatever stretch the stopped scan refused after it; and a
// lockfile's digests, which are random bytes in base64, stop nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/digest/digest.hpp"
#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/compressed_files.hpp"
#include "support/key_encodings.hpp"
#include "support/key_material.hpp"

namespace qx::types {
namespace {

using namespace qx::testing;

constexpr std::string_view kBudgetReason =
    "what its encodings decode to passes four times its size and 1 MiB";
constexpr std::string_view kCompressedReason =
    "compressed bytes it carries encoded cannot be judged";

// Words of prose `bytes` long, none a run of key text nor an escape.
std::string prose(std::size_t bytes) {
  static constexpr std::string_view kWords[] = {"the",   "build", "step",  "reads", "this",
                                                "value", "from",  "cache", "on",    "start"};
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += kWords[i % std::size(kWords)];
    out += i % 11 == 10 ? '\n' : ' ';
  }
  return out;
}

// An encrypted member the check cannot read, carried base64'd on a line.
std::string sealed_zip_line(std::uint32_t seed) {
  const std::string zip =
      zip_of({{"vault.txt", prose(4000) + std::to_string(seed), ZipStore::Encrypted}});
  return "vault: " + base64_standard(zip) + "\n";
}

// Key-like base64 with a quote escaped six deep after each run: each
// layer of escapes is decoded near key-like text, until what the layers
// decode to passes the budget.
std::string budget_decoys(std::size_t bytes, std::uint32_t seed) {
  std::string out;
  for (std::uint32_t i = 0; out.size() < bytes; ++i) {
    out += base64_standard(made_up_bytes(48, seed + i)) + std::string(63, '\\') + "\" ";
  }
  return out + "\n";
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Judged {
  std::size_t begin = 0;
  std::string mark_why;
  std::string refusal_why;
};

Judged judged(const std::string& text) {
  Judged out;
  const TextJudgement judgement = private_keys_in(text);
  EXPECT_TRUE(judgement.spans.empty());
  EXPECT_EQ(judgement.not_judged.size(), 1u);
  if (!judgement.not_judged.empty()) {
    EXPECT_EQ(judgement.not_judged.front().end, text.size());
    out.begin = judgement.not_judged.front().begin;
    out.mark_why = judgement.not_judged.front().why;
  }
  const auto found = secret_content_of(text);
  EXPECT_TRUE(found.has_value());
  if (found) {
    EXPECT_TRUE(found->not_judged);
    out.refusal_why = found->what;
  }
  return out;
}

// Where the stretch a text carries base64'd begins, past its line's label.
std::size_t carried_at(const std::string& text, std::string_view label) {
  return text.find(label) + label.size();
}

// A sealed archive and a stretch that spends the budget, in either order
// and at several distances, the stretch bare (its escapes are decoded
// after every base64 run of the layer is) or itself base64'd (decoded
// with the layer's runs, in order of place, and large enough to pass the
// budget in its own layer). The scan stops at the first cause it meets;
// every decode after it is refused for that, wherever it stands, so the
// mark begins no later than either stretch and names that cause.
TEST(UnjudgedReasons, TheMarkAndTheRefusalNameTheCauseThatStoppedTheScan) {
  const std::string lead = prose(20000);
  const std::string bare = budget_decoys(std::size_t{512} << 10, 93001);
  const std::string wrapped =
      "blob: " + base64_standard(budget_decoys(std::size_t{1} << 20, 93011)) + "\n";
  for (const bool base64d : {false, true}) {
    const std::string& decoy = base64d ? wrapped : bare;
    for (const bool zip_first : {true, false}) {
      for (const std::size_t gap :
           {std::size_t{0}, std::size_t{300}, std::size_t{9000}, std::size_t{40000}}) {
        SCOPED_TRACE(::testing::Message()
                     << (base64d ? "base64'd" : "bare") << " decoys, the zip "
                     << (zip_first ? "before" : "after") << " them, " << gap << " bytes apart");
        const std::string zip = sealed_zip_line(static_cast<std::uint32_t>(gap));
        const std::string text =
            lead + (zip_first ? zip : decoy) + prose(gap) + (zip_first ? decoy : zip) + prose(3000);
        const std::size_t zip_at = carried_at(text, "vault: ");
        const std::size_t decoy_at = base64d     ? carried_at(text, "blob: ")
                                     : zip_first ? lead.size() + zip.size() + gap
                                                 : lead.size();
        // Only decoys base64'd before the zip pass the budget before it is
        // met.
        const std::string_view why = base64d && !zip_first ? kBudgetReason : kCompressedReason;
        const Judged j = judged(text);
        EXPECT_LE(j.begin, std::min(zip_at, decoy_at));
        EXPECT_GT(j.begin, 0u);
        EXPECT_EQ(j.mark_why, why);
        EXPECT_EQ(j.refusal_why, why);
      }
    }
  }
  // The zip in the middle of bare decoys, beside the runs whose escapes
  // would spend the budget.
  const std::string half = budget_decoys(std::size_t{256} << 10, 93101);
  for (const std::size_t gap : {std::size_t{0}, std::size_t{200}, std::size_t{5000}}) {
    SCOPED_TRACE(::testing::Message() << "the zip among the decoys, " << gap << " bytes apart");
    const std::string zip = sealed_zip_line(static_cast<std::uint32_t>(gap) + 7);
    const std::string text = lead + half + prose(gap) + zip + prose(gap) + half + prose(3000);
    const Judged j = judged(text);
    EXPECT_LE(j.begin, lead.size());
    EXPECT_GT(j.begin, 0u);
    EXPECT_EQ(j.mark_why, kCompressedReason);
    EXPECT_EQ(j.refusal_why, kCompressedReason);
  }
}

// Each cause alone names itself, from no later than within its stretch
// (a decode the stopped scan refused may begin before it).
TEST(UnjudgedReasons, EachCauseAloneIsNamed) {
  const std::string lead = prose(20000);
  const std::string zip = sealed_zip_line(1);
  const std::string decoys = budget_decoys(std::size_t{512} << 10, 93201);
  const std::string wrapped =
      "blob: " + base64_standard(budget_decoys(std::size_t{1} << 20, 93011)) + "\n";
  const struct {
    const char* name;
    std::string stretch;
    std::string_view why;
  } cases[] = {
      {"a sealed zip", zip, kCompressedReason},
      {"budget decoys", decoys, kBudgetReason},
      {"base64'd budget decoys", wrapped, kBudgetReason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Judged j = judged(lead + c.stretch + prose(3000));
    EXPECT_GT(j.begin, 0u);
    EXPECT_LT(j.begin, lead.size() + c.stretch.size());
    EXPECT_EQ(j.mark_why, c.why);
    EXPECT_EQ(j.refusal_why, c.why);
  }
}

// 900 bytes a fuzzer found that spend the budget by themselves: strings in
// strings eight deep around byte escapes, hex runs and key-like base64,
// each level's readings and views a layer of its own, some thousands of
// them. What they spend does not grow with what stands before them.
constexpr std::string_view kLayeredDecoys =
    R"eater(1CRUdJTienJjRWR1VytFa2LS0tLS1CRUdJTiBSU0EgUFJJVkjRWR1VytFa2V6ejRMQ09mTnN)eater"
    R"eater(CV6ejRMQ09mTnwTNaSVvvR9ZCCLUR7iRh43E378945B19712CD6C396D2ncmlDQLRVS0tLS0)eater"
    R"eater(K401x63xcscccccccccccccccccNBUUVBN4fcxc7xb'9\xb330C037BBE1E2B804Cccccccc)eater"
    R"eater(cccccccccccccccccccc\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\)eater"
    R"eater(\\\\\\\\\\\\\\\\\\\\ccccccccccccccccccc1E107EF535FF8E58FCADE43zF76B01FF0)eater"
    R"eater(D0BBA9D9E387CA60AA1BBB5190881ACF96B70179243CC6630B861gamcccccNBU37BBE1E2)eater"
    R"eater(B804Cccccccccccccccccccccccccccc\\\ccccccc*cccccc\\\\3B861TTTTTBLRVmtQ0L)eater"
    R"eater(LtSptm(":\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\ccccccccccccccccccccccccccccccc)eater"
    R"eater(1E107EF535FF8E58FCADE431F76B70179243CC663CTTTTTTTTTTTTT"MlktLS5tLQpNS*{")eater"
    R"eater(kt":"EC shgam"":"MlNZdFg0enJjRWR1VytFa2V6ejdlQTTTTTTTTTTTTTTTTTTTTTTTTTT)eater"
    R"eater(TTTTTTTTTTTTTTTTTTTTTBLRVmtQ0LLtSpNS{\fSU0EgUFJJVkFUPSB+RVkt2bFdJQkmlS0N)eater"
    R"eater(BUUVBN2JjNENMNTAzz\\xc0NwdjjRWR1VytFa2V6ejRMQ0fcxc7xe1x63xfcxc7xb9\xbb\x)eater"
    R"eater(3b\xfa\x0b\xfx7\\4b\x74\xf9-%5CnMCQ4AVKE)eater";

// A key before the stretch that spends the budget, in a form a row or a
// stage reads after that stretch's (a layer's base64 first, then the
// stretches around its escapes, then the other rows and the strings'
// views, each from the layer's start): the scan reads on once the budget
// is spent and refuses each decode, so the mark begins no later than the
// key, by either judge, whatever reads it. Each form is marked alone.
TEST(UnjudgedReasons, AKeyBeforeWhereTheBudgetRanOutIsUnderAMark) {
  // Farther from the decoys than the stretch around an escape reaches.
  const std::string gap = prose(20000);
  // Base64'd, the decoys spend the budget in the layer's first row.
  const std::string wrapped =
      "blob: " + base64_standard(budget_decoys(std::size_t{512} << 10, 93311)) + "\n";
  const std::vector<KeyRow> rows = sampled_key_rows();
  ASSERT_GT(rows.size(), 40u);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const KeyRow& row = rows[r];
    SCOPED_TRACE(row.name);
    const std::string form = row_text(row);
    const TextJudgement alone = private_keys_in(form);
    if (!alone.not_judged.empty() || alone.spans.empty()) {
      ADD_FAILURE() << "not marked alone";
      continue;
    }
    // The slow base64'd decoys before a few of the forms alone, and the
    // slow reference before every third.
    for (const bool base64d : {false, true}) {
      if (base64d && r % 24 != 0) break;
      SCOPED_TRACE(base64d ? "base64'd decoys" : "layered decoys");
      const std::string text =
          form + gap + (base64d ? wrapped : std::string(kLayeredDecoys)) + "\n" + prose(3000);
      for (const bool reference : {false, true}) {
        if (reference && (base64d || r % 3 != 0)) continue;
        SCOPED_TRACE(reference ? "the reference" : "the fast judge");
        const TextJudgement judged =
            reference ? reference_private_keys_in(text) : private_keys_in(text);
        // A text with NULs is binary, whose escapes are not read.
        if (form.find('\0') == std::string::npos) EXPECT_FALSE(judged.not_judged.empty());
        const std::vector<TextMark> marks = marks_of(judged);
        for (const PrivateKeySpan& key : alone.spans) {
          EXPECT_TRUE(std::any_of(
              marks.begin(), marks.end(),
              [&](const TextMark& m) { return m.begin <= key.begin && key.end <= m.end; }))
              << "the key at [" << key.begin << ", " << key.end << ") is left unmarked";
        }
      }
      if (!base64d) EXPECT_TRUE(secret_content_of(text).has_value());
    }
  }
}

// A zip a text carries base64'd whose member cannot be judged (what it
// decodes to passes the member's own budget) is a stretch not judged of
// its own, apart from the keys found: those before and after it are spans
// of their own and marked apart, and the text past it is judged. A file of
// the same bytes is refused for its first key, and one of the zip alone as
// not judged, for the member's cause.
TEST(UnjudgedReasons, WhatIsNotJudgedIsApartFromTheKeysFound) {
  const std::string rsa = rsa_private_key(95001);
  const std::string age = age_secret_key_file(95002);
  const std::string zip = zip_of({{"decoys.txt", budget_decoys(std::size_t{512} << 10, 95003)}});
  const std::string line = "vault: " + base64_standard(zip) + "\n";
  const std::string head = prose(2000) + rsa + prose(3000);
  const std::string text = head + line + prose(3000) + age + prose(1000);
  const TextJudgement judged = private_keys_in(text);
  ASSERT_EQ(judged.spans.size(), 2u);
  EXPECT_EQ(judged.spans[0].what, "an RSA private key");
  EXPECT_EQ(judged.spans[1].what, "an age secret key");
  EXPECT_EQ(judged.spans[0].begin, text.find(rsa));
  EXPECT_EQ(judged.spans[1].begin, text.find("AGE-SECRET-KEY-1"));
  ASSERT_EQ(judged.not_judged.size(), 1u);
  const UnjudgedStretch& stretch = judged.not_judged.front();
  EXPECT_EQ(stretch.why, kBudgetReason);
  EXPECT_GE(stretch.begin, head.size());
  EXPECT_LE(stretch.end, head.size() + line.size());
  EXPECT_GT(stretch.end - stretch.begin, line.size() / 2);

  // Three marks, in the order of their places, and the rest as it was.
  const std::vector<TextMark> marks = marks_of(judged);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_FALSE(marks[0].not_judged);
  EXPECT_TRUE(marks[1].not_judged);
  EXPECT_FALSE(marks[2].not_judged);
  const std::string marked = with_key_marks(text, judged);
  EXPECT_EQ(marked, text.substr(0, judged.spans[0].begin) + private_key_mark("an RSA private key") +
                        text.substr(judged.spans[0].end, stretch.begin - judged.spans[0].end) +
                        "[text removed: the key check could not judge it (" +
                        std::string(kBudgetReason) + ")]" +
                        text.substr(stretch.end, judged.spans[1].begin - stretch.end) +
                        private_key_mark("an age secret key") + text.substr(judged.spans[1].end));
  EXPECT_EQ(without_private_keys(text), marked);

  const auto file = secret_content_of(text);
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(file->not_judged);
  EXPECT_EQ(file->what, "an RSA private key");
  const auto alone = secret_content_of(prose(2000) + line + prose(1000));
  ASSERT_TRUE(alone.has_value());
  EXPECT_TRUE(alone->not_judged);
  EXPECT_EQ(alone->what, kBudgetReason);
}

// The marks of keys and of what was not judged where they meet: stretches
// that overlap are one mark, the one that begins first's (at one place,
// the longer's; a key's where both end there too), and stretches that
// only touch are two.
TEST(UnjudgedReasons, AKeyAndAStretchNotJudgedThatOverlapAreOneMark) {
  constexpr std::string_view kKey = "an RSA private key";
  constexpr std::string_view kOther = "an age secret key";
  const struct {
    const char* name;
    std::vector<PrivateKeySpan> spans;
    std::vector<UnjudgedStretch> not_judged;
    std::vector<TextMark> marks;
  } cases[] = {
      {"a key into the stretch", {{10, 20, kKey}}, {{15, 100, kBudgetReason}},
       {{10, 100, kKey}}},
      {"keys within and across the stretch's end",
       {{20, 30, kKey}, {40, 60, kOther}}, {{10, 50, kCompressedReason}},
       {{10, 60, kCompressedReason, true}}},
      {"a key and the stretch that touch", {{0, 5, kKey}}, {{5, 100, kBudgetReason}},
       {{0, 5, kKey}, {5, 100, kBudgetReason, true}}},
      {"both at one place, the key shorter", {{10, 40, kKey}}, {{10, 100, kBudgetReason}},
       {{10, 100, kBudgetReason, true}}},
      {"both at one place and one length", {{10, 100, kKey}}, {{10, 100, kBudgetReason}},
       {{10, 100, kKey}}},
      {"the stretch empty at the text's end", {{0, 100, kKey}}, {{100, 100, kBudgetReason}},
       {{0, 100, kKey}, {100, 100, kBudgetReason, true}}},
      {"two stretches and a key between", {{30, 40, kOther}},
       {{0, 20, kCompressedReason}, {60, 100, kBudgetReason}},
       {{0, 20, kCompressedReason, true}, {30, 40, kOther}, {60, 100, kBudgetReason, true}}},
      {"keys alone", {{0, 10, kKey}, {20, 30, kOther}}, {}, {{0, 10, kKey}, {20, 30, kOther}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marks_of(TextJudgement{c.spans, c.not_judged}), c.marks);
  }
  // Each mark takes its stretch's place, and nothing else changes.
  const std::string text(100, '.');
  EXPECT_EQ(with_key_marks(text, TextJudgement{{{0, 5, kKey}}, {{95, 100, kBudgetReason}}}),
            private_key_mark(kKey) + std::string(90, '.') +
                "[text removed: the key check could not judge it (" + std::string(kBudgetReason) +
                ")]");
}

// A lockfile's integrity digests: thousands of base64 runs of random
// bytes, each decoded to nothing, the budget not near spent; a digest
// whose bytes begin as a compressed stream's would is no stream. The
// project's own lockfile too.
TEST(UnjudgedReasons, ALockfilesDigestsAreNeitherRefusedNorMarked) {
  static const std::string kMagics[] = {std::string("\x1f\x8b\x08", 3),
                                        std::string("PK\x03\x04", 4),
                                        "BZh9",
                                        std::string("\x28\xb5\x2f\xfd", 4),
                                        std::string("\xfd"
                                                    "7zXZ\0",
                                                    6),
                                        std::string("7z\xbc\xaf\x27\x1c", 6),
                                        std::string("\x78\x9c", 2)};
  const auto digest = [&](std::uint32_t i) {
    std::string bytes = made_up_bytes(64, 94001 + i);
    if (i % 97 == 0) {
      const std::string& magic = kMagics[i / 97 % std::size(kMagics)];
      bytes.replace(0, magic.size(), magic);
    }
    return bytes;
  };
  std::string text = "{\n  \"name\": \"interop\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n";
  for (std::uint32_t i = 0; i < 4000; ++i) {
    const std::string name = "pkg-" + std::to_string(i);
    text += "    \"node_modules/" + name + "\": {\n      \"version\": \"1." +
            std::to_string(i % 17) + ".0\",\n      \"resolved\": \"https://registry.example/" +
            name + "/-/" + name + "-1.0.0.tgz\",\n      \"integrity\": \"sha512-" +
            base64_standard(digest(i)) + "\"\n    },\n";
  }
  text += "    \"\": {}\n  }\n}\n";
  EXPECT_EQ(secret_content_of(text), std::nullopt);
  EXPECT_TRUE(private_keys_in(text).empty());
  const std::string own =
      contents(std::filesystem::path(QX_SOURCE_DIR) / "tests" / "interop" / "package-lock.json");
  ASSERT_GT(own.size(), 10000u);
  EXPECT_EQ(secret_content_of(own), std::nullopt);
  EXPECT_TRUE(private_keys_in(own).empty());
}

}  // namespace
}  // namespace qx::types
