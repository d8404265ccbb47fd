// The readers of skill records (identity, governance, name candidates) and
// the texts built from them: the detail of one skill, the list, and the
// merge of a second list reply into the first.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-tools/domains/skill/payloads.hpp"
#include "mcp-tools/domains/skill/text.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

constexpr const char* kTextIdA = "5c000000-0000-4000-8000-0000000000a1";
constexpr const char* kTextIdB = "5c000000-0000-4000-8000-0000000000b2";
constexpr const char* kTextIdC = "5c000000-0000-4000-8000-0000000000c3";

// Checks the shape shared by list replies, then returns the text: one content item, no structured
// content and no error flag. The text item is taken with std::get, which throws if the item is of
// another kind.
std::string list_text(const json& reply) {
  const types::ToolResult result = render_skill_list(reply);
  EXPECT_EQ(result.content.size(), 1u);
  EXPECT_FALSE(result.structured_content);
  EXPECT_FALSE(result.is_error);
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

TEST(SkillRecordsTest, IdentityKeys) {
  struct Case {
    json record;
    std::optional<std::string> key;
  };
  // The value is trimmed before it becomes a key, and the prefix keeps an id apart from a name
  // with the same spelling. In the third row the empty id still hides skill_id "xyz", so the key
  // falls through to the name. A number as id together with a blank name leaves nothing to
  // identify the record by.
  const std::vector<Case> cases = {
      {{{"id", "  abc \t"}}, "id:abc"},
      {{{"skill_id", "abc"}}, "id:abc"},
      {{{"id", ""}, {"skill_id", "xyz"}, {"name", "deploy"}}, "name:deploy"},
      {{{"id", 5}, {"name", "  "}}, std::nullopt},
      {json::array({"id"}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(skill_identity_key(c.record), c.key) << c.record.dump();
}

TEST(SkillRecordsTest, GovernanceSuffixes) {
  struct Case {
    json record;
    std::string suffix;
  };
  // A field that is present hides its fallbacks even when its value is unusable: created_by 7
  // blocks author_user_id "u2", so no owner is written. In the same way visibility "team" wins
  // over sharing "public", which counts only when visibility is absent. An empty project_id still
  // prints as "project=", and the order of the parts does not follow the order of the keys.
  const std::vector<Case> cases = {
      {{{"created_by", 7}, {"author_user_id", "u2"}}, ""},
      {{{"sharing", "public"}}, " | visibility=public"},
      {{{"author_user_id", "u1"}, {"workspace_id", "w"}, {"project_id", ""},
        {"visibility", "team"}, {"sharing", "public"}},
       " | owner=u1 workspace=w project= visibility=team"},
      {{{"name", "x"}}, ""},
      {"not an object", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(skill_governance_suffix(c.record), c.suffix) << c.record.dump();
}

TEST(SkillRecordsTest, NameCandidatesAreRankedThenOrdered) {
  // The matches stand in reverse of the expected order, so the ranking has to move them. The
  // record named exactly "deploy" drops out because its id does not parse, and the one titled
  // "Other" does not match the query, which leaves three of five.
  const json reply = {{"items", json::array({
                                    {{"id", kTextIdC}, {"name", "predeploy-audit"}},
                                    {{"id", "not-a-uuid"}, {"name", "deploy"}},
                                    {{"id", kTextIdB}, {"name", "deploy-checker"}},
                                    {{"id", kTextIdA}, {"name", "Deploy"}, {"scope", "team"}},
                                    {{"id", kTextIdA}, {"title", "Other"}},
                                })}};
  // The query is trimmed and compared without regard to case, so " deploy " matches the name
  // "Deploy" exactly.
  const auto found = collect_skill_name_matches(" deploy ", reply);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "Deploy");
  EXPECT_EQ(found[0].rank, SkillNameMatch::ExactName);
  EXPECT_EQ(found[1].name, "deploy-checker");
  EXPECT_EQ(found[2].name, "predeploy-audit");
  EXPECT_EQ(found[2].rank, SkillNameMatch::NameContains);
  // With no title the name is printed in both places, and the missing status shows as a question
  // mark.
  EXPECT_EQ(skill_candidate_line(found[0]),
            std::string("- Deploy (Deploy) [team|?] id=") + kTextIdA);
  // A blank query matches nothing, although an empty string is contained in every name.
  EXPECT_TRUE(collect_skill_name_matches("   ", reply).empty());

  // Here there is no query to rank against. The first item is accepted through skill_id alone; the
  // second has an id that does not parse, and its valid skill_id is not tried; the third is not an
  // object.
  const auto listed = skill_candidates_from_items(json::array(
      {{{"skill_id", kTextIdB}}, {{"id", "nope"}, {"skill_id", kTextIdA}}, "x"}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(skill_candidate_line(listed[0]), std::string("- ? (?) [?|?] id=") + kTextIdB);
  // The rank stays empty for candidates taken straight from a list, so code that reads it must
  // check first.
  EXPECT_FALSE(listed[0].rank);
}

TEST(SkillTextTest, DetailOfABareRecord) {
  // The three line ends are the end of the header line, the blank line before the body, and the
  // end of an empty body. A value that is not an object is rendered like a record without fields,
  // as the next check shows.
  EXPECT_EQ(render_skill_detail({{"name", "deploy"}}),
            "**deploy** (deploy)\nScope: ? | Status: ? | Priority: 50 | Version: 0\n\n\n");
  EXPECT_EQ(render_skill_detail("x"),
            "**?** (?)\nScope: ? | Status: ? | Priority: 50 | Version: 0\n\n\n");
}

TEST(SkillTextTest, DetailOfAFullRecord) {
  // The 4 among the trigger patterns is skipped because it is not a string. Two empty categories
  // still join to ", ", which is not empty, so their line is kept. Actions are only counted and
  // the manifest is only reported as present; the contents of neither are printed.
  const json record = {
      {"name", "deploy-checker"},
      {"title", "Deploy checker"},
      {"scope", "team"},
      {"status", "active"},
      {"priority", -5},
      {"version", 3},
      {"owner_user_id", "u1"},
      {"visibility", "team"},
      {"trigger_patterns", json::array({"deploy", 4, "release"})},
      {"categories", json::array({"", ""})},
      {"actions", json::array({json::object(), json::object()})},
      {"capability_manifest", {{"runtime", "bash"}}},
      {"instruction_body", "Check the deploy."},
  };
  EXPECT_EQ(render_skill_detail(record),
            "**Deploy checker** (deploy-checker)\n"
            "Scope: team | Status: active | Priority: -5 | Version: 3\n"
            "Governance: owner=u1 visibility=team\n"
            "Triggers: deploy, release\n"
            "Categories: , \n"
            "Actions: 2 step(s)\n"
            "Capability manifest: present\n"
            "\nCheck the deploy.\n");
}

TEST(SkillTextTest, DetailLeavesOutEmptyParts) {
  // Each value here is present but yields no line or falls back. 12.5 is not an integer, so the
  // priority is the default 50. A single empty trigger joins to an empty text, unlike the two
  // empty categories above. Actions must be an array to be counted, and an empty manifest is not
  // reported.
  const json record = {{"name", "n"},
                       {"priority", 12.5},
                       {"trigger_patterns", json::array({""})},
                       {"actions", json::object({{"a", 1}})},
                       {"capability_manifest", json::object()}};
  EXPECT_EQ(render_skill_detail(record),
            "**n** (n)\nScope: ? | Status: ? | Priority: 50 | Version: 0\n\n\n");
}

TEST(SkillTextTest, ListLinesAndTheTip) {
  // The list checks below build their expected text from this same constant, so they would accept
  // any wording; this length is what notices a change.
  EXPECT_EQ(std::string(SKILL_TEAM_SHARING_TIP).size(), 123u);
  EXPECT_EQ(list_text(json::object()), "Found 0 skill(s).\n" + std::string(SKILL_TEAM_SHARING_TIP));
  // The 7 is not an object, but it is still counted in "Found 2" and gets a line of question
  // marks. A missing title stays "?" in the list, whereas the detail text uses the name instead.
  const json reply = {{"items", json::array({{{"id", kTextIdA},
                                              {"name", "deploy"},
                                              {"scope", "team"},
                                              {"status", "active"},
                                              {"sharing", "team"}},
                                             7})}};
  EXPECT_EQ(list_text(reply), std::string("Found 2 skill(s).\n- ? (deploy) [team|active] id=") +
                                  kTextIdA + " | visibility=team\n- ? (?) [?|?] id=?\n" +
                                  std::string(SKILL_TEAM_SHARING_TIP));
}

// Reduces a reply to its identity keys in list order. An item without a key becomes "-", so one
// that slipped through a merge would show up in the comparison.
std::vector<std::string> merged_ids(const json& reply) {
  std::vector<std::string> out;
  for (const json& item : reply["items"]) out.push_back(skill_identity_key(item).value_or("-"));
  return out;
}

TEST(SkillTextTest, MergeFiltersAndDropsRepeats) {
  // "a" repeats the item already in the first list, "b" occurs twice in this one, and the
  // title-only record has no key to compare by. Item "c" has a personal scope but an explicit
  // is_personal of false, which sets the two signs against each other.
  const json second = json::array({
      {{"id", "a"}},
      {{"id", "b"}, {"scope", "personal"}},
      {{"id", "c"}, {"scope", "personal"}, {"is_personal", false}},
      {{"name", "d"}, {"scope", "team"}, {"categories", json::array({"ops"})}, {"status", "draft"}},
      {{"title", "no identity"}},
      {{"id", "b"}, {"scope", "personal"}},
  });
  struct Case {
    const char* name;
    json input;
    std::vector<std::string> ids;
  };
  // Filters apply to the second list only: "a" from the first stays in every row, even under a
  // category it does not have. The scope word "all" is trimmed but matched by case, so "ALL"
  // filters like any other scope. The explicit flag on "c" beats its scope, which puts it under
  // "not personal", while "b" counts as personal by scope alone. The limit covers the merged list,
  // so 2 keeps "a" and one newcomer, and 0 is raised to 1.
  const std::vector<Case> cases = {
      {"no filter", {{"action", "list"}}, {"id:a", "id:b", "id:c", "name:d"}},
      {"scope all filters nothing", {{"action", "list"}, {"scope", " all "}},
       {"id:a", "id:b", "id:c", "name:d"}},
      {"scope ALL is a scope", {{"action", "list"}, {"scope", "ALL"}}, {"id:a"}},
      {"personal", {{"action", "list"}, {"is_personal", true}}, {"id:a", "id:b"}},
      {"not personal", {{"action", "list"}, {"is_personal", false}}, {"id:a", "id:c", "name:d"}},
      {"category and status", {{"action", "list"}, {"category", "ops"}, {"status", "draft"}},
       {"id:a", "name:d"}},
      {"limit 0 keeps one", {{"action", "list"}, {"limit", 0}}, {"id:a"}},
      {"limit 2 cuts", {{"action", "list"}, {"limit", 2}}, {"id:a", "id:b"}},
  };
  for (const Case& c : cases) {
    // The merge changes its first argument in place, so each case needs a fresh one.
    json first = {{"items", json::array({{{"id", "a"}, {"scope", "ALL"}}})}, {"total", 1}};
    const auto input = types::json::from_value<SkillInput>(json(c.input));
    ASSERT_TRUE(input) << c.name;
    merge_skill_list_items(first, second, *input);
    EXPECT_EQ(merged_ids(first), c.ids) << c.name;
    // The total is left as the first reply gave it, even when the merged list is longer.
    EXPECT_EQ(first["total"], 1) << c.name;
  }
}

TEST(SkillTextTest, MergeIntoAReplyWithoutAList) {
  const auto input = types::json::from_value<SkillInput>(json{{"action", "list"}});
  ASSERT_TRUE(input);
  // An "items" value that is not an array is replaced by one. The second argument is an object
  // with "items" here and a bare array in the test above, and the merge reads both.
  json first = {{"items", "not a list"}};
  merge_skill_list_items(first, {{"items", json::array({{{"id", "z"}}})}}, *input);
  EXPECT_EQ(merged_ids(first), std::vector<std::string>{"id:z"});
  // A reply that is not an object at all becomes one, with an empty list even though the second
  // reply brings no items.
  json scalar = 3;
  merge_skill_list_items(scalar, json::object(), *input);
  EXPECT_EQ(scalar, (json{{"items", json::array()}}));
}

}  // namespace
}  // namespace qx::tools::testing
