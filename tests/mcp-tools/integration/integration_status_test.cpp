// Status and the connected list: their texts over the reply's shapes, and
// the five-minute entry they read through (one request per caller,
// provider and workspace; failures and callers without a user scope keep
// nothing).
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "integration_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// The configured default workspace supplies the id in the request path, so calls here can leave
// out workspace_id.
class IntegrationStatusTest : public IntegrationFixture {
 protected:
  IntegrationStatusTest() { set_default_workspace(kIntegDefaultWs); }
  // Routes are registered without the "/api/v1" prefix, while the recorded request line carries
  // it; that is why the checks add it.
  static std::string status_path(const std::string& provider) {
    return std::string("/integrations/workspaces/") + kIntegDefaultWs + "/" + provider + "/status";
  }
  // The list of every provider sits where a provider name would, giving a path that ends in
  // "/integrations/status".
  static std::string all_path() { return status_path("integrations"); }
};

TEST_F(IntegrationStatusTest, StatusTexts) {
  // Provider names are lowered for both the path and the text. A status that is missing, is not a
  // string, or sits inside an array reads as "unknown". For "all" only a bare array is counted, so
  // an object whose items hold one element gives 0.
  const struct {
    const char* provider;
    const char* path_provider;
    json reply;
    const char* text;
  } cases[] = {
      {"Slack", "slack", {{"status", "connected"}, {"provider", "slack"}}, "slack integration status: connected."},
      {"github", "github", {{"state", "ok"}}, "github integration status: unknown."},
      {"linear", "linear", {{"status", 3}}, "linear integration status: unknown."},
      {"jira", "jira", json::array({json{{"status", "connected"}}}), "jira integration status: unknown."},
      {"ALL", "integrations", json::array({1, 2, 3}), "Retrieved 3 integration statuses."},
      {"all", "integrations", json{{"items", json::array({1})}}, "Retrieved 0 integration statuses."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    // Both "all" rows read the same cache entry. Without clearing it the last row would send
    // nothing and see the three-element reply again.
    client.cache().clear();
    routes->answer("GET", status_path(c.path_provider), c.reply);
    const auto sent = send({{"provider", c.provider}, {"action", "status"}});
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    EXPECT_EQ(sent.line(), "GET /api/v1" + status_path(c.path_provider));
    EXPECT_EQ(text_of(sent.outcome), c.text) << content_of(sent.outcome).dump();
  }
}

TEST_F(IntegrationStatusTest, ConnectedNamesAndTeamFeatures) {
  routes->answer("GET", all_path(), json::parse(R"([
      {"provider": "slack", "status": "connected"},
      {"provider": "linear", "status": "syncing"},
      {"provider": "notion", "status": "error"}])"));
  // The provider is not used for this action: jira is asked for, yet the request goes to the list
  // of all providers.
  const json connected = {{"provider", "jira"}, {"action", "connected"}};
  auto sent = send(connected);
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  EXPECT_EQ(sent.line(), "GET /api/v1" + all_path());
  // "syncing" counts as connected and "error" does not.
  EXPECT_EQ(text_of(sent.outcome), "Connected integrations: slack, linear.");
  // The content keeps all three entries under "items", including the one the text leaves out.
  EXPECT_EQ(content_of(sent.outcome)["items"].size(), 3u);

  // The service's reply is unchanged, so the added sentence comes from the session's account state
  // alone.
  set_team_mode(true);
  sent = send(connected);
  EXPECT_EQ(text_of(sent.outcome),
            "Connected integrations: slack, linear. Team features available: team_activity, "
            "team_search (cross-provider).");

  const std::string none =
      "No integrations connected. Use the dashboard to connect GitHub, Linear, Jira, Slack, "
      "Notion, or Figma.";
  // The second reply is a single object with status "connected". It is not a list, so it still
  // counts as no integrations.
  for (const json& reply : {json::array(), json{{"provider", "slack"}, {"status", "connected"}}}) {
    client.cache().clear();
    routes->answer("GET", all_path(), reply);
    EXPECT_EQ(text_of(send(connected).outcome), none) << reply.dump();
  }
}

TEST_F(IntegrationStatusTest, OneRequestPerFiveMinutes) {
  routes->connect("slack");
  const json slack = {{"provider", "slack"}, {"action", "status"}};
  EXPECT_EQ(send(slack).requests.size(), 1u);
  // At exactly 300 seconds the entry is still served; it expires only once that age is passed.
  now += std::chrono::seconds(300);
  auto again = send(slack);
  EXPECT_TRUE(again.requests.empty());
  EXPECT_EQ(text_of(again.outcome), "slack integration status: connected.");

  // Another provider, or another workspace, is another entry.
  EXPECT_EQ(send({{"provider", "github"}, {"action", "status"}}).requests.size(), 1u);
  EXPECT_EQ(send({{"provider", "slack"}, {"action", "status"}, {"workspace_id", kIntegWs}}).requests.size(), 1u);

  // "status" of all and "connected" share one entry.
  EXPECT_EQ(send({{"provider", "all"}, {"action", "status"}}).requests.size(), 1u);
  // The text names slack because it is built from the entry the "all" call just stored, whatever
  // provider is given.
  const auto cached = send({{"provider", "figma"}, {"action", "connected"}});
  EXPECT_TRUE(cached.requests.empty());
  EXPECT_EQ(text_of(cached.outcome), "Connected integrations: slack.");

  // The slack entry is now 301 seconds old. The hit at 300 did not renew it, or this call would
  // send nothing.
  now += std::chrono::seconds(1);
  EXPECT_EQ(send(slack).requests.size(), 1u);
}

TEST_F(IntegrationStatusTest, FailuresAndCallersWithoutAUserScopeKeepNothing) {
  routes->fail("GET", status_path("slack"), 409, "CONFLICT", "status unavailable");
  const json slack = {{"provider", "slack"}, {"action", "status"}};
  auto failed = send(slack);
  ASSERT_FALSE(failed.outcome);
  EXPECT_NE(types::to_string(failed.outcome.error()).find("status unavailable"), std::string::npos);
  // The route now succeeds, but the test turns on the request count: a stored failure would answer
  // this call with no request.
  routes->answer("GET", status_path("slack"), {{"status", "connected"}});
  EXPECT_EQ(send(slack).requests.size(), 1u);

  // No user scope at all: every call asks.
  for (int i = 0; i < 2; ++i) {
    // The tool is run directly because the fixture's call() would set a user scope. The record is
    // cleared each round, so a count of 1 in the second round shows that the first stored nothing.
    fake.clear_requests();
    ToolContext context{.name = "integration"};
    const auto outcome = tool->run(json{{"provider", "github"}, {"action", "status"}}, context);
    ASSERT_TRUE(outcome) << text_of(outcome);
    EXPECT_EQ(fake.requests().size(), 1u);
  }
}

TEST_F(IntegrationStatusTest, ConnectedFailureEndsTheCall) {
  routes->fail("GET", all_path(), 404, "NOT_FOUND", "no such workspace");
  const auto sent = send({{"provider", "all"}, {"action", "connected"}});
  // A failed lookup must surface as an error and not as the "No integrations connected" text.
  ASSERT_FALSE(sent.outcome);
  // The typed getter gives a null pointer when the error is of another kind, so it is checked
  // before the status is read.
  const auto* http = sent.outcome.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404);
}

}  // namespace
}  // namespace qx::tools::testing
