// Skill intent: the word test, the score floor and the filtering of matches.
#include "mcp-tools/domains/search/enrichment/skill_intent.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

using nlohmann::json;

TEST(SkillIntent, WordTest) {
  // Outer spaces and letter case must not matter, as the first row shows. The question form needs
  // a workflow verb beside it, while "show the workflows" passes without any question form.
  const std::pair<std::string_view, bool> cases[] = {
      {"  How Do I Deploy to staging ", true},
      {"how to test", true},
      {"What is the best way to review PRs", true},
      {"how do i parse json", false},        // no workflow verb
      {"latest deployment notes", false},    // a verb without the question form
      {"show the workflows", true},
      {"isopropyl", true},                   // "sop" inside a longer word
      {"   ", false},
  };
  for (auto [query, intent] : cases) EXPECT_EQ(is_skill_workflow_query(query), intent) << query;
}

TEST(SkillIntent, ScoreFloor) {
  // The rows are compared with EXPECT_EQ, so each floor must be exactly the double written here
  // and not merely close to it.
  const std::pair<std::string_view, double> cases[] = {
      {"production incident checklist", 0.5},
      {"Rollback plan", 0.5},
      {"deploy workflow", 0.55},
      {"how to release", 0.65},
  };
  for (auto [query, floor] : cases) EXPECT_EQ(skill_match_floor(query), floor) << query;
}

TEST(SkillIntent, MatchesUnderTheFloorAreDropped) {
  SkillEnrichment skills;
  // The floor is set by hand, so the filter is tested apart from skill_match_floor. A score equal
  // to it stays: 0.65 is kept and 0.6 is dropped.
  skills.floor = 0.65;
  apply_skill_match_reply(skills, json::parse(R"([
      {"name":"low","score":0.6},
      {"name":"edge","score":0.65},
      {"name":"text","confidence":"high"},
      {"name":"first-decides","score":"x","confidence":0.1},
      {"name":"relevance","relevance":1},
      "bare text",
      {"name":"unsigned","score":0}
  ])"));
  // This counts what the reply held, not what passed: seven entries came in and five stay.
  EXPECT_EQ(skills.returned, 7u);
  std::vector<std::string> kept;
  for (const auto& k : skills.kept) kept.push_back(k->is_object() ? (*k)["name"].get<std::string>() : k->get<std::string>());
  EXPECT_EQ(kept, (std::vector<std::string>{"edge", "text", "first-decides", "relevance", "bare text"}));

  // The same struct is used again, so an unusable reply must clear the earlier matches. A score of
  // 1 would pass the floor; the object around the list is what makes this reply count as empty.
  apply_skill_match_reply(skills, json::parse(R"({"items":[{"score":1}]})"));
  EXPECT_EQ(skills.returned, 0u);
  EXPECT_TRUE(skills.kept.empty());
}

}  // namespace
}  // namespace qx::tools
