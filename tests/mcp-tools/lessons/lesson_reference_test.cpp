/*
 * Checks how a lesson is found from what a user typed. rank_lesson_matches scores candidates
 * against the reference and sorts them, and resolve_lesson_reference takes that sorted list and
 * either picks the leader or refuses with a text that helps the user go on. The tests give both
 * steps the same reference, since the second one quotes it in its messages. Two more readers are
 * covered: one finds the list in a reply, the other decides whether an item is a lesson.
 */
#include "mcp-tools/domains/lessons/lesson_reference.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

using nlohmann::json;

// Builds a valid UUID whose last group is n padded to 12 digits. The prefix has 24 characters, so
// the text is 36 long and the buffer of 37 leaves room for the closing zero. n must not be
// negative, or the sign would break the format.
std::string lesson_id(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012d", n);
  return id;
}

json lesson(int n, const char* title) { return {{"id", lesson_id(n)}, {"title", title}}; }

// Folds the outcome into one string, so a failed comparison shows whether the lesson was resolved,
// refused with a text or failed in another way.
std::string refusal_text(const Result<ResolvedLesson, types::ClientError>& outcome) {
  if (outcome) return "resolved";
  const auto* refusal = outcome.error().get<types::ClientError::Validation>();
  return refusal ? refusal->text : "other error";
}

TEST(LessonReference, ScoresFollowTheirRules) {
  struct Case {
    const char* label;
    const char* title;
    std::string reference;
    std::int64_t score;  // 0: no match
    bool exact;
  };
  // The strongest rule that applies sets the score: id 10000, same words 9000, title holds the
  // reference 7200, reference holds a long title 6500. Below that words are counted: one hit gives
  // 2540 and two give 2680, and finding every word of the reference lifts 2680 to 3280. "Don't"
  // splits into "don" and "t", so "dont" is not found and just two of three words count.
  const Case cases[] = {
      {"id in upper case", "Anything", "  AAAAAAAA-0000-4000-8000-000000000001 ", 10000, true},
      {"an apostrophe splits a word", "Don't skip: migrations!", "dont skip migrations", 2680,
       false},
      {"same words, case and punctuation", "Run the Tests", "run-the tests!", 9000, true},
      {"title holds the reference", "Always run database migrations", "database migrations", 7200,
       false},
      {"reference holds a long title", "migrations", "never skip migrations now", 6500, false},
      {"short title is only a word hit", "skip", "never skip migrations", 2540, false},
      {"every word found", "migrations must never be skipped", "skip migrations", 3280, false},
      {"words inside longer words count", "prefetching", "fetch cache", 2540, false},
      {"nothing in common", "Lint before commit", "database", 0, false},
      {"punctuation only", "Lint", "?!", 0, false},
      {"blank reference", "Lint", "   ", 0, false},
  };
  for (const Case& c : cases) {
    // One candidate at a time, so the score is checked without the influence of sorting.
    const json candidates = json::array({lesson(1, c.title)});
    const auto matches = rank_lesson_matches(candidates.get<std::vector<json>>(), c.reference);
    if (c.score == 0) {
      EXPECT_TRUE(matches.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(matches.size(), 1u) << c.label;
    EXPECT_EQ(matches.front().score, c.score) << c.label;
    EXPECT_EQ(matches.front().exact, c.exact) << c.label;
    EXPECT_EQ(matches.front().title, c.title) << c.label;
  }
}

TEST(LessonReference, CandidatesWithoutAUuidAreSkippedAndTitlesAreDerived) {
  // The first three entries have no usable id and are dropped, even the one whose title equals the
  // reference. The fourth takes its title from a heading in the content, without the spaces and
  // the carriage return around it.
  const std::vector<json> candidates = {
      json("not an object"),
      {{"title", "no id"}},
      {{"id", "not-a-uuid"}, {"title", "deploy"}},
      {{"id", lesson_id(4)}, {"content", "intro\n  ##  Deploy on Fridays  \r\n### Trigger\nx"}},
      {{"id", lesson_id(5)}, {"title", 7}, {"summary", "deploy summary"}},
      {{"id", lesson_id(6)}, {"summary", "deploy summary"}},
  };
  const auto matches = rank_lesson_matches(candidates, "deploy");
  ASSERT_EQ(matches.size(), 2u);
  // A non-text title falls through to content, not to summary: no title.
  EXPECT_EQ(matches[0].title, "Deploy on Fridays");
  EXPECT_EQ(matches[1].title, "deploy summary");
  // This title does not contain "deploy", which is why the candidate is not among the two matches.
  EXPECT_EQ(lesson_display_title(candidates[4]), "Untitled lesson");
}

TEST(LessonReference, EqualScoresOrderByTitleBytes) {
  // All three titles come down to the words "run tests" and score 9000, so the bytes of the title
  // decide: "R" sorts before "r", and the shorter text before the one with "!".
  const std::vector<json> candidates = {lesson(1, "run tests!"), lesson(2, "Run-Tests"),
                                        lesson(3, "run tests")};
  const auto matches = rank_lesson_matches(candidates, "RUN TESTS");
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].title, "Run-Tests");
  EXPECT_EQ(matches[1].title, "run tests");
  EXPECT_EQ(matches[2].title, "run tests!");
  // An exact leader is taken even though the others have the same score, and no note is needed for
  // it.
  const auto resolved = resolve_lesson_reference("RUN TESTS", matches);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->id.to_string(), lesson_id(2));
  EXPECT_FALSE(resolved->note);
}

TEST(LessonReference, ResolutionNeedsAClearLeader) {
  // 7200 against 3280: resolved with a note naming the lesson.
  {
    // The first title holds "need keys" as a phrase. The second has both words apart, with "need"
    // found inside "needed", and so falls back to counting words.
    const std::vector<json> candidates = {lesson(1, "caches need keys with the user"),
                                          lesson(2, "keys are needed for caches")};
    const auto matches = rank_lesson_matches(candidates, "need keys");
    const auto resolved = resolve_lesson_reference("need keys", matches);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->id.to_string(), lesson_id(1));
    EXPECT_EQ(*resolved->note, "Resolved lesson \"need keys\" to **caches need keys with the "
                               "user** (id: " + lesson_id(1) + ").");
  }
  // Within 200 points: ambiguous, at most five listed.
  {
    // All six titles hold the reference and score the same, so there is no leader. With single
    // digits the order by title is also the order by number, and the sixth is left off the list.
    std::vector<json> candidates;
    for (int i = 1; i <= 6; ++i) {
      candidates.push_back(lesson(i, ("flaky test " + std::to_string(i)).c_str()));
    }
    const auto matches = rank_lesson_matches(candidates, "flaky test");
    std::string expected = "Multiple lessons match \"flaky test\". Please retry with an explicit "
                           "lesson_id:\n\n";
    for (int i = 1; i <= 5; ++i) {
      expected += std::to_string(i) + ". **flaky test " + std::to_string(i) +
                  "** (id: " + lesson_id(i) + ")\n";
    }
    EXPECT_EQ(refusal_text(resolve_lesson_reference("flaky test", matches)), expected);
  }
  // One non-exact match resolves with a note; none is refused.
  {
    // A single match needs no margin, but as it is not exact the note tells the user what was
    // picked.
    const std::vector<json> candidates = {lesson(1, "pin the toolchain version")};
    const auto resolved =
        resolve_lesson_reference("toolchain", rank_lesson_matches(candidates, "toolchain"));
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->note);
    // A blank reference matches nothing, and the refusal quotes it as typed, spaces included.
    EXPECT_EQ(refusal_text(resolve_lesson_reference("  ", rank_lesson_matches(candidates, "  "))),
              "No lessons found matching \"  \". Use session(action=\"get_lessons\", "
              "query=\"  \") to inspect candidates.");
  }
}

TEST(LessonReference, MarginIsStrictlyAboveTwoHundred) {
  const types::Uuid first = *types::Uuid::parse(lesson_id(1));
  const types::Uuid second = *types::Uuid::parse(lesson_id(2));
  // The gap of 7200 - 7000 is exactly 200 and still ambiguous; at 7201 it is 201 and the leader is
  // taken.
  const std::vector<LessonMatch> at_margin = {{"a", first, 7200, false}, {"b", second, 7000, false}};
  EXPECT_FALSE(resolve_lesson_reference("x", at_margin));
  const std::vector<LessonMatch> beyond = {{"a", first, 7201, false}, {"b", second, 7000, false}};
  EXPECT_TRUE(resolve_lesson_reference("x", beyond));
}

TEST(LessonReference, LessonItemsAndKinds) {
  const json nested = {{"data", {{"items", json::array({1, 2})}}}};
  EXPECT_EQ(lesson_items_from_reply(nested).size(), 2u);
  // The key results is read before items, so one entry comes back and not two.
  const json results_first = {{"results", json::array({1})}, {"items", json::array({1, 2})}};
  EXPECT_EQ(lesson_items_from_reply(results_first).size(), 1u);
  EXPECT_EQ(lesson_items_from_reply(json{{"data", json::array({1, 2, 3})}}).size(), 3u);
  // A value that is no array gives an empty list, not an error.
  EXPECT_TRUE(lesson_items_from_reply(json{{"items", "x"}}).empty());

  struct Kind {
    json item;
    bool lesson;
  };
  // A node_type of "fact" shuts out the type beside it. Type words ignore case, while tags need an
  // exact match, whether they stand on the item or in its metadata. Content needs both headings,
  // and a value that is not an object is no lesson.
  const Kind kinds[] = {
      {{{"node_type", "Lesson"}}, true},
      {{{"type", "LESSON"}}, true},
      {{{"node_type", "fact"}, {"type", "lesson"}}, false},
      {{{"metadata", {{"original_type", "lesson"}}}}, true},
      {{{"tags", {"x", "lesson_system"}}}, true},
      {{{"metadata", {{"tags", {"lesson"}}}}}, true},
      {{{"tags", {"Lesson"}}}, false},
      {{{"content", "### Trigger\na\n### Prevention\nb"}}, true},
      {{{"content", "### Prevention only"}}, false},
      {json::array(), false},
  };
  for (const Kind& k : kinds) EXPECT_EQ(is_lesson_item(k.item), k.lesson) << k.item.dump();
}

}  // namespace
}  // namespace qx::tools
