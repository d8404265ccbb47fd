// Evidence items built from the loosely shaped records of the transcript,
// recall and transcript search replies: candidate keys in order, the
// metadata fallback, whitespace folding, character cuts and the preview
// made from messages.
#include "mcp-tools/domains/session/source_evidence.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qx::tools::source_evidence_test {
namespace {

using nlohmann::json;

// The unit may be longer than one byte: 120 times a two-byte character gives 240 bytes but 120
// characters.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// One record through every step: the title is folded to single blanks, the integer score in
// metadata becomes 3.0, and the messages are joined with " | ". The blank message leaves no empty
// part between the separators.
TEST(SourceEvidenceItem, WorkedTranscriptExample) {
  // The messages use both spellings, `speaker` with `text` and `role` with `content`, and both
  // must give the same "who: what" form.
  const json item = {
      {"session_title", "  Fix   login\nflow "},
      {"messages",
       {{{"speaker", "user"}, {"text", "why does it 500"}},
        {{"content", "   "}},
        {{"role", "assistant"}, {"content", "the token  expired"}}}},
      {"metadata", {{"rank_score", 3}}},
  };
  const SourceEvidenceItem got = build_source_evidence_item("transcript", item);
  EXPECT_EQ(got, (SourceEvidenceItem{true, 3.0, "transcript", "Fix login flow", std::nullopt,
                                     "user: why does it 500 | assistant: the token expired",
                                     std::nullopt}));
}

// The first title key that holds a string ends the walk, even when that string is blank. Metadata
// is then walked the same way, and "Untitled source" is the last resort.
TEST(SourceEvidenceItem, TitleKeysMetadataAndDefaults) {
  const struct {
    const char* label;
    json item;
    std::string title;
  } cases[] = {
      // The blank `title` ends the walk; without metadata nothing is found.
      {"blank title hides a later name", {{"title", " "}, {"name", "n"}}, "Untitled source"},
      {"non-string title passed over", {{"title", 7}, {"name", " a\tb "}}, "a b"},
      {"metadata summary", {{"metadata", {{"summary", "from meta"}}}}, "from meta"},
      {"blank title falls to metadata",
       {{"title", ""}, {"metadata", {{"name", "meta name"}}}},
       "meta name"},
      {"blank in metadata too", {{"title", ""}, {"metadata", {{"title", " "}}}}, "Untitled source"},
      {"empty object", json::object(), "Untitled source"},
      {"array", json::array({{{"title", "x"}}}), "Untitled source"},
      {"string", "a title", "Untitled source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const SourceEvidenceItem got = build_source_evidence_item("recall", c.item);
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.kind, "recall");
    // A reply that is no object still gives an item with its kind and the default title, but
    // nothing else is filled in.
    if (!c.item.is_object()) {
      EXPECT_FALSE(got.has_score);
      EXPECT_FALSE(got.id || got.preview || got.timestamp);
    }
  }
}

// The limit applies to the text before the dots, so a cut result is three characters longer than
// the limit.
TEST(SourceEvidenceItem, CutsCountCharactersNotBytes) {
  // The multi-byte rows would fail if bytes were counted: 120 two-byte characters are 240 bytes
  // and must stay whole, while 121 three-byte ones must lose exactly one character and never part
  // of one.
  const struct {
    const char* label;
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"120 stays", repeated("a", 120), 120, repeated("a", 120)},
      {"121 cut", repeated("a", 121), 120, repeated("a", 120) + "..."},
      {"multi-byte 120 stays", repeated("\xC3\xA9", 120), 120, repeated("\xC3\xA9", 120)},
      {"multi-byte 121 cut", repeated("\xE2\x82\xAC", 121), 120,
       repeated("\xE2\x82\xAC", 120) + "..."},
      {"360 stays", repeated("p", 360), 360, repeated("p", 360)},
      {"361 cut", repeated("p", 361), 360, repeated("p", 360) + "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_with_ellipsis(c.text, c.limit), c.want) << c.label;
  }
  // The same cut seen through the builder, which uses 120 for titles and 360 for previews.
  const auto item = build_source_evidence_item(
      "k", {{"title", repeated("t", 121)}, {"preview", repeated("p", 361)}});
  // 120 letters and three dots make 123 bytes.
  EXPECT_EQ(item.title.size(), 123u);
  EXPECT_EQ(*item.preview, repeated("p", 360) + "...");
}

TEST(SourceEvidenceItem, PreviewFromMessagesLooksAtSixAndKeepsThree) {
  // Six messages without text use up all the places looked at, so the seventh, which has text, is
  // not reached and there is no preview.
  json six_silent = json::array();
  for (int i = 0; i < 6; ++i) six_silent.push_back({{"role", "user"}});
  six_silent.push_back({{"role", "user"}, {"text", "late"}});
  EXPECT_FALSE(build_source_evidence_item("t", {{"messages", six_silent}}).preview);

  // These entries name no speaker, so each is labelled "message". All five have text, but m3 and
  // m4 are left out once three are kept.
  json many = json::array();
  for (int i = 0; i < 5; ++i) many.push_back({{"message", "m" + std::to_string(i)}});
  EXPECT_EQ(build_source_evidence_item("t", {{"messages", many}}).preview,
            "message: m0 | message: m1 | message: m2");
  // A preview key wins over messages; an empty messages array gives none.
  EXPECT_EQ(build_source_evidence_item("t", {{"snippet", " s  s "}, {"messages", many}}).preview,
            "s s");
  EXPECT_FALSE(build_source_evidence_item("t", {{"messages", json::array()}}).preview);
}

TEST(SourceEvidenceItem, ScoreIdAndTimestamp) {
  // Integers of either sign type are taken as doubles, while strings and null are not scores. The
  // largest 64-bit unsigned value doesn't fit a signed integer, so reading it as signed would turn
  // it negative.
  const struct {
    const char* label;
    json item;
    bool has_score;
    double score;
  } cases[] = {
      {"string score passed over", {{"score", "0.9"}, {"relevance", 0.4}}, true, 0.4},
      {"metadata only", {{"metadata", {{"relevance", 2}}}}, true, 2.0},
      {"own before metadata", {{"rank_score", 1}, {"metadata", {{"score", 5}}}}, true, 1.0},
      {"unsigned", {{"score", 18446744073709551615ull}}, true, 18446744073709551615.0},
      {"none", {{"score", nullptr}}, false, 0.0},
  };
  for (const auto& c : cases) {
    const auto got = build_source_evidence_item("k", c.item);
    EXPECT_EQ(got.has_score, c.has_score) << c.label;
    // Exact comparison works here because the conversion to double rounds the expected literal in
    // the same way.
    EXPECT_EQ(got.score, c.score) << c.label;
  }
  // Of the two time keys only `updated_at` holds a string, so it has to supply the timestamp.
  const auto got = build_source_evidence_item(
      "k", {{"id", " "}, {"transcript_id", "t-1"}, {"metadata", {{"id", " m-1 "}}},
            {"updated_at", "2026-01-02T03:04:05Z"}, {"created_at", 5}});
  // The blank `id` sends the walk to metadata, not to `transcript_id`.
  EXPECT_EQ(got.id, "m-1");
  EXPECT_EQ(got.timestamp, "2026-01-02T03:04:05Z");
}

}  // namespace
}  // namespace qx::tools::source_evidence_test
