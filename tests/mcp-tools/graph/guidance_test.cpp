// Account-scope guidance: the team decision from the account and the
// workspace's visibility, the object it builds, and the three renderers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/graph/graph_fixture.hpp"
#include "mcp-tools/domains/graph/guidance.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

// Runs graph_account_scope_guidance against a fake HTTP server and checks the JSON it builds, then
// feeds hand-written JSON to the functions that turn such data into text or attach it to a reply.
// The fixture's helpers register the account and workspace answers. A route has to be registered
// before guidance() runs, because the decision is read from those answers during the call. The
// render tests at the end use no fixture, since their functions work on values alone.
class GraphGuidanceTest : public testing::GraphToolFixture {
 protected:
  // The table test calls this once per row on the same fake, so it relies on a later registration
  // for a path taking over from the earlier one.
  void account(const json& context) {
    fake.route("GET", "/api/v1/account/context", replies::json(context.dump()));
  }
  void workspace_visibility(const json& visibility) {
    json record{{"id", testing::kGraphWorkspace}, {"name", "w"}, {"created_at", "2026-01-01T00:00:00Z"},
                {"updated_at", "2026-01-01T00:00:00Z"}};
    // A null argument leaves the member out of the record altogether; it does not send
    // "visibility": null.
    if (!visibility.is_null()) record["visibility"] = visibility;
    fake.route("GET", "/api/v1/workspaces/:id", replies::json(record.dump()));
  }
  // Only the workspace is set, so the related projects stay at their default.
  static ResolvedScope in_workspace() {
    ResolvedScope scope;
    scope.workspace_id = types::Uuid::parse(testing::kGraphWorkspace).value();
    return scope;
  }
  // The finding count is fixed at 3 and the focus at nullopt, which is why the whole-object test
  // expects "finding_count": 3 and "focus": null. The call runs inside the callback so that the
  // user scope is in force while the requests are made.
  json guidance(const ResolvedScope& scope, std::string_view kind = "dependencies") {
    return client::with_request_user_scope(testing::kGraphUserScope, [&] {
      return graph_account_scope_guidance(make_client(), scope, kind, 3, std::nullopt);
    });
  }
};

TEST_F(GraphGuidanceTest, SharedOnlyForATeamAccountInAnOrgOrTeamWorkspace) {
  struct Case {
    json context;
    json visibility;
    bool team_plan;
    bool shared;
  };
  // Sharing needs both a team plan and a visibility of exactly "org" or "team". The account type
  // ignores case, so "DUAL" counts, but the visibility does not, so "Org" is not shared.
  // has_team_membership set to true makes even an "individual" account a team one. The doubled
  // inner braces make nlohmann::json build an object from name and value pairs.
  const std::vector<Case> cases = {
      {{{"account_type", "Team"}}, "org", true, true},
      {{{"account_type", "DUAL"}}, "team", true, true},
      {{{"account_type", "teams"}, {"has_team_membership", false}}, "org", false, false},
      {{{"account_type", "individual"}, {"has_team_membership", true}}, "team", true, true},
      {{{"account_type", "team"}}, "private", true, false},
      {{{"account_type", "team"}}, "Org", true, false},
      {{{"account_type", "team"}}, nullptr, true, false},
      {{{"account_type", "individual"}, {"has_team_membership", false}}, "team", false, false},
  };
  for (const Case& c : cases) {
    account(c.context);
    workspace_visibility(c.visibility);
    const json scope = guidance(in_workspace()).at("account_scope");
    EXPECT_EQ(scope.at("team_plan"), c.team_plan) << c.context << " " << c.visibility;
    EXPECT_EQ(scope.at("project_shared_for_team"), c.shared) << c.context << " " << c.visibility;
    EXPECT_EQ(scope.at("tracking_visibility"), c.shared ? "team" : "personal");
    // The visibility is echoed as received. For the row without one the member must still be there
    // and hold null, since at() throws on a missing key.
    EXPECT_EQ(scope.at("workspace_visibility"), c.visibility);
  }
}

TEST_F(GraphGuidanceTest, WithoutAContextThePlanDecides) {
  // With the account context answering 404, the plan name from the balance reply is what is left
  // to decide on, and "Acme Enterprise Annual" counts as a team plan.
  fake.route("GET", "/api/v1/account/context", replies::error(404, "Not found"));
  fake.route("GET", "/api/v1/credits/balance",
             replies::json(R"({"credits":5,"plan":{"name":"Acme Enterprise Annual"}})"));
  workspace_visibility("org");
  const json scope = guidance(in_workspace()).at("account_scope");
  EXPECT_EQ(scope.at("team_plan"), true);
  EXPECT_EQ(scope.at("tracking_visibility"), "team");
}

TEST_F(GraphGuidanceTest, TheWholeObjectForAPersonalCallWithoutWorkspace) {
  account({{"account_type", "team"}});
  ResolvedScope scope;
  // No workspace_id is set here. The account is a team one, yet without a workspace there is no
  // visibility, so the result is not shared and tracking stays personal.
  scope.related_project_ids = {types::Uuid::parse("22222222-2222-4222-8222-222222222222").value()};
  const json workflow = guidance(scope, "circular_dependencies");
  // Comparing the whole object also catches a member that was added or dropped, which checks on
  // single members would miss.
  EXPECT_EQ(workflow, json::parse(R"({
    "analysis_kind": "circular_dependencies",
    "finding_count": 3,
    "focus": null,
    "account_scope": {
      "team_plan": true,
      "workspace_visibility": null,
      "project_shared_for_team": false,
      "tracking_visibility": "personal",
      "related_project_ids": ["22222222-2222-4222-8222-222222222222"]
    },
    "agent_guidance": {
      "thimblewick_opt_in": true,
      "summary": "Personal scope detected. Prefer personal tickets, todos, and plans unless the user chooses to share the project. Ask before using Thimblewick to edit.",
      "recommended_tracking": ["plan", "ticket", "todo"],
      "prompt_suggestions": ["Find the safest dependency-cycle breakpoints", "Draft a small-batch migration plan for reviewers", "Create tickets for shared boundaries that need owner review"]
    }
  })"));
  // Without a workspace id there is nothing to look up, so no workspace request may be sent.
  EXPECT_TRUE(requests_to(std::string("/api/v1/workspaces/") + testing::kGraphWorkspace).empty());

  // The kind matches exactly.
  EXPECT_EQ(guidance(scope, "Dependencies").at("agent_guidance").at("prompt_suggestions").at(0),
            "Summarize the graph findings");
  EXPECT_EQ(guidance(scope, "unused_code").at("agent_guidance").at("prompt_suggestions").at(2),
            "Open follow-up tickets for public API or generated-code exceptions");
}

TEST(GraphGuidanceRenderTest, TheLineReadsWhatTheObjectHolds) {
  // An empty object is enough for a full line: the visibility falls back to personal and the
  // prompt to the stock one.
  EXPECT_EQ(agent_workflow_line(json::object()),
            "Agent workflow: Thimblewick is opt-in. Suggested tracking visibility: personal. "
            "First prompt: Create a tracked plan before changing code.");
  const json team = json::parse(R"({"account_scope":{"tracking_visibility":"team","project_shared_for_team":true},
      "agent_guidance":{"prompt_suggestions":["Find the safest dependency-cycle breakpoints"]}})");
  EXPECT_EQ(agent_workflow_line(team),
            "Agent workflow: Thimblewick is opt-in. Suggested tracking visibility: team (shared "
            "team project). First prompt: Find the safest dependency-cycle breakpoints.");
  // Members of the wrong type count as absent and do not throw. Here the scope is a string and the
  // suggestions are an object with the key "0", which must not be taken for the first list
  // element.
  const json odd = json::parse(R"({"account_scope":"x","agent_guidance":{"prompt_suggestions":{"0":5}}})");
  EXPECT_EQ(agent_workflow_line(odd),
            "Agent workflow: Thimblewick is opt-in. Suggested tracking visibility: personal. "
            "First prompt: Create a tracked plan before changing code.");
  // The text "true" is not the boolean true, so the shared note stays out.
  const json shared_text = json::parse(R"({"account_scope":{"project_shared_for_team":"true"}})");
  EXPECT_EQ(agent_workflow_line(shared_text).find("shared team project"), std::string::npos);
}

TEST(GraphGuidanceRenderTest, RecommendationBlocksAndMembers) {
  const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  std::string text = "head";
  append_recommendations_block(text, seven);
  // Seven texts go in and five come out: the text block stops after "e" and ends with a newline.
  EXPECT_EQ(text, "head\nRecommendations:\n- a\n- b\n- c\n- d\n- e\n");
  text = "head";
  // An empty list adds nothing, not even the heading.
  append_recommendations_block(text, {});
  EXPECT_EQ(text, "head");

  json reply{{"recommendations", "old"}};
  attach_recommendations(reply, {});
  // An existing member is replaced, and an empty list is still written, as []. The limit of five
  // belongs to the text block only, so the next call keeps all seven.
  EXPECT_EQ(reply.at("recommendations"), json::array());
  attach_recommendations(reply, seven);
  EXPECT_EQ(reply.at("recommendations").size(), 7u);
  json list = json::array({1});
  // A reply that is not an object cannot take a member and is left as it was.
  attach_recommendations(list, seven);
  EXPECT_EQ(list, json::array({1}));
}

}  // namespace
}  // namespace qx::tools
