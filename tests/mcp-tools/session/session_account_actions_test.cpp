#include "mcp-tools/domains/session/session_account_actions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/account_context.hpp"
#include "mcp-client/request_context.hpp"
#include "session_actions_fixture.hpp"

namespace qx::tools {
namespace {

using testing::outcome_text;
using testing::SessionActionsFixture;
using Json = nlohmann::json;

qx::testing::Reply account_reply(std::string body) {
  return qx::testing::replies::json(std::move(body));
}

constexpr const char* kAccountWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kUserScope = "l:stdio:5b1d6a3e-0000-4000-8000-000000000001";

void route_dual_account(SessionActionsFixture& f) {
  f.fake.route("GET", "/api/v1/account/context",
               account_reply(R"({"account_type":"dual","has_team_membership":true,)"
                    R"("selected_context":"personal"})"));
}

TEST(SessionAccountActions, ModeWordsAndRefusals) {
  struct Case {
    std::optional<std::string> word;
    std::string expected;  // the preference recorded, or the refusal
  };
  const Case cases[] = {
      {" Team ", "team"},
      {"SHARED", "team"},
      {"workspace", "team"},
      {"Individual", "personal"},
      {"auto", "auto"},
      {"  ", "refused: Invalid account_mode '  '. Use team, personal, or auto."},
      {"boss", "refused: Invalid account_mode 'boss'. Use team, personal, or auto."},
      {std::nullopt, "refused: account_mode is required for set_account_mode (team|personal|auto)"},
  };
  for (const Case& c : cases) {
    SessionActionsFixture f;
    Json arguments = {{"action", "set_account_mode"}};
    if (c.word) arguments["account_mode"] = *c.word;
    const ToolOutcome outcome = f.call(arguments);
    if (c.expected.starts_with("refused: ")) {
      EXPECT_EQ(outcome_text(outcome), c.expected);
      EXPECT_EQ(f.fake.request_count(), 0u);
      continue;
    }
    EXPECT_TRUE(outcome_text(outcome).starts_with("Account mode updated.\n\n[ACCOUNT_CONTEXT]\n"))
        << outcome_text(outcome);
    EXPECT_EQ(types::account_mode_name(f.sessions->snapshot_state().account_mode), c.expected);
    EXPECT_TRUE(f.sent("PUT", "/api/v1/account/context").empty()) << "not a dual account";
  }
}

TEST(SessionAccountActions, DualAccountSwitchesTheSelectedContext) {
  SessionActionsFixture f;
  route_dual_account(f);
  f.fake.route("PUT", "/api/v1/account/context",
               account_reply(R"({"account_type":"dual","has_team_membership":true,)"
                    R"("selected_context":"team","team_name":"Core"})"));
  const ToolOutcome outcome = f.call({{"action", "set_account_mode"}, {"account_mode", "team"}});
  const std::string text = outcome_text(outcome);
  EXPECT_NE(text.find("active_mode=team preference=team"), std::string::npos) << text;
  EXPECT_NE(text.find("selected_context=team"), std::string::npos) << text;
  EXPECT_NE(text.find("team_name=Core"), std::string::npos) << text;
  const auto puts = f.sent("PUT", "/api/v1/account/context");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, R"({"selection":"team"})");
  EXPECT_TRUE(f.sessions->team_scope_active());
  ASSERT_TRUE(outcome.value().structured_content);
  EXPECT_EQ(outcome.value().structured_content->get(),
            Json({{"active_mode", "team"}, {"preference", "team"}, {"team_context_degraded", false}}));

  // "auto" never switches the service's context.
  f.fake.clear_requests();
  EXPECT_TRUE(outcome_text(f.call({{"action", "set_account_mode"}, {"account_mode", "auto"}}))
                  .starts_with("Account mode updated."));
  EXPECT_TRUE(f.sent("PUT", "/api/v1/account/context").empty());
}

TEST(SessionAccountActions, UnofferedSwitchIsDerivedFromTheUserAndCached) {
  for (int status : {404, 501}) {
    SessionActionsFixture f;
    route_dual_account(f);
    f.fake.route("PUT", "/api/v1/account/context", qx::testing::replies::error(status, "no"));
    f.fake.route("GET", "/api/v1/auth/me",
                 account_reply(R"({"account_context":{"account_type":"dual","has_team_membership":true,)"
                      R"("selected_context":"team"}})"));
    client::with_request_user_scope(kUserScope, [&] {
      const std::string text = outcome_text(
          f.call({{"action", "set_account_mode"}, {"account_mode", "personal"}}));
      EXPECT_NE(text.find("selected_context=personal"), std::string::npos) << text;
      EXPECT_EQ(text.find("[PARTIAL]"), std::string::npos) << text;
      f.fake.clear_requests();
      const auto cached = client::load_account_context_snapshot(f.client);
      ASSERT_TRUE(cached && *cached);
      EXPECT_EQ((*cached)->selected_context, "personal");
      EXPECT_EQ(f.fake.request_count(), 0u) << status;
    });
  }
}

TEST(SessionAccountActions, OtherSwitchFailuresKeepTheLoadedContextAndSaySo) {
  SessionActionsFixture f;
  route_dual_account(f);
  f.fake.route("PUT", "/api/v1/account/context", qx::testing::replies::error(409, "locked"));
  const std::string text =
      outcome_text(f.call({{"action", "set_account_mode"}, {"account_mode", "team"}}));
  EXPECT_NE(text.find("selected_context=personal"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n[PARTIAL] account context switch failed: HTTP error (409): locked"))
      << text;
  EXPECT_TRUE(f.sent("GET", "/api/v1/auth/me").empty());

  // Unoffered, and /auth/me failing too: the loaded context stays, quietly.
  f.fake.route("PUT", "/api/v1/account/context", qx::testing::replies::error(404, "no"));
  f.fake.route("GET", "/api/v1/auth/me", qx::testing::replies::error(401, "expired"));
  const std::string unoffered =
      outcome_text(f.call({{"action", "set_account_mode"}, {"account_mode", "team"}}));
  EXPECT_NE(unoffered.find("selected_context=personal"), std::string::npos) << unoffered;
  EXPECT_EQ(unoffered.find("[PARTIAL]"), std::string::npos) << unoffered;
  EXPECT_EQ(f.sent("GET", "/api/v1/auth/me").size(), 1u);
}

TEST(SessionAccountActions, UserContextGathersPreferencesAndSummary) {
  SessionActionsFixture f;
  f.fake.route("POST", "/api/v1/memory/search", account_reply(R"({"items":[{"title":"tabs"}]})"));
  f.fake.route("GET", "/api/v1/memory/search/summary/:ws", account_reply(R"({"events":3})"));
  const ToolOutcome both =
      f.call({{"action", "user_context"}, {"workspace_id", kAccountWs}});
  EXPECT_EQ(outcome_text(both),
            "{\n  \"preferences\": {\n    \"items\": [\n      {\n        \"title\": \"tabs\"\n"
            "      }\n    ]\n  },\n  \"summary\": {\n    \"events\": 3\n  }\n}");
  EXPECT_FALSE(both.value().structured_content);
  const auto searches = f.sent("POST", "/api/v1/memory/search");
  ASSERT_EQ(searches.size(), 1u);
  const Json body = Json::parse(searches[0].body);
  EXPECT_EQ(body["query"], "user preferences coding style settings");
  EXPECT_EQ(body["event_types"], Json::array({"preference"}));
  EXPECT_EQ(body["limit"], 10);
  EXPECT_EQ(body["workspace_id"], kAccountWs);
  EXPECT_EQ(f.sent("GET", std::string("/api/v1/memory/search/summary/") + kAccountWs).size(), 1u);
}

TEST(SessionAccountActions, UserContextWorkspaceAndFailures) {
  SessionActionsFixture f;
  EXPECT_EQ(outcome_text(f.call({{"action", "user_context"}, {"workspace_id", "nope"}})),
            "refused: workspace_id is required for user_context");
  EXPECT_EQ(f.fake.request_count(), 0u);

  // A bound session stands in for a workspace that is no UUID; both
  // requests failing leave an empty document.
  f.sessions->update_scope(std::nullopt, *types::Uuid::parse(kAccountWs), std::nullopt);
  f.fake.route("POST", "/api/v1/memory/search", qx::testing::replies::error(400, "bad"));
  f.fake.route("GET", "/api/v1/memory/search/summary/:ws", qx::testing::replies::error(400, "bad"));
  EXPECT_EQ(outcome_text(f.call({{"action", "user_context"}, {"workspace_id", "nope"}})), "{}");
  EXPECT_EQ(f.sent("GET", std::string("/api/v1/memory/search/summary/") + kAccountWs).size(), 1u);
}

}  // namespace
}  // namespace qx::tools
