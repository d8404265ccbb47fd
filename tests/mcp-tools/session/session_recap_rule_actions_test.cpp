/*
 * Checks how the recap and suggested-rule actions of the session tool turn service replies into
 * text, and which HTTP requests they send. The rendering tests call the render functions directly
 * on JSON literals, so they need no service. The request tests go through `SessionActionsFixture`,
 * which passes arguments to the actions and lets a test read back what its fake service received.
 * Routes, session scope and recorded requests last as long as the fixture, so the steps inside a
 * request test depend on their order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/session/session_recap_actions.hpp"
#include "mcp-tools/domains/session/session_rule_actions.hpp"
#include "session_actions_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using testing::outcome_text;
using testing::SessionActionsFixture;

// These ids must be well-formed UUIDs, because the tests dereference the result of `Uuid::parse`
// on them without checking it. Their differing digits make a swapped workspace and project show up
// in a compared query string.
constexpr const char* kRecapWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kRecapProject = "22222222-2222-4222-8222-222222222222";
constexpr const char* kRuleId = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kNoRecaps =
    "No completed Daily Recaps found for this workspace. Automatic recaps run around 23:00 in the "
    "user's configured timezone; use session(action=\"trigger_recap\") to queue one now.";

TEST(SessionRecapActions, HistoryRendering) {
  struct Case {
    const char* label;
    json reply;
    std::string text;
  };
  // The rows vary where the list sits: at the top, under `data`, under `items`, or as the bare
  // reply. A `recaps` that is text is passed over in favour of `items`. Headlines are trimmed, so
  // "  shipped  " prints as "shipped", and one of blanks drops its dash as well. The number 5 is
  // no object, yet it counts towards the 3 and prints with both fallbacks.
  const Case cases[] = {
      {"no list", json::object(), std::string(kNoRecaps)},
      {"empty list", {{"recaps", json::array()}}, std::string(kNoRecaps)},
      {"data.recaps",
       {{"data", {{"recaps", {{{"recap_date", "2026-01-02"}, {"generated_at", "t"}}}}}}},
       "Daily Recaps (1), newest first:\n- 2026-01-02 \u2014 generated t"},
      {"a text recaps, then items",
       {{"recaps", "none"}, {"items", {{{"recap_date", "d"}, {"headline", "  shipped  "}}}}},
       "Daily Recaps (1), newest first:\n- d \u2014 generated generation timestamp unavailable "
       "\u2014 shipped"},
      {"every entry counts, in the order sent",
       json::array({{{"recap_date", "b"}, {"headline", "   "}}, 5, {{"recap_date", "a"}}}),
       "Daily Recaps (3), newest first:\n"
       "- b \u2014 generated generation timestamp unavailable\n"
       "- unknown date \u2014 generated generation timestamp unavailable\n"
       "- a \u2014 generated generation timestamp unavailable"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_recap_history(c.reply), c.text) << c.label;
  // No limit means 30; any given limit is held between 1 and 100, so -4 and 0 rise to 1 and 500
  // falls to 100.
  EXPECT_EQ(recap_page_size(std::nullopt), 30);
  EXPECT_EQ(recap_page_size(-4), 1);
  EXPECT_EQ(recap_page_size(0), 1);
  EXPECT_EQ(recap_page_size(500), 100);
}

TEST(SessionRecapActions, RequestsNeedAWorkspace) {
  SessionActionsFixture f;
  for (const char* action : {"list_recaps", "trigger_recap"}) {
    EXPECT_EQ(outcome_text(f.call({{"action", action}})),
              std::string("refused: workspace_id is required for ") + action +
                  ". Call init first or pass workspace_id explicitly.");
  }
  // The count covers the fixture's whole life, so this has to stand before the first call that is
  // meant to reach the service. It shows that both refusals happen without a request.
  EXPECT_EQ(f.fake.request_count(), 0u);

  f.fake.route("GET", "/api/v1/recap/history",
               qx::testing::replies::json(R"({"recaps":[{"recap_date":"d","generated_at":"g"}]})"));
  // The limit of 500 goes through the same clamping as `recap_page_size`, which is why the query
  // below carries `limit=100`.
  const ToolOutcome listed =
      f.call({{"action", "list_recaps"}, {"workspace_id", kRecapWs}, {"limit", 500}});
  EXPECT_EQ(outcome_text(listed), "Daily Recaps (1), newest first:\n- d \u2014 generated g");
  auto gets = f.sent("GET", "/api/v1/recap/history");
  // Asserted rather than expected, because indexing an empty vector on the next line would be
  // undefined behaviour.
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].query, std::string("workspace_id=") + kRecapWs + "&limit=100");

  const ToolOutcome queued = f.call({{"action", "trigger_recap"}, {"workspace_id", kRecapWs}});
  EXPECT_EQ(outcome_text(queued),
            "Daily Recap generation queued. Automatic recaps also run around 23:00 in the user's "
            "configured timezone; generation is not tied to MCP session boundaries. Use "
            "session(action=\"list_recaps\") to verify the completed recap and its generated_at "
            "timestamp.");
  auto posts = f.sent("POST", "/api/v1/recap/generate");
  ASSERT_EQ(posts.size(), 1u);
  // The body is compared as text, so an additional field or a space would fail as well as a wrong
  // id.
  EXPECT_EQ(posts[0].body, std::string(R"({"workspace_id":")") + kRecapWs + "\"}");

  // Routing the same method and path again replaces the earlier reply. The call that listed a
  // recap above now fails, and the failure reaches the caller, unlike the suggested-rule requests,
  // which answer with text.
  f.fake.route("GET", "/api/v1/recap/history", qx::testing::replies::error(500, "down"));
  EXPECT_FALSE(f.call({{"action", "list_recaps"}, {"workspace_id", kRecapWs}}).ok());
}

TEST(SessionRuleActions, ListRendering) {
  // This header is expected only in rows where at least one rule is printed; the rows without
  // rules start straight with the "No pending" line.
  const std::string header =
      "[SUGGESTED_RULES] Quorvelantrix detected patterns and suggests new rules. Present these to "
      "the user and let them accept/reject via session(action=\"suggested_rule_action\", "
      "rule_id=\"...\", rule_action=\"accept|reject\").\n";
  struct Case {
    const char* label;
    json reply;
    std::string text;
  };
  // In these literals a list of string-keyed pairs becomes an object, and one more pair of braces
  // wraps it in an array. In the first row 0.876 rounds to 88%, the text "high" gives n/a, and the
  // 3 among the lesson ids is skipped, leaving `a,b`. A null `rules` still hides `items`, unlike
  // the text-valued `recaps` above. The message appears only when no rule does, and a blank
  // snippet drops the guidance line even with a heading given.
  const Case cases[] = {
      {"full rule and fallbacks",
       {{"data",
         {{"rules",
           {{{"instruction", "Pin deps"},
             {"category", "deps"},
             {"confidence", 0.876},
             {"occurrence_count", 4},
             {"id", "r1"},
             {"source_lesson_ids", {"a", 3, "b"}}},
            {{"rule", "Use rule text"}, {"confidence", "high"}}}},
          {"message", "not shown beside rules"}}}},
       header +
           "[SUGGESTED_RULES] [deps] Pin deps (confidence: 88%, seen 4x) id=r1 "
           "source_lesson_ids=a,b\n"
           "[SUGGESTED_RULES] [general] Use rule text (confidence: n/a, seen n/ax) id=unknown "
           "source_lesson_ids=none"},
      {"first key present decides",
       {{"rules", nullptr}, {"items", {{{"instruction", "x"}}}}},
       "[SUGGESTED_RULES] No pending rule suggestions."},
      {"empty list brings out the message and degraded notes",
       {{"rules", json::array()},
        {"message", "  warming up "},
        {"degraded", {{{"source", "rules"}, {"reason", "slow"}}}}},
       "[SUGGESTED_RULES] No pending rule suggestions.\n[PARTIAL] suggested rules: warming up\n"
       "[PARTIAL] rules: slow"},
      {"native guidance",
       {{"rules", {{{"instruction", "i"}, {"id", "r"}}}},
        {"native_guidance", {{"agents_md_snippet", "- rule one\n\n"}}}},
       header +
           "[SUGGESTED_RULES] [general] i (confidence: n/a, seen n/ax) id=r "
           "source_lesson_ids=none\n[SUGGESTED_RULES] native_guidance heading=\"Quorvelantrix "
           "rules\" \u2014 paste into the rules file:\n- rule one"},
      {"blank snippet adds nothing",
       {{"rules", {{{"instruction", "i"}, {"id", "r"}}}},
        {"native_guidance", {{"heading", "H"}, {"agents_md_snippet", "  "}}}},
       header + "[SUGGESTED_RULES] [general] i (confidence: n/a, seen n/ax) id=r "
                "source_lesson_ids=none"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_suggested_rules(c.reply), c.text) << c.label;
}

TEST(SessionRuleActions, ActionAndStatsRendering) {
  const types::Uuid rule = *types::Uuid::parse(kRuleId);
  const std::string prefix = std::string("[SUGGESTED_RULES] action=accept rule_id=") + kRuleId;
  // The three replies cover the outcome's sources: `success` inside `data`, then `applied` when
  // `success` is absent, then neither, which prints "unknown". A message follows the dash on
  // success but moves to a [PARTIAL] line on failure.
  EXPECT_EQ(render_rule_action_result({{"data", {{"success", true}, {"message", " done "}}}},
                                      "accept", rule),
            prefix + " success=true \u2014 done");
  EXPECT_EQ(render_rule_action_result({{"applied", false}, {"status", "kept"}, {"message", "no"}},
                                      "accept", rule),
            prefix + " success=false status=kept\n[PARTIAL] no");
  EXPECT_EQ(render_rule_action_result(json::array(), "accept", rule), prefix + " success=unknown");
  // Only whole numbers are printed. 2.5 gives n/a, and so does 18446744073709551615, which is
  // 2^64-1 and too large for a signed 64-bit integer. A count of 0 prints as 0, not as missing.
  EXPECT_EQ(render_suggested_rule_stats({{"data",
                                          {{"total_suggested", 2.5},
                                           {"accepted", 1},
                                           {"rejected", 18446744073709551615u},
                                           {"pending", 0}}}}),
            "[SUGGESTED_RULES] stats total=n/a accepted=1 rejected=n/a pending=0");
}

TEST(SessionRuleActions, RequestsAndFallbacks) {
  SessionActionsFixture f;
  EXPECT_EQ(outcome_text(f.call({{"action", "list_suggested_rules"}})),
            "[SUGGESTED_RULES] No pending rule suggestions.");
  // With no ids in the input or the session, `format=envelope` is the whole query. `back()` picks
  // the latest request, since earlier ones to the same path stay recorded.
  EXPECT_EQ(f.sent("GET", "/api/v1/suggested-rules").back().target,
            "/api/v1/suggested-rules?format=envelope");

  // Input ids first, the session's for what is missing; the number short.
  f.sessions->update_scope(std::nullopt, *types::Uuid::parse(kRecapWs),
                           *types::Uuid::parse(kRecapProject));
  // "no-uuid" does not parse, so it counts as missing and the session's workspace takes its place
  // instead of the call being refused. The 1.0 is written as `1`, without a fraction.
  EXPECT_TRUE(f.call({{"action", "list_suggested_rules"},
                      {"workspace_id", "no-uuid"},
                      {"min_confidence", 1.0}})
                  .ok());
  EXPECT_EQ(f.sent("GET", "/api/v1/suggested-rules").back().query,
            std::string("workspace_id=") + kRecapWs + "&project_id=" + kRecapProject +
                "&min_confidence=1&format=envelope");
  EXPECT_TRUE(f.call({{"action", "list_suggested_rules"}, {"min_confidence", 0.5}}).ok());
  EXPECT_TRUE(f.sent("GET", "/api/v1/suggested-rules").back().query.ends_with(
      "&min_confidence=0.5&format=envelope"));

  // Stats ask for the given workspace only, never the session's.
  EXPECT_TRUE(f.call({{"action", "suggested_rules_stats"}}).ok());
  // The session has had a workspace since `update_scope`, so a bare path here proves that it was
  // left out.
  EXPECT_EQ(f.sent("GET", "/api/v1/suggested-rules/stats").back().target,
            "/api/v1/suggested-rules/stats");

  const ToolOutcome accepted = f.call({{"action", "suggested_rule_action"},
                                       {"rule_id", kRuleId},
                                       {"rule_action", "accept"},
                                       {"modified_keywords", {"k"}}});
  EXPECT_EQ(outcome_text(accepted),
            std::string("[SUGGESTED_RULES] action=accept rule_id=") + kRuleId +
                " success=true status=accept");
  const auto posted = f.sent("POST", std::string("/api/v1/suggested-rules/") + kRuleId + "/action");
  ASSERT_EQ(posted.size(), 1u);
  // The keywords passed in are not part of the body, while the absent instruction is written as an
  // explicit null.
  EXPECT_EQ(posted[0].body, R"({"action":"accept","modified_instruction":null})");

  struct Refusal {
    json arguments;
    const char* text;
  };
  // Each row adds one argument to the row before, which fixes the order of the checks: `rule_id`
  // present, then its format, then `rule_action`.
  const Refusal refusals[] = {
      {{{"action", "suggested_rule_action"}}, "refused: rule_id is required"},
      {{{"action", "suggested_rule_action"}, {"rule_id", "r1"}}, "refused: Invalid rule_id format"},
      {{{"action", "suggested_rule_action"}, {"rule_id", kRuleId}}, "refused: rule_action is required"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(outcome_text(f.call(r.arguments)), r.text);

  // Failures are answered with the stand-in replies, never an error.
  f.fake.route("GET", "/api/v1/suggested-rules", qx::testing::replies::error(500, "down"));
  // These error routes hold for the rest of the test, so the calls that expect success have to
  // come before them.
  f.fake.route("GET", "/api/v1/suggested-rules/stats", qx::testing::replies::error(500, "down"));
  // `:id` stands for whatever rule id the path carries, so one route covers the action request.
  f.fake.route("POST", "/api/v1/suggested-rules/:id/action",
               qx::testing::replies::error(500, "down"));
  EXPECT_EQ(outcome_text(f.call({{"action", "list_suggested_rules"}})),
            "[SUGGESTED_RULES] No pending rule suggestions.\n[PARTIAL] suggested rules: Suggested "
            "rules feature not available");
  EXPECT_EQ(outcome_text(f.call({{"action", "suggested_rule_action"},
                                 {"rule_id", kRuleId},
                                 {"rule_action", "reject"}})),
            std::string("[SUGGESTED_RULES] action=reject rule_id=") + kRuleId +
                " success=false\n[PARTIAL] Suggested rules feature not available");
  // Besides the text, this reply carries structured content. It is asserted to exist before it is
  // dereferenced, and its `pending` must be a real 0.
  const ToolOutcome stats = f.call({{"action", "suggested_rules_stats"}, {"workspace_id", kRecapWs}});
  EXPECT_EQ(outcome_text(stats),
            "[SUGGESTED_RULES] stats total=0 accepted=0 rejected=0 pending=0\n[PARTIAL] suggested "
            "rules: Suggested rules stats not available");
  ASSERT_TRUE(stats.value().structured_content);
  EXPECT_EQ(stats.value().structured_content->get()["pending"], 0);
}

}  // namespace
}  // namespace qx::tools
