// Plan records read with their fallbacks, the shared text chunks, and the
// choice of a plan among listings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/plans/plan_records.hpp"
#include "mcp-tools/domains/plans/plan_selection.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Matching ignores letter case and accepts both spellings of cancelled, but it does not trim: "
// completed" with its leading blank is not terminal. "done" is not terminal either, although it
// appears as a task status further down.
TEST(PlanRecords, TerminalStatuses) {
  for (const char* status : {"completed", "Cancelled", "ARCHIVED", "abandoned", "canceled"}) {
    EXPECT_TRUE(is_terminal_plan_status(status)) << status;
  }
  for (const char* status : {" completed", "done", "", "active", "draft"}) {
    EXPECT_FALSE(is_terminal_plan_status(status)) << status;
  }
}

// Comparing dumped text instead of JSON values pins the number type, since nlohmann treats 42 and
// 42.0 as equal while their dumps differ. Anything unusable falls back to a default: a title of
// blanks becomes the placeholder, and an array in place of a plan object gives the same defaults
// without throwing.
TEST(PlanRecords, SummaryFallbacks) {
  EXPECT_EQ(plan_summary(json{{"title", "   "}}).dump(),
            R"({"id":null,"progress":0.0,"status":"draft","title":"Untitled plan"})");
  EXPECT_EQ(plan_summary(json::array()).dump(),
            R"({"id":null,"progress":0.0,"status":"draft","title":"Untitled plan"})");
  EXPECT_EQ(plan_summary(json{{"id", "p1"}, {"title", " Fix "}, {"status", " active "},
                              {"progress", 42}})
                .dump(),
            R"({"id":"p1","progress":42.0,"status":"active","title":"Fix"})");
  // A numeric id is not turned into the text "7"; only the string form survives, so the summary
  // holds null.
  EXPECT_EQ(plan_summary(json{{"id", 7}, {"progress", "50"}}).at("id"), nullptr);
}

// Twenty summaries against a limit of 15 print p0 to p14 and then 20 - 15 = 5 as the rest.
// Progress is rounded to one decimal, so 33.333 prints as 33.3%.
TEST(PlanRecords, CandidateListCountsTheRest) {
  json summaries = json::array();
  for (int i = 0; i < 20; ++i) {
    summaries.push_back(plan_summary(json{{"id", "p" + std::to_string(i)}, {"progress", 33.333}}));
  }
  const std::string text = render_plan_candidate_list(summaries, 15);
  EXPECT_TRUE(text.starts_with("1. Untitled plan [draft] (33.3%) \u2014 id: p0\n")) << text;
  EXPECT_NE(text.find("15. Untitled plan [draft] (33.3%) \u2014 id: p14\n"), std::string::npos);
  EXPECT_EQ(text.find("16. "), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n... 5 more not shown.\n")) << text;
  // A limit of 0 still lists the one plan and adds no line about a rest. The null id of the
  // summary is printed as "unknown".
  EXPECT_EQ(render_plan_candidate_list(json::array({plan_summary(json{{"progress", 42}})}), 0),
            "1. Untitled plan [draft] (42.0%) \u2014 id: unknown\n");
}

// Three outcomes are kept apart: no "tasks" member or one that is not an array gives no section,
// an empty array gives a sentence, and a filled one gives the list.
TEST(PlanRecords, TasksSection) {
  EXPECT_FALSE(render_plan_tasks(json{{"id", "p"}}, 5).has_value());
  EXPECT_FALSE(render_plan_tasks(json{{"tasks", "x"}}, 5).has_value());
  EXPECT_EQ(render_plan_tasks(json{{"tasks", json::array()}}, 5),
            "Tasks: none found for this plan.\n");

  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += "line " + std::to_string(i) + "\n";
  long_text += std::string(300, 'x');
  // In t1 the null "status" ends the search, so "task_status" is not consulted and the task prints
  // as pending; t2 has no "status" and does use it. Neither "content" nor a numeric description is
  // printed. The plain string still takes a number and counts towards the total of 5.
  const json plan = {
      {"tasks",
       json::array({json{{"id", "t1"}, {"title", " Build "}, {"status", nullptr},
                         {"task_status", "done"}, {"plan_step_id", "s1"}},
                    json{{"id", "t2"}, {"task_status", "done"}, {"description", long_text}},
                    json{{"content", "from content"}, {"description", 5}}, "not an object",
                    json{{"id", "t5"}}})}};
  const std::string text = *render_plan_tasks(plan, 4);
  std::string shown = long_text.substr(0, 220);
  for (char& c : shown) {
    if (c == '\n') c = ' ';
  }
  EXPECT_EQ(text,
            "Tasks (5 total):\n"
            "1. [pending] Build \u2014 id: t1 \u2014 step: s1\n"
            "2. [done] Untitled task \u2014 id: t2\n"
            "   " + shown + "\n"
            "3. [pending] Untitled task \u2014 id: unknown\n"
            "4. [pending] Untitled task \u2014 id: unknown\n"
            "... 1 more tasks not shown.\n");
}

// Plans are ranked by whether their status is still open, then by activity, then by recency, and a
// full tie goes to the earlier element.
TEST(PlanSelection, LatestActionableOrder) {
  const json done_later = {{"id", "a"}, {"title", "Fix"}, {"status", "completed"},
                           {"updated_at", "2026-02-01"}};
  const json draft = {{"id", "b"}, {"title", "Fix"}, {"steps", json::array()}};
  const json active_old = {{"id", "c"}, {"status", "active"}, {"updated_at", "2026-01-01"}};
  // Progress above zero counts as activity even without a status, so this plan is level with
  // active_old and the dates decide.
  const json active_new = {{"id", "d"}, {"progress", 5}, {"updated_at", "2026-01-02"}};
  struct Case {
    const char* name;
    json plans;
    std::string chosen;
  };
  // Dates are compared as text, which works for year-month-day strings. Progress 1 against 2 is a
  // tie, because its size does not matter. In the null row, "2027" would win if created_at were
  // still read after the null updated_at. A completed plan is chosen when it stands alone.
  const Case cases[] = {
      {"actionable outranks recency", json::array({done_later, draft}), "b"},
      {"activity outranks recency", json::array({draft, active_old}), "c"},
      {"greater recency text wins", json::array({active_old, active_new}), "d"},
      {"a tie keeps the earlier",
       json::array({json{{"id", "e"}, {"progress", 1}}, json{{"id", "f"}, {"progress", 2}}}), "e"},
      {"a present null stops the recency search",
       json::array({json{{"id", "g"}, {"updated_at", nullptr}, {"created_at", "2027"}},
                    json{{"id", "h"}, {"created_at", "2026"}}}),
       "h"},
      {"a single element is chosen whatever it is", json::array({done_later}), "a"},
  };
  for (const Case& c : cases) {
    const auto chosen = pick_latest_actionable(c.plans);
    ASSERT_TRUE(chosen.has_value()) << c.name;
    EXPECT_EQ(chosen->at("id"), c.chosen) << c.name;
  }
  EXPECT_FALSE(pick_latest_actionable(json::array()).has_value());
  EXPECT_FALSE(pick_latest_actionable(json::object()).has_value());
}

// From the first reply all three entries stay, from the second only "b" and the one without an id:
// 3 + 2 = 5. Entries without an id are never treated as duplicates, even when equal, and the bare
// 5 is kept too. The object holding "items" is not unwrapped and adds nothing.
TEST(PlanSelection, MergeKeepsFirstOfEachId) {
  const json scoped = json::array({json{{"id", "a"}, {"n", 1}}, json{{"n", 2}}, 5});
  const json wide = json::array({json{{"id", "a"}, {"n", 3}}, json{{"id", "b"}}, json{{"n", 2}}});
  const json not_a_list = json{{"items", json::array({json{{"id", "z"}}})}};
  const json* replies[] = {&scoped, &wide, &not_a_list};
  const auto merged = merge_unique_plans(replies);
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(merged[0].at("n"), 1);
  EXPECT_EQ(merged[4], (json{{"n", 2}}));
  EXPECT_FALSE(latest_actionable_in_lists(std::span<const json* const>(&replies[2], 1)));
}

// A plural adds its singular after the word itself: "retries" gives "retry", while "class" loses
// both final letters and "bus" stays alone. Typed as such, "plan" is a stop word, yet it is kept
// when derived from "plans". Punctuation splits words, the two-letter "db" is dropped, and the
// repeated "migration" appears once.
TEST(PlanSelection, QueryTokens) {
  struct Case {
    const char* lookup;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"login retries", {"login", "retries", "retry"}},
      {"plans", {"plans", "plan"}},
      {"class", {"class", "cla"}},
      {"bus", {"bus"}},
      {"retrieve the plan", {}},
      {"db-migration, db migration!", {"migration"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_query_tokens(normalize_plan_match_text(c.lookup)), c.tokens) << c.lookup;
  }
}

// The stages run from strict to loose: equal title, title containing the lookup, other text
// containing it, then scored words. An earlier stage wins over list position, which is why several
// rows put the looser match first. Where two titles are equal, the open plan beats the completed
// one.
TEST(PlanSelection, LookupStages) {
  const json exact_done = {{"id", "1"}, {"title", "fix daily recap"}, {"status", "completed"}};
  const json exact_open = {{"id", "2"}, {"title", "Fix Daily Recap"}};
  const json titled = {{"id", "3"}, {"title", "Fix daily recap on dashboard"}};
  const json in_text = {{"id", "4"}, {"title", "Other"}, {"description", "we must FIX daily recap"}};
  const json tokens = {{"id", "5"}, {"title", "Retries for login"}};
  const json untitled = {{"id", "6"}};
  struct Case {
    const char* name;
    json plans;
    const char* lookup;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"exact title with stray blanks, the actionable one",
       json::array({exact_done, titled, exact_open}), "  Fix   Daily\tRecap ", "2"},
      {"title contains", json::array({in_text, titled}), "fix daily recap", "3"},
      {"search text contains", json::array({tokens, in_text}), "fix daily recap", "4"},
      {"scored words", json::array({untitled, tokens}), "login retries", "5"},
      {"the placeholder title matches", json::array({tokens, untitled}), "untitled", "6"},
      {"only stop words and no text match", json::array({tokens}), "retrieve the plan",
       std::nullopt},
      {"a blank lookup is the latest actionable",
       json::array({exact_done, json{{"id", "7"}, {"progress", 3}}}), "   ", "7"},
  };
  for (const Case& c : cases) {
    const json* replies[] = {&c.plans};
    const auto chosen = select_plan_candidate(replies, c.lookup);
    // Presence is compared first and ends the test on a mismatch, so both optionals are known to
    // be filled when they are read below.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.name;
    if (chosen) {
      EXPECT_EQ(chosen->at("id"), *c.chosen) << c.name;
    }
  }
  const std::string q = normalize_plan_match_text("login retries");
  // The exact sum is pinned, so changing any weight that contributes to it shows up here. With an
  // empty lookup the score is 0 even though tokens are passed.
  EXPECT_EQ(score_plan_candidate(tokens, q, plan_query_tokens(q)), 1320);
  EXPECT_EQ(score_plan_candidate(tokens, "", plan_query_tokens(q)), 0);
}

}  // namespace
}  // namespace qx::tools
